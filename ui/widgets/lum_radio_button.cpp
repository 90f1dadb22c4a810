/*
 * Hands the radio button's own state to the style's push button drawing; passing the widget lets
 * its style sheet apply.
 */
#include "ui/widgets/lum_radio_button.h"

#include <QPainter>
#include <QStyleOptionButton>

LumRadioButton::LumRadioButton(QWidget* parent) : QRadioButton(parent) {}

void LumRadioButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    style()->drawControl(QStyle::CE_PushButton, &option, &painter, this);
}
