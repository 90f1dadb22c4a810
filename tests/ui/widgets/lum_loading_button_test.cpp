#include "ui/widgets/lum_loading_button.h"

#include <gtest/gtest.h>

#include <QPainter>

#include "tests/support/gui/image_check.h"

namespace {

using halvo::test::gui::colourAt;
using halvo::test::gui::colourNear;

// Twelve 8 x 8 frames, each of its own colour.
QPixmap colouredStrip() {
    QImage strip(12 * 8, 8, QImage::Format_ARGB32);
    QPainter p(&strip);
    for (int k = 0; k < 12; ++k) p.fillRect(k * 8, 0, 8, 8, QColor::fromHsv(k * 30, 255, 255));
    p.end();
    return QPixmap::fromImage(strip);
}

TEST(LumLoadingButton, StartsOnceAndKeepsCounting) {
    LumLoadingButton button;
    EXPECT_FALSE(button.loading);
    EXPECT_EQ(button.frame, 0);
    EXPECT_TRUE(button.hideFace);
    EXPECT_TRUE(button.fillBackground);
    EXPECT_FALSE(button.animationStrip.isNull()) << "the default strip is in the resources";
    button.startLoading();
    EXPECT_TRUE(button.loading);
    EXPECT_FALSE(button.isEnabled());
    EXPECT_EQ(button.timer.interval(), 166);
    button.slotTimeOut();
    button.slotTimeOut();
    button.setEnabled(true);
    button.startLoading();
    EXPECT_EQ(button.frame, 2);
    EXPECT_FALSE(button.isEnabled());
    for (int i = 0; i < 10; ++i) button.slotTimeOut();
    EXPECT_EQ(button.frame, 0) << "frames wrap after twelve";
    // An owner that drew its face meanwhile gets the spinner-only look back.
    button.hideFace = false;
    button.fillBackground = false;
    button.stopLoading();
    EXPECT_FALSE(button.loading);
    EXPECT_TRUE(button.isEnabled());
    EXPECT_TRUE(button.hideFace);
    EXPECT_TRUE(button.fillBackground);
}

TEST(LumLoadingButton, PaintsTheCurrentFrameCentredAndTheFaceOtherwise) {
    LumLoadingButton button;
    button.setAnimationStrip(colouredStrip());
    button.setText(QStringLiteral("face"));
    button.resize(40, 30);
    button.show();
    const QImage face = button.grab().toImage();
    button.startLoading();
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const QImage image = button.grab().toImage();
        EXPECT_TRUE(colourNear(colourAt(image, 20, 15), QColor::fromHsv(k * 30, 255, 255), 1));
        // Outside the frame: the palette's window colour, no face.
        EXPECT_TRUE(colourNear(colourAt(image, 1, 1), button.palette().color(QPalette::Window), 1));
        button.slotTimeOut();
    }
    button.stopLoading();
    EXPECT_EQ(button.grab().toImage(), face);
}

}  // namespace
