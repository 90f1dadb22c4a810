#pragma once

#include <QColor>
#include <QGraphicsEffect>

// The soft drop shadow under frameless dialogs and panels: a blurred copy of
// the content's alpha, tinted faint black and shifted right and down, drawn
// under the content. The host leaves room for it with a 5 px layout margin
// and a translucent background.
class LumShadowEffect : public QGraphicsEffect {
    Q_OBJECT
public:
    explicit LumShadowEffect(QObject* parent = nullptr);

    QRectF boundingRectFor(const QRectF& rect) const override { return rect; }

    double distance() const { return distance_; }
    void setDistance(double distance);
    double blurRadius() const { return blurRadius_; }
    void setBlurRadius(double radius);
    QColor colour() const { return colour_; }
    void setColour(const QColor& colour);

protected:
    void draw(QPainter* painter) override;

private:
    double distance_ = 2.0;
    double blurRadius_ = 5.0;
    QColor colour_{0, 0, 0, 40};
};
