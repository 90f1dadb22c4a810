/*
 * Checks LumDateEdit as a pair of parts, a date field and a button that opens a calendar, and the
 * empty state that spans both. Tests set or type a date, click the button, pick a day cell, and
 * compare the reported date with the signals recorded by a spy. Spies are created after the
 * initial date is set, so the counts cover only what the test does afterwards.
 */
#include "ui/widgets/lum_date_edit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

#include "tests/support/gui/gui_session.h"
#include "ui/widgets/lum_calendar_button.h"
#include "ui/widgets/lum_calendar_dialog.h"

namespace {

using halvo::test::gui::waitUntil;

// Finds the line edit by the object name Qt gives it inside its spin boxes. Its visibility tells
// whether the edit shows the empty state.
QWidget* textField(LumDateEdit& edit) {
    return edit.dateEdit()->findChild<QLineEdit*>(QStringLiteral("qt_spinbox_lineedit"));
}

// The calendar's day cell that shows `day`.
LumCalendarButton* cellOf(LumCalendarDialog* calendar, int day) {
    // Walks the 42 cells, six weeks of seven days, comparing only the text. The first match wins,
    // so use a day number that appears once in the grid; mid-month days such as 10, 11 and 20 do.
    for (int i = 0; i < 42; ++i)
        if (calendar->dayCell(i)->text() == QString::number(day)) return calendar->dayCell(i);
    return nullptr;
}

TEST(LumDateEdit, EmptyStateUntilADateOrAPick) {
    LumDateEdit edit;
    edit.show();
    EXPECT_TRUE(edit.date().isNull());
    EXPECT_TRUE(textField(edit)->isVisible()) << "the field stays visible until setEmptyDate";
    edit.setEmptyDate();
    EXPECT_FALSE(textField(edit)->isVisible());
    edit.setDate(QDate(2015, 5, 10));
    EXPECT_EQ(edit.date(), QDate(2015, 5, 10));
    EXPECT_TRUE(textField(edit)->isVisible());
    EXPECT_EQ(edit.dateEdit()->text(), QStringLiteral("2015-5-10"));

    // A pick in the calendar leaves the empty state and announces the date.
    edit.setEmptyDate();
    QSignalSpy changes(&edit, &LumDateEdit::signalSelectedDateChanged);
    edit.calendarButton()->click();
    LumCalendarDialog* calendar = edit.calendar();
    ASSERT_TRUE(calendar->isVisible());
    // An empty edit opens its calendar on today, so the calendar is moved to May 2015 to give the
    // pick a fixed result.
    calendar->setDate(2015, 5, 10);
    calendar->refreshMarks();
    cellOf(calendar, 20)->click();
    EXPECT_FALSE(calendar->isVisible());
    EXPECT_TRUE(textField(edit)->isVisible());
    EXPECT_EQ(edit.date(), QDate(2015, 5, 20));
    ASSERT_GE(changes.count(), 1);
    EXPECT_EQ(changes.last()[0].toDate(), QDate(2015, 5, 20));
}

// Picking the date already set gives one signal, and picking another gives two more: 1, then 1 + 2
// = 3. Receivers must therefore cope with a repeated announcement.
TEST(LumDateEdit, PicksOfAnotherDateSignalTwiceOfTheSameOnce) {
    LumDateEdit edit;
    edit.setDate(QDate(2015, 5, 10));
    edit.show();
    QSignalSpy changes(&edit, &LumDateEdit::signalSelectedDateChanged);
    edit.calendarButton()->click();
    cellOf(edit.calendar(), 10)->click();
    EXPECT_EQ(changes.count(), 1);
    edit.calendarButton()->click();
    cellOf(edit.calendar(), 11)->click();
    EXPECT_EQ(changes.count(), 3);
}

TEST(LumDateEdit, SetDateIsIgnoredWhileTheFieldHasFocus) {
    LumDateEdit edit;
    edit.setDate(QDate(2015, 5, 10));
    edit.show();
    // A widget gets keyboard focus only inside the active window, so the window is activated
    // before the focus is requested.
    QApplication::setActiveWindow(&edit);
    edit.dateEdit()->setFocus();
    ASSERT_TRUE(waitUntil([&] { return edit.dateEdit()->hasFocus(); }));
    edit.setDate(QDate(2016, 1, 1));
    EXPECT_EQ(edit.date(), QDate(2015, 5, 10));
}

TEST(LumDateEdit, CalendarMonthChangesAreForwarded) {
    LumDateEdit edit;
    edit.setDate(QDate(2015, 5, 10));
    edit.show();
    QSignalSpy months(&edit, &LumDateEdit::signalCalendarMonthChanged);
    edit.calendarButton()->click();
    // Opening the calendar is enough to announce its month; no navigation is needed.
    ASSERT_EQ(months.count(), 1);
    EXPECT_EQ(months[0][0].toInt(), 2015);
    EXPECT_EQ(months[0][1].toInt(), 5);
    // The popup hangs below the field, its right edge just right of the button.
    const QPoint g = edit.calendarButton()->mapToGlobal(QPoint(0, 0));
    // The calendar's right edge lies 20 pixels right of the button's centre. With a button 30 wide
    // and a calendar 200 wide, x is g.x + 15 - 200 + 20 = g.x - 165.
    EXPECT_EQ(edit.calendar()->pos(),
              QPoint(g.x() + edit.calendarButton()->width() / 2 - edit.calendar()->width() + 20, g.y() + edit.height()));
}

// Typing into the field of a new edit announces the date but keeps the edit
// empty, and an empty edit opens its calendar on today, not on the field.
TEST(LumDateEdit, TypingKeepsTheEmptyStateAndTheCalendarOpensOnToday) {
    LumDateEdit edit;
    edit.show();
    QSignalSpy changes(&edit, &LumDateEdit::signalSelectedDateChanged);
    // Changing the inner field directly takes the place of typing and bypasses
    // LumDateEdit::setDate, which would end the empty state.
    edit.dateEdit()->setDate(QDate(2016, 3, 3));
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes[0][0].toDate(), QDate(2016, 3, 3));
    EXPECT_TRUE(edit.date().isNull()) << "typing does not leave the empty state";

    // Today is read before and after the click, so the test still holds if midnight passes in
    // between.
    const QDate before = QDate::currentDate();
    edit.calendarButton()->click();
    const QDate after = QDate::currentDate();
    // If getDate left the zeros untouched, the resulting date would be invalid and match neither
    // day.
    int y = 0, m = 0, d = 0;
    edit.calendar()->getDate(y, m, d);
    const QDate shown(y, m, d);
    EXPECT_TRUE(shown == before || shown == after) << shown.toString(Qt::ISODate).toStdString();
}

}  // namespace
