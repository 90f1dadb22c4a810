/*
 * Checks a popup list whose entries are chosen one at a time or several together. In single choice
 * a click reports the entry's id and hides the popup; in multiple choice clicks only change the
 * checks, which drive the OK button, the select-all box and the maximum. Most tests fill the list,
 * show it, wait until the rows are really on screen and then click with the mouse, while spies
 * record the choice and the notice that the maximum is reached.
 */
#include "ui/widgets/lum_list_select_dialog.h"

#include <gtest/gtest.h>

#include <functional>

#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include "tests/support/gui/gui_session.h"

namespace {

using halvo::test::gui::waitUntil;

QStringList entries(int count) {
    QStringList texts;
    for (int i = 0; i < count; ++i) texts << QStringLiteral("entry %1").arg(i);
    return texts;
}

struct Shown {
    LumListSelectDialog dialog{160, 200};
    QSignalSpy chosen{&dialog, &LumListSelectDialog::signalBtnListClicked};
    QSignalSpy max{&dialog, &LumListSelectDialog::signalNotifyMaxSelectedNum};

    // Sets the mode and the limit before filling the list. The default limit of -1 lets every
    // entry be checked.
    explicit Shown(int count, bool multiple = false, int maxSelect = -1) {
        dialog.setMultiSelect(multiple);
        dialog.setMaxSelect(maxSelect);
        dialog.setItems(entries(count));
        dialog.show();
        // value() gives null for an index past the end, so the wait also copes with rows that are
        // not there yet. Clicking before the last row is visible could miss its target.
        EXPECT_TRUE(waitUntil([&] { return dialog.buttons().value(count - 1) && dialog.buttons().last()->isVisible(); }));
    }
    // Clicks near the top-left corner, since a radio button answers over its indicator and label,
    // which may not reach the middle of a wide row.
    void click(int position) { QTest::mouseClick(dialog.buttons().at(position), Qt::LeftButton, {}, QPoint(8, 8)); }
};

TEST(LumListSelectDialog, SingleChoiceHidesAndReportsTheId) {
    Shown s(4);
    s.click(2);
    ASSERT_EQ(s.chosen.size(), 1);
    EXPECT_EQ(s.chosen.last().at(0).toInt(), 2);
    EXPECT_FALSE(s.dialog.isVisible());
    EXPECT_EQ(s.dialog.checkedIndexes(), (QList<int>{2}));
    s.dialog.checkById(1);
    EXPECT_EQ(s.dialog.checkedIndexes(), (QList<int>{1}));
    // An id that no entry has clears the earlier choice instead of keeping it.
    s.dialog.checkById(77);
    EXPECT_TRUE(s.dialog.checkedIndexes().isEmpty());
}

TEST(LumListSelectDialog, MaximumUndoesTheCheckBeyondIt) {
    Shown s(4, true, 2);
    ASSERT_NE(s.dialog.okButton(), nullptr);
    EXPECT_FALSE(s.dialog.okButton()->isEnabled());
    s.click(0);
    EXPECT_TRUE(s.dialog.okButton()->isEnabled());
    s.click(1);
    EXPECT_EQ(s.max.size(), 0);
    s.click(2);
    // The third check is taken back and the first two stay. The notice carries the limit, 2, and
    // not the refused entry.
    EXPECT_EQ(s.dialog.checkedIndexes(), (QList<int>{0, 1}));
    ASSERT_EQ(s.max.size(), 1);
    EXPECT_EQ(s.max.last().at(0).toInt(), 2);
    EXPECT_TRUE(s.dialog.isVisible());

    // Select-all from nothing checked stops at the maximum.
    s.dialog.slotBtnSelectAllChange(false);
    EXPECT_FALSE(s.dialog.okButton()->isEnabled());
    s.max.clear();
    s.dialog.slotBtnSelectAllChange(true);
    EXPECT_EQ(s.dialog.checkedIndexes(), (QList<int>{0, 1}));
    // Entries are checked from the top until the limit is reached. Two entries are refused but
    // only one notice is sent.
    EXPECT_EQ(s.max.size(), 1);
}

TEST(LumListSelectDialog, CheckingEveryEntryChecksSelectAll) {
    Shown s(3, true);
    for (int i = 0; i < 3; ++i) s.click(i);
    ASSERT_NE(s.dialog.selectAllBox(), nullptr);
    EXPECT_TRUE(s.dialog.selectAllBox()->isChecked());
    s.click(1);
    // Select-all follows the entries both ways, so unchecking a single one clears it.
    EXPECT_FALSE(s.dialog.selectAllBox()->isChecked());
    EXPECT_EQ(s.chosen.size(), 0);
}

TEST(LumListSelectDialog, HeightFollowsTheRowsShown) {
    for (bool shadow : {false, true}) {
        SCOPED_TRACE(shadow ? "with shadow" : "without shadow");
        LumListSelectDialog dialog(160, 300, nullptr, shadow);
        // Entries 30 px high, as the lists give them.
        dialog.setMultiSelect(false, QStringLiteral("QRadioButton{min-height: 30px; max-height: 30px;}"));
        dialog.setItems(entries(10));
        dialog.show();
        // The item rectangle has no height until the list is laid out, and fitting the height
        // depends on the row height.
        ASSERT_TRUE(waitUntil([&] { return dialog.list()->visualItemRect(dialog.list()->topLevelItem(0)).height() > 0; }));
        ASSERT_EQ(dialog.list()->visualItemRect(dialog.list()->topLevelItem(0)).height(), 30);
        dialog.fitHeightToRows(6);
        // Without a compositor the shadow is left off, and so is its room.
        EXPECT_EQ(dialog.height(), dialog.graphicsEffect() ? 188 : 180);
        // With 6 of 10 rows showing, the list has to scroll and the column gives up 10 of its 160
        // px; once all ten fit it takes the full width.
        EXPECT_EQ(dialog.list()->columnWidth(0), 150);
        dialog.fitHeightToRows(10);
        EXPECT_EQ(dialog.list()->columnWidth(0), 160);
    }
}

TEST(LumListSelectDialog, AmpersandsShowLiterallyAndAreFoundByToolTip) {
    LumListSelectDialog dialog(160, 200);
    dialog.setItems({"one", "Fish & Chips"}, false, true);
    // In button text a single ampersand marks a shortcut key and is not drawn, so it is doubled
    // for display. The search still takes the text as it was given.
    EXPECT_EQ(dialog.buttons().at(1)->text(), QStringLiteral("Fish && Chips"));
    dialog.selectItemByText("Fish & Chips");
    EXPECT_EQ(dialog.checkedIndexes(), (QList<int>{1}));
}

// Icon rows answer a click with the id they were given, or with their
// position without ids; styled text rows are outside the id group.
TEST(LumListSelectDialog, ClickedRowsReportTheirIds) {
    struct Row {
        const char* name;
        std::function<void(LumListSelectDialog&)> fill;
        int position;
        int reported;  // -1: no signal
    };
    const Row rows[] = {
        {"icon rows with ids", [](LumListSelectDialog& d) { d.setIconItems({5, 9, 12}, {"", "", ""}, {}, false); }, 1, 9},
        {"icon rows by position", [](LumListSelectDialog& d) { d.setIconItems({}, {"", "", ""}, {"a", "b", "c"}, true); },
         2, 2},
        {"icon rows added after text rows",
         [](LumListSelectDialog& d) {
             // Two text rows already hold positions 0 and 1, so an icon row added without ids gets
             // 2: numbering goes on from the existing rows.
             d.setItems(entries(2));
             d.addIconItems({}, {""}, {}, false);
         },
         2, 2},
        {"styled rows", [](LumListSelectDialog& d) { d.setStyledItems({"a", "b"}, {"", ""}); }, 1, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LumListSelectDialog dialog(160, 200);
        QSignalSpy chosen(&dialog, &LumListSelectDialog::signalBtnListClicked);
        row.fill(dialog);
        dialog.show();
        QRadioButton* button = dialog.buttons().value(row.position);
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(waitUntil([&] { return button->isVisible(); }));
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, 8));
        if (row.reported < 0) {
            EXPECT_EQ(chosen.size(), 0);
            // With no signal recorded there is no last entry to read below.
            continue;
        }
        ASSERT_EQ(chosen.size(), 1);
        EXPECT_EQ(chosen.last().at(0).toInt(), row.reported);
        EXPECT_FALSE(dialog.isVisible()) << "a single choice closes the popup";
    }
}

TEST(LumListSelectDialog, UnequalListsUseTheShorterOne) {
    LumListSelectDialog dialog(160, 200);
    dialog.setStyledItems({"a", "b", "c"}, {"", ""});
    EXPECT_EQ(dialog.itemCount(), 2);
    // Two ids against three icons give 2 rows; the single text does not limit the count while the
    // last argument is false. In the next call it is true, so one text gives 1 row, and the empty
    // id list sets no limit.
    EXPECT_EQ(dialog.setIconItems({5, 6}, {"", "", ""}, {"t"}, false), 2);
    EXPECT_EQ(dialog.setIconItems({}, {"", "", ""}, {"t"}, true), 1);
}

// The page keeps one popup and reuses it: another window's activation hides
// it without a choice, a refill shows the new entries, and the bottom bar made
// for multiple choice stays (hidden) when the page goes back to one choice.
TEST(LumListSelectDialog, AReusedPopupKeepsItsBarsAndHidesOnDeactivation) {
    Shown s(4);
    QEvent deactivate(QEvent::WindowDeactivate);
    // Sent straight to the dialog, so the test does not depend on a second window or a window
    // manager.
    QCoreApplication::sendEvent(&s.dialog, &deactivate);
    EXPECT_FALSE(s.dialog.isVisible());
    EXPECT_TRUE(s.chosen.isEmpty());

    s.dialog.resetItems(entries(2));
    s.dialog.showAndActivate();
    // Waiting for exactly two buttons makes sure that the click lands in the refilled list and not
    // among the four old entries.
    ASSERT_TRUE(waitUntil([&] { return s.dialog.buttons().size() == 2 && s.dialog.buttons().last()->isVisible(); }));
    s.click(1);
    ASSERT_EQ(s.chosen.size(), 1);
    EXPECT_EQ(s.chosen.last().at(0).toInt(), 1);
    EXPECT_FALSE(s.dialog.isVisible());

    s.dialog.setMultiSelect(true);
    QPushButton* ok = s.dialog.okButton();
    ASSERT_NE(ok, nullptr);
    s.dialog.setMultiSelect(false);
    // The pointer taken earlier must stay valid across mode changes, so the bar is hidden and
    // shown again, not rebuilt.
    EXPECT_EQ(s.dialog.okButton(), ok) << "the bottom bar is made once";
    s.dialog.showAndActivate();
    ASSERT_TRUE(waitUntil([&] { return s.dialog.isVisible(); }));
    EXPECT_FALSE(ok->isVisible());
    s.click(0);
    // Closing on a click must depend on the current mode, not on whether a bottom bar exists.
    EXPECT_FALSE(s.dialog.isVisible()) << "single choice hides again once the bar is hidden";
    s.dialog.setMultiSelect(true);
    s.dialog.showAndActivate();
    ASSERT_TRUE(waitUntil([&] { return ok->isVisible(); }));
    EXPECT_EQ(s.dialog.okButton(), ok);
}

}  // namespace
