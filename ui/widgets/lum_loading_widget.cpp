/*
 * Sets up the default strip and hands each timeout to stepFrame and each paint event to
 * paintLoading.
 */
#include "ui/widgets/lum_loading_widget.h"

LumLoadingWidget::LumLoadingWidget(QWidget* parent) : LumLoadingBaseWidget<QWidget>(parent) {
    animationStrip = QPixmap(QString::fromLatin1(kDefaultStrip));
    connect(&timer, &QTimer::timeout, this, &LumLoadingWidget::slotTimeOut);
}

void LumLoadingWidget::slotTimeOut() { stepFrame(); }

void LumLoadingWidget::paintEvent(QPaintEvent* event) { paintLoading(event); }
