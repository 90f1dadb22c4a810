/*
 * Drives the calendar dialog the way a user does, through button clicks, key presses and window
 * events, and checks the day, month and decade views against known dates. A small wrapper shows
 * the dialog at a date and finds its buttons by name, and a recording delegate supplies the day
 * marks. The dates allowed by the limits, the signals sent and the date handed over are read back
 * after each step. Limits given as an offset are relative to the current time, so those tests work
 * out their expected dates from the clock.
 */
#include "ui/widgets/lum_calendar_dialog.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLabel>
#include <QMap>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTimeEdit>

#include <tuple>
#include <vector>

#include "ui/widgets/lum_calendar_button.h"
#include "ui/widgets/lum_loading_button.h"

namespace {

// Marks every day and counts the questions per day.
struct RecordingDelegate : ILumCalendarDelegate {
    // A day asked about twice gets a count of 2, which lets a test prove that one show asks once
    // per day.
    QMap<QDate, int> asked;
    bool hasMark(int year, int month, int day) override {
        ++asked[QDate(year, month, day)];
        return true;
    }
};

// Wraps a dialog without a parent. Its 42 day cells form six weeks of seven, with Sunday in the
// first column.
struct Calendar {
    LumCalendarDialog dialog{nullptr, 42, 42, 24, 48, 48, 24};
    QPushButton* b(const char* name) { return dialog.button(name); }
    void showAt(int year, int month, int day) {
        // The dialog is hidden first so that show() is a real change from hidden to shown, which
        // is what brings it to the day view of the date just set.
        dialog.hide();
        dialog.setDate(year, month, day);
        dialog.show();
    }
    // Cells holding a day, as "first-last" cell indexes.
    std::pair<int, int> filled() {
        // Both values stay -1 if no cell holds a day.
        int first = -1;
        int last = -1;
        for (int i = 0; i < 42; ++i)
            if (!dialog.dayCell(i)->text().isEmpty()) {
                if (first < 0) first = i;
                last = i;
            }
        return {first, last};
    }
};

TEST(LumCalendarDialog, DayGridStartsOnTheWeekdayOfTheFirst) {
    struct Case {
        const char* name;
        int year;
        int month;
        int first;
        int last;
    };
    // The first cell is the weekday of the 1st, counted from Sunday as 0, and the last is that
    // plus the days minus 1. May 2015 starts on a Friday: 5 + 31 - 1 = 35, the first cell of row
    // six.
    const Case cases[] = {
        {"February 2015 from a Sunday fills four rows", 2015, 2, 0, 27},
        {"August 2015 from a Saturday", 2015, 8, 6, 36},
        {"May 2015, 31 days from a Friday, uses row six", 2015, 5, 5, 35},
        {"January 2000 from a Saturday", 2000, 1, 6, 36},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Calendar cal;
        cal.showAt(c.year, c.month, 1);
        EXPECT_EQ(cal.filled(), std::make_pair(c.first, c.last));
        EXPECT_EQ(cal.dialog.dayCell(c.first)->text(), QStringLiteral("1"));
        int empty = 0;
        for (int i = 0; i < 42; ++i) {
            LumCalendarButton* cell = cal.dialog.dayCell(i);
            if (cell->text().isEmpty()) {
                ++empty;
                EXPECT_FALSE(cell->isEnabled());
                EXPECT_FALSE(cell->isToday() || cell->isMarked() || cell->isSelected());
            }
        }
        // Together with the range checked above, this proves that there is no gap between the
        // first and the last day.
        EXPECT_EQ(empty, 42 - QDate(c.year, c.month, 1).daysInMonth());
    }
}

TEST(LumCalendarDialog, MaximumTodayLimitsArrowsAndDays) {
    const QDate today = QDate::currentDate();
    RecordingDelegate marks;
    Calendar cal;
    cal.dialog.setCalendarDelegate(&marks);
    // The offset is in seconds from now, so 0 makes today the last day that can be picked.
    cal.dialog.setMaximumDateOffset(0);
    cal.showAt(today.year(), today.month(), today.day());
    EXPECT_EQ(cal.dialog.maximumDate(), today);
    EXPECT_FALSE(cal.b("btnNextMonth")->isEnabled());
    // Qt numbers Monday 1 to Sunday 7; the remainder turns Sunday into 0, its column in the grid.
    const int offset = QDate(today.year(), today.month(), 1).dayOfWeek() % 7;
    for (int d = 1; d <= today.daysInMonth(); ++d) {
        LumCalendarButton* cell = cal.dialog.dayCell(offset + d - 1);
        SCOPED_TRACE(d);
        EXPECT_EQ(cell->isEnabled(), d <= today.day());
        EXPECT_EQ(cell->isMarked(), d <= today.day()) << "a disabled day never shows a mark";
    }
    // The next-year arrow stays off for this month and the eleven before it.
    for (int back = 0; back < 12; ++back) {
        SCOPED_TRACE(back);
        EXPECT_FALSE(cal.b("btnNextYearWithMon")->isEnabled());
        if (back > 0) { EXPECT_TRUE(cal.b("btnNextMonth")->isEnabled()); }
        cal.b("btnPreMonth")->click();
    }
    EXPECT_TRUE(cal.b("btnNextYearWithMon")->isEnabled());
}

TEST(LumCalendarDialog, MinimumDateDisablesEarlierDaysOnly) {
    RecordingDelegate marks;
    Calendar cal;
    cal.dialog.setCalendarDelegate(&marks);
    cal.dialog.setMinimumDate(QDate(2015, 2, 10), false);
    cal.showAt(2015, 2, 12);
    for (int d = 1; d <= 28; ++d) {
        SCOPED_TRACE(d);
        // February 2015 starts in cell 0, so day d is in cell d - 1.
        EXPECT_EQ(cal.dialog.dayCell(d - 1)->isEnabled(), d >= 10);
        EXPECT_EQ(cal.dialog.dayCell(d - 1)->isMarked(), d >= 10);
    }
    cal.b("btnPreMonth")->click();
    // January 2015 starts on a Thursday, cell 4. The whole month lies before the minimum and can
    // still be opened.
    EXPECT_EQ(cal.dialog.dayCell(4)->text(), QStringLiteral("1")) << "the minimum does not limit navigation";
}

TEST(LumCalendarDialog, NavigationStopsAtTheFirstAndLastYears) {
    Calendar cal;
    // January 2000 is the first month that can be reached, so both arrows back are off.
    cal.showAt(2000, 1, 15);
    EXPECT_FALSE(cal.b("btnPreMonth")->isEnabled());
    EXPECT_FALSE(cal.b("btnPreYearWithMon")->isEnabled());
    cal.b("btnNextMonth")->click();
    EXPECT_TRUE(cal.b("btnPreMonth")->isEnabled());
    EXPECT_FALSE(cal.b("btnPreYearWithMon")->isEnabled()) << "any month of 2000";
    cal.b("btnYearInMonthView")->click();
    // The pages are 0 for days, 1 for months and 2 for the decade.
    EXPECT_EQ(cal.dialog.pages()->currentIndex(), 2);
    EXPECT_EQ(cal.b("btnTenYear")->text(), QStringLiteral("2000-2009"));
    EXPECT_FALSE(cal.b("btnPreTenYear")->isEnabled());
    EXPECT_TRUE(cal.b("btnNextTenYear")->isEnabled());

    for (int i = 0; i < 3; ++i) cal.b("btnNextTenYear")->click();
    EXPECT_EQ(cal.b("btnTenYear")->text(), QStringLiteral("2030-2039"));
    EXPECT_FALSE(cal.b("btnNextTenYear")->isEnabled());
    // The years end with 2037, so in the decade from 2030 the cells 0 to 7 are enabled and 8 and 9
    // are not.
    for (int k = 0; k < 10; ++k) EXPECT_EQ(cal.dialog.yearCell(k)->isEnabled(), k < 8) << 2030 + k;

    // A year from 1991 to 1999 shows the first decade.
    cal.showAt(1999, 5, 1);
    cal.b("btnYearInMonthView")->click();
    EXPECT_EQ(cal.b("btnTenYear")->text(), QStringLiteral("2000-2009"));
}

TEST(LumCalendarDialog, MonthsAfterTheMaximumMonthAreDisabled) {
    // A maximum half a year back, in whichever month that falls.
    const qint64 offset = -183LL * 24 * 3600;
    const QDate maximum = QDateTime::currentDateTime().addSecs(offset).date();
    Calendar cal;
    cal.dialog.setMaximumDateOffset(offset);
    // Opens in the year of the maximum, where the months after it must be disabled and the arrow
    // to the next year is off.
    cal.showAt(maximum.year(), 1, 1);
    cal.b("btnMonth")->click();
    EXPECT_EQ(cal.dialog.pages()->currentIndex(), 1);
    for (int m = 1; m <= 12; ++m) EXPECT_EQ(cal.dialog.monthCell(m - 1)->isEnabled(), m <= maximum.month()) << m;
    EXPECT_FALSE(cal.b("btnNextYear")->isEnabled());
    cal.b("btnPreYear")->click();
    // One year earlier every month lies before the maximum, so all twelve are open.
    for (int m = 1; m <= 12; ++m) EXPECT_TRUE(cal.dialog.monthCell(m - 1)->isEnabled()) << m;
    // The month pick returns to the day view of that month.
    cal.dialog.monthCell(2)->click();
    EXPECT_EQ(cal.dialog.pages()->currentIndex(), 0);
    EXPECT_EQ(cal.b("btnMonth")->text().left(1), QStringLiteral("3"));
}

TEST(LumCalendarDialog, PicksSignalsAndTheHighlightedCell) {
    RecordingDelegate marks;
    Calendar cal;
    cal.dialog.setCalendarDelegate(&marks);
    // The date is set before the spies exist, so the single month signal counted below comes from
    // the show.
    cal.dialog.setDate(2015, 5, 10);
    QSignalSpy months(&cal.dialog, &LumCalendarDialog::signalMonthChanged);
    QSignalSpy picks(&cal.dialog, &LumCalendarDialog::signalDateSelected);
    cal.dialog.show();
    ASSERT_EQ(months.count(), 1) << "a show announces the month once";
    EXPECT_EQ(months[0][0].toInt(), 2015);
    EXPECT_EQ(months[0][1].toInt(), 5);
    EXPECT_EQ(marks.asked.size(), 31);
    for (int count : marks.asked) EXPECT_EQ(count, 1);
    // A show with a delegate starts the loading state, and refreshMarks() ends it.
    EXPECT_TRUE(cal.dialog.loadingButton()->loading);
    cal.dialog.refreshMarks();
    EXPECT_FALSE(cal.dialog.loadingButton()->loading);

    // Cells 5.. hold May 2015 (from a Friday): the 20th is cell 24.
    cal.dialog.setHideOnSelect(false);
    cal.dialog.dayCell(24)->click();
    EXPECT_EQ(picks.count(), 1);
    int y = 0, m = 0, d = 0;
    cal.dialog.getDate(y, m, d);
    EXPECT_EQ(QDate(y, m, d), QDate(2015, 5, 20));
    cal.dialog.refreshMarks();
    // A pick changes the kept date at once, but the highlight moves from cell 14 to cell 24 only
    // when applyCurrentDate() is called. Refreshing the marks does not move it.
    EXPECT_TRUE(cal.dialog.dayCell(14)->isSelected()) << "the highlight stays on the 10th";
    EXPECT_FALSE(cal.dialog.dayCell(24)->isSelected());
    cal.dialog.applyCurrentDate();
    EXPECT_TRUE(cal.dialog.dayCell(24)->isSelected());

    cal.b("btnNextYearWithMon")->click();
    EXPECT_EQ(cal.b("btnYearInMonthView")->text(), QStringLiteral("2016"));
    EXPECT_EQ(months.count(), 1) << "year arrows of the day view announce nothing";
    // The month arrow does announce the new month, June, where the year arrow before it did not.
    cal.b("btnNextMonth")->click();
    EXPECT_EQ(months.count(), 2);
    EXPECT_EQ(months[1][1].toInt(), 6);
}

TEST(LumCalendarDialog, ReturnPicksAndHidesButDeactivationOnlyHides) {
    Calendar cal;
    // Hiding on a pick is switched off, so the dialog closing after Return or Enter is the work of
    // the key itself.
    cal.dialog.setHideOnSelect(false);
    QSignalSpy picks(&cal.dialog, &LumCalendarDialog::signalDateSelected);
    cal.showAt(2015, 5, 10);
    QTest::keyClick(&cal.dialog, Qt::Key_Return);
    EXPECT_EQ(picks.count(), 1);
    EXPECT_FALSE(cal.dialog.isVisible());
    cal.dialog.show();
    QTest::keyClick(&cal.dialog, Qt::Key_Enter);
    EXPECT_EQ(picks.count(), 2);
    EXPECT_FALSE(cal.dialog.isVisible());

    cal.dialog.show();
    QEvent deactivate(QEvent::WindowDeactivate);
    // The event is delivered before the call returns, so the result can be checked straight away.
    // The pick count must stay at 2.
    QCoreApplication::sendEvent(&cal.dialog, &deactivate);
    EXPECT_FALSE(cal.dialog.isVisible());
    EXPECT_EQ(picks.count(), 2);
}

TEST(LumCalendarDialog, WithoutDelegateNothingIsMarkedAndNothingLoads) {
    Calendar cal;
    cal.showAt(2015, 5, 10);
    for (int i = 0; i < 42; ++i) EXPECT_FALSE(cal.dialog.dayCell(i)->isMarked());
    EXPECT_FALSE(cal.dialog.loadingButton()->loading);
    cal.b("btnNextMonth")->click();
    // Without a delegate nobody would supply marks and end the loading, and even an explicit
    // request leaves the button idle.
    cal.dialog.setLoading(true);
    EXPECT_FALSE(cal.dialog.loadingButton()->loading);
}

TEST(LumCalendarDialog, ModesSizeAndPlaceTheRows) {
    struct Case {
        int mode;
        QSize size;
        QPoint pages;
        bool timeRow;
        bool confirmRow;
        bool today;
        bool background;
    };
    // Mode 0 has neither extra row, mode 1 adds the time row, and mode 2 adds the time and confirm
    // rows and drops the Today button. The first pair is the dialog size, the second the position
    // of the pages.
    const Case cases[] = {
        {0, {196, 261}, {1, 8}, false, false, true, true},
        {1, {292, 283}, {0, 8}, true, false, true, false},
        {2, {196, 283}, {1, 8}, true, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Calendar cal;
        cal.dialog.setMode(c.mode);
        // The rows report themselves visible only once the dialog is shown, so this has to come
        // before the checks.
        cal.dialog.show();
        EXPECT_EQ(cal.dialog.size(), c.size);
        EXPECT_EQ(cal.dialog.pages()->pos(), c.pages);
        EXPECT_EQ(cal.dialog.timeRow()->isVisible(), c.timeRow);
        EXPECT_EQ(cal.dialog.confirmRow()->isVisible(), c.confirmRow);
        EXPECT_EQ(cal.b("btnToday")->isVisible(), c.today);
        EXPECT_EQ(cal.dialog.backgroundLabel()->isVisible(), c.background);
        if (c.mode == 1) {
            EXPECT_EQ(cal.b("btnToday")->pos(), QPoint(8, 219));
            EXPECT_EQ(cal.dialog.timeRow()->pos(), QPoint(8, 251));
        }
        if (c.mode == 2) {
            EXPECT_EQ(cal.dialog.timeRow()->pos(), QPoint(8, 215));
            EXPECT_EQ(cal.dialog.confirmRow()->pos(), QPoint(8, 248));
            EXPECT_EQ(cal.dialog.backgroundLabel()->size(), QSize(182, 282));
        }
    }
}

TEST(LumCalendarDialog, DateTimeCombinesTheDateAndTheThreeTimeEdits) {
    Calendar cal;
    cal.dialog.setMode(1);
    QSignalSpy times(&cal.dialog, &LumCalendarDialog::signalTimeChanged);
    cal.dialog.setDateTime(QDateTime(QDate(2020, 2, 29), QTime(13, 45, 7, 500)));
    // Three edits take part in setting the time, so the exact number of signals is left open.
    EXPECT_GE(times.count(), 1);
    // The time edits hold whole seconds, so the 500 milliseconds do not come back.
    EXPECT_EQ(cal.dialog.dateTime(), QDateTime(QDate(2020, 2, 29), QTime(13, 45, 7)));
}

TEST(LumCalendarDialog, ChangingMonthOrYearKeepsARealDay) {
    struct Case {
        const char* name;
        QDate start;
        std::vector<const char*> clicks;  // title buttons, in order
        int monthCell;                     // picked in the month view, or -1
        int yearCell;                      // picked in the decade view, or -1
        QDate handedOver;
    };
    // When the target month is shorter, the day drops to its last one: 31 March becomes 30 April,
    // or 29 February in the leap year 2024 and 28 February in 2025. The day is never raised, so 30
    // April becomes 30 May and not the 31st. Month cells count from 0, so 3 is April, and year
    // cell 5 of 2020 to 2029 is 2025.
    const Case cases[] = {
        {"31 March, next month", {2024, 3, 31}, {"btnNextMonth"}, -1, -1, {2024, 4, 30}},
        {"31 March, previous month", {2024, 3, 31}, {"btnPreMonth"}, -1, -1, {2024, 2, 29}},
        {"31 March, April in the month view", {2024, 3, 31}, {"btnMonth"}, 3, -1, {2024, 4, 30}},
        {"29 February, next year", {2024, 2, 29}, {"btnNextYearWithMon"}, -1, -1, {2025, 2, 28}},
        {"29 February, previous year", {2024, 2, 29}, {"btnPreYearWithMon"}, -1, -1, {2023, 2, 28}},
        {"29 February, previous year in the month view", {2024, 2, 29}, {"btnMonth", "btnPreYear"}, 1, -1,
         {2023, 2, 28}},
        {"29 February, 2025 in the decade view", {2024, 2, 29}, {"btnYearInMonthView"}, -1, 5, {2025, 2, 28}},
        {"29 February, previous decade", {2024, 2, 29}, {"btnYearInMonthView", "btnPreTenYear"}, -1, -1,
         {2014, 2, 28}},
        {"29 February, next decade", {2024, 2, 29}, {"btnYearInMonthView", "btnNextTenYear"}, -1, -1,
         {2034, 2, 28}},
        {"30 April, next month keeps the 30th", {2024, 4, 30}, {"btnNextMonth"}, -1, -1, {2024, 5, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Calendar cal;
        // Mode 2 shows the time row; the time set here must come through every change of date
        // untouched.
        cal.dialog.setMode(2);
        cal.dialog.setDateTime(QDateTime(c.start, QTime(8, 30, 15)));
        cal.dialog.show();
        for (const char* name : c.clicks) {
            // A click on a disabled button does nothing and would leave the start date in place,
            // so the test stops here with the button's name.
            ASSERT_TRUE(cal.b(name)->isEnabled()) << name;
            cal.b(name)->click();
        }
        if (c.yearCell >= 0) cal.dialog.yearCell(c.yearCell)->click();
        if (c.monthCell >= 0) cal.dialog.monthCell(c.monthCell)->click();
        const QDateTime handedOver = cal.dialog.dateTime();
        // A date such as 30 February would make the combined value invalid, so this is checked
        // before the two are compared as text.
        EXPECT_TRUE(handedOver.isValid());
        EXPECT_EQ(handedOver.toString(Qt::ISODate).toStdString(),
                  QDateTime(c.handedOver, QTime(8, 30, 15)).toString(Qt::ISODate).toStdString());
        // The date can be read in two ways, and both must give the adjusted day, not just the
        // combined value.
        int y = 0, m = 0, d = 0;
        cal.dialog.getDate(y, m, d);
        EXPECT_EQ(std::make_tuple(y, m, d),
                  std::make_tuple(c.handedOver.year(), c.handedOver.month(), c.handedOver.day()));
    }
}

// The popup is shown again and again: each show starts on the day view of
// the date it kept, whatever view it was left in.
TEST(LumCalendarDialog, EveryShowStartsOnTheDayViewOfTheKeptDate) {
    Calendar cal;
    cal.dialog.setDate(2015, 5, 10);
    QSignalSpy months(&cal.dialog, &LumCalendarDialog::signalMonthChanged);
    cal.dialog.show();
    // The page is remembered as a widget right after the first show, so the later checks do not
    // depend on its index.
    QWidget* dayView = cal.dialog.pages()->currentWidget();
    for (const char* toView : {"btnMonth", "btnYearInMonthView"}) {
        SCOPED_TRACE(toView);
        cal.b(toView)->click();
        ASSERT_NE(cal.dialog.pages()->currentWidget(), dayView);
        // The dialog is left in the other view on purpose; the next show has to bring the day view
        // back by itself. The second round relies on that too, since its button is clicked from
        // there.
        cal.dialog.hide();
        cal.dialog.show();
        EXPECT_EQ(cal.dialog.pages()->currentWidget(), dayView);
        int y = 0, m = 0, d = 0;
        cal.dialog.getDate(y, m, d);
        EXPECT_EQ(std::make_tuple(y, m, d), std::make_tuple(2015, 5, 10));
        ASSERT_FALSE(months.isEmpty());
        // Whatever the views announced in between, the last month signalled is the one of the kept
        // date.
        EXPECT_EQ(months.last()[1].toInt(), 5);
    }
}

TEST(LumCalendarDialog, TimeEditsShowTheirArrowsOnlyUnderThePointer) {
    Calendar cal;
    cal.dialog.setMode(1);
    cal.dialog.show();
    const auto edits = cal.dialog.findChildren<QTimeEdit*>();
    // One edit each for hours, minutes and seconds.
    ASSERT_EQ(edits.size(), 3);
    for (QTimeEdit* edit : edits) {
        SCOPED_TRACE(edit->objectName().toStdString());
        EXPECT_EQ(edit->buttonSymbols(), QAbstractSpinBox::NoButtons);
        QEvent enter(QEvent::HoverEnter);
        // The hover events are sent by hand, so the result does not depend on where the real
        // pointer is.
        QCoreApplication::sendEvent(edit, &enter);
        EXPECT_EQ(edit->buttonSymbols(), QAbstractSpinBox::UpDownArrows);
        QEvent leave(QEvent::HoverLeave);
        QCoreApplication::sendEvent(edit, &leave);
        EXPECT_EQ(edit->buttonSymbols(), QAbstractSpinBox::NoButtons);
    }
}

}  // namespace
