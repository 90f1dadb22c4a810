/*
 * Checks a paging bar that turns a total count and a page size into a page count, button states,
 * an info text and row numbers. Each test builds a Bar, which installs the Chinese catalogue,
 * creates the widget and attaches spies to its two signals. Inner controls are found by object
 * name, and the slots are called directly where a key press or combo choice would trigger them.
 */
#include "ui/widgets/lum_list_page_control_widget.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTranslator>

namespace {

// The library's Chinese catalogue, installed while it lives.
struct Catalogue {
    QTranslator translator;
    Catalogue() {
        EXPECT_TRUE(translator.load(QStringLiteral("VazEzezOR_zh.qm"), QStringLiteral(":/VazEzezOR")));
        QCoreApplication::installTranslator(&translator);
    }
    // The translator must be uninstalled before it is destroyed, and later tests must not see its
    // texts.
    ~Catalogue() { QCoreApplication::removeTranslator(&translator); }
};

struct Bar {
    // Declared before the bar so that the texts are translated from the start, and removed only
    // after the bar is gone.
    Catalogue catalogue;
    LumListPageControlWidget bar;
    QSignalSpy page{&bar, &LumListPageControlWidget::signalSwitchPageIndex};
    QSignalSpy perPage{&bar, &LumListPageControlWidget::signalSwitchNumPerpage};

    QString info() const { return bar.findChild<QLabel*>("pageInfoLabel")->text(); }
    QLineEdit* field() const { return bar.findChild<QLineEdit*>("numLineEdit"); }
    QComboBox* combo() const { return bar.findChild<QComboBox*>("comboBoxNumPerpage"); }
    QPushButton* button(const char* name) const { return bar.findChild<QPushButton*>(name); }
    // first, previous, next, last
    std::vector<bool> buttons() const {
        return {button("btnFirstPage")->isEnabled(), button("btnPrevPage")->isEnabled(),
                button("btnNextPage")->isEnabled(), button("btnLastPage")->isEnabled()};
    }
};

// Builds the expected info text from the same translation. Each arg() fills the lowest numbered
// marker left, so the order must stay total, page, pages, selected.
QString tips(int total, int page, int pages, int selected) {
    return QCoreApplication::translate("VazEzezORStringConstant", "LIST_PAGE_CONTROL_SELECTED_NUM_TIPS")
        .arg(total)
        .arg(page)
        .arg(pages)
        .arg(selected);
}

TEST(LumListPageControlWidget, TotalsGivePagesAndButtonStates) {
    struct Case {
        const char* name;
        int total;
        int page;
        int pages;
        std::vector<bool> buttons;
    };
    // At 20 per page, 45 gives two full pages and one of 5, so 3 pages; 40 gives exactly 2, with
    // no empty page after it. A total of 0 still counts as page 1 of 1.
    const Case cases[] = {
        {"45 at 20 per page, first page", 45, 1, 3, {false, false, true, true}},
        {"45 at 20 per page, last page", 45, 3, 3, {true, true, false, false}},
        {"40 fills two pages exactly", 40, 2, 2, {true, true, false, false}},
        {"one page", 5, 1, 1, {false, false, false, false}},
        {"nothing", 0, 1, 1, {false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bar b;
        EXPECT_EQ(b.bar.numPerPage(), 20);
        b.bar.setTotalCount(c.total);
        b.bar.setCurrentPage(c.page);
        EXPECT_EQ(b.bar.pageCount(), c.pages);
        EXPECT_EQ(b.info(), tips(c.total, c.page, c.pages, 0));
        EXPECT_EQ(b.buttons(), c.buttons);
        EXPECT_EQ(b.field()->isEnabled(), c.total > 0);
    }
    Bar b;
    b.bar.setTotalCount(45);
    // A literal text, because tips() would agree with the bar even if both had fallen back to an
    // untranslated string.
    EXPECT_EQ(b.info(), QStringLiteral("共计45条 第1/3页  已选：0"));
}

TEST(LumListPageControlWidget, GoToPageClampsAndMovesOnlyWhenItChanges) {
    Bar b;
    b.bar.setTotalCount(45);
    b.field()->setText("9");
    // With 3 pages the field corrects 9 to 3 as soon as the text is set; the page itself moves
    // only in the slot below.
    EXPECT_EQ(b.field()->text(), QStringLiteral("3"));
    b.bar.slotNumLineEditChange();
    EXPECT_EQ(b.bar.currentPage(), 3);
    EXPECT_EQ(b.page.size(), 1);
    // The current page, zero and empty input all leave the page alone, send no signal and put the
    // current page back into the field.
    for (const char* typed : {"3", "0", ""}) {
        SCOPED_TRACE(typed);
        b.field()->setText(typed);
        b.bar.slotNumLineEditChange();
        EXPECT_EQ(b.page.size(), 1);
        EXPECT_EQ(b.field()->text(), QStringLiteral("3"));
    }
    // Page 3 starts at row (3 - 1) * 20 = 40 and is cut off at the 45 rows given. With 30 rows the
    // start already lies past the end, so the list is empty.
    EXPECT_EQ(b.bar.currentPageRows(45), (QList<int>{40, 41, 42, 43, 44}));
    EXPECT_TRUE(b.bar.currentPageRows(30).isEmpty());
    b.bar.setCurrentPage(0);
    EXPECT_TRUE(b.bar.currentPageRows(45).isEmpty());
}

TEST(LumListPageControlWidget, PageButtonsStepAndAlwaysReport) {
    Bar b;
    b.bar.setTotalCount(45);
    b.button("btnNextPage")->click();
    EXPECT_EQ(b.bar.currentPage(), 2);
    b.button("btnLastPage")->click();
    EXPECT_EQ(b.bar.currentPage(), 3);
    b.button("btnPrevPage")->click();
    b.button("btnFirstPage")->click();
    EXPECT_EQ(b.bar.currentPage(), 1);
    // The clicks go 1, 2, 3, 2, 1, with one report for each of the four.
    EXPECT_EQ(b.page.size(), 4);
    // A click from code on a disabled button still reports the page.
    b.bar.setCurrentPage(1);
    // click() does nothing on a disabled button, so the signal is invoked directly. Unlike the
    // page field, the button reports even though the page stays at 1.
    QMetaObject::invokeMethod(b.button("btnPrevPage"), "clicked", Q_ARG(bool, false));
    EXPECT_EQ(b.bar.currentPage(), 1);
    EXPECT_EQ(b.page.size(), 5);
}

TEST(LumListPageControlWidget, ChoosingItemsPerPageReturnsToTheFirstPage) {
    Bar b;
    b.bar.setTotalCount(45);
    b.bar.setCurrentPage(3);
    b.bar.slotComboBoxActivited(1);  // the entry already chosen
    EXPECT_EQ(b.perPage.size(), 0);
    EXPECT_EQ(b.bar.currentPage(), 3);
    b.bar.slotComboBoxActivited(2);
    EXPECT_EQ(b.perPage.size(), 1);
    EXPECT_EQ(b.bar.numPerPage(), 50);
    EXPECT_EQ(b.bar.currentPage(), 1);
    // All 45 rows fit on one page of 50, so staying on page 3 would leave the bar past its end.
    EXPECT_EQ(b.bar.pageCount(), 1);
    // The chosen mark must move with the choice, leaving the old entry unmarked.
    EXPECT_TRUE(b.combo()->itemData(2, LumListPageControlWidget::ChosenRole).toBool());
    EXPECT_FALSE(b.combo()->itemData(1, LumListPageControlWidget::ChosenRole).toBool());
}

TEST(LumListPageControlWidget, RefusesNonPositiveCountsAndShortensTheChoice) {
    Bar b;
    b.bar.setNumPerPage(0);
    b.bar.setNumPerPage(-5);
    EXPECT_EQ(b.bar.numPerPage(), 20);
    b.bar.slotComboBoxActivited(3);
    // The 0 is dropped, leaving 10 and 40. The chosen index 3 no longer exists, so the choice
    // falls to the last entry, index 1, and the page size becomes 40.
    b.bar.setPerPageChoices({10, 0, 40});
    EXPECT_EQ(b.combo()->count(), 2);
    EXPECT_EQ(b.combo()->currentIndex(), 1);
    EXPECT_EQ(b.bar.numPerPage(), 40);
    b.bar.setTotalCount(45);
    EXPECT_EQ(b.bar.pageCount(), 2);
}

}  // namespace
