#include "ui/widgets/lum_volume_indicator_widget.h"

#include <QPainter>
#include <QStyleOption>

LumVolumeIndicatorWidget::LumVolumeIndicatorWidget(QWidget* parent) {
    if (parent) setParent(parent);
}

void LumVolumeIndicatorWidget::setVolume(int percent) {
    volume_ = percent;
    update();
}

void LumVolumeIndicatorWidget::paintEvent(QPaintEvent* event) {
    {
        QStyleOption option;
        option.initFrom(this);
        QPainter painter(this);
        style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    }
    LumBaseWidget::paintEvent(event);
    QPainter painter(this);
    const int w = width();
    const int h = height();
    if (style_.type == 0) {
        painter.fillRect(rect(), style_.inactiveColor);
        painter.fillRect(QRect(0, 0, w * volume_ / 100, h), style_.activeColor);
    } else if (style_.type == 1 && style_.segmentCount > 0) {
        const int n = style_.segmentCount;
        const int segment = style_.segmentWidth > 0 ? style_.segmentWidth : w / (2 * n);
        const int lit = n * volume_ / 100;
        for (int i = 0; i < n; ++i)
            painter.fillRect(QRect(i * w / n, 0, segment, h), i <= lit ? style_.activeColor : style_.inactiveColor);
    }
}
