#pragma once

#include <QEvent>
#include <QSlider>

// A slider whose press jumps straight to the pressed position and tells
// its parent (an event of type QEvent::User + 1).
class LumSlider : public QSlider {
    Q_OBJECT
public:
    static constexpr int kPressEventType = QEvent::User + 1;

    explicit LumSlider(QWidget* parent = nullptr);

    // The value a press at x selects: minimum + x / width of the range,
    // rounded; the minimum on a slider without width or range.
    static int valueAt(int x, int width, int minimum, int maximum);

signals:
    void signalLumSliderPress(int value);

protected:
    void mousePressEvent(QMouseEvent* event) override;
};
