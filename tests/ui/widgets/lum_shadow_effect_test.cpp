#include "ui/widgets/lum_shadow_effect.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QWidget>

#include "ui/widgets/lum_sharp_corner_delegate.h"

namespace {

// Paints an opaque 40 x 40 square at (10, 10) of its 60 x 60 area and
// leaves the rest transparent, as a dialog inside its shadow margin does.
class Square : public QWidget {
public:
    Square() { resize(60, 60); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(10, 10, 40, 40, QColor(0x33, 0x66, 0x99));
    }
};

// The square as a child of a transparent host, so the effect of the
// square applies as it does on screen.
QImage render(QWidget& w) {
    QWidget host;
    host.setAttribute(Qt::WA_TranslucentBackground);
    host.resize(w.size());
    w.setParent(&host);
    w.move(0, 0);
    host.show();
    QImage image(w.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    host.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    w.setParent(nullptr);
    return image;
}

TEST(LumShadowEffect, AFaintHaloAroundTheContent) {
    Square plain;
    const QImage without = render(plain);
    Square shadowed;
    auto* effect = new LumShadowEffect(&shadowed);
    EXPECT_EQ(effect->distance(), 2.0);
    EXPECT_EQ(effect->blurRadius(), 5.0);
    EXPECT_EQ(effect->colour(), QColor(0, 0, 0, 40));
    shadowed.setGraphicsEffect(effect);
    const QImage with = render(shadowed);
    // The content itself is unchanged.
    EXPECT_EQ(with.pixel(30, 30), without.pixel(30, 30));
    // Just outside it: shadow, faint (alpha well under 40 of 255 at most).
    for (const QPoint p : {QPoint(51, 30), QPoint(30, 51), QPoint(8, 30)}) {
        SCOPED_TRACE(p.x() * 100 + p.y());
        EXPECT_EQ(qAlpha(without.pixel(p)), 0);
        EXPECT_GT(qAlpha(with.pixel(p)), 0);
        EXPECT_LE(qAlpha(with.pixel(p)), 40);
    }
    // Far from it: nothing.
    EXPECT_EQ(qAlpha(with.pixel(59, 59)), 0);
}

TEST(LumShadowEffect, ZeroDistanceAndRadiusDrawTheWidgetUnchanged) {
    Square plain;
    Square shadowed;
    auto* effect = new LumShadowEffect(&shadowed);
    effect->setDistance(0);
    effect->setBlurRadius(0);
    shadowed.setGraphicsEffect(effect);
    EXPECT_EQ(render(shadowed), render(plain));
}

QImage paintCorner(int position, int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    LumSharpCornerDelegate::paintSharpCornerPopup(position, &image);
    return image;
}

TEST(LumSharpCornerDelegate, PointerTipAndBody) {
    const QImage image = paintCorner(1, 200, 100);
    EXPECT_EQ(LumSharpCornerDelegate::cornerTip(&image), QPoint(187, 0));
    const QPolygon outline = LumSharpCornerDelegate::sharpCornerOutline(1, 200, 100);
    ASSERT_EQ(outline.size(), 8);
    EXPECT_EQ(outline.point(2), QPoint(187, 0));
    // Inside the pointer just below its tip, and inside the body: white.
    EXPECT_EQ(QColor::fromRgba(image.pixel(187, 3)), QColor(Qt::white));
    EXPECT_EQ(QColor::fromRgba(image.pixel(100, 50)), QColor(Qt::white));
    // Above the body beside the pointer: nothing.
    EXPECT_EQ(qAlpha(image.pixel(100, 2)), 0);
    EXPECT_EQ(qAlpha(image.pixel(150, 4)), 0);
    // The body starts at y 6 and ends at 99.
    EXPECT_GT(qAlpha(image.pixel(100, 6)), 0);
    EXPECT_GT(qAlpha(image.pixel(100, 99)), 0);
}

TEST(LumSharpCornerDelegate, TipsOfEveryPosition) {
    struct Row {
        int position;
        QPoint tip;
    };
    for (const Row row : {Row{1, {187, 0}}, Row{2, {100, 0}}, Row{3, {13, 0}}, Row{4, {187, 100}}, Row{5, {100, 100}},
                          Row{6, {13, 100}}}) {
        SCOPED_TRACE(row.position);
        EXPECT_EQ(LumSharpCornerDelegate::sharpCornerOutline(row.position, 200, 100).point(row.position <= 3 ? 2 : 4),
                  row.tip);
    }
}

TEST(LumSharpCornerDelegate, NoPointerPaintsNothing) {
    QImage empty(200, 100, QImage::Format_ARGB32_Premultiplied);
    empty.fill(Qt::transparent);
    for (int position : {0, 7, -1}) {
        SCOPED_TRACE(position);
        EXPECT_EQ(paintCorner(position, 200, 100), empty);
    }
}

}  // namespace
