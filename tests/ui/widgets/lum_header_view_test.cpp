/*
 * Observes LumHeaderView from three sides: a proxy style records the check box states drawn, a
 * subclass counts paints per section, and spies collect its signals. The fixture puts this header
 * on a shown three-column tree view and translates sections into click points for titles and
 * icons. Mouse events go to the header's viewport and signals are checked at once, while painting
 * happens later and has to be polled for.
 */
#include "ui/widgets/lum_header_view.h"

#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QProxyStyle>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

#include "tests/support/gui/gui_session.h"

namespace {

using halvo::test::gui::waitUntil;

// Records the state of every check box the header draws.
class BoxStyle : public QProxyStyle {
public:
    QList<int> drawn;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        // Keeps only the three check flags, whose Qt values are 8 for off, 16 for partly checked
        // and 32 for on; the tests compare against these numbers. drawPrimitive is const, so the
        // cast is needed to append.
        if (element == PE_IndicatorCheckBox)
            const_cast<BoxStyle*>(this)->drawn.append(int(option->state & (State_On | State_Off | State_NoChange)));
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
};

// Counts how often each section is painted.
class CountingHeader : public LumHeaderView {
public:
    using LumHeaderView::LumHeaderView;
    using QHeaderView::updateSection;
    // Mutable because paintSection is const.
    mutable QMap<int, int> painted;

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override {
        ++painted[logicalIndex];
        LumHeaderView::paintSection(painter, rect, logicalIndex);
    }
};

// A shown list of three titled columns with the box in section 0.
struct Fixture {
    QTreeView view;
    QStandardItemModel model{2, 3};
    // Must stay above the spies: members are initialised in order, and the spies connect to this
    // header.
    CountingHeader* header;
    BoxStyle* style = new BoxStyle;
    QSignalSpy state{header, &LumHeaderView::signalStateChanged};
    QSignalSpy sort{header, &LumHeaderView::signalSortClicked};
    QSignalSpy tip{header, &LumHeaderView::signalTipStatusChanged};

    explicit Fixture(const QList<int>& sortable = {1, 2}, const QList<int>& tips = {}, int checkColumn = 0)
        : header(new CountingHeader(checkColumn, Qt::Horizontal, &view)) {
        model.setHorizontalHeaderLabels({"", "Name", "Time"});
        header->setStyle(style);
        header->setSortableSections(sortable);
        header->setTipSections(tips);
        view.setModel(&model);
        view.setHeader(header);
        header->setVisible(true);
        header->setSectionResizeMode(QHeaderView::Fixed);
        header->setMinimumHeight(32);
        view.resize(600, 200);
        // Fixed widths of 150 put the sections at 0, 150 and 300 and end them at 450, leaving
        // empty header space in the 600-wide view.
        for (int section = 0; section < 3; ++section) header->resizeSection(section, 150);
        view.show();
        // Waits for the last section's first paint, so that tests begin with a header that has
        // been drawn.
        EXPECT_TRUE(waitUntil([&] { return header->painted.value(2) > 0; }));
    }
    ~Fixture() {
        // QWidget::setStyle does not take ownership. The header lets go of the style before it is
        // deleted, because the header itself lives on until the view is destroyed.
        header->setStyle(nullptr);
        delete style;
    }
    // Where the section's icon is drawn: behind its title in the measuring font.
    QPoint iconCentre(int section) const {
        // This must be the font the header measures titles with, or the point misses the icon. A
        // title 30 pixels wide in section 1 gives x = 150 + 30 + 12 + 8 = 200.
        QFont font(QStringLiteral("Microsoft YaHei"));
        font.setPixelSize(12);
        const int title = QFontMetrics(font).horizontalAdvance(model.headerData(section, Qt::Horizontal).toString());
        return QPoint(header->sectionViewportPosition(section) + title + 12 + 8, 20);
    }
    QPoint title(int section) const { return QPoint(header->sectionViewportPosition(section) + 2, 6); }
    void click(const QPoint& at) { QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at); }
    void move(const QPoint& at) {
        // Sent with no button pressed, so it counts as hovering and not as a drag.
        QMouseEvent event(QEvent::MouseMove, at, header->viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(header->viewport(), &event);
    }
    int lastBox() const { return style->drawn.isEmpty() ? -1 : style->drawn.last(); }
};

TEST(LumHeaderView, CheckBoxFollowsClicksAndStates) {
    Fixture f;
    f.header->setCheckEnabled(false);
    f.click(QPoint(40, 10));
    EXPECT_EQ(f.state.size(), 0);
    EXPECT_EQ(f.header->checkState(), 0);

    f.header->setCheckEnabled(true);
    // Starts from partly checked: the first click turns 16 into 32 and reports true, the second
    // turns it into 8 and reports false. An explicit off state is thus 8, whereas a header whose
    // state was never set reports 0.
    f.header->setCheckEx(16);
    ASSERT_TRUE(waitUntil([&] { return f.lastBox() == 16; }));
    f.click(QPoint(40, 10));
    ASSERT_EQ(f.state.size(), 1);
    EXPECT_TRUE(f.state.last().at(0).toBool());
    EXPECT_TRUE(waitUntil([&] { return f.lastBox() == 32; }));
    f.click(QPoint(40, 10));
    EXPECT_FALSE(f.state.last().at(0).toBool());
    EXPECT_EQ(f.header->checkState(), 8);
}

// A list without a check-all box: the empty header space after the last
// section is no section at all, so it must not act as the missing box.
TEST(LumHeaderView, WithoutACheckColumnNoPlaceChecksAll) {
    Fixture f({}, {}, -1);
    const QPoint empty(520, 10);  // the three sections end at 450
    // Confirms the premise: empty space yields -1, the same number that stands for no check
    // column, so comparing the two alone would take this place for the box.
    ASSERT_EQ(f.header->logicalIndexAt(empty), -1);
    for (const QPoint& at : {QPoint(40, 10), empty}) {
        f.move(at);
        EXPECT_EQ(f.view.cursor().shape(), Qt::ArrowCursor) << at.x();
        f.click(at);
    }
    EXPECT_EQ(f.state.size(), 0);
    EXPECT_EQ(f.header->checkState(), 0);
    EXPECT_TRUE(f.style->drawn.isEmpty()) << "no box is drawn";
}

TEST(LumHeaderView, AnEqualCheckValueDoesNotRepaint) {
    Fixture f;
    f.header->setCheckEx(true);
    ASSERT_TRUE(waitUntil([&] { return f.lastBox() == 32; }));
    const int boxPaints = f.header->painted.value(0);
    const int otherPaints = f.header->painted.value(2);
    f.header->setCheckEx(true);
    // A repaint of another section shows whether the box section was invalidated too.
    f.header->updateSection(2);
    // Once section 2 has been repainted, a pending update of section 0 would have been painted as
    // well, so its unchanged count shows that none was requested.
    ASSERT_TRUE(waitUntil([&] { return f.header->painted.value(2) > otherPaints; }));
    EXPECT_EQ(f.header->painted.value(0), boxPaints);
}

TEST(LumHeaderView, SortIconsCycleAndResetEachOther) {
    Fixture f;
    // Three clicks go through the whole cycle, 0 to 1 to 2 and back to 0. Each signal carries the
    // section and then its new state.
    for (int i = 0; i < 3; ++i) f.click(f.iconCentre(1));
    ASSERT_EQ(f.sort.size(), 3);
    EXPECT_EQ(f.sort.at(0), (QList<QVariant>{1, 1}));
    EXPECT_EQ(f.sort.at(1), (QList<QVariant>{1, 2}));
    EXPECT_EQ(f.sort.at(2), (QList<QVariant>{1, 0}));
    f.click(f.iconCentre(1));
    // Section 1 is at state 1 again when section 2 is clicked, so the 0 read below comes from the
    // reset and not from the cycle.
    f.click(f.iconCentre(2));
    EXPECT_EQ(f.sort.last(), (QList<QVariant>{2, 1}));
    EXPECT_EQ(f.header->sortState(1), 0);

    f.sort.clear();
    f.click(f.title(1));
    EXPECT_EQ(f.sort.size(), 0);
}

TEST(LumHeaderView, LeavingTheTipIconReportsOnce) {
    Fixture f({}, {2});
    f.move(f.iconCentre(2));
    ASSERT_EQ(f.tip.size(), 1);
    EXPECT_TRUE(f.tip.last().at(1).toBool());
    f.move(f.iconCentre(2) + QPoint(1, 0));
    EXPECT_EQ(f.tip.size(), 1);
    // Both points lie beyond the last section's end at 450. The first move leaves the icon and
    // reports it; the second must stay silent.
    f.move(QPoint(580, 10));
    f.move(QPoint(585, 10));
    ASSERT_EQ(f.tip.size(), 2);
    EXPECT_FALSE(f.tip.last().at(1).toBool());
    EXPECT_EQ(f.tip.last().at(0).toPoint(), QPoint(0, 0));
}

}  // namespace
