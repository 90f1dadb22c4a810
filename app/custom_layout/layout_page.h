#pragma once

#include <QList>

#include <cstdint>

// One window of a layout page: the grid positions of its top-left and
// bottom-right corners (position = row x columnNum + column).
struct LayoutCell {
    int32_t beginCell = 0;
    int32_t endCell = 0;

    bool operator==(const LayoutCell& o) const { return beginCell == o.beginCell && endCell == o.endCell; }
};

// One page of a grid layout: rows by columns positions grouped into
// windows. A plain grid has an empty cellList (window i at position i).
struct LayoutPage {
    int32_t cellNum = 0;
    int32_t rowNum = 0;
    int32_t columnNum = 0;
    QList<LayoutCell> cellList;

    bool operator==(const LayoutPage& o) const {
        return cellNum == o.cellNum && rowNum == o.rowNum && columnNum == o.columnNum && cellList == o.cellList;
    }

    // The 4 x 4 page of sixteen single windows.
    static LayoutPage defaultPage();
};

// The largest grid a page may hold: the built-in layouts go up to 8 x 8,
// and a stored page never hands the grid more than that.
constexpr int32_t kLayoutPageMaxSide = 8;

// Whether a page can be laid out as it stands: 1 to kLayoutPageMaxSide
// rows and columns, cellNum equal to the number of windows, every window
// a rectangle inside the grid (begin not right of or below end) that no
// other window's rectangle covers in part, and no position of the grid left
// without a window. Pages that come from a file are checked with this
// before use.
bool isUsableLayoutPage(const LayoutPage& page);

inline LayoutPage LayoutPage::defaultPage() {
    LayoutPage page;
    page.cellNum = 16;
    page.rowNum = 4;
    page.columnNum = 4;
    for (int32_t i = 0; i < 16; ++i) page.cellList.append({i, i});
    return page;
}

inline bool isUsableLayoutPage(const LayoutPage& page) {
    if (page.rowNum < 1 || page.rowNum > kLayoutPageMaxSide || page.columnNum < 1 ||
        page.columnNum > kLayoutPageMaxSide || page.cellNum != page.cellList.size())
        return false;
    const int32_t positions = page.rowNum * page.columnNum;
    // One bit per grid position (at most 8 x 8): a window drawn over part of
    // another would hide it and take its clicks.
    uint64_t taken = 0;
    for (const LayoutCell& c : page.cellList) {
        if (c.beginCell < 0 || c.endCell < 0 || c.beginCell >= positions || c.endCell >= positions) return false;
        if (c.beginCell / page.columnNum > c.endCell / page.columnNum) return false;
        if (c.beginCell % page.columnNum > c.endCell % page.columnNum) return false;
        for (int32_t row = c.beginCell / page.columnNum; row <= c.endCell / page.columnNum; ++row) {
            for (int32_t column = c.beginCell % page.columnNum; column <= c.endCell % page.columnNum; ++column) {
                const uint64_t bit = uint64_t{1} << (row * page.columnNum + column);
                if (taken & bit) return false;
                taken |= bit;
            }
        }
    }
    // A position no window covers is a hole in the page, and a page of no
    // windows a blank one that the focus cannot enter: paging onto it would
    // leave the operator's actions on a window of another page.
    const uint64_t all = positions == 64 ? ~uint64_t{0} : (uint64_t{1} << positions) - 1;
    return taken == all;
}
