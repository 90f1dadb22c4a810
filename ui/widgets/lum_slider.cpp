#include "ui/widgets/lum_slider.h"

#include <QCoreApplication>
#include <QMouseEvent>

#include <cmath>

LumSlider::LumSlider(QWidget* parent) : QSlider(parent) {}

int LumSlider::valueAt(int x, int width, int minimum, int maximum) {
    if (width <= 0 || maximum == minimum) return minimum;
    return static_cast<int>(std::lround(minimum + static_cast<double>(x) / width * (maximum - minimum)));
}

void LumSlider::mousePressEvent(QMouseEvent* event) {
    QSlider::mousePressEvent(event);
    const int value = valueAt(event->pos().x(), width(), minimum(), maximum());
    setValue(value);
    emit signalLumSliderPress(value);
    if (QWidget* parent = parentWidget()) {
        QEvent pressed(static_cast<QEvent::Type>(kPressEventType));
        QCoreApplication::sendEvent(parent, &pressed);
    }
}
