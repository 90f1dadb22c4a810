/*
 * Checks how LumDateSelectWidget keeps three text fields apart from one committed date. Finishing
 * an edit only validates the texts, falling back to the committed date; Return or a calendar pick
 * commits and emits a signal, but only for a new date. Up and Down step a field without
 * committing. Each case starts from a fixture already committed to 31 January 2015, a day that
 * many months lack, with its signal spy cleared.
 */
#include "ui/widgets/lum_date_select_widget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include "tests/support/gui/gui_session.h"
#include "ui/widgets/lum_calendar_button.h"
#include "ui/widgets/lum_calendar_dialog.h"

namespace {

using halvo::test::gui::waitUntil;

// A selector whose committed date is 31 January 2015.
struct Selector {
    LumDateSelectWidget widget;
    // Declared after the widget because members are initialised in order and the spy connects to
    // it.
    QSignalSpy commits{&widget, &LumDateSelectWidget::signalSelectedDateChanged};
    Selector() {
        widget.show();
        QApplication::setActiveWindow(&widget);
        // setFields only fills in the texts; the Return that follows makes them the committed
        // date. The spy is cleared last so that the signal from this setup is not counted.
        widget.setFields(2015, 1, 31);
        QTest::keyClick(&widget, Qt::Key_Return);
        commits.clear();
    }
    // Joins the raw texts without padding, so January shows as 1 and not 01.
    QString texts() const {
        return widget.yearEdit()->text() + QLatin1Char('-') + widget.monthEdit()->text() + QLatin1Char('-') +
               widget.dayEdit()->text();
    }
    // Types into one field and ends the editing as a person does, by leaving it.
    void type(QLineEdit* edit, const QString& text) {
        edit->setFocus();
        waitUntil([&] { return edit->hasFocus(); });
        // Selecting everything first makes the typed keys replace the old text instead of adding
        // to it.
        edit->selectAll();
        QTest::keyClicks(edit, text);
        // Focus stays in the field, so the signal that leaving it would send is emitted by hand.
        emit edit->editingFinished();
    }
};

// Typing month 2 gives 31 February 2015, which does not exist, so the month goes back to 1. A
// typed year before 2000 is raised instead of rejected: 1999 becomes 2000.
TEST(LumDateSelectWidget, FinishedEditsKeepRealPastDatesAndRestoreTheRest) {
    struct Case {
        const char* name;
        int field;  // 0 year, 1 month, 2 day
        const char* typed;
        const char* texts;
    };
    // Derived from the current year, so it stays in the future whenever the test runs.
    const QString future = QString::number(QDate::currentDate().year() + 1);
    const Case cases[] = {
        {"a past year is taken", 0, "2014", "2014-1-31"},
        {"1999 is shown as 2000", 0, "1999", "2000-1-31"},
        {"31 February restores the committed date", 1, "2", "2015-1-31"},
        {"a past day is taken", 2, "5", "2015-1-5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Selector s;
        QLineEdit* edits[] = {s.widget.yearEdit(), s.widget.monthEdit(), s.widget.dayEdit()};
        s.type(edits[c.field], QString::fromLatin1(c.typed));
        EXPECT_EQ(s.texts(), QString::fromLatin1(c.texts));
        EXPECT_EQ(s.commits.count(), 0) << "typing never commits";
    }
    Selector s;
    s.type(s.widget.dayEdit(), QStringLiteral("5"));
    // The day 5 was accepted but never committed. The rejected year brings back 31, which shows
    // that the fallback is the committed date and not the last valid text.
    s.type(s.widget.yearEdit(), future);
    EXPECT_EQ(s.texts(), QStringLiteral("2015-1-31")) << "a future date restores all three fields";
}

// Return corrects values where a finished edit would restore them: month 13 becomes 12, day 0
// becomes 1, and 31 April becomes the 30th.
TEST(LumDateSelectWidget, ReturnClampsAndCommitsOnce) {
    struct Case {
        const char* name;
        const char* year;
        const char* month;
        const char* day;
        QDate committed;
    };
    const Case cases[] = {
        {"an empty year is 2000", "", "3", "4", QDate(2000, 3, 4)},
        {"31 April is 30 April", "2015", "4", "31", QDate(2015, 4, 30)},
        {"a day below 1 is 1", "2015", "13", "0", QDate(2015, 12, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Selector s;
        // setText does not emit editingFinished, so the raw texts reach the Return handling
        // without being checked first.
        s.widget.yearEdit()->setText(QString::fromLatin1(c.year));
        s.widget.monthEdit()->setText(QString::fromLatin1(c.month));
        s.widget.dayEdit()->setText(QString::fromLatin1(c.day));
        QTest::keyClick(&s.widget, Qt::Key_Return);
        ASSERT_EQ(s.commits.count(), 1);
        EXPECT_EQ(s.commits[0][0].toDate(), c.committed);
        EXPECT_EQ(s.widget.selectedDate(), c.committed);
        // The keypad's Enter key is sent this time, so the count covers a repeat through either
        // key.
        QTest::keyClick(&s.widget, Qt::Key_Enter);
        EXPECT_EQ(s.commits.count(), 1) << "the committed date again emits nothing";
    }
}

TEST(LumDateSelectWidget, SteppingTheYearReachesTheLastYearAndReturnCommitsIt) {
    Selector s;
    s.widget.yearEdit()->setFocus();
    ASSERT_TRUE(waitUntil([&] { return s.widget.yearEdit()->hasFocus(); }));
    // From 2015, 21 steps reach 2036; the other 19 must leave the year there.
    for (int i = 0; i < 40; ++i) QTest::keyClick(s.widget.yearEdit(), Qt::Key_Up);
    EXPECT_EQ(s.widget.yearEdit()->text(), QStringLiteral("2036"));
    EXPECT_EQ(s.commits.count(), 0);
    QTest::keyClick(s.widget.yearEdit(), Qt::Key_Return);
    ASSERT_EQ(s.commits.count(), 1);
    EXPECT_EQ(s.commits[0][0].toDate(), QDate(2036, 1, 31));

    s.widget.dayEdit()->setFocus();
    ASSERT_TRUE(waitUntil([&] { return s.widget.dayEdit()->hasFocus(); }));
    // January has 31 days, so Up stays at 31 and does not wrap round to 1.
    QTest::keyClick(s.widget.dayEdit(), Qt::Key_Up);
    EXPECT_EQ(s.widget.dayEdit()->text(), QStringLiteral("31")) << "clamped to the month";
    QTest::keyClick(s.widget.dayEdit(), Qt::Key_Down);
    EXPECT_EQ(s.widget.dayEdit()->text(), QStringLiteral("30"));
}

TEST(LumDateSelectWidget, CalendarPicksCommitOnlyANewDate) {
    Selector s;
    s.widget.selectButton()->click();
    LumCalendarDialog* calendar = s.widget.calendar();
    ASSERT_TRUE(calendar->isVisible());
    EXPECT_EQ(calendar->pos(), s.widget.yearEdit()->mapToGlobal(QPoint(0, 0)) + QPoint(-8, 16));
    // January 2015 starts on a Thursday: the 31st is cell 34, the 20th cell 23.
    calendar->dayCell(34)->click();
    // The 31st is the committed date, so picking it is no change. Cell numbers are the day plus 3
    // in this month: 31 + 3 = 34 and 20 + 3 = 23.
    EXPECT_EQ(s.commits.count(), 0);
    s.widget.selectButton()->click();
    calendar->dayCell(23)->click();
    ASSERT_EQ(s.commits.count(), 1);
    EXPECT_EQ(s.commits[0][0].toDate(), QDate(2015, 1, 20));
    EXPECT_EQ(s.texts(), QStringLiteral("2015-1-20"));
}

TEST(LumDateSelectWidget, ReturnAfterMovingToAShorterMonthCommitsItsLastDay) {
    Selector s;
    // These fields are not committed, yet the calendar opens on them: one month on from January
    // 2024 is February 2024, a leap year, hence the 29th.
    s.widget.setFields(2024, 1, 31);
    s.widget.selectButton()->click();
    LumCalendarDialog* calendar = s.widget.calendar();
    ASSERT_TRUE(calendar->isVisible());
    calendar->button("btnNextMonth")->click();
    QTest::keyClick(calendar, Qt::Key_Return);
    EXPECT_FALSE(calendar->isVisible());
    ASSERT_EQ(s.commits.count(), 1);
    EXPECT_EQ(s.commits[0][0].toDate(), QDate(2024, 2, 29));
    EXPECT_EQ(s.texts(), QStringLiteral("2024-2-29"));
    EXPECT_EQ(s.widget.dayEdit()->text(), QStringLiteral("29"));
}

// Stepping the month or the year leaves the day as typed, which the month
// stepped to may not have; a pick by Return in the calendar opened then
// hands over that month's last day, never a date that does not exist.
TEST(LumDateSelectWidget, ACalendarOpenedOnASteppedPastMonthEndCommitsARealDay) {
    struct Case {
        const char* name;
        QDate start;
        bool year;  // the year is stepped, else the month
        Qt::Key key;
        QDate committed;
        const char* texts;
    };
    const Case cases[] = {
        {"31 January, month up", QDate(2015, 1, 31), false, Qt::Key_Up, QDate(2015, 2, 28), "2015-2-28"},
        {"31 March, month down", QDate(2024, 3, 31), false, Qt::Key_Down, QDate(2024, 2, 29), "2024-2-29"},
        {"29 February, year up", QDate(2024, 2, 29), true, Qt::Key_Up, QDate(2025, 2, 28), "2025-2-28"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Selector s;
        s.widget.setFields(c.start.year(), c.start.month(), c.start.day());
        // Commits the start date so that the step begins from it. In the first case it equals the
        // fixture's date and emits nothing; in the others the signal is cleared below.
        QTest::keyClick(&s.widget, Qt::Key_Return);
        s.commits.clear();
        QLineEdit* edit = c.year ? s.widget.yearEdit() : s.widget.monthEdit();
        edit->setFocus();
        ASSERT_TRUE(waitUntil([&] { return edit->hasFocus(); }));
        // The step leaves a day the new month lacks, for example 2015-2-31, and the calendar is
        // opened on exactly that.
        QTest::keyClick(edit, c.key);
        s.widget.selectButton()->click();
        LumCalendarDialog* calendar = s.widget.calendar();
        ASSERT_TRUE(calendar->isVisible());
        QTest::keyClick(calendar, Qt::Key_Return);
        ASSERT_EQ(s.commits.count(), 1);
        EXPECT_EQ(s.commits[0][0].toDate(), c.committed);
        EXPECT_EQ(s.texts(), QString::fromLatin1(c.texts));
    }
}

TEST(LumDateSelectWidget, LeavingDropsUnfinishedText) {
    Selector s;
    s.widget.monthEdit()->setText(QStringLiteral("1"));
    // The year is left half typed as 20. The Leave event, sent directly in place of real pointer
    // movement, must bring back 2015 without a commit.
    s.widget.yearEdit()->setText(QStringLiteral("20"));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&s.widget, &leave);
    EXPECT_EQ(s.texts(), QStringLiteral("2015-1-31"));
    EXPECT_EQ(s.commits.count(), 0);
}

}  // namespace
