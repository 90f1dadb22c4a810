/*
 * Paints the progress disc in layers from back to front: the outer disc, the two slices, then an
 * optional inner disc and number. The setters store what paintEvent() reads, but only setValue()
 * asks for a repaint, so it is best called last.
 */
#include "ui/widgets/lum_progress_pie.h"

#include <QPainter>

#include <algorithm>

LumProgressPie::LumProgressPie(QWidget* parent) : QWidget(parent) {}

void LumProgressPie::setValue(double value) {
    value_ = value;
    update();
}

void LumProgressPie::setRange(double minimum, double maximum) {
    minimum_ = minimum;
    maximum_ = maximum;
}

void LumProgressPie::setColors(const QColor& outer, const QColor& progress, const QColor& remaining,
                               const QColor& text) {
    outerColour_ = outer;
    progressColour_ = progress;
    remainingColour_ = remaining;
    textColour_ = text;
}

void LumProgressPie::setRadii(int outer, int inner, int pie, int text) {
    outerRadius_ = outer;
    innerRadius_ = inner;
    pieRadius_ = pie;
    textRadius_ = text;
}

void LumProgressPie::paintEvent(QPaintEvent*) {
    const int side = std::min(width(), height());
    // The side is a divisor in the font size below, and the logical size one in the scale.
    if (side <= 0 || logicalSize_ <= 0) return;
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    painter.translate(width() * 0.5, height() * 0.5);
    // From here on logicalSize_ units span the shorter side, with the origin in the middle.
    painter.scale(side / logicalSize_, side / logicalSize_);

    painter.setPen(Qt::NoPen);
    painter.setBrush(outerColour_);
    painter.drawEllipse(QPointF(0, 0), outerRadius_, outerRadius_);

    // An empty range draws nothing done rather than dividing by zero.
    const double span = maximum_ - minimum_;
    // For 25 in a range of 0 to 100 this is 90 degrees. The done slice then starts at 90 * 16 =
    // 1440, twelve o'clock, and spans -1440, as negative spans run clockwise; the rest starts at 0
    // and spans -4320.
    const double degrees = span != 0 ? (value_ - minimum_) / span * 360.0 : 0.0;
    const QRectF pie(-pieRadius_, -pieRadius_, 2 * pieRadius_, 2 * pieRadius_);
    painter.setBrush(progressColour_);
    painter.drawPie(pie, 90 * angleUnit_, static_cast<int>(-degrees * angleUnit_));
    painter.setBrush(remainingColour_);
    painter.drawPie(pie, static_cast<int>((90 - degrees) * angleUnit_), static_cast<int>(-(360 - degrees) * angleUnit_));

    // Covering the middle of the slices turns the pie into a ring.
    if (pieMode_ == 0) {
        painter.setBrush(innerColour_);
        painter.drawEllipse(QPointF(0, 0), innerRadius_, innerRadius_);
    }
    if (textVisible_) {
        QFont font = painter.font();
        // Cancels the painter's scale, so fontSize_ means widget pixels: at side 100 a size of 12
        // becomes 24 units, drawn at half size.
        font.setPixelSize(std::max(1, static_cast<int>(logicalSize_ / side * fontSize_)));
        painter.setFont(font);
        painter.setPen(textColour_);
        painter.drawText(QRectF(-textRadius_, -textRadius_, 2 * textRadius_, 2 * textRadius_), Qt::AlignCenter,
                         QString::number(static_cast<long long>(value_)));
    }
}
