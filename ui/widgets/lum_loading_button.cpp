#include "ui/widgets/lum_loading_button.h"

#include <QPainter>

LumLoadingButton::LumLoadingButton(QWidget* parent) : LumLoadingBaseWidget<QPushButton>(parent) {
    animationStrip = QPixmap(QString::fromLatin1(kDefaultStrip));
    connect(&timer, &QTimer::timeout, this, &LumLoadingButton::slotTimeOut);
}

void LumLoadingButton::slotTimeOut() { stepFrame(); }

void LumLoadingButton::paintEvent(QPaintEvent* event) {
    if (!loading) {
        QPushButton::paintEvent(event);
        return;
    }
    if (!hideFace) QPushButton::paintEvent(event);
    QPainter painter(this);
    paintLoadingFrame(painter);
}
