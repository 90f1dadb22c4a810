#pragma once

#include <QColor>
#include <QPoint>
#include <QWidget>

// A switch painted from colours: a pill-shaped track and a round handle,
// toggled by a click or dragged to either half.
class LumSwitchControl : public QWidget {
    Q_OBJECT
public:
    explicit LumSwitchControl(QWidget* parent = nullptr);

    // Repaints at once; emits nothing.
    void setChecked(bool checked);
    bool isChecked() const { return checked_; }
    void setCheckedColors(const QColor& on, const QColor& off);
    void setHandleColor(const QColor& colour);
    void setMargins(int trackMargin, int handleInset);
    // Colours only: a disabled-looking switch still toggles.
    void setSwitchEnabled(bool enabled);

    // Left edge of the handle as it is painted now.
    int handleLeft() const;

signals:
    void signalCheckedChanged(bool checked);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool checked_ = false;
    bool pressed_ = false;
    bool dragging_ = false;
    QPoint pressPosition_;
    QPoint movePosition_;
    QColor offColourTop_{0x9C, 0x9E, 0xA0};
    QColor offColourBottom_{0x9C, 0x9E, 0xA0};
    QColor onColourTop_{0x17, 0x86, 0xE6};
    QColor onColourBottom_{0x17, 0x86, 0xE6};
    QColor handleColourTop_{0xFF, 0xFF, 0xFF};
    QColor handleColourBottom_{0xFF, 0xFF, 0xFF};
    int trackMargin_ = 1;
    int handleInset_ = 2;
};
