/*
 * Checks the paused overlay first on its own, for the layout of its large and small forms, and
 * then inside whole cells, for the event numbers its signals turn into. A cell put in state 6
 * carries the overlay; moving on to state 0 or 14, or the overlay's continue signal, takes it away
 * again. A pointer from relayTipWidget() is therefore good just until the next such step. Parts
 * are looked up by object name, so renaming a child widget of the overlay breaks these tests.
 */
#include "app/video/video_cell_relay_tip_widget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include "tests/app/video/video_cell_test_support.h"
#include "tests/support/gui/modal_dialog.h"

// The paused-video overlay: its two forms and the cell's wiring of it.

namespace {

using halvo::test::video::events;
using halvo::test::video::TestCell;

// Searches at every depth, as findChild does by default, and returns null for an unknown name.
// Callers use the result unchecked, so a name passed here has to exist in both forms, hidden or
// not.
QWidget* element(const QWidget& tip, const char* name) { return tip.findChild<QWidget*>(QLatin1String(name)); }

TEST(VideoCellRelayTipWidget, LargeFromExactly200x154) {
    halvo::test::video::installVideoCellCatalogue();
    struct Row {
        QSize size;
        bool large;
    };
    // One row sits on both limits and two sit a single pixel short of one of them: 199 wide or 153
    // high is enough to get the small form, so both limits must be met.
    for (const Row& row : {Row{{200, 154}, true}, Row{{199, 154}, false}, Row{{200, 153}, false}, Row{{400, 300}, true}}) {
        SCOPED_TRACE(testing::Message() << row.size.width() << " x " << row.size.height());
        VideoCellRelayTipWidget tip(true, 0, nullptr);
        tip.adjustToSize(row.size);
        EXPECT_EQ(tip.isLarge(), row.large);
        EXPECT_EQ(tip.size(), row.size);
        const int W = row.size.width(), H = row.size.height();
        QWidget* play = element(tip, "btnPlay");
        QWidget* playTip = element(tip, "labelPlayTip");
        QWidget* close = element(tip, "btnClose");
        EXPECT_EQ(close->pos(), QPoint(W - close->width() - 4, 4));
        if (row.large) {
            EXPECT_EQ(play->size(), QSize(48, 48));
            // The large form is a block of 200 x 154 centred in the overlay. At the limit size it
            // starts at (0, 0), at 400 x 300 at (100, 73).
            EXPECT_EQ(element(tip, "labelTip")->pos(), QPoint((W - 200) / 2, (H - 154) / 2));
            // At 400 x 300 the button lands at x = 176 and y = 73 + 84 = 157.
            EXPECT_EQ(play->pos(), QPoint((W - 48) / 2, (H - 154) / 2 + 36 + 16 + 16 + 16));
            EXPECT_EQ(playTip->pos(), QPoint(play->x(), play->y() + 48 + 4));
            // isHidden() reports an explicit hide. The overlay itself is not shown in this test,
            // so isVisible() would be false for its parts whatever the layout decided.
            EXPECT_TRUE(element(tip, "btnMoreOperation")->isHidden()) << "no VIP offer";
        } else {
            EXPECT_EQ(play->size(), QSize(24, 24));
            // Button, gap of 4 and text line are centred as one block. The text height depends on
            // the font, so it is read from the label.
            const int y2 = (H - playTip->height() - 24 - 4) / 2;
            EXPECT_EQ(play->pos(), QPoint((W - 24) / 2, y2));
            EXPECT_EQ(playTip->pos(), QPoint((W - playTip->width()) / 2, y2 + 24 + 4));
            QWidget* more = element(tip, "btnMoreOperation");
            EXPECT_FALSE(more->isHidden()) << "the fold button shows whatever the VIP type";
            EXPECT_EQ(more->pos(), QPoint(playTip->x() + playTip->width(), playTip->y()));
            EXPECT_TRUE(element(tip, "labelTip")->isHidden());
        }
    }
}

TEST(VideoCellRelayTipWidget, VipOfferSitsBesideContinue) {
    halvo::test::video::installVideoCellCatalogue();
    VideoCellRelayTipWidget tip(false, 1, nullptr);
    tip.adjustToSize({400, 300});
    QWidget* play = element(tip, "btnPlay");
    QWidget* more = element(tip, "btnMoreOperation");
    auto* vipLabel = static_cast<QLabel*>(element(tip, "labelVIPTip"));
    // Two buttons of 48 with 56 between them are centred together: left is 124 and the second
    // button starts at 228.
    const int left = (400 - 48 - 48 - 56) / 2;
    EXPECT_EQ(play->pos().x(), left);
    EXPECT_EQ(more->pos(), QPoint(left + 48 + 56, play->y()));
    EXPECT_EQ(vipLabel->text(), QStringLiteral("免费试用VIP预览"));
    // The offer text is centred under its button by shifting it left by half of what it exceeds
    // 48. A label 100 wide would start at 228 - 26 = 202.
    EXPECT_EQ(vipLabel->pos(), QPoint(left + 48 + 56 - (vipLabel->width() - 48) / 2, play->y() + 48 + 4));
    EXPECT_TRUE(element(tip, "btnClose")->isHidden()) << "the owner asked for no close button";
    QSignalSpy vip(&tip, &VideoCellRelayTipWidget::signalHandleVIPStatus);
    static_cast<QPushButton*>(more)->click();
    EXPECT_EQ(vip.count(), 1);
}

TEST(VideoCellRelayTipWidget, TheCellTurnsTheOverlaysSignalsIntoEvents) {
    struct Row {
        int vipType;
        std::vector<int> vipEvents;
    };
    // Types 1 to 3 each have their own event number. Type 4 reaches the overlay unchanged but its
    // signal sends no cell event.
    for (const Row& row : {Row{1, {16}}, Row{2, {17}}, Row{3, {18}}, Row{4, {}}}) {
        SCOPED_TRACE(row.vipType);
        TestCell cell;
        cell.resize(400, 300);
        cell.show();
        cell.setRelayTipVipType(row.vipType);
        cell.setCellStatus(6, true, QString());
        VideoCellRelayTipWidget* tip = cell.relayTipWidget();
        ASSERT_NE(tip, nullptr);
        EXPECT_EQ(tip->vipType(), row.vipType);
        QSignalSpy spy(&cell, &VideoCellWidget::signalCellEvent);
        emit tip->signalHandleVIPStatus();
        EXPECT_EQ(events(spy), row.vipEvents);
        spy.clear();
        emit tip->signalShowRelayTip();
        EXPECT_EQ(events(spy), std::vector<int>{20});
        spy.clear();
        emit tip->signalContinuePlay();
        EXPECT_EQ(events(spy), std::vector<int>{19});
        EXPECT_EQ(cell.relayTipWidget(), nullptr) << "continue removes the overlay";
        // Deferred deletions need an event loop or this call. The loop body enters none, so
        // pending ones are run here, and tip must not be used afterwards.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    TestCell cell;
    cell.resize(400, 300);
    cell.show();
    cell.setRelayTipVipAllowed(false);
    cell.setRelayTipVipType(2);
    cell.setCellStatus(6, true, QString());
    EXPECT_EQ(cell.relayTipWidget()->vipType(), 0) << "VIP offers not allowed";
    QSignalSpy spy(&cell, &VideoCellWidget::signalCellEvent);
    emit cell.relayTipWidget()->signalCloseWindow();
    EXPECT_EQ(events(spy), std::vector<int>{4});
    // A resize while paused lays the overlay out again over the new render area.
    cell.setCellStatus(6, true, QString());
    cell.resize(300, 200);
    // The render area is the cell less one pixel on each side. 298 x 198 still meets both limits
    // of the large form.
    EXPECT_EQ(cell.relayTipWidget()->size(), QSize(298, 198));
    EXPECT_TRUE(cell.relayTipWidget()->isLarge());
    cell.setCellStatus(0, true, QString());
    EXPECT_EQ(cell.relayTipWidget(), nullptr);
}

TEST(VideoCellRelayTipWidget, TheCellMayDropTheOverlayWhileItsMenuRuns) {
    TestCell cell;
    cell.resize(160, 120);
    cell.show();
    cell.setCellStatus(6, true, QString());
    // A QPointer turns null when its widget is destroyed, which is how the test later sees that
    // overlay and menu are really gone.
    QPointer<VideoCellRelayTipWidget> tip = cell.relayTipWidget();
    ASSERT_FALSE(tip.isNull());
    ASSERT_FALSE(tip->isLarge()) << "the small form opens a menu";
    QPointer<QWidget> menu;
    // The camera falls asleep while the user reads the menu: the status
    // update drops the overlay from inside the menu's event loop.
    QTimer::singleShot(0, &cell, [&] {
        // Runs inside the menu's own event loop, started by the click below. The menu has to be
        // noted before the status change, since afterwards there is none to find.
        menu = QApplication::activePopupWidget();
        cell.setCellStatus(14, true, QStringLiteral("cam"));
    });
    // Never left waiting on a menu that stays open.
    halvo::test::gui::ModalDeadline deadline(10000);
    // click() comes back once the menu has closed, so the lines after it see the state after the
    // overlay was dropped.
    static_cast<QPushButton*>(element(*tip, "btnMoreOperation"))->click();
    EXPECT_FALSE(deadline.expired()) << "the menu went with its overlay";
    EXPECT_TRUE(tip.isNull());
    EXPECT_TRUE(menu.isNull());
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_EQ(cell.cellStatus().state, 14);
}

}  // namespace
