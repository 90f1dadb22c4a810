/*
 * Compares what a video page does with positions worked out separately here: expectedRect()
 * derives a slot's place from the layout's table, and near() allows for rounding by the Qt layout.
 * A PageGrid test builds its page with make(), changes it through its calls or by emitting a
 * cell's signals by hand, runs settle() so that geometry is up to date, and lets expectPlaced() go
 * through the windows. Window numbers run on from page to page, so many expected values are the
 * windows on earlier pages plus a slot. PageCustomFile adds an encrypted database that the
 * sqlcipher command line and the layout store both work on.
 */
#include "app/video/video_page_widget.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QSignalSpy>

#include <memory>
#include <string>
#include <vector>

#include "app/custom_layout/custom_layout_guide_widget.h"
#include "app/custom_layout/custom_layout_manager.h"
#include "app/video/video_cell_widget.h"
#include "tests/app/account/current_user_folder.h"
#include "tests/app/video/video_cell_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/gui/gui_session.h"
#include "tests/support/keyed_database_file.h"
#include "tests/support/log_capture.h"

// The page grid offscreen: where each layout puts its windows, pages,
// focus, the double-click switch, hit testing, the drag exchange and the
// custom layout with its store.

namespace {

using halvo::test::gui::waitUntil;

// Chosen sizes divide evenly by 2 x 2 and 4 x 4, giving cells of 500 x 300 and 250 x 150; the
// points in the hit test table build on these edges.
constexpr int kW = 1000;
constexpr int kH = 600;

// Where the layout puts slot `slot` of a page of `size`: its share of
// whole rows and columns of the grid.
QRect expectedRect(const LayoutPage& l, int slot, QSize size) {
    int row, column, rowSpan = 1, columnSpan = 1;
    // An empty cell list means a plain grid, one position per window in reading order.
    if (l.cellList.isEmpty()) {
        row = slot / l.columnNum;
        column = slot % l.columnNum;
    } else {
        // Positions count row by row; beginCell is the top left one of the window and endCell the
        // bottom right one, both included. On a 5 x 5 grid {0, 6} starts at row 0, column 0 and
        // ends at row 1, column 1, so it spans 2 x 2.
        const LayoutCell c = l.cellList.at(slot);
        row = c.beginCell / l.columnNum;
        column = c.beginCell % l.columnNum;
        rowSpan = c.endCell / l.columnNum - row + 1;
        columnSpan = c.endCell % l.columnNum - column + 1;
    }
    // Multiplying before dividing keeps the rounding from adding up over the columns. With 7
    // columns in 1000 pixels, column 1 runs from 142 up to 285, and column 2 starts at 285.
    const int x0 = column * size.width() / l.columnNum, x1 = (column + columnSpan) * size.width() / l.columnNum;
    const int y0 = row * size.height() / l.rowNum, y1 = (row + rowSpan) * size.height() / l.rowNum;
    // QRect's two-point form includes its bottom right corner, hence the - 1.
    return QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1));
}

// Within a pixel on every edge: the grid hands out the odd pixels of a
// division as it likes.
::testing::AssertionResult near(const QRect& actual, const QRect& expected) {
    // The edges are compared and not the sizes: with both edges off by one in opposite directions,
    // a width may rightly differ by 2.
    if (std::abs(actual.left() - expected.left()) <= 1 && std::abs(actual.right() - expected.right()) <= 1 &&
        std::abs(actual.top() - expected.top()) <= 1 && std::abs(actual.bottom() - expected.bottom()) <= 1)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "at " << actual.x() << "," << actual.y() << " " << actual.width() << "x"
                                         << actual.height() << ", expected " << expected.x() << "," << expected.y()
                                         << " " << expected.width() << "x" << expected.height();
}

// isHidden() tells a widget's own state whatever its parents do, so the count does not depend on
// the page itself being on the screen.
int shownFillers(const VideoPageWidget& page) {
    int n = 0;
    for (QWidget* f : page.fillerWidgets()) n += !f->isHidden();
    return n;
}

// Holds the page under test. A test may call make() again for a fresh page; the former one is then
// destroyed, and cell pointers taken from it must not be used any more.
class PageGrid : public testing::Test {
protected:
    // The new page is complete before the assignment destroys the former one, so for a moment both
    // exist.
    void make(int kind, int windows, QSize size = QSize(kW, kH)) {
        halvo::test::video::installVideoCellCatalogue();
        page = std::make_unique<VideoPageWidget>(nullptr, kind, windows);
        page->resize(size);
        page->show();
        settle();
    }
    // Lets the layout place everything at the page's size.
    void settle() {
        // A failed ASSERT here leaves only settle(), not the test that called it, so the checks
        // after it still run and may report wrong places as well.
        ASSERT_TRUE(waitUntil([&] {
            return page->findChild<QWidget*>(QStringLiteral("layoutWidget"))->size() == page->size();
        }));
        // The size of the layout widget alone does not say that its children have been moved; this
        // runs the layout events still waiting.
        QCoreApplication::processEvents();
    }
    // Every window of the current page stands where the layout puts it, and
    // every other one is hidden.
    void expectPlaced(const std::string& what) {
        const LayoutPage l = page->layoutList().at(page->layoutIndex());
        // Custom pages may differ in their number of windows, so those before the current page are
        // added up. A built-in layout needs only a product: page 2 of 25 windows starts at window
        // 50.
        const int first = page->isCustomLayoutActive() ? page->customCellsBefore(page->currentPage())
                                                       : page->currentPage() * l.cellNum;
        for (int i = 0; i < page->pageWindowCount(); ++i) {
            // cellAt() makes a cell that does not exist yet, so after this loop the page has all
            // its cells. Checks on the number of made cells must come before it.
            VideoCellWidget* cell = page->cellAt(i);
            if (i < first || i >= first + l.cellNum) {
                EXPECT_TRUE(cell->isHidden()) << what << ": window " << i;
                continue;
            }
            EXPECT_FALSE(cell->isHidden()) << what << ": window " << i;
            EXPECT_TRUE(near(cell->geometry(), expectedRect(l, i - first, page->size()))) << what << ": window " << i;
        }
    }

    std::unique_ptr<VideoPageWidget> page;
};

TEST_F(PageGrid, EveryBuiltInLayoutPutsItsWindowsWhereItsTableSays) {
    make(VideoPageWidget::kPreviewKind, 64);
    EXPECT_EQ(page->layoutIndex(), 1);
    EXPECT_EQ(page->focusIndex(), 0);
    for (int index = 0; index < VideoPageWidget::kBuiltInLayoutCount; ++index) {
        // A new page starts at layout 1, and setting the layout that is already current returns
        // -1, so that one is checked without being set.
        if (index != page->layoutIndex()) { ASSERT_EQ(page->setLayoutIndex(index), 0) << index; }
        settle();
        EXPECT_EQ(page->currentPage(), 0);
        expectPlaced("layout " + std::to_string(index));
    }
    // The span layouts cover their grids: one window per position.
    for (int index : {2, 4, 7}) {
        const LayoutPage l = VideoPageWidget::builtInLayouts().at(index);
        // Counts how many windows claim each grid position. A 0 would be a hole and a 2 an
        // overlap, so all ones means that the table fills its grid exactly.
        std::vector<int> owner(l.rowNum * l.columnNum, 0);
        for (const LayoutCell& c : l.cellList)
            for (int r = c.beginCell / l.columnNum; r <= c.endCell / l.columnNum; ++r)
                for (int col = c.beginCell % l.columnNum; col <= c.endCell % l.columnNum; ++col)
                    ++owner[r * l.columnNum + col];
        EXPECT_EQ(std::count(owner.begin(), owner.end(), 1), int(owner.size())) << "layout " << index;
        EXPECT_EQ(l.cellNum, l.cellList.size());
    }
}

TEST_F(PageGrid, LastPagesAreFilledUpWithPlainWidgets) {
    struct Row {
        int kind, windows, cells, pages, fillers;
    };
    // Pages are the windows divided by the cells, rounded up, and fillers what the last page
    // lacks: 64 windows at 25 need 3 pages, and 3 * 25 - 64 = 11 places stay empty. 64 at 16 come
    // out even, and 16 at 32 leave half of a single page empty.
    for (const Row r : {Row{0, 64, 25, 3, 11}, Row{1, 16, 9, 2, 2}, Row{0, 64, 16, 4, 0}, Row{1, 16, 32, 1, 16}}) {
        make(r.kind, r.windows);
        const std::string what = std::to_string(r.windows) + " windows at " + std::to_string(r.cells);
        ASSERT_EQ(page->setLayoutIndex(page->layoutIndexOfCellCount(r.cells)), 0) << what;
        EXPECT_EQ(page->pageCount(), r.pages) << what;
        // The layout opens on page 0, which has fillers only when it is the last page too.
        EXPECT_EQ(shownFillers(*page), r.pages == 1 ? r.fillers : 0) << what;
        if (r.pages > 1) { ASSERT_EQ(page->setCurrentPage(r.pages - 1), 0) << what; }
        settle();
        expectPlaced(what);
        EXPECT_EQ(shownFillers(*page), r.fillers) << what;
        const LayoutPage l = page->layoutList().at(page->layoutIndex());
        // Windows on the last page, and so the slot of the first filler: 25 - 11 = 14 puts the
        // fillers in slots 14 to 24.
        const int used = r.cells - r.fillers;
        for (int f = 0; f < r.fillers; ++f)
            EXPECT_TRUE(near(page->fillerWidgets().at(f)->geometry(), expectedRect(l, used + f, page->size())))
                << what << ": filler " << f;
        if (r.pages > 1) {
            // Going back must hide the fillers again, since page 0 has a window for every slot.
            ASSERT_EQ(page->setCurrentPage(0), 0);
            EXPECT_EQ(shownFillers(*page), 0) << what;
        }
    }
}

TEST_F(PageGrid, LayoutIndexesAndCountsAreCheckedAndKindsDiffer) {
    make(VideoPageWidget::kPlaybackKind, 16);
    // The playback kind has the 11 built-in layouts, index 0 to 10. The preview kind below has one
    // more entry, the custom layout at index 11.
    EXPECT_EQ(page->layoutList().size(), 11);
    EXPECT_EQ(page->setLayoutIndex(1), -1) << "the current layout";
    EXPECT_EQ(page->setLayoutIndex(-1), -1);
    EXPECT_EQ(page->setLayoutIndex(11), -1);
    // With true, a count that has no layout of its own is answered with another one, here 10 with
    // 16 windows; with false the same count is refused.
    EXPECT_EQ(page->setLayoutByCellCount(10, true), 0);
    EXPECT_EQ(page->currentLayoutCellCount(), 16);
    EXPECT_EQ(page->setLayoutByCellCount(10, false), -1) << "no layout of 10 windows";
    // -3 is raised to 1, which is the one-window layout at index 0.
    EXPECT_EQ(page->setLayoutByCellCount(-3, false), 0) << "at least one window";
    EXPECT_EQ(page->layoutIndex(), 0);
    EXPECT_EQ(page->setRestoreLayoutIndex(11), -1);
    make(VideoPageWidget::kPreviewKind, 64);
    EXPECT_EQ(page->layoutList().size(), 12);
    EXPECT_EQ(page->layoutList().last(), VideoPageWidget::builtInLayouts().at(10)) << "the custom entry";
}

TEST_F(PageGrid, PagesMoveTheFocusWithThemAndLayoutsShowTheFocus) {
    make(VideoPageWidget::kPreviewKind, 64);
    ASSERT_EQ(page->setLayoutIndex(page->layoutIndexOfCellCount(25)), 0);
    // Connected after the layout is set, so the spy counts only the page changes that follow.
    QSignalSpy layoutSpy(page.get(), &VideoPageWidget::signalLayoutChanged);
    ASSERT_EQ(page->setFocusCell(7, false), 0);
    ASSERT_EQ(page->nextPage(), 0);
    EXPECT_EQ(page->currentPage(), 1);
    // The focus keeps its slot on the new page: 7 + 25 = 32. From window 45 the same step would
    // give 70, past the last window, 63.
    EXPECT_EQ(page->focusIndex(), 32);
    ASSERT_EQ(page->setFocusCell(45, false), 0);
    ASSERT_EQ(page->nextPage(), 0);
    EXPECT_EQ(page->focusIndex(), 63) << "70 clamped to the last window";
    EXPECT_EQ(page->nextPage(), -1) << "no page 3";
    EXPECT_EQ(page->setCurrentPage(2), -1) << "the current page";
    EXPECT_EQ(page->setCurrentPage(-1), -1);
    // Two page changes succeeded, and the three refused calls sent nothing. The arguments are the
    // windows per page and the new page.
    ASSERT_EQ(layoutSpy.size(), 2);
    EXPECT_EQ(layoutSpy.at(1).at(0).toInt(), 25);
    EXPECT_EQ(layoutSpy.at(1).at(1).toInt(), 2);

    QSignalSpy focusSpy(page.get(), &VideoPageWidget::signalWindowFocusChanged);
    // The second argument says whether the page may change to reach the window. With false a
    // window on another page is refused, and both focus and page stay as they were.
    EXPECT_EQ(page->setFocusCell(3, false), -1) << "window 3 is on page 0";
    EXPECT_EQ(page->focusIndex(), 63);
    EXPECT_EQ(page->currentPage(), 2);
    EXPECT_EQ(page->setFocusCell(63, true), -1) << "already focused";
    EXPECT_EQ(page->setFocusCell(64, true), -1);
    EXPECT_TRUE(focusSpy.isEmpty());

    // Window 40 is on page 40 / 25 = 1. With 16 windows per page it is on page 40 / 16 = 2, and
    // the change of layout goes to that page instead of back to the first.
    ASSERT_EQ(page->setFocusCell(40, true), 0);
    EXPECT_EQ(page->currentPage(), 1);
    ASSERT_EQ(page->setLayoutIndex(page->layoutIndexOfCellCount(16)), 0);
    EXPECT_EQ(page->focusIndex(), 40);
    EXPECT_EQ(page->currentPage(), 2);
    settle();
    expectPlaced("16 windows, page 2");
}

TEST_F(PageGrid, CurrentPageWindowsAndThePopupTip) {
    make(VideoPageWidget::kPreviewKind, 64);
    ASSERT_EQ(page->setLayoutIndex(page->layoutIndexOfCellCount(25)), 0);
    ASSERT_EQ(page->setCurrentPage(2), 0);
    // The 99 stands for an entry the caller already had; it must still come first afterwards.
    QList<int> windows = {99};
    // Page 2 of 25 starts at window 50, and 64 - 50 = 14 windows are left for it.
    EXPECT_EQ(page->currentPageWindows(windows), 14);
    QList<int> expected = {99};
    for (int i = 50; i < 64; ++i) expected.append(i);
    EXPECT_EQ(windows, expected) << "appended, only windows that exist";
    page->hide();
    EXPECT_EQ(page->currentPageWindows(windows), 0) << "a page not shown has none";
    page->show();

    QDialog* tip = page->popupTipDialog();
    // Qt signals are public functions, so the test can send what a cell would send without any
    // real pointer.
    emit page->cellAt(0)->signalCellPopup(QPoint(40, 30), QString());
    EXPECT_FALSE(tip->isVisible()) << "an empty text shows nothing";
    emit page->cellAt(0)->signalCellPopup(QPoint(40, 30), QStringLiteral("<b>cam</b>"));
    EXPECT_TRUE(waitUntil([&] { return tip->isVisible(); }));
    auto* label = tip->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("<b>cam</b>"));
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << "device text is never markup";
    EXPECT_EQ(tip->size(), QSize(313, 111));
    EXPECT_EQ(tip->pos(), QPoint(40, 30));
    tip->hide();
}

TEST_F(PageGrid, DoubleClickShowsOneWindowAndGoesBack) {
    make(VideoPageWidget::kPreviewKind, 64);
    ASSERT_EQ(page->setLayoutIndex(page->layoutIndexOfCellCount(9)), 0);
    // One list for the page's signals and the cells' own reports, so that the order between them
    // can be checked too.
    std::vector<std::string> order;
    QObject::connect(page.get(), &VideoPageWidget::signalWindowCellEvent,
                     [&](uint32_t i, VideoCellEvent e) {
                         order.push_back("event " + std::to_string(e) + " #" + std::to_string(i));
                     });
    QObject::connect(page.get(), &VideoPageWidget::signalLayoutChanged,
                     [&](int cells, int p) { order.push_back("layout " + std::to_string(cells) + "/" + std::to_string(p)); });
    // cellAt() makes all 64 cells here, before the double click.
    for (int i = 0; i < 64; ++i)
        QObject::connect(page->cellAt(i), &VideoCellWidget::signalCellEvent, [&](VideoCellEvent e) {
            if (e == CellEventVideoAreaChanged || e == CellEventResized) order.push_back("cell");
        });
    // A double click is a press that first selects the window.
    emit page->cellAt(5)->signalCellEvent(CellEventSelected);
    emit page->cellAt(5)->signalCellEvent(CellEventDoubleClicked);
    EXPECT_EQ(page->currentLayoutCellCount(), 1);
    // With one window per page, the page number equals the window number.
    EXPECT_EQ(page->currentPage(), 5);
    EXPECT_EQ(page->focusIndex(), 5);
    // The cells' own resize reports may come in between: each follows its
    // forward (the page is connected first) and is taken out with it.
    std::vector<std::string> own;
    for (const std::string& line : order) {
        if (line == "cell")
            own.pop_back();
        else
            own.push_back(line);
    }
    // The required order: one event 0 for each window, then the change of layout, and the double
    // click itself last, when the new layout is already in force. The selection before it adds no
    // line, since the page keeps it to itself.
    std::vector<std::string> expected;
    for (int i = 0; i < 64; ++i) expected.push_back("event 0 #" + std::to_string(i));
    expected.push_back("layout 1/5");
    expected.push_back("event 3 #5");
    EXPECT_EQ(own, expected);

    order.clear();
    // Window 0 is not the one shown, as page 5 holds window 5. The way back does not depend on
    // which window reports the double click.
    emit page->cellAt(0)->signalCellEvent(CellEventDoubleClicked);
    EXPECT_EQ(page->currentLayoutCellCount(), 9);
    EXPECT_EQ(order.back(), "event 3 #0");
    // In the one-window layout with nothing to go back to, only the event.
    ASSERT_EQ(page->setLayoutIndex(0), 0);
    order.clear();
    emit page->cellAt(0)->signalCellEvent(CellEventDoubleClicked);
    EXPECT_EQ(page->layoutIndex(), 0);
    // The double click is still forwarded, but there is no layout line, so the layout was left
    // alone.
    EXPECT_EQ(order, std::vector<std::string>{"event 3 #0"});
}

TEST_F(PageGrid, CellEventsBecomePageSignals) {
    make(VideoPageWidget::kPreviewKind, 64);
    QSignalSpy events(page.get(), &VideoPageWidget::signalWindowCellEvent);
    QSignalSpy rightClicks(page.get(), &VideoPageWidget::signalRightClickWindow);
    emit page->cellAt(2)->signalCellEvent(CellEventSelected);
    EXPECT_EQ(page->focusIndex(), 2);
    emit page->cellAt(3)->signalCellEvent(CellEventRightClick);
    EXPECT_EQ(page->focusIndex(), 3);
    EXPECT_EQ(rightClicks.size(), 1);
    // cellStatus() hands out the cell's own record, so this writes into the cell. The close must
    // then clear the flag again.
    page->cellAt(20)->cellStatus().unencrypted = true;
    emit page->cellAt(20)->signalCellEvent(CellEventClose);
    EXPECT_EQ(page->focusIndex(), 20) << "a close takes the focus across pages";
    // With 4 windows per page, window 20 is the first of page 5.
    EXPECT_EQ(page->currentPage(), 5);
    EXPECT_FALSE(page->cellAt(20)->cellStatus().unencrypted);
    emit page->cellAt(1)->signalCellEvent(CellEventRetry);
    // Leaving out what the cells report of their own resizing.
    std::vector<std::pair<uint32_t, int>> forwarded;
    for (const QList<QVariant>& args : events)
        if (args.at(1).toInt() != CellEventVideoAreaChanged && args.at(1).toInt() != CellEventResized)
            forwarded.emplace_back(args.at(0).toUInt(), args.at(1).toInt());
    const std::vector<std::pair<uint32_t, int>> expected = {{20u, CellEventClose}, {1u, CellEventRetry}};
    EXPECT_EQ(forwarded, expected) << "select and right click are the page's own";

    QSignalSpy mouse(page.get(), &VideoPageWidget::signalWindowMouseEvent);
    QSignalSpy moves(page.get(), &VideoPageWidget::signalWindowCellMouseMove);
    // The cell sends delta before buttons and the page sends buttons before delta. The values 2
    // and 1 differ so that a mix-up would show.
    emit page->cellAt(7)->signalCellMouseEvent(CellMouseWheel, QPoint(3, 4), 2, 1);
    emit page->cellAt(9)->signalCellMouseMove();
    ASSERT_EQ(mouse.size(), 1);
    EXPECT_EQ(mouse.at(0).at(0).toUInt(), 7u);
    EXPECT_EQ(mouse.at(0).at(2).toPoint(), QPoint(3, 4));
    EXPECT_EQ(mouse.at(0).at(3).toInt(), 1) << "buttons";
    EXPECT_EQ(mouse.at(0).at(4).toInt(), 2) << "delta";
    ASSERT_EQ(moves.size(), 1);
    EXPECT_EQ(moves.at(0).at(0).toInt(), 9);
}

TEST_F(PageGrid, PointsFindTheirWindow) {
    struct Row {
        const char* name;
        int layoutCells;
        QSize size;
        QPoint p;
        int window;
    };
    // A point on an edge shared by two windows belongs to the right or lower one, and points
    // outside the page give -1. The rows with 996 pixels check the division: 8 columns of a
    // rounded width of 124 would put x = 992 in a column 8 that does not exist, while the right
    // answer is column 7. The layouts of 8, 13 and 32 windows check spans, where a slot number is
    // not a grid position.
    const Row rows[] = {
        {"top left", 4, {kW, kH}, {0, 0}, 0},
        {"last pixel of the first", 4, {kW, kH}, {499, 299}, 0},
        {"shared edge goes right", 4, {kW, kH}, {500, 0}, 1},
        {"shared edge goes down", 4, {kW, kH}, {0, 300}, 2},
        {"bottom right", 4, {kW, kH}, {999, 599}, 3},
        {"right of the page", 4, {kW, kH}, {1000, 0}, -1},
        {"below the page", 4, {kW, kH}, {0, 600}, -1},
        {"left of the page", 4, {kW, kH}, {-1, 10}, -1},
        {"last pixel columns of 8 in 996", 64, {996, kH}, {995, 0}, 7},
        {"first of them", 64, {996, kH}, {992, 10}, 7},
        {"bottom right of 8 x 8", 64, {996, 603}, {995, 602}, 63},
        {"big window, its far corner", 8, {kW, kH}, {749, 449}, 0},
        {"right edge top", 8, {kW, kH}, {750, 0}, 1},
        {"right edge middle", 8, {kW, kH}, {750, 150}, 2},
        {"bottom row first", 8, {kW, kH}, {0, 450}, 4},
        {"bottom row last", 8, {kW, kH}, {999, 599}, 7},
        {"centre window", 13, {kW, kH}, {500, 300}, 6},
        {"centre window's top left", 13, {kW, kH}, {250, 150}, 6},
        {"left of the centre", 13, {kW, kH}, {0, 150}, 4},
        {"below that", 13, {kW, kH}, {0, 300}, 5},
        {"right of the centre", 13, {kW, kH}, {999, 150}, 7},
        {"3 x 3 in the middle of 7 x 7", 32, {kW, kH}, {500, 300}, 11},
        {"2 x 2 bottom left", 32, {kW, kH}, {150, 260}, 8},
        {"last single", 32, {kW, kH}, {999, 599}, 31},
    };
    for (const Row& r : rows) {
        // A fresh page for each row, so no layout or focus carries over. The rows with 4 windows
        // use the layout a new page starts with.
        make(VideoPageWidget::kPreviewKind, 64, r.size);
        const int index = page->layoutIndexOfCellCount(r.layoutCells);
        if (index != page->layoutIndex()) { ASSERT_EQ(page->setLayoutIndex(index), 0) << r.name; }
        EXPECT_EQ(page->cellIndexAt(r.p), r.window) << r.name;
    }
    // Later pages count on from their first window; a page that is not at
    // the corner of its parent still takes points in its own coordinates.
    make(VideoPageWidget::kPreviewKind, 64);
    // Window 5 is on page 1, whose first window is 4; the point (0, 0) must therefore give 4 and
    // not 0.
    ASSERT_EQ(page->setFocusCell(5, true), 0);
    EXPECT_EQ(page->cellIndexAt({0, 0}), 4);
    // The parent is declared first so that the inner page is destroyed before it. The other way
    // round, the parent would try to delete a child that lives on the stack.
    QWidget parent;
    VideoPageWidget inner(&parent, VideoPageWidget::kPlaybackKind, 16);
    inner.setGeometry(100, 50, kW, kH);
    // Neither widget was ever shown, so the answer comes without a finished layout of the cells.
    EXPECT_EQ(inner.cellIndexAt({10, 10}), 0);
}

TEST_F(PageGrid, DropsExchangeWindowsOrSnapBack) {
    make(VideoPageWidget::kPreviewKind, 64);
    ASSERT_EQ(page->setFocusCell(1, false), 0);
    VideoCellWidget* one = page->cellAt(1);
    VideoCellWidget* two = page->cellAt(2);
    const QRect home = one->geometry();
    QSignalSpy exchanges(page.get(), &VideoPageWidget::signalWindowExchange);
    // Plays a whole drag through the cell's signals. The shift by (37, 21) takes the cell off its
    // place, so that a later return to it proves something. The release point is turned into
    // screen coordinates, as the signal carries them.
    const auto drop = [&](VideoCellWidget* cell, QPoint pagePoint) {
        emit cell->signalCellMousePress();
        cell->move(cell->pos() + QPoint(37, 21));
        emit cell->signalCellMouseRelease(page->mapToGlobal(pagePoint));
    };

    drop(one, {kW + 20, 10});
    EXPECT_TRUE(exchanges.isEmpty());
    EXPECT_TRUE(waitUntil([&] { return one->geometry() == home; })) << "snaps back";

    // A drop on the window's own place does send an exchange, of 1 with 1, unlike the drop outside
    // the page, which sends none.
    drop(one, home.center());
    ASSERT_EQ(exchanges.size(), 1);
    EXPECT_EQ(exchanges.at(0).at(0).toUInt(), 1u);
    EXPECT_EQ(exchanges.at(0).at(1).toUInt(), 1u);
    EXPECT_TRUE(waitUntil([&] { return one->geometry() == home; }));

    // Taken before the drop, because afterwards cell two stands elsewhere.
    const QRect there = two->geometry();
    drop(one, there.center());
    ASSERT_EQ(exchanges.size(), 2);
    // The window dropped on comes first and the dragged one second. After that the two cells have
    // traded numbers as well as places.
    EXPECT_EQ(exchanges.at(1).at(0).toUInt(), 2u);
    EXPECT_EQ(exchanges.at(1).at(1).toUInt(), 1u);
    EXPECT_EQ(page->cellAt(2), one);
    EXPECT_EQ(page->cellAt(1), two);
    EXPECT_EQ(page->focusIndex(), 2) << "the focus goes with its cell";
    // Waited for rather than checked at once, as the places need not be final when the release
    // signal returns.
    EXPECT_TRUE(waitUntil([&] { return one->geometry() == there && two->geometry() == home; }));
    EXPECT_EQ(page->cellIndexOfWindowHandle(page->cellWindowHandle(2)), 2);
    // Numbers outside 0 to 63 are refused on either side.
    EXPECT_FALSE(page->exchangeCells(0, 64));
    EXPECT_FALSE(page->exchangeCells(-1, 0));
}

// The grid makes a cell when a page first shows it or a play page drives it,
// so a start that shows 4 windows builds 4 cells, not 64; the modes and names
// the page gave all cells reach the ones made later.
TEST_F(PageGrid, CellsAreMadeWhenFirstNeededWithTheModesOfAllCells) {
    make(VideoPageWidget::kPreviewKind, 64);
    // A new page shows the 4 windows of layout 1, and only these have cells.
    EXPECT_EQ(page->madeCellCount(), 4);
    EXPECT_EQ(page->findChildren<VideoCellWidget*>().size(), 4);
    // Name and mode are set while 60 cells do not exist yet; the checks below look for both on
    // cells made later. The %1 stands for the window number.
    page->setCellObjectNames(QStringLiteral("videoCell_%1"));
    page->setAllCellsZoomMode(true);
    EXPECT_EQ(page->cellAt(3)->objectName(), QStringLiteral("videoCell_3"));

    // Reading a window's state makes nothing: it reads as a new cell.
    EXPECT_EQ(page->cellState(40), CellStateIdle);
    EXPECT_FALSE(page->cellTag(40));
    EXPECT_EQ(page->madeCellCount(), 4);

    ASSERT_EQ(page->setLayoutIndex(page->layoutIndexOfCellCount(16)), 0);
    settle();
    EXPECT_EQ(page->madeCellCount(), 16);
    VideoCellWidget* later = page->cellAt(10);
    EXPECT_EQ(later->objectName(), QStringLiteral("videoCell_10"));
    EXPECT_TRUE(later->isZoomMode());
    // A window off the page that is driven gets its cell, hidden.
    page->setTipsText(40, QStringLiteral("camera"));
    // 16 cells of the page plus the one for window 40. The count is checked before cellAt(40) is
    // called, so it is setTipsText() that made the cell.
    EXPECT_EQ(page->madeCellCount(), 17);
    EXPECT_TRUE(page->cellAt(40)->isHidden());
    EXPECT_TRUE(page->cellAt(40)->isZoomMode());
    EXPECT_EQ(page->cellAt(40)->objectName(), QStringLiteral("videoCell_40"));
    // Asking for every cell (as this check does) places them as before.
    expectPlaced("16 windows");
}

// Custom layouts.

LayoutPage customPage(int rows, int columns, std::initializer_list<LayoutCell> cells) {
    LayoutPage p;
    p.rowNum = rows;
    p.columnNum = columns;
    for (const LayoutCell& c : cells) p.cellList.append(c);
    // Taken from the list, so count and list agree. A stored page where they differ is dropped on
    // loading, as the database test below shows.
    p.cellNum = p.cellList.size();
    return p;
}

TEST_F(PageGrid, CustomLayoutShowsTheGuideOrItsPaddedPages) {
    make(VideoPageWidget::kPreviewKind, 64);
    QSignalSpy setting(page.get(), &VideoPageWidget::signalSettingCustomLayout);
    // Index 11 is the custom entry, after the built-in layouts 0 to 10. With no custom page set it
    // shows the guide instead of windows.
    ASSERT_EQ(page->setLayoutIndex(11), 0);
    ASSERT_NE(page->guideWidget(), nullptr);
    EXPECT_FALSE(page->guideWidget()->isHidden());
    for (int i = 0; i < 64; ++i) EXPECT_TRUE(page->cellAt(i)->isHidden()) << i;
    EXPECT_FALSE(page->isCustomLayoutActive());
    emit page->guideWidget()->signalSettingCustomLayout();
    EXPECT_EQ(setting.size(), 1);

    const LayoutPage wide = customPage(1, 2, {{0, 0}, {1, 1}});
    page->setCustomPages({wide});
    // The given page holds 2 windows, and default pages of 16 are added until all 64 have a place:
    // 2 + 3 * 16 = 50 is too few, 2 + 4 * 16 = 66 is enough.
    ASSERT_EQ(page->customPages().size(), 5) << "2 + 4 x 16 windows";
    EXPECT_EQ(page->customPages().at(4), LayoutPage::defaultPage());
    EXPECT_TRUE(page->isCustomLayoutActive());
    EXPECT_TRUE(page->guideWidget()->isHidden());
    EXPECT_EQ(page->pageCount(), 5);
    settle();
    expectPlaced("custom page 0");
    ASSERT_EQ(page->setCurrentPage(4), 0);
    // Windows on the pages before it: 2 + 3 * 16 = 50. The last page then has 64 - 50 = 14 windows
    // and 2 fillers in its 16 slots.
    EXPECT_EQ(page->focusIndex(), 50);
    settle();
    expectPlaced("custom page 4");
    EXPECT_EQ(shownFillers(*page), 2);
    EXPECT_EQ(page->cellIndexAt({999, 599}), -1) << "a filler's place";
    EXPECT_EQ(page->cellIndexAt({0, 0}), 50);

    QList<LayoutPage> many;
    // Six default pages would hold 96 windows; four already hold 64.
    for (int i = 0; i < 6; ++i) many.append(LayoutPage::defaultPage());
    page->setCustomPages(many);
    EXPECT_EQ(page->customPages().size(), 4) << "pages past the 64th window are dropped";

    // A last page that reaches past the 64th window, with a big window in a
    // corner: the fillers stand where that page's spans put its unused
    // places, not where a plain grid of its size would.
    LayoutPage corner = customPage(5, 5, {{0, 6}});
    for (int position : {2, 3, 4, 7, 8, 9}) corner.cellList.append({position, position});
    for (int position = 10; position < 25; ++position) corner.cellList.append({position, position});
    corner.cellNum = corner.cellList.size();
    page->setCustomPages({LayoutPage::defaultPage(), LayoutPage::defaultPage(), LayoutPage::defaultPage(), corner});
    ASSERT_EQ(page->customPages().size(), 4);
    // The change of pages may have left page 3 current, and setting the current page again would
    // return -1.
    if (page->currentPage() != 3) { ASSERT_EQ(page->setCurrentPage(3), 0); }
    settle();
    expectPlaced("custom corner page");
    // Three default pages take 48 windows, so 16 of the 22 slots are used and 6 get fillers. Slot
    // 16 lies at grid position 19, because the big window takes four positions but only one slot;
    // a plain grid would put it at 16.
    const int used = 64 - 48;
    ASSERT_EQ(shownFillers(*page), corner.cellNum - used);
    for (int f = 0; f < corner.cellNum - used; ++f)
        EXPECT_TRUE(near(page->fillerWidgets().at(f)->geometry(), expectedRect(corner, used + f, page->size())))
            << "filler " << f;
    // An empty list stays empty and is not filled up with default pages.
    page->setCustomPages({});
    EXPECT_TRUE(page->customPages().isEmpty());
}

class PageCustomFile : public PageGrid {
protected:
    // The short-lived manager creates the tables that the test then fills from the command line,
    // and it is gone before sqlcipher writes. Without sqlcipher the test is skipped here and its
    // body does not run.
    void SetUp() override {
        if (!halvo::test::haveProgram("sqlcipher")) GTEST_SKIP() << "sqlcipher command line not installed";
        { CustomLayoutManager tables(file_.folder()); }
    }
    // The page is given just a folder, so the file must carry the manager's own name to be found.
    halvo::test::KeyedDatabaseFile file_{CustomLayoutManager::kFileName, 31106};
};

TEST_F(PageCustomFile, DamagedPagesAreDroppedAndSavedPagesReadBack) {
    // The columns are page, rows, columns and window count, then begin, end and page. Page 0 is
    // sound. Page 1 has a window up to position 9 in a grid of 4, page 2 announces 2 windows but
    // has 1, page 3 has none, and the one window of page 4 leaves three positions empty.
    file_.cli("INSERT INTO CustomLayout VALUES (0, 1, 2, 2), (1, 2, 2, 1), (2, 2, 2, 2), (3, 2, 2, 0), (4, 2, 2, 1);"
              "INSERT INTO CellList VALUES (0, 0, 0), (1, 1, 0), (0, 9, 1), (0, 1, 2), (0, 0, 4);");
    make(VideoPageWidget::kPreviewKind, 64);
    // Capturing starts before the load, since the drop messages are written during it.
    halvo::test::LogCapture log;
    page->reloadCustomLayouts(file_.folder());
    ASSERT_EQ(page->customPages().size(), 1)
        << "a span outside its grid, a count that differs, no windows, a position no window covers";
    EXPECT_EQ(page->customPages().at(0), customPage(1, 2, {{0, 0}, {1, 1}}));
    const std::string lines = log.take();
    EXPECT_NE(lines.find("page 1 dropped"), std::string::npos) << lines;
    EXPECT_NE(lines.find("page 2 dropped"), std::string::npos) << lines;
    EXPECT_NE(lines.find("page 3 dropped"), std::string::npos) << lines;
    EXPECT_NE(lines.find("page 4 dropped"), std::string::npos) << lines;
    // The custom entry of the layout list follows the first loaded page even while a built-in
    // layout is in use.
    EXPECT_EQ(page->layoutList().last(), page->customPages().at(0));

    ASSERT_EQ(page->setLayoutIndex(11), 0);
    // Loading alone left the single page as it was; it is filled up to 5 pages when the custom
    // layout is chosen.
    EXPECT_EQ(page->customPages().size(), 5);
    settle();
    expectPlaced("custom page 0 from the file");
    // The added default pages are saved as well, and the damaged rows are replaced. The cell table
    // then holds 2 + 4 * 16 = 66 rows.
    EXPECT_EQ(page->saveCustomLayouts(), 0);
    EXPECT_EQ(file_.cli("SELECT PageID, RowNum, ColumnNum, CellNum FROM CustomLayout ORDER BY PageID;"),
              "0|1|2|2\n1|4|4|16\n2|4|4|16\n3|4|4|16\n4|4|4|16\n");
    EXPECT_EQ(file_.cli("SELECT count(*) FROM CellList; SELECT BeginCell, EndCell FROM CellList WHERE PageIndex = 0;"),
              "66\n0|0\n1|1\n");
}

// After a login the grid takes the pages of the user now signed in.
TEST_F(PageCustomFile, WithoutAFolderThePagesAreTheCurrentUsers) {
    halvo::test::accounts::CurrentUserFolder session;
    // One page widget serves both users, so the second round also shows that the first user's
    // pages are replaced and not added to.
    make(VideoPageWidget::kPreviewKind, 64);
    const LayoutPage wide = customPage(1, 2, {{0, 0}, {1, 1}});
    const LayoutPage tall = customPage(2, 1, {{0, 0}, {1, 1}});
    for (const auto& [user, pages] : {std::pair<const char*, QList<LayoutPage>>{"first.user", {wide}},
                                      {"second.user", {tall, wide}}}) {
        SCOPED_TRACE(user);
        const std::string folder = session.signIn(user);
        // The key is set for this path before the manager below opens the file.
        kutil::sql::SQLiteEncrypted::setKey(folder + "/" + CustomLayoutManager::kFileName,
                                            halvo::test::makeDatabaseKey(31107));
        ASSERT_EQ(CustomLayoutManager(folder).savePages(pages), 0);
        page->reloadCustomLayouts();
        // The custom layout is not chosen here, so the pages come back exactly as saved, without
        // default pages added.
        EXPECT_EQ(page->customPages(), pages);
    }
}

}  // namespace
