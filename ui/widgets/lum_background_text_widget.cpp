#include "ui/widgets/lum_background_text_widget.h"

#include <QPainter>
#include <QPixmap>
#include <QStyleOption>

namespace {
constexpr int kLineLeft = 16;
constexpr int kLineRight = 784;
}  // namespace

LumBackgroundTextWidget::LumBackgroundTextWidget(QWidget* parent) : QWidget(parent) {}

void LumBackgroundTextWidget::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    QWidget::paintEvent(event);
    if (!showText_) return;
    painter.setPen(textColor_);
    painter.setFont(font_);
    const int textWidth = QFontMetrics(font_).horizontalAdvance(text_);
    painter.drawText(int((width() - textWidth) * 0.5), textTop_, text_);
    if (showImage_ && !imagePath_.isEmpty()) {
        const QPixmap image(imagePath_);
        painter.drawPixmap(int((width() - image.width()) * 0.5), imageTop_, image);
    }
    if (showBottomLine_) {
        painter.setPen(QColor(0xE6, 0xE6, 0xE6));
        painter.drawLine(kLineLeft, height() - 1, kLineRight, height() - 1);
    }
}
