/*
 * Feeds short tab lists to the tab bar and checks the measures it computes, the pixels it paints
 * and the page numbers it emits. setTabs works on the caller's list: widths, offsets and
 * visibility are read back from the test's own variable, so that list has to stay alive while the
 * bar uses it. Positions count visible tabs from the left, while a page number belongs to the tab
 * itself.
 */
#include "app/main_window/halvo_tab_button_widget.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include "tests/support/gui/image_check.h"

namespace {

using halvo::test::gui::colourAt;
using halvo::test::gui::colourNear;

const QColor kSelected(23, 133, 230);
const QColor kWhite(255, 255, 255);
const QColor kSeparator(204, 204, 204);

// Numbers the tabs from 0, except that the fourth gets page 100. In a list of four, position 3 and
// page 100 therefore differ, and a test can tell which of the two a call returns.
QList<TabButtonInfo> tabs(const QStringList& labels) {
    QList<TabButtonInfo> list;
    int page = 0;
    for (const QString& label : labels) {
        TabButtonInfo tab;
        tab.page = page == 3 ? 100 : page;
        tab.label = label;
        list.append(tab);
        ++page;
    }
    return list;
}

QImage picture(HalvoTabButtonWidget& bar) { return bar.grab().toImage(); }

TEST(HalvoTabButtonWidget, TabWidthsFollowTheLabelLength) {
    struct Case {
        const char* label;
        int width;
        int iconOffset;
    };
    // The number of characters decides: two or three give 88, four give 102, and two characters
    // get the larger icon offset. The last two rows differ in wording only and must measure the
    // same.
    const Case cases[] = {{"预览", 88, 16}, {"电视墙", 88, 12}, {"设备管理", 102, 12}, {"五个字的", 102, 12}};
    for (const Case& c : cases) {
        // Decoding from UTF-8 makes the length count characters; the first label has two
        // characters but six bytes.
        QList<TabButtonInfo> list = tabs({QString::fromUtf8(c.label)});
        HalvoTabButtonWidget bar;
        bar.setTabs(list);
        EXPECT_EQ(list[0].width, c.width) << c.label;
        EXPECT_EQ(list[0].iconOffset, c.iconOffset) << c.label;
        EXPECT_EQ(bar.size(), QSize(c.width, 32)) << c.label;
    }
    // Any other length keeps the measures of the tab before it.
    QList<TabButtonInfo> list = tabs({QStringLiteral("设备管理"), QStringLiteral("一二三四五")});
    // The five-character label takes over 102 from its neighbour, so the bar is 102 + 102 = 204
    // wide.
    HalvoTabButtonWidget bar;
    bar.setTabs(list);
    EXPECT_EQ(list[1].width, 102);
    EXPECT_EQ(bar.width(), 204);
    // With no tab before it there is nothing to take over. The 102 from the previous setTabs call
    // must not carry over, so the width is 0.
    QList<TabButtonInfo> alone = tabs({QStringLiteral("X")});
    bar.setTabs(alone);
    EXPECT_EQ(bar.width(), 0);
}

TEST(HalvoTabButtonWidget, HidingATabShrinksTheBarAndRenumbers) {
    QList<TabButtonInfo> list = tabs({QStringLiteral("预览"), QStringLiteral("设备管理"), QStringLiteral("回放"),
                                      QStringLiteral("电视墙")});
    HalvoTabButtonWidget bar;
    bar.setTabs(list);
    EXPECT_EQ(bar.width(), 88 + 102 + 88 + 88);
    EXPECT_EQ(bar.count(), 4);
    bar.setPageVisible(1, false);
    // The flag changes in the test's list, not only inside the bar.
    EXPECT_FALSE(list[1].visible);
    EXPECT_EQ(bar.width(), 88 + 88 + 88);
    EXPECT_EQ(bar.count(), 3);
    // With page 1 hidden, the later tabs move up one position but keep their page numbers:
    // position 2 now answers 100.
    EXPECT_EQ(bar.pageAt(1), 2);
    EXPECT_EQ(bar.pageAt(2), 100);
    bar.setPageVisible(1, true);
    EXPECT_EQ(bar.width(), 88 + 102 + 88 + 88);
    EXPECT_EQ(bar.pageAt(1), 1);
}

TEST(HalvoTabButtonWidget, TheSelectedTabIsBlueWithoutSeparatorsBesideIt) {
    QList<TabButtonInfo> list =
        tabs({QStringLiteral("预览"), QStringLiteral("回放"), QStringLiteral("轮巡"), QStringLiteral("设置")});
    HalvoTabButtonWidget bar;
    bar.setTabs(list);
    QImage image = picture(bar);
    ASSERT_EQ(image.size(), QSize(352, 32));
    // The first tab is drawn inset by one pixel: blue over x 1 to 86.
    for (int x : {1, 2, 40, 85, 86}) EXPECT_TRUE(colourNear(colourAt(image, x, 16), kSelected, 2)) << "x " << x;
    // The wide tolerance of 40 makes these checks strict: the edge pixels must be clearly
    // different from the blue.
    EXPECT_FALSE(colourNear(colourAt(image, 87, 16), kSelected, 40));
    EXPECT_FALSE(colourNear(colourAt(image, 0, 16), kSelected, 40));
    // Between the second and third tab (both normal) there is a separator.
    EXPECT_TRUE(colourNear(colourAt(image, 175, 16), kSeparator, 4));
    // x 175 is the last pixel of the second tab (2 * 88 - 1). The line there is grey at mid-height
    // but does not reach up to y 3.
    EXPECT_TRUE(colourNear(colourAt(image, 175, 3), kWhite, 2));

    bar.setCurrentPage(1);
    image = picture(bar);
    EXPECT_TRUE(colourNear(colourAt(image, 86, 16), kWhite, 2)) << "separator before the selected tab";
    // The second tab now covers x 88 to 175, so blue replaces the separator at its right edge. x
    // 263 lies between two unselected tabs and stays grey.
    EXPECT_TRUE(colourNear(colourAt(image, 175, 16), kSelected, 2)) << "separator after the selected tab";
    EXPECT_TRUE(colourNear(colourAt(image, 2, 16), kWhite, 2));
    EXPECT_TRUE(colourNear(colourAt(image, 263, 16), kSeparator, 4));
}

TEST(HalvoTabButtonWidget, AClickOnAnotherTabEmitsItsPageAndOnTheCurrentOneNothing) {
    QList<TabButtonInfo> list =
        tabs({QStringLiteral("预览"), QStringLiteral("回放"), QStringLiteral("轮巡"), QStringLiteral("电视墙")});
    HalvoTabButtonWidget bar;
    bar.setTabs(list);
    picture(bar);  // lays the rectangles out as painted
    QSignalSpy spy(&bar, &HalvoTabButtonWidget::signalCurrentTabPage);
    // The first tab is already current on a new bar, so this click stays silent.
    QTest::mouseClick(&bar, Qt::LeftButton, Qt::NoModifier, QPoint(40, 16));
    EXPECT_EQ(spy.count(), 0);
    // x 304 falls in the fourth tab. The signal carries its page, 100, while isCurrentPage is
    // asked for its position, 3.
    QTest::mouseClick(&bar, Qt::LeftButton, Qt::NoModifier, QPoint(88 * 3 + 40, 16));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.takeFirst().at(0).toInt(), 100);
    EXPECT_TRUE(bar.isCurrentPage(3));
    QTest::mouseClick(&bar, Qt::LeftButton, Qt::NoModifier, QPoint(88 * 3 + 40, 16));
    // takeFirst emptied the spy, so 0 means that the repeated click emitted nothing.
    EXPECT_EQ(spy.count(), 0);
    // Chosen by position, the position is what is emitted.
    bar.setCurrentPage(2);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.takeFirst().at(0).toInt(), 2);
    const QImage image = picture(bar);
    EXPECT_TRUE(colourNear(colourAt(image, 88 * 2 + 10, 16), kSelected, 2));
    EXPECT_TRUE(colourNear(colourAt(image, 88 * 3 + 10, 16), kWhite, 2));
}

// A rebuild keeps the selected position: after a tab before it is hidden, the
// tab that moved into that position is the one drawn selected.
TEST(HalvoTabButtonWidget, ARebuildKeepsTheSelectedPosition) {
    QList<TabButtonInfo> list =
        tabs({QStringLiteral("预览"), QStringLiteral("回放"), QStringLiteral("轮巡"), QStringLiteral("电视墙")});
    HalvoTabButtonWidget bar;
    bar.setTabs(list);
    bar.setCurrentPage(2);
    bar.setPageVisible(1, false);
    EXPECT_TRUE(bar.isCurrentPage(2));
    QImage image = picture(bar);
    ASSERT_EQ(image.size(), QSize(88 * 3, 32));
    EXPECT_TRUE(colourNear(colourAt(image, 88 * 2 + 10, 16), kSelected, 2));
    EXPECT_TRUE(colourNear(colourAt(image, 10, 16), kWhite, 2));
    EXPECT_TRUE(colourNear(colourAt(image, 88 + 10, 16), kWhite, 2));
    // Setting the list again also rebuilds the bar, and the selection must not fall back to the
    // first tab.
    bar.setTabs(list);
    EXPECT_TRUE(bar.isCurrentPage(2));
    image = picture(bar);
    EXPECT_TRUE(colourNear(colourAt(image, 88 * 2 + 10, 16), kSelected, 2));
}

}  // namespace
