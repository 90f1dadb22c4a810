#include "ui/widgets/lum_loading_widget.h"

#include <gtest/gtest.h>

#include <QPainter>

#include "tests/support/gui/image_check.h"

namespace {

using halvo::test::gui::colourAt;
using halvo::test::gui::colourNear;

TEST(LumLoadingWidget, PaintsItsFramesOnlyWhileLoading) {
    QImage strip(12 * 8, 8, QImage::Format_ARGB32);
    QPainter p(&strip);
    for (int k = 0; k < 12; ++k) p.fillRect(k * 8, 0, 8, 8, QColor::fromHsv(k * 30, 255, 255));
    p.end();
    LumLoadingWidget spinner;
    EXPECT_FALSE(spinner.animationStrip.isNull()) << "the default strip is in the resources";
    spinner.setAnimationStrip(QPixmap::fromImage(strip));
    spinner.resize(16, 16);
    const QImage idle = spinner.grab().toImage();
    spinner.startLoading();
    EXPECT_EQ(spinner.timer.interval(), 166);
    EXPECT_TRUE(colourNear(colourAt(spinner.grab().toImage(), 8, 8), QColor::fromHsv(0, 255, 255), 2));
    for (int i = 0; i < 13; ++i) spinner.slotTimeOut();
    EXPECT_EQ(spinner.frame, 1) << "wraps after frame 11";
    EXPECT_TRUE(colourNear(colourAt(spinner.grab().toImage(), 8, 8), QColor::fromHsv(30, 255, 255), 2));
    spinner.stopLoading();
    EXPECT_EQ(spinner.grab().toImage(), idle) << "a stopped spinner paints as a plain widget";
}

// Owners start the spinner at every status update of a loading cell: a
// start while it runs must not throw the animation back to its first frame.
TEST(LumLoadingWidget, AStartWhileRunningKeepsTheFrameAndTheTimer) {
    LumLoadingWidget spinner;
    spinner.resize(16, 16);
    spinner.startLoading();
    for (int i = 0; i < 3; ++i) spinner.slotTimeOut();
    ASSERT_EQ(spinner.frame, 3);
    // Stopped by hand: a start that restarted the timer would show here.
    spinner.timer.stop();
    spinner.startLoading();
    EXPECT_EQ(spinner.frame, 3);
    EXPECT_FALSE(spinner.timer.isActive()) << "the running step timer is left alone";
    EXPECT_TRUE(spinner.loading);
    spinner.stopLoading();
    spinner.startLoading();
    EXPECT_EQ(spinner.frame, 0) << "a start after a stop begins again";
    EXPECT_TRUE(spinner.timer.isActive());
}

}  // namespace
