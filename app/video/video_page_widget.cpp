/*
 * Shows up to windowCount video windows in a grid, one page at a time. A table of layouts says how
 * each page is divided, and on preview pages its last entry stands for the user's custom pages.
 * Layout, page and focus changes end in relayout(), which rebuilds the grid from
 * currentLayoutIndex, currentPageIndex and the custom page list. Focus and page are tied: moving
 * one may move the other, so both are updated before signals go out. Windows keep their index
 * across layouts; only the slot they occupy changes.
 */
#include "app/video/video_page_widget.h"

#include <QCoreApplication>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>

#include <cmath>

#include "app/account/user_data_folder_manager.h"
#include "app/custom_layout/custom_layout_guide_widget.h"
#include "app/custom_layout/custom_layout_manager.h"
#include "app/video/video_cell_widget.h"
#include "util/log/log.h"

namespace {

constexpr const char kTag[] = "VideoPageWidget";

// Leaves cellList empty, which place() takes as one grid position per slot, filled row by row.
LayoutPage plain(int cells, int rows, int columns) {
    LayoutPage page;
    page.cellNum = cells;
    page.rowNum = rows;
    page.columnNum = columns;
    return page;
}

// Each span names its first and last grid position, both inclusive and numbered row by row, so
// cellNum is the number of spans and not rows times columns.
LayoutPage spanned(int rows, int columns, std::initializer_list<LayoutCell> spans) {
    LayoutPage page = plain(static_cast<int>(spans.size()), rows, columns);
    for (const LayoutCell& c : spans) page.cellList.append(c);
    return page;
}

QList<LayoutPage> makeBuiltInLayouts() {
    LayoutPage thirtyTwo = spanned(7, 7,
                                   {{0, 8}, {2, 10}, {4, 4}, {5, 5}, {6, 6}, {11, 11}, {12, 12}, {13, 13},
                                    {14, 22}, {28, 28}, {29, 29}, {16, 32}, {19, 19}, {20, 20}, {26, 26}, {27, 27}});
    // The last 16 positions of the 7 x 7 grid are single cells; with the 16 spans above that gives
    // 32, so cellNum has to be set again after the loop.
    for (int32_t p = 33; p <= 48; ++p) thirtyTwo.cellList.append({p, p});
    thirtyTwo.cellNum = thirtyTwo.cellList.size();
    return {
        plain(1, 1, 1),
        plain(4, 2, 2),
        spanned(4, 4, {{0, 10}, {3, 3}, {7, 7}, {11, 11}, {12, 12}, {13, 13}, {14, 14}, {15, 15}}),
        plain(9, 3, 3),
        spanned(4, 4,
                {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {8, 8}, {5, 10}, {7, 7}, {11, 11}, {12, 12}, {13, 13},
                 {14, 14}, {15, 15}}),
        plain(16, 4, 4),
        plain(25, 5, 5),
        thirtyTwo,
        plain(36, 6, 6),
        plain(48, 6, 8),
        plain(64, 8, 8),
    };
}

int spanCount(const QList<LayoutPage>& pages) {
    int total = 0;
    for (const LayoutPage& p : pages) total += p.cellList.size();
    return total;
}

}  // namespace

// Built once on first use and shared by all pages. Each page works on its own copy in layouts, so
// overwriting the custom entry there leaves this table alone.
const QList<LayoutPage>& VideoPageWidget::builtInLayouts() {
    static const QList<LayoutPage> table = makeBuiltInLayouts();
    return table;
}

// Any kind other than playback becomes preview, and the window count is held between 1 and
// kMaxWindows. The order matters: relayout() needs the grid from buildTree() and the table from
// rebuildLayoutList(), and the 4-cell entry can only be looked up once that table exists.
VideoPageWidget::VideoPageWidget(QWidget* parent, int kind, int windows)
    : QWidget(parent), pageKind(kind == kPlaybackKind ? kPlaybackKind : kPreviewKind),
      windowCount(std::max(1, std::min(windows, kMaxWindows))) {
    // The window indexes travel as uint32_t, also through queued connections.
    static const int registered = qRegisterMetaType<uint32_t>("uint32_t");
    (void)registered;
    buildTree();
    rebuildLayoutList();
    currentLayoutIndex = layoutIndexOfCellCount(4);
    buildPopupTip();
    setFocusCell(0, true);
    relayout();
}

VideoPageWidget::~VideoPageWidget() {
    // The cells go with "layoutWidget" after this body: nothing they send
    // while going may reach a page that is already half gone.
    for (VideoCellWidget* cell : cells)
        if (cell) cell->disconnect(this);
    if (customLayoutGuide) customLayoutGuide->disconnect(this);
}

void VideoPageWidget::buildTree() {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("VideoPageWidget"));
    resize(996, 627);
    setWindowTitle(QCoreApplication::translate("VideoPageWidget", "PlayAreaWidget"));
    setStyleSheet(QString());
    auto* horizontal = new QHBoxLayout(this);
    horizontal->setObjectName(QStringLiteral("horizontalLayout"));
    horizontal->setSpacing(0);
    horizontal->setContentsMargins(0, 0, 0, 0);
    layoutWidget = new QWidget(this);
    layoutWidget->setObjectName(QStringLiteral("layoutWidget"));
    // Style sheets cascade to children, so the plain filler widgets get this background without a
    // style of their own.
    layoutWidget->setStyleSheet(QStringLiteral("QWidget { background-color: #E6E6E6;}"));
    horizontal->addWidget(layoutWidget);
    auto* inner = new QHBoxLayout(layoutWidget);
    inner->setObjectName(QStringLiteral("horizontalLayout_2"));
    inner->setSpacing(0);
    inner->setContentsMargins(0, 0, 0, 0);
    gridLayout = new QGridLayout();
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setSpacing(0);
    inner->addLayout(gridLayout);
}

void VideoPageWidget::buildPopupTip() {
    // The dialog has no parent widget, so popupTip alone owns it; the label is its child and goes
    // with it.
    popupTip = std::make_unique<QDialog>(nullptr, Qt::Popup | Qt::FramelessWindowHint);
    popupTip->setFixedSize(313, 111);
    auto* label = new QLabel(popupTip.get());
    label->setFixedSize(313, 111);
    label->setStyleSheet(
        QStringLiteral("QLabel{ color:#1C1C1C;background-color:#AAAAAA;font:11px;padding:5px;}"));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(true);
    // The text comes from a device or a server: never read as markup.
    label->setTextFormat(Qt::PlainText);
}

// The built-in table has 11 entries, so a preview page gets its custom entry at index 11. Without
// custom pages a copy of the 64-cell layout holds that place. The size stays the same for a given
// kind, so currentLayoutIndex remains valid across a rebuild.
void VideoPageWidget::rebuildLayoutList() {
    layouts = builtInLayouts();
    if (pageKind == kPreviewKind) layouts.append(customPageList.isEmpty() ? layouts.at(10) : customPageList.first());
}

// Layouts and pages.

int VideoPageWidget::setLayoutIndex(int index) {
    // Asking for the current index is refused only if it is also the one last laid out. After
    // setLayoutIndexQuiet() the two differ, and the same index still goes through.
    if ((index == currentLayoutIndex && index == laidOutLayoutIndex) || index < 0 || index >= layouts.size())
        return -1;
    currentLayoutIndex = index;
    if (isCustomLayoutActive()) {
        padCustomPages();
        // The page is chosen so that the focused window stays in view; without a focused window it
        // is the first page.
        currentPageIndex = std::max(0, customPageOfCell(focusedIndex));
    } else {
        currentPageIndex = focusedIndex < 0 ? 0 : focusedIndex / currentLayoutCellCount();
    }
    relayoutHidden();
    // Pending events run here, so the windows hear of the new video area after the grid has been
    // rebuilt and shown.
    QCoreApplication::processEvents();
    for (int i = 0; i < windowCount; ++i) emit signalWindowCellEvent(uint32_t(i), CellEventVideoAreaChanged);
    QCoreApplication::processEvents();
    emit signalLayoutChanged(currentLayoutCellCount(), currentPageIndex);
    return 0;
}

// Changes the index without a relayout or a signal; the grid follows at the next relayout().
void VideoPageWidget::setLayoutIndexQuiet(int index) {
    if (index >= 0 && index < layouts.size()) currentLayoutIndex = index;
}

// With square set, the count is rounded up to a full square: 5 gives side 3 and so 9 cells. A
// count no layout has, such as 37 rounded to 49, normally returns -1. The restore index is dropped
// even then.
int VideoPageWidget::setLayoutByCellCount(int count, bool square) {
    restoreLayoutIndex = -1;
    int n = std::max(count, 1);
    if (square) {
        const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
        n = side * side;
    }
    const int index = layoutIndexOfCellCount(n);
    return index < 0 ? -1 : setLayoutIndex(index);
}

int VideoPageWidget::setRestoreLayoutIndex(int index) {
    if (index < 0 || index >= layouts.size()) return -1;
    restoreLayoutIndex = index;
    return 0;
}

// The first match wins, so 64 finds the built-in layout and not the custom entry behind it.
int VideoPageWidget::layoutIndexOfCellCount(int count) const {
    for (int i = 0; i < layouts.size(); ++i)
        if (layouts.at(i).cellNum == count) return i;
    return -1;
}

int VideoPageWidget::setCurrentPage(int page) {
    if (page == currentPageIndex || page < 0 || page >= pageCount()) return -1;
    int newFocus;
    if (isCustomLayoutActive())
        newFocus = customCellsBefore(page);
    else
        newFocus = focusedIndex + (page - currentPageIndex) * currentLayoutCellCount();
    newFocus = std::max(0, std::min(newFocus, windowCount - 1));
    // Must come before setFocusCell(), which refuses a window on another page when page switches
    // are not allowed. It also keeps that call from doing a relayout of its own.
    currentPageIndex = page;
    setFocusCell(newFocus, false);
    relayoutHidden();
    emit signalLayoutChanged(currentLayoutCellCount(), currentPageIndex);
    return 0;
}

int VideoPageWidget::pageCount() const {
    if (isCustomLayoutActive()) return customPageList.size();
    const int cellCount = currentLayoutCellCount();
    // Rounds up, so 10 windows in 4 cells need 13 / 4 = 3 pages.
    return (cellCount + windowCount - 1) / cellCount;
}

int VideoPageWidget::pageOfCell(int index) const {
    return isCustomLayoutActive() ? customPageOfCell(index) : index / currentLayoutCellCount();
}

// Custom pages can differ in size, so the cell counts are summed until they pass the index. With
// pages of 4 and 9 cells, window 4 is the first on page 1. Returns -1 for a negative index or one
// beyond the last page.
int VideoPageWidget::customPageOfCell(int index) const {
    if (index < 0) return -1;
    int first = 0;
    for (int page = 0; page < customPageList.size(); ++page) {
        first += customPageList.at(page).cellNum;
        if (index < first) return page;
    }
    return -1;
}

int VideoPageWidget::customCellsBefore(int page) const {
    int total = 0;
    for (int i = 0; i < page && i < customPageList.size(); ++i) total += customPageList.at(i).cellNum;
    return total;
}

int VideoPageWidget::customPageCellCount(int page) const {
    if (!isCustomLayoutActive() || page < 0 || page >= customPageList.size()) return 0;
    return customPageList.at(page).cellNum;
}

bool VideoPageWidget::isCustomEntryCurrent() const {
    return pageKind == kPreviewKind && currentLayoutIndex == layouts.size() - 1;
}

bool VideoPageWidget::isCustomLayoutActive() const { return !customPageList.isEmpty() && isCustomEntryCurrent(); }

// Appends to the list without clearing it and returns how many were added. Slots past the last
// window are not reported.
int VideoPageWidget::currentPageWindows(QList<int>& windows) const {
    if (!isVisible()) return 0;
    // The guide of a custom layout not set up yet stands in for every cell.
    if (isCustomEntryCurrent() && customPageList.isEmpty()) return 0;
    const int cellCount = currentLayoutCellCount();
    const int first = isCustomLayoutActive() ? customCellsBefore(currentPageIndex) : currentPageIndex * cellCount;
    int added = 0;
    for (int i = first; i < first + cellCount && i < windowCount; ++i, ++added) windows.append(i);
    return added;
}

// Focus.

int VideoPageWidget::setFocusCell(int index, bool allowPageSwitch) {
    if (!validIndex(index) || index == focusedIndex) return -1;
    const int page = pageOfCell(index);
    // Returns before anything has changed, so a refused call leaves the old frame and focus in
    // place.
    if (!allowPageSwitch && page != currentPageIndex) return -1;
    if (validIndex(focusedIndex)) cell(focusedIndex)->setFocusFrame(false);
    focusedIndex = index;
    cell(index)->setFocusFrame(true);
    // The page is -1 if the custom pages do not reach this window; the focus then moves but the
    // page stays. On a real switch, signalLayoutChanged goes out before signalWindowFocusChanged.
    if (page != currentPageIndex && page >= 0) {
        currentPageIndex = page;
        relayoutHidden();
        emit signalLayoutChanged(currentLayoutCellCount(), currentPageIndex);
    }
    emit signalWindowFocusChanged(uint32_t(index));
    return 0;
}

// Custom layout.

void VideoPageWidget::reloadCustomLayouts() { reloadCustomLayouts(UserDataFolderManager::instance().currentFolder()); }

// Replaces the pages and the table but does not touch the grid; the new pages appear at the next
// relayout(), which also pads them.
void VideoPageWidget::reloadCustomLayouts(const std::string& folder) {
    customLayoutManager = std::make_unique<CustomLayoutManager>(folder);
    customPageList.clear();
    // A page the grid cannot hold (a damaged or foreign file) is left out
    // rather than handed to the layout.
    const QList<LayoutPage> stored = customLayoutManager->pages();
    for (int i = 0; i < stored.size(); ++i) {
        if (isUsableLayoutPage(stored.at(i)))
            customPageList.append(stored.at(i));
        else
            kutil::Log::print(kutil::Log::Warning, kTag, "custom layout page %d dropped: %d x %d, %d cells, %d spans\n",
                              i, stored.at(i).rowNum, stored.at(i).columnNum, stored.at(i).cellNum,
                              static_cast<int>(stored.at(i).cellList.size()));
    }
    customCellTotal = spanCount(customPageList);
    rebuildLayoutList();
}

void VideoPageWidget::setCustomPages(const QList<LayoutPage>& pages) {
    customPageList.clear();
    customCellTotal = 0;
    for (const LayoutPage& page : pages) {
        // Pages are taken only until they hold every window: with 16 windows, pages of 9, 9 and 4
        // cells lose the third.
        if (customCellTotal >= windowCount) break;
        if (!isUsableLayoutPage(page)) {
            kutil::Log::print(kutil::Log::Warning, kTag, "custom layout page refused: %d x %d, %d cells\n", page.rowNum,
                              page.columnNum, page.cellNum);
            continue;
        }
        customPageList.append(page);
        customCellTotal += page.cellList.size();
    }
    // An empty list is left empty, because relayout() takes that as the cue to show the guide.
    if (!customPageList.isEmpty()) padCustomPages();
    rebuildLayoutList();
    if (isCustomEntryCurrent()) relayoutHidden();
}

// Fails until reloadCustomLayouts() has created the manager. Pages added by padding are saved
// along with the others.
int VideoPageWidget::saveCustomLayouts() {
    if (!customLayoutManager) return -1;
    return customLayoutManager->savePages(customPageList);
}

// Adds default pages until every window has a slot. This relies on the default page having at
// least one cell.
void VideoPageWidget::padCustomPages() {
    while (customCellTotal < windowCount) {
        customPageList.append(LayoutPage::defaultPage());
        customCellTotal += LayoutPage::defaultPage().cellNum;
    }
}

// Relayout.

void VideoPageWidget::relayoutHidden() {
    layoutWidget->hide();
    relayout();
    layoutWidget->show();
}

// The slot counts from the start of the page. In a plain 3-column layout slot 5 lands in row 1,
// column 2. In a 4-column layout the span {5, 10} starts at row 1, column 1 and covers 2 x 2, as
// position 10 is row 2, column 2. The end must therefore be the bottom right corner of the span.
void VideoPageWidget::place(QWidget* w, const LayoutPage& layout, int slot) {
    int row, column, rowSpan = 1, columnSpan = 1;
    if (layout.cellList.isEmpty()) {
        row = slot / layout.columnNum;
        column = slot % layout.columnNum;
    } else {
        const LayoutCell& c = layout.cellList.at(slot);
        row = c.beginCell / layout.columnNum;
        column = c.beginCell % layout.columnNum;
        rowSpan = c.endCell / layout.columnNum - row + 1;
        columnSpan = c.endCell % layout.columnNum - column + 1;
    }
    gridLayout->addWidget(w, row, column, rowSpan, columnSpan, Qt::Alignment());
}

// Fillers are made on demand, kept for reuse and owned by layoutWidget.
QWidget* VideoPageWidget::filler(int number) {
    while (fillers.size() <= number) {
        auto* w = new QWidget(layoutWidget);
        w->setMouseTracking(true);
        w->hide();
        fillers.append(w);
    }
    return fillers.at(number);
}

void VideoPageWidget::relayout() {
    // Deleting the layout items below does not delete their widgets, which stay children of
    // layoutWidget and are placed again or hidden.
    laidOutLayoutIndex = currentLayoutIndex;
    while (QLayoutItem* item = gridLayout->takeAt(0)) delete item;
    // Equal shares for the rows and columns of this layout and none for the
    // ones a larger layout left behind, so the cells' own size hints never
    // bend the grid.
    for (int i = 0; i < kLayoutPageMaxSide; ++i) {
        gridLayout->setRowStretch(i, 0);
        gridLayout->setColumnStretch(i, 0);
    }
    QList<QWidget*> shownFillers;
    const bool custom = isCustomEntryCurrent();
    if (custom && customPageList.isEmpty()) {
        if (!customLayoutGuide) {
            customLayoutGuide = new CustomLayoutGuideWidget(layoutWidget);
            connect(customLayoutGuide, &CustomLayoutGuideWidget::signalSettingCustomLayout, this,
                    &VideoPageWidget::signalSettingCustomLayout);
        }
        for (VideoCellWidget* cell : cells)
            if (cell) cell->hide();
        for (QWidget* f : fillers) f->hide();
        gridLayout->setRowStretch(0, 1);
        gridLayout->setColumnStretch(0, 1);
        gridLayout->addWidget(customLayoutGuide, 0, 0, 1, 1, Qt::Alignment());
        customLayoutGuide->show();
        return;
    }
    if (customLayoutGuide) customLayoutGuide->hide();

    int firstSlot, slotEnd;
    if (custom) {
        padCustomPages();
        // The list may have been replaced by a shorter one since the page was chosen.
        currentPageIndex = std::max(0, std::min(currentPageIndex, int(customPageList.size()) - 1));
        // The custom entry takes on the page being shown, so the lookup of the current layout
        // below yields that page's rows, columns and cells.
        layouts.last() = customPageList.at(currentPageIndex);
        firstSlot = customCellsBefore(currentPageIndex);
    } else {
        firstSlot = currentPageIndex * currentLayoutCellCount();
    }
    const LayoutPage& layout = layouts.at(currentLayoutIndex);
    slotEnd = firstSlot + layout.cellNum;
    for (int i = 0; i < layout.rowNum; ++i) gridLayout->setRowStretch(i, 1);
    for (int i = 0; i < layout.columnNum; ++i) gridLayout->setColumnStretch(i, 1);

    for (int i = 0; i < windowCount; ++i) {
        const bool shown = i >= firstSlot && i < slotEnd;
        // A cell not made yet is made when a page shows it.
        if (!shown && !cells[i]) continue;
        VideoCellWidget* cell = this->cell(i);
        if (shown) {
            place(cell, layout, i - firstSlot);
            cell->show();
        } else {
            cell->hide();
        }
        if (!custom) {
            cell->setLayoutCellCount(layout.cellNum);
            cell->setWarningVisible(cell->cellStatus().unencrypted);
        }
    }
    // The positions of this page that no window reaches get plain fillers.
    for (int slot = std::max(firstSlot, windowCount); slot < slotEnd; ++slot) {
        QWidget* f = filler(slot - std::max(firstSlot, windowCount));
        place(f, layout, slot - firstSlot);
        f->show();
        shownFillers.append(f);
    }
    for (QWidget* f : fillers)
        if (!shownFillers.contains(f)) f->hide();
}
