/*
 * Grabs single calendar cells as 24 x 24 images and checks the colour of chosen pixels for the
 * selected, today, marked and disabled states. The accent colour lives in settings shared by all
 * cells, so each test sets it before it builds a cell. A cell is placed in a temporary grid for
 * the grab and taken out again afterwards.
 */
#include "ui/widgets/lum_calendar_button.h"

#include <gtest/gtest.h>

#include "tests/support/gui/image_check.h"
#include "ui/widgets/lum_look_settings.h"

namespace {

using halvo::test::gui::colourAt;
using halvo::test::gui::colourNear;

const QColor kAccent(0x17, 0x86, 0xE6);
const QColor kWhite(255, 255, 255);

// Cells sit in the calendar's grid, whose style takes their border away.
QImage grabCell(LumCalendarButton& cell) {
    QWidget grid;
    grid.setStyleSheet(QStringLiteral("QPushButton{border: none;}"));
    cell.setParent(&grid);
    cell.resize(24, 24);
    grid.show();
    const QImage image = cell.grab().toImage();
    // The cell must leave the grid before the grid is destroyed at the end of this function, since
    // a widget deletes its children and this cell belongs to the caller.
    cell.setParent(nullptr);
    return image;
}

TEST(LumCalendarButton, SelectedTodayIsWhiteOnBlueWithAWhiteBar) {
    lumLookSettings().accentColour = kAccent;
    LumCalendarButton cell;
    cell.setText(QStringLiteral("8"));
    cell.setToday(true);
    cell.setSelected(true);
    const QImage image = grabCell(cell);
    EXPECT_TRUE(colourNear(colourAt(image, 1, 1), QColor(0x17, 0x85, 0xE6), 2));
    // 24 * 0.85 is 20.4, so the bar starts at y = 20 and covers rows 20 and 21. It is also 20
    // wide, which leaves 2 pixels on each side and puts x = 1 outside it.
    const int barY = int(24 * 0.85);
    EXPECT_TRUE(colourNear(colourAt(image, 12, barY), kWhite, 2));
    EXPECT_TRUE(colourNear(colourAt(image, 12, barY + 1), kWhite, 2));
    EXPECT_TRUE(colourNear(colourAt(image, 12, barY + 2), QColor(0x17, 0x85, 0xE6), 2)) << "2 pixels high";
    EXPECT_TRUE(colourNear(colourAt(image, 1, barY), QColor(0x17, 0x85, 0xE6), 2)) << "int(w x 0.85) wide, centred";
    // Pins the exact fill colour; the pixel tolerance of 2 cannot tell it from the accent, which
    // is one step greener.
    EXPECT_EQ(cell.styleSheet().contains(QStringLiteral("#1785E6")), true);

    LumCalendarButton plainToday;
    plainToday.setText(QStringLiteral("8"));
    plainToday.setToday(true);
    const QImage underlined = grabCell(plainToday);
    EXPECT_TRUE(colourNear(colourAt(underlined, 12, barY), kAccent, 2)) << "accent bar when not selected";
}

TEST(LumCalendarButton, MarkDotColourFollowsState) {
    lumLookSettings().accentColour = kAccent;
    struct Case {
        const char* name;
        bool selected;
        bool grey;
        QColor dot;
    };
    const Case cases[] = {
        {"accent", false, false, kAccent},
        {"white when selected", true, false, kWhite},
        {"grey", false, true, QColor(204, 204, 204)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LumCalendarButton cell;
        cell.setMarked(true);
        cell.setMarkGrey(c.grey);
        cell.setSelected(c.selected);
        const QImage image = grabCell(cell);
        // A 4 x 4 dot at ((w - 4) / 2, h - 7).
        EXPECT_TRUE(colourNear(colourAt(image, 10 + 2, 17 + 2), c.dot, 3));
        // The dot covers x 10 to 13 and y 17 to 20, so y = 13 lies clear above it.
        EXPECT_FALSE(colourNear(colourAt(image, 12, 13), c.dot, 3)) << "nothing above the dot";
    }
}

TEST(LumCalendarButton, DisabledOrClearedCellsShowNeitherDotNorBar) {
    lumLookSettings().accentColour = kAccent;
    LumCalendarButton disabled;
    disabled.setMarked(true);
    disabled.setToday(true);
    disabled.setButtonEnabled(false);
    LumCalendarButton cleared;
    cleared.setText(QStringLiteral("3"));
    cleared.setMarked(true);
    cleared.setToday(true);
    cleared.setSelected(true);
    // Every state is set before the call, to show that clear() resets all of them and disables the
    // cell as well.
    cleared.clear();
    EXPECT_FALSE(cleared.isEnabled());
    EXPECT_TRUE(cleared.text().isEmpty());
    EXPECT_FALSE(cleared.isToday() || cleared.isMarked() || cleared.isMarkGrey() || cleared.isSelected());
    for (LumCalendarButton* cell : {&disabled, &cleared}) {
        const QImage image = grabCell(*cell);
        // Neither cell holds text, so a pixel that is not pure white could only come from a dot, a
        // bar or a fill. The tolerance is 0 for that reason.
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x)
                ASSERT_TRUE(colourNear(colourAt(image, x, y), kWhite, 0)) << x << "," << y;
    }
}

}  // namespace
