#include "ui/widgets/lum_switch_control.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

LumSwitchControl::LumSwitchControl(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_MouseTracking);
    setMouseTracking(true);
}

void LumSwitchControl::setChecked(bool checked) {
    checked_ = checked;
    repaint();
}

void LumSwitchControl::setCheckedColors(const QColor& on, const QColor& off) {
    onColourTop_ = onColourBottom_ = on;
    offColourTop_ = offColourBottom_ = off;
}

void LumSwitchControl::setHandleColor(const QColor& colour) { handleColourTop_ = handleColourBottom_ = colour; }

void LumSwitchControl::setMargins(int trackMargin, int handleInset) {
    trackMargin_ = trackMargin;
    handleInset_ = handleInset;
}

void LumSwitchControl::setSwitchEnabled(bool enabled) {
    offColourTop_ = offColourBottom_ = QColor(0x9C, 0x9E, 0xA0);
    onColourTop_ = onColourBottom_ = enabled ? QColor(0x17, 0x86, 0xE6) : QColor(0x8B, 0xC3, 0xF3);
    handleColourTop_ = handleColourBottom_ = enabled ? QColor(0xFF, 0xFF, 0xFF) : QColor(0xEB, 0xEB, 0xEB);
}

void LumSwitchControl::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    pressed_ = true;
    pressPosition_ = event->pos();
}

void LumSwitchControl::mouseMoveEvent(QMouseEvent* event) {
    if (!pressed_) return;
    dragging_ = true;
    movePosition_ = event->pos();
    repaint();
}

void LumSwitchControl::mouseReleaseEvent(QMouseEvent* event) {
    if (!pressed_) return;
    pressed_ = false;
    if (dragging_) {
        dragging_ = false;
        const bool on = event->pos().x() >= width() * 0.5;
        if (on != checked_) {
            checked_ = on;
            emit signalCheckedChanged(checked_);
        }
    } else {
        checked_ = !checked_;
        emit signalCheckedChanged(checked_);
    }
    repaint();
}

int LumSwitchControl::handleLeft() const {
    const int d = handleInset_ + trackMargin_;
    const int diameter = height() - 2 * handleInset_;
    const int right = width() - d - diameter;
    if (!dragging_) return checked_ ? right : d;
    const int delta = movePosition_.x() - pressPosition_.x();
    const int left = checked_ ? right + delta : delta;
    return std::max(d, std::min(left, right));
}

void LumSwitchControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipRect(rect());
    const int w = width();
    const int h = height();

    QPainterPath track;
    track.moveTo(trackMargin_ + h / 2.0, 0);
    track.arcTo(QRectF(trackMargin_, 0, h, h), 90, 180);
    track.lineTo(w - trackMargin_ - h / 2.0, h);
    track.arcTo(QRectF(w - trackMargin_ - h, 0, h, h), 270, 180);
    track.closeSubpath();
    const QColor& top = checked_ ? onColourTop_ : offColourTop_;
    QLinearGradient trackFill(0, 0, 0, h);
    trackFill.setColorAt(0, top);
    trackFill.setColorAt(1, checked_ ? onColourBottom_ : offColourBottom_);
    painter.setPen(Qt::NoPen);
    painter.setBrush(trackFill);
    painter.drawPath(track);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(top);
    painter.drawPath(track);

    const int diameter = h - 2 * handleInset_;
    QPainterPath handle;
    handle.addEllipse(QRectF(handleLeft(), handleInset_, diameter, diameter));
    QLinearGradient handleFill(0, 0, 0, h);
    handleFill.setColorAt(0, handleColourTop_);
    handleFill.setColorAt(1, handleColourBottom_);
    painter.setPen(Qt::NoPen);
    painter.setBrush(handleFill);
    painter.drawPath(handle);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(handleColourTop_);
    painter.drawPath(handle);
}
