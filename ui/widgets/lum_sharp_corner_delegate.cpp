#include "ui/widgets/lum_sharp_corner_delegate.h"

#include <QPainter>
#include <QWidget>

#include <cmath>

namespace {

constexpr int kTipInset = 13;     // tip distance from the nearer side
constexpr int kPointerHeight = 6;
constexpr int kShadowLayers = 8;

// The outline moved `grow` px outward on every side (the tip as well).
QPolygon outline(int position, int w, int h, int g) {
    const int top = kPointerHeight;
    switch (position) {
    case 1:
        return QPolygon({{-g, top - g}, {w - 18, top - g}, {w - 13, -g}, {w - 8, top - g}, {w - 1 + g, top - g},
                         {w - 1 + g, h - 1 + g}, {-g, h - 1 + g}, {-g, top - g}});
    case 2:
        return QPolygon({{-g, top - g}, {w / 2 - 5, top - g}, {w / 2, -g}, {w / 2 + 5, top - g}, {w - 1 + g, top - g},
                         {w - 1 + g, h - 1 + g}, {-g, h - 1 + g}, {-g, top - g}});
    case 3:
        return QPolygon({{-g, top - g}, {8, top - g}, {13, -g}, {18, top - g}, {w - 1 + g, top - g},
                         {w - 1 + g, h - 1 + g}, {-g, h - 1 + g}, {-g, top - g}});
    case 4:
        return QPolygon({{-g, -g}, {w - 1 + g, -g}, {w - 1 + g, h - top + g}, {w - 8, h - top + g}, {w - 13, h + g},
                         {w - 18, h - top + g}, {-g, h - top + g}, {-g, -g}});
    case 5:
        return QPolygon({{-g, -g}, {w - 1 + g, -g}, {w - 1 + g, h - top + g}, {w / 2 + 5, h - top + g}, {w / 2, h + g},
                         {w / 2 - 5, h - top + g}, {-g, h - top + g}, {-g, -g}});
    case 6:
        return QPolygon({{-g, -g}, {w - 1 + g, -g}, {w - 1 + g, h - top + g}, {18, h - top + g}, {13, h + g},
                         {8, h - top + g}, {-g, h - top + g}, {-g, -g}});
    default:
        return {};
    }
}

}  // namespace

QPolygon LumSharpCornerDelegate::sharpCornerOutline(int position, int width, int height) {
    return outline(position, width, height, 0);
}

void LumSharpCornerDelegate::paintSharpCornerPopup(int position, QPaintDevice* device) {
    const QPolygon shape = outline(position, device->width(), device->height(), 0);
    if (shape.isEmpty()) return;
    QPainter painter(device);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QColor(0, 0, 0, 30));
    painter.setBrush(QColor(QStringLiteral("#FFFFFF")));
    painter.drawPolygon(shape, Qt::OddEvenFill);
}

void LumSharpCornerDelegate::paintSharpCornerShadow(int position, QWidget* widget) {
    if (position == 2 || position < 1 || position > 6) return;
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    for (int i = 1; i <= kShadowLayers; ++i) {
        const int alpha = static_cast<int>(50 - 30 * std::pow(static_cast<double>(i), 0.25));
        painter.setPen(QColor(66, 66, 66, alpha));
        painter.drawPolyline(outline(position, widget->width(), widget->height(), i));
    }
}

QPoint LumSharpCornerDelegate::cornerTip(const QPaintDevice* device) { return QPoint(device->width() - kTipInset, 0); }
