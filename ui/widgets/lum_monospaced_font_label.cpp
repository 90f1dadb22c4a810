#include "ui/widgets/lum_monospaced_font_label.h"

#include <QPainter>

LumMonospacedFontLabel::LumMonospacedFontLabel(QWidget* parent) : QLabel(parent) {}

void LumMonospacedFontLabel::setTextColor(const QColor& colour) {
    textColour_ = colour;
    update();
}

// adjustSize comes first, so the halving starts from the size the content asks for: a hint of 120
// x 30 ends as 60 x 15.
void LumMonospacedFontLabel::halveWidgetSize(QWidget* widget) {
    widget->adjustSize();
    widget->resize(widget->width() / 2, widget->height() / 2);
}

void LumMonospacedFontLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(0.5, 0.5);
    painter.setFont(font());
    painter.setPen(QPen(textColour_, 1, Qt::SolidLine));
    const QFontMetrics metrics(font());
    // The y is the text's baseline, in coordinates before scaling: 24 px with a descent of 5 gives
    // 19, or 9.5 on screen.
    painter.drawText(QPointF(0, font().pixelSize() - metrics.descent()), text());
}
