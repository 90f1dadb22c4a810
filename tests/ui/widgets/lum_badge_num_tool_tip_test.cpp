/*
 * Checks how badge counts are clamped, sized and painted, and how the levitation tip closes and
 * widens. The badge tests feed a number to a tool tip or a button, read the stored count back,
 * then grab the widget and compare single pixels with the expected colours within a tolerance.
 * Widgets whose visibility or host background matters are shown and exposed before they are used.
 */
#include "ui/widgets/lum_badge_num_tool_tip.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include <climits>

#include "tests/support/gui/image_check.h"
#include "ui/widgets/levitation_tips.h"
#include "ui/widgets/lum_badge_button.h"
#include "ui/widgets/lum_badge_text.h"

namespace {

using halvo::test::gui::colourAt;
using halvo::test::gui::colourNear;

TEST(BadgeCount, ClampsAndReads99Plus) {
    struct Row {
        int n;
        int count;
        const char* text;
    };
    const Row rows[] = {{250, 100, "99+"}, {100, 100, "99+"}, {99, 99, "99"}, {7, 7, "7"}, {0, 0, ""}, {-3, 0, ""}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.n);
        LumBadgeNumToolTip tip;
        tip.setNumber(row.n);
        EXPECT_EQ(tip.number(), row.count);
        LumBadgeButton button;
        button.setCount(row.n);
        EXPECT_EQ(button.count(), row.count);
        // Rows with a count of 0 skip the text check; only the stored count is tested for them.
        if (row.count > 0) { EXPECT_EQ(lum_badge::text(row.count), QString::fromLatin1(row.text)); }
    }
    LumBadgeNumToolTip tip;
    tip.addNumber(-1);
    EXPECT_EQ(tip.number(), 0);
    // The clamp applies to each new total: 0 - 1 gives 0, 0 + INT_MAX gives 100, and 100 + INT_MIN
    // gives 0.
    tip.addNumber(INT_MAX);
    EXPECT_EQ(tip.number(), 100);
    tip.addNumber(INT_MIN);
    EXPECT_EQ(tip.number(), 0);
    tip.addNumber(3);
    tip.clearNumber();
    EXPECT_EQ(tip.number(), 0);
}

TEST(BadgeNumToolTip, WidthFollowsTheDigitsAndZeroPaintsNothing) {
    QWidget host;
    host.resize(100, 40);
    auto* tip = new LumBadgeNumToolTip(&host);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    EXPECT_EQ(tip->width(), 5);
    EXPECT_EQ(tip->height(), 12);
    // Each character adds 5 pixels: "7" is 11 wide, "42" is 16, and 100 reads "99+", three
    // characters, so 21.
    for (const auto& [n, width] : {std::pair{7, 11}, std::pair{42, 16}, std::pair{100, 21}}) {
        SCOPED_TRACE(n);
        tip->setNumber(n);
        EXPECT_EQ(tip->width(), width);
        const QImage image = tip->grab().toImage();
        EXPECT_TRUE(colourNear(colourAt(image, 2, 6), QColor(0xEB, 0x5E, 0x54), 2));
    }
    tip->setNumber(-3);
    EXPECT_EQ(tip->width(), 21) << "nothing is painted and the width stays";
    // The host is grabbed here, not the tip, so that the window background shows through where the
    // tip paints nothing.
    const QImage empty = host.grab(tip->geometry()).toImage();
    EXPECT_TRUE(colourNear(colourAt(empty, 2, 6), host.palette().color(QPalette::Window), 2));
    tip->setBadgeHeight(14);
    EXPECT_EQ(tip->height(), 16);
}

TEST(BadgeButton, DefaultBadgeSitsInTheTopRightCorner) {
    struct Row {
        int count;
        QRect ellipse;
    };
    // Both ellipses end at the right edge of the 40 wide button: 28 + 12 = 40 and 16 + 24 = 40.
    // The wider text grows to the left.
    for (const Row& row : {Row{5, QRect(28, 2, 12, 12)}, Row{100, QRect(16, 2, 24, 12)}}) {
        SCOPED_TRACE(row.count);
        EXPECT_EQ(LumBadgeButton::defaultBadgeRect(40, row.count), row.ellipse);
        LumBadgeButton button;
        button.setFlat(true);
        button.setFixedSize(40, 30);
        button.setCount(row.count);
        const QImage image = button.grab().toImage();
        const QColor red(255, 71, 71);
        EXPECT_TRUE(colourNear(colourAt(image, row.ellipse.left() + 2, 8), red, 2));
        EXPECT_FALSE(colourNear(colourAt(image, row.ellipse.left() - 2, 8), red, 60)) << "nothing left of the ellipse";
        EXPECT_FALSE(colourNear(colourAt(image, row.ellipse.center().x(), 20), red, 60)) << "12 high";
    }
    LumBadgeButton narrow;
    // A count of 100 takes 24 pixels in the wide button; here it is cut to the 10 available,
    // starting at x = 0.
    EXPECT_EQ(LumBadgeButton::defaultBadgeRect(10, 100), QRect(0, 2, 10, 12)) << "never past the left edge";
}

TEST(LevitationTips, CloseButtonClosesAndLongerTextsWiden) {
    LevitationTips tips;
    tips.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tips));
    EXPECT_EQ(tips.label()->text(), QStringLiteral("单击绘制区域顶点（至少4个顶点），ESC退出绘制"));
    const int before = tips.width();
    tips.setText(tips.label()->text() + tips.label()->text());
    EXPECT_GT(tips.width(), before);
    QTest::mouseClick(tips.closeButton(), Qt::LeftButton);
    EXPECT_FALSE(tips.isVisible());
}

}  // namespace
