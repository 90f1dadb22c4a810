/*
 * Supplies what the template leaves to its derived class: the default strip, the timer connection
 * and the forwarding of paint events.
 */
#include "ui/widgets/lum_loading_button.h"

LumLoadingButton::LumLoadingButton(QWidget* parent) : LumLoadingBaseWidget<QPushButton>(parent) {
    animationStrip = QPixmap(QString::fromLatin1(kDefaultStrip));
    connect(&timer, &QTimer::timeout, this, &LumLoadingButton::slotTimeOut);
}

void LumLoadingButton::slotTimeOut() { stepFrame(); }

void LumLoadingButton::paintEvent(QPaintEvent* event) { paintLoading(event); }
