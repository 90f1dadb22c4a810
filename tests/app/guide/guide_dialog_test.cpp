/*
 * Shows the guide bubble and the usage bar in a real GUI session and checks them from outside: by
 * grabbed pixels, by child widgets looked up by object name, and by signal spies. Each test builds
 * its own widgets, so no state passes between tests. Window changes arrive through the event loop,
 * so visibility and activation are awaited with waitUntil, while button clicks are checked
 * straight after the call.
 */
#include "app/guide/guide_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

#include "app/guide/guide_usage_widget.h"
#include "tests/support/gui/gui_session.h"
#include "tests/support/gui/image_check.h"

namespace {

using halvo::test::gui::waitUntil;

// Alpha of the bubble's own picture along its pointer row, left to right.
int opaqueColumnsNear(const QImage& image, int x, int y) {
    // Counts the nearly opaque pixels among the five from x-2 to x+2, so the result is 0 to 5; x =
    // 13 reads columns 11 to 15. The caller must keep that span inside the image.
    int opaque = 0;
    for (int dx = -2; dx <= 2; ++dx)
        if (qAlpha(image.pixel(x + dx, y)) > 200) ++opaque;
    return opaque;
}

// Columns are pixels of the 240 wide picture: position 5 has its tip in the middle, at 120.
// Position 6 is checked for emptiness at that same column, so a pointer drawn at the wrong one of
// the two places fails.
struct PointerCase {
    int position;
    int tipX;      // where the pointer hangs below the body
    int elsewhere; // a place on the bottom edge without a pointer
};

TEST(GuideDialog, ThePointerHangsBelowTheBodyWhereThePageAsked) {
    for (const PointerCase& c : {PointerCase{5, 120, 30}, PointerCase{6, 13, 120}}) {
        GuideDialog bubble(true, true, false);
        bubble.setText(QStringLiteral("新增鱼眼功能，支持多视图模式切换<br>与视角调整"));
        bubble.showGuide(c.position);
        ASSERT_TRUE(waitUntil([&] { return bubble.isVisible(); }));
        EXPECT_EQ(bubble.cornerPosition(), c.position);
        const QImage picture = bubble.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        // Checked before any pixel is read, since the fixed coordinates below hold only for this
        // size.
        ASSERT_EQ(picture.size(), QSize(240, 146));
        const int pointerRow = 142;
        // Three of five columns are enough, which leaves room for soft edges at the tip; away from
        // it not one may be opaque.
        EXPECT_GE(opaqueColumnsNear(picture, c.tipX, pointerRow), 3) << "position " << c.position;
        EXPECT_EQ(opaqueColumnsNear(picture, c.elsewhere, pointerRow), 0) << "position " << c.position;
        EXPECT_TRUE(halvo::test::gui::colourNear(QColor(picture.pixel(120, 70)), QColor("#FFFFFF"), 8));
        bubble.hide();
    }
}

TEST(GuideDialog, ButtonsShowAsAskedAndSignalTheirClicks) {
    GuideDialog both(true, true, false);
    both.setTeachButtonText(QStringLiteral("立即体验"));
    both.showGuide(5);
    auto* teach = both.findChild<QPushButton*>(QStringLiteral("btnTeach"));
    auto* close = both.findChild<QPushButton*>(QStringLiteral("btnClose"));
    ASSERT_TRUE(teach && close);
    EXPECT_TRUE(teach->isVisible());
    EXPECT_TRUE(close->isVisible());
    EXPECT_EQ(close->text(), QStringLiteral("以后再说"));
    // The spies must exist before the clicks. click() emits synchronously, so the counts can be
    // read without waiting.
    QSignalSpy teachSpy(&both, &GuideDialog::signalTeach), closeSpy(&both, &GuideDialog::signalClose);
    teach->click();
    close->click();
    EXPECT_EQ(teachSpy.count(), 1);
    EXPECT_EQ(closeSpy.count(), 1);

    GuideDialog closeOnly(false, true, false);
    closeOnly.showGuide(6);
    // isVisible() is also false for a child of a hidden window, so the bubble is shown first, and
    // the visible close button proves that it was.
    EXPECT_FALSE(closeOnly.findChild<QPushButton*>(QStringLiteral("btnTeach"))->isVisible());
    EXPECT_TRUE(closeOnly.findChild<QPushButton*>(QStringLiteral("btnClose"))->isVisible());
}

TEST(GuideDialog, HidesWhenAnotherWindowTakesTheFocusOnlyWhenAsked) {
    for (bool hideOnDeactivate : {true, false}) {
        GuideDialog bubble(true, true, hideOnDeactivate);
        bubble.showGuide(5);
        // The bubble must hold the activation first, or it would have none to lose to the other
        // window.
        ASSERT_TRUE(waitUntil([&] { return bubble.isActiveWindow(); })) << hideOnDeactivate;
        QWidget other;
        other.resize(100, 100);
        other.show();
        other.activateWindow();
        ASSERT_TRUE(waitUntil([&] { return other.isActiveWindow(); })) << hideOnDeactivate;
        if (hideOnDeactivate) {
            EXPECT_TRUE(waitUntil([&] { return !bubble.isVisible(); }));
        } else {
            // Handles pending events before the check, so a hide still waiting in the queue would
            // be noticed.
            QApplication::processEvents();
            EXPECT_TRUE(bubble.isVisible());
        }
    }
}

TEST(GuideUsageWidget, IconShowsOnlyOnceSetAndTheCloseButtonFinishes) {
    GuideUsageWidget bar;
    bar.setText(QStringLiteral("鼠标左键拖动调整视角"));
    bar.show();
    auto* icon = bar.findChild<QLabel*>(QStringLiteral("labelIcon"));
    ASSERT_TRUE(icon);
    // The bar is already shown, so a false here comes from the icon itself.
    EXPECT_FALSE(icon->isVisible());
    bar.setIcon(QStringLiteral(":/Common/guide/Resources/mouse_leftbutton.png"));
    EXPECT_TRUE(icon->isVisible());
    EXPECT_EQ(icon->styleSheet(),
              QStringLiteral("QLabel#labelIcon{ border-image:url(:/Common/guide/Resources/mouse_leftbutton.png); }"));
    EXPECT_EQ(bar.findChild<QLabel*>(QStringLiteral("labelTeach"))->text(), QStringLiteral("鼠标左键拖动调整视角"));
    EXPECT_EQ(bar.height(), 48);
    QSignalSpy finished(&bar, &GuideUsageWidget::signalFinishGuide);
    bar.findChild<QPushButton*>(QStringLiteral("btnClose"))->click();
    EXPECT_EQ(finished.count(), 1);
}

}  // namespace
