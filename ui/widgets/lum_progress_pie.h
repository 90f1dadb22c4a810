/*
 * Holds the geometry of the pie in logical units that paintEvent() scales to the widget, so the
 * radii keep their proportions at any widget size.
 */
#pragma once

#include <QColor>
#include <QWidget>

// A round progress display: a disc, a slice growing clockwise from twelve
// o'clock and an optional number, drawn in a centred square.
class LumProgressPie : public QWidget {
    Q_OBJECT
public:
    explicit LumProgressPie(QWidget* parent = nullptr);

    void setValue(double value);
    void setRange(double minimum, double maximum);
    void setColors(const QColor& outer, const QColor& progress, const QColor& remaining, const QColor& text);
    void setRadii(int outer, int inner, int pie, int text);
    // Mode 0 draws a ring; any other value leaves the full pie.
    void setPieMode(int mode) { pieMode_ = mode; }
    void setTextVisible(bool visible) { textVisible_ = visible; }
    void setFontSize(int size) { fontSize_ = size; }
    void setLogicalSize(double size) { logicalSize_ = size; }
    void setAngleUnit(int unit) { angleUnit_ = unit; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int pieMode_ = 1;
    bool textVisible_ = false;
    QColor textColour_{0x1F, 0x8C, 0xE1};
    double minimum_ = 0.0;
    double maximum_ = 100.0;
    // Expected between minimum_ and maximum_, as it is not clamped; the number drawn is this value
    // cut to an integer, not a percentage.
    double value_ = 0.0;
    QColor outerColour_{0xFF, 0xFF, 0xFF};
    QColor innerColour_{0xFF, 0xFF, 0xFF};
    QColor progressColour_{0x1F, 0x8C, 0xE1};
    QColor remainingColour_{0xE6, 0xE6, 0xE6};
    double logicalSize_ = 200.0;
    // Has to stay within half of logicalSize_, here 100, or the disc is cut off at the widget's
    // edge.
    int outerRadius_ = 99;
    int innerRadius_ = 80;
    int pieRadius_ = 90;
    int textRadius_ = 60;
    int fontSize_ = 12;
    // QPainter::drawPie() counts in sixteenths of a degree.
    int angleUnit_ = 16;
};
