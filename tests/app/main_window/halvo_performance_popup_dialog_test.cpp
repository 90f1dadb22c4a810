/*
 * Renders the popup to an image and checks the painted colour of both bars together with the label
 * texts. Each percentage gets a fresh popup, so no case inherits state from the one before. The
 * second test pins object names, captions and the bar's geometry.
 */
#include "app/main_window/halvo_performance_popup_dialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>

#include "tests/support/gui/gui_session.h"
#include "tests/support/gui/image_check.h"

namespace {

using halvo::test::gui::colourAt;
using halvo::test::gui::colourNear;

// The colour a person sees at the filled start of the bar.
QColor chunkColour(HalvoPerformancePopupDialog& popup, QProgressBar* bar) {
    // grab() paints the popup without it being shown. The image covers the whole popup, so the
    // bar's point is mapped into popup coordinates first. At x 6 the bar is filled even at 10
    // percent, which is about 17 of 176 pixels.
    const QImage image = popup.grab().toImage();
    const QPoint at = bar->mapTo(&popup, QPoint(6, bar->height() / 2));
    return colourAt(image, at.x(), at.y());
}

TEST(HalvoPerformancePopupDialog, NinetyPercentAndAboveShowTheRedChunk) {
    struct Case {
        int percent;
        QColor chunk;
    };
    // 89 and 90 lie on either side of the change from blue to red.
    const Case cases[] = {{89, QColor(0x17, 0x85, 0xE6)}, {90, QColor(0xEB, 0x5E, 0x54)},
                          {100, QColor(0xEB, 0x5E, 0x54)}, {10, QColor(0x17, 0x85, 0xE6)}};
    for (const Case& c : cases) {
        HalvoPerformancePopupDialog popup;
        popup.setUsage(c.percent, c.percent);
        EXPECT_EQ(popup.size(), QSize(200, 134));
        EXPECT_EQ(popup.findChild<QLabel*>(QStringLiteral("labelCPU"))->text(), QStringLiteral("%1%").arg(c.percent));
        EXPECT_EQ(popup.findChild<QLabel*>(QStringLiteral("labelRAM"))->text(), QStringLiteral("%1%").arg(c.percent));
        EXPECT_EQ(popup.cpuBar()->value(), c.percent);
        EXPECT_TRUE(colourNear(chunkColour(popup, popup.cpuBar()), c.chunk, 6)) << c.percent;
        EXPECT_TRUE(colourNear(chunkColour(popup, popup.memoryBar()), c.chunk, 6)) << c.percent;
    }
    HalvoPerformancePopupDialog mixed;
    // Unequal values show that each bar takes its colour from its own percentage.
    mixed.setUsage(90, 89);
    EXPECT_TRUE(colourNear(chunkColour(mixed, mixed.cpuBar()), QColor(0xEB, 0x5E, 0x54), 6));
    EXPECT_TRUE(colourNear(chunkColour(mixed, mixed.memoryBar()), QColor(0x17, 0x85, 0xE6), 6));
}

TEST(HalvoPerformancePopupDialog, TheFormCarriesItsNamesAndTexts) {
    HalvoPerformancePopupDialog popup;
    EXPECT_EQ(popup.objectName(), QStringLiteral("HalvoPerformancePopupDialog"));
    EXPECT_EQ(popup.findChild<QLabel*>(QStringLiteral("label"))->text(), QStringLiteral("CPU占用率"));
    EXPECT_EQ(popup.findChild<QLabel*>(QStringLiteral("label_3"))->text(), QStringLiteral("内存占用率"));
    EXPECT_EQ(popup.findChild<QLabel*>(QStringLiteral("label_5"))->text(), QStringLiteral("*以上为电脑所有进程的总占用率"));
    EXPECT_EQ(popup.cpuBar()->size(), QSize(176, 6));
    EXPECT_FALSE(popup.cpuBar()->isTextVisible());
}

}  // namespace
