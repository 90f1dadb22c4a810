/*
 * Gives a QWidget subclass its style-sheet look by drawing PE_Widget itself, which Qt doesn't do
 * for subclasses, and refits the loading overlay on each resize.
 */
#include "ui/widgets/lum_base_widget.h"

#include <QPainter>
#include <QStyleOption>

LumBaseWidget::LumBaseWidget(QWidget* parent) : QWidget(parent), LumAbstractBaseImpl(this) {}

void LumBaseWidget::paintEvent(QPaintEvent* event) {
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    QWidget::paintEvent(event);
}

void LumBaseWidget::resizeEvent(QResizeEvent* event) {
    resizeLoadingOverlay();
    QWidget::resizeEvent(event);
}
