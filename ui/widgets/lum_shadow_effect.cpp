#include "ui/widgets/lum_shadow_effect.h"

#include <QImage>
#include <QPainter>

#include <cmath>

// Qt's own blur, exported by QtWidgets for its graphics effects.
Q_DECL_IMPORT void qt_blurImage(QPainter* p, QImage& blurImage, qreal radius, bool quality, bool alphaOnly,
                                int transposed = 0);

LumShadowEffect::LumShadowEffect(QObject* parent) : QGraphicsEffect(parent) {}

void LumShadowEffect::setDistance(double distance) {
    distance_ = distance;
    update();
}

void LumShadowEffect::setBlurRadius(double radius) {
    blurRadius_ = radius;
    update();
}

void LumShadowEffect::setColour(const QColor& colour) {
    colour_ = colour;
    update();
}

void LumShadowEffect::draw(QPainter* painter) {
    if (distance_ + blurRadius_ <= 0) {
        drawSource(painter);
        return;
    }
    QPoint offset;
    const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::PadToEffectiveBoundingRect);
    if (pixmap.isNull()) return;

    const QTransform saved = painter->worldTransform();
    painter->setWorldTransform(QTransform());

    const int d = static_cast<int>(distance_);
    const QSize enlarged(pixmap.width() + 2 * d, pixmap.height() + 2 * d);
    QImage spread(enlarged, QImage::Format_ARGB32_Premultiplied);
    spread.fill(Qt::transparent);
    {
        QPainter p(&spread);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawPixmap(QPointF(-distance_, -distance_), pixmap.scaled(enlarged, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    }
    QImage blurred(enlarged, QImage::Format_ARGB32_Premultiplied);
    blurred.fill(Qt::transparent);
    {
        QPainter p(&blurred);
        qt_blurImage(&p, spread, blurRadius_, false, true);
    }
    {
        QPainter p(&blurred);
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(blurred.rect(), colour_);
    }
    painter->drawImage(offset, blurred);
    painter->drawPixmap(offset, pixmap);
    painter->setWorldTransform(saved);
}
