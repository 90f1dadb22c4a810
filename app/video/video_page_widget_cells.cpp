// The page's cells: their events, the drag exchange, hit testing, full
// screen and the pass-throughs the play pages drive them with.
#include "app/video/video_page_widget.h"

#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QScreen>
#include <QShowEvent>

#include "app/video/video_cell_widget.h"

// Cell events.

int VideoPageWidget::senderIndex() const {
    // QObject::sender() is set only while a slot runs through a signal connection, so a direct
    // call of one of the slots below gives -1 here. The search goes by array position, so after an
    // exchange the same widget reports its new slot.
    QObject* from = sender();
    for (int i = 0; i < windowCount; ++i)
        if (from && cells[i] == from) return i;
    return -1;
}

VideoCellWidget* VideoPageWidget::cell(int index) const {
    if (VideoCellWidget* made = cells[index]) return made;
    // The readers that may make a cell are const, but connect() needs a non-const receiver, hence
    // the cast.
    auto* self = const_cast<VideoPageWidget*>(this);
    auto* cell = new VideoCellWidget(layoutWidget);
    // Without an explicit hide, Qt would show this child together with layoutWidget the next time
    // that is shown, though no layout has placed it yet.
    cell->hide();
    cell->setWindowIndex(index);
    if (!cellModes.objectNamePattern.isEmpty()) cell->setObjectName(cellModes.objectNamePattern.arg(index));
    // An empty optional means the page never set that mode, and the cell then keeps its own
    // default. A new mode for all cells needs both its setter and a line here, or cells made later
    // would miss it.
    if (cellModes.fishEyeDrag) cell->setFishEyeDragMode(*cellModes.fishEyeDrag);
    if (cellModes.drag) cell->setDragEnabled(*cellModes.drag);
    if (cellModes.doubleClickSuppressed) cell->setDoubleClickSuppressed(*cellModes.doubleClickSuppressed);
    if (cellModes.zoom) cell->setZoomMode(*cellModes.zoom);
    if (cellModes.fishEyeCursor) cell->setFishEyeCursor(*cellModes.fishEyeCursor);
    // As the cells a layout passes over: sized for the built-in layout shown.
    if (currentLayoutIndex >= 0 && !isCustomEntryCurrent()) cell->setLayoutCellCount(currentLayoutCellCount());
    // The slots find their cell by searching this array, so it is stored before the signals are
    // connected.
    cells[index] = cell;
    // These connections carry no index and last as long as the cell: each slot looks the sender up
    // when it runs, so an exchange needs no reconnecting.
    connect(cell, &VideoCellWidget::signalCellPopup, self, &VideoPageWidget::slotsCellPopup);
    connect(cell, &VideoCellWidget::signalCellEvent, self, &VideoPageWidget::slotsCellEvent);
    connect(cell, &VideoCellWidget::signalCellMouseRelease, self, &VideoPageWidget::slotsCellMouseRelease);
    connect(cell, &VideoCellWidget::signalCellMousePress, self, &VideoPageWidget::slotsCellMousePress);
    connect(cell, &VideoCellWidget::signalCellMouseEvent, self, &VideoPageWidget::slotCellMouseEvent);
    connect(cell, &VideoCellWidget::signalCellMouseMove, self, &VideoPageWidget::slotsCellMouseMove);
    connect(cell, &VideoCellWidget::signalCellMouseLeave, self, &VideoPageWidget::slotsCellMouseLeave);
    return cell;
}

int VideoPageWidget::madeCellCount() const {
    int made = 0;
    for (VideoCellWidget* cell : cells)
        if (cell) ++made;
    return made;
}

void VideoPageWidget::setCellObjectNames(const QString& pattern) {
    // Kept for the cells that cell() makes later. With the pattern "cell%1", slot 3 becomes
    // "cell3". An exchange does not rename, so a name moves with its widget until this is called
    // again.
    cellModes.objectNamePattern = pattern;
    for (int i = 0; i < kMaxWindows; ++i)
        if (cells[i]) cells[i]->setObjectName(pattern.arg(i));
}

void VideoPageWidget::slotsCellEvent(VideoCellEvent event) {
    const int i = senderIndex();
    if (i < 0) return;
    // Cases that return keep the event inside the page; those that break also pass it on through
    // signalWindowCellEvent. The index was taken before any layout change and still names the same
    // slot afterwards.
    switch (event) {
        case CellEventSelected:
            setFocusCell(i, false);
            return;
        case CellEventDoubleClicked:
            // Double clicks toggle between a layout and the one-cell layout, with
            // restoreLayoutIndex as the memory. From layout index 4, the first stores 4 and
            // switches to one cell; the second goes back to 4 and resets the memory to -1. At
            // index 0 with nothing stored the layout stays, but the event is still passed on.
            if (restoreLayoutIndex == -1 && currentLayoutIndex != 0) {
                restoreLayoutIndex = currentLayoutIndex;
                setLayoutIndex(layoutIndexOfCellCount(1));
            } else if (restoreLayoutIndex != -1) {
                // The memory is cleared before the switch, so whatever runs from inside
                // setLayoutIndex() already finds it at -1.
                const int back = restoreLayoutIndex;
                restoreLayoutIndex = -1;
                setLayoutIndex(back);
            }
            break;
        case CellEventClose:
            // cells[i] cannot be null here, because senderIndex() matched it. The flag is reset
            // before the signal goes out, so receivers see the closed window's state.
            cells[i]->cellStatus().unencrypted = false;
            setFocusCell(i, true);
            break;
        case CellEventRightClick:
            setFocusCell(i, false);
            emit signalRightClickWindow();
            return;
        default:
            break;
    }
    emit signalWindowCellEvent(uint32_t(i), event);
}

void VideoPageWidget::slotCellMouseEvent(int kind, const QPoint& pos, int steps, int button) {
    const int i = senderIndex();
    // The cell reports steps before button, while the signal takes button before delta, so the
    // last two arguments change places.
    if (i >= 0) emit signalWindowMouseEvent(uint32_t(i), kind, pos, button, steps);
}

void VideoPageWidget::slotsCellPopup(const QPoint& globalPos, const QString& text) {
    if (text.isEmpty()) return;
    // The label is found by position, as the child under the dialog's centre. A change to the
    // dialog's layout that moves the label away from there makes this slot return without showing
    // anything.
    auto* label = qobject_cast<QLabel*>(popupTip->childAt(popupTip->rect().center()));
    if (!label) return;
    label->setText(text);
    popupTip->move(globalPos);
    popupTip->show();
}

void VideoPageWidget::slotsCellMousePress() {
    // Remembered for the release slot, which pairs it with the cell under the cursor. Raising the
    // cell keeps it above its siblings while it is dragged.
    dragSource = senderIndex();
    if (dragSource >= 0) cells[dragSource]->raise();
}

void VideoPageWidget::slotsCellMouseRelease(const QPoint& globalPos) {
    const int target = cellIndexAt(mapFromGlobal(globalPos));
    // A release outside the windows ends the drag without an exchange. With a target but no valid
    // dragSource, exchangeCells() refuses and nothing is laid out. A drop on the dragged cell
    // itself counts as an exchange, so signalWindowExchange then carries two equal indexes.
    if (target < 0 || exchangeCells(target, dragSource)) {
        dragSource = -1;
        // The dragged cell goes back to its place, or takes the other's.
        relayout();
    }
}

// This signal carries a signed index, so an unknown sender goes out as -1 instead of being
// dropped.
void VideoPageWidget::slotsCellMouseMove() { emit signalWindowCellMouseMove(senderIndex()); }

void VideoPageWidget::slotsCellMouseLeave() { emit signalWindowCellMouseLeave(senderIndex()); }

// Exchange and hit testing.

bool VideoPageWidget::exchangeCells(int a, int b) {
    if (!validIndex(a) || !validIndex(b)) return false;
    // Both cells are made first, so the swap never moves a null pointer and the calls on them
    // below are valid.
    cell(a);
    cell(b);
    std::swap(cells[a], cells[b]);
    cells[a]->setWindowIndex(a);
    cells[b]->setWindowIndex(b);
    // Focus follows the widget, not the slot: with slot 2 focused, exchanging 2 and 5 leaves slot
    // 5 focused.
    if (focusedIndex == a)
        focusedIndex = b;
    else if (focusedIndex == b)
        focusedIndex = a;
    // Sent once the array, the cells' own indexes and the focus agree, but while the geometry is
    // still the old one. Moving the widgets is left to the caller, as the release slot does with
    // relayout().
    emit signalWindowExchange(uint32_t(a), uint32_t(b));
    return true;
}

int VideoPageWidget::cellIndexAt(const QPoint& p) const {
    // The point is in the page's own coordinates: tested against the page's
    // own rectangle, wherever the page sits in its parent.
    if (p.x() < 0 || p.y() < 0 || p.x() >= width() || p.y() >= height()) return -1;
    // Needs a current layout: at() does not accept the initial index of -1.
    const LayoutPage& layout = layouts.at(currentLayoutIndex);
    // The minimum of 1 prevents a division by zero when the page is narrower than its column
    // count. For 1000 pixels and 3 columns a cell is 333 wide, so x = 999 gives 3, which is then
    // capped to column 2.
    const int cellWidth = std::max(1, width() / layout.columnNum);
    const int cellHeight = std::max(1, height() / layout.rowNum);
    // With whole-pixel cells the last pixels of a row or column lie past the
    // last cell: they belong to it.
    const int column = std::min(p.x() / cellWidth, layout.columnNum - 1);
    const int row = std::min(p.y() / cellHeight, layout.rowNum - 1);
    const int position = layout.columnNum * row + column;
    int n = position;
    // A layout with a cell list has cells spanning several grid positions, given by their first
    // and last position. The position range alone is not enough: in 3 columns, a cell from 0 to 4
    // covers columns 0 and 1, so position 2 lies within the range but fails the column test, while
    // position 3 passes both.
    if (!layout.cellList.isEmpty()) {
        n = 0;
        for (int i = 0; i < layout.cellList.size() && i < layout.cellNum; ++i) {
            const LayoutCell& c = layout.cellList.at(i);
            if (c.beginCell <= position && position <= c.endCell && c.beginCell % layout.columnNum <= column &&
                column <= c.endCell % layout.columnNum) {
                n = i;
                break;
            }
        }
    }
    // Built-in pages all hold cellNum windows: page 2 of a 9-cell layout with n = 4 gives 2 * 9 +
    // 4 = 22. Custom pages may differ in size, so the cells of the pages before are counted
    // instead. With 16 windows, 22 is past the last and gives -1.
    const int index =
        n + (isCustomLayoutActive() ? customCellsBefore(currentPageIndex) : currentPageIndex * layout.cellNum);
    return index < windowCount ? index : -1;
}

int VideoPageWidget::cellIndexOfWindowHandle(WId handle) const {
    for (int i = 0; i < windowCount; ++i) {
        // Only cells that already have their native window can match; asking
        // the others would create one each.
        auto* view = cells[i] ? cells[i]->findChild<QWidget*>(QStringLiteral("videoViewWidget")) : nullptr;
        // internalWinId() returns 0 instead of creating a native window, so a zero handle must be
        // ruled out or it would match the first view without one.
        if (view && view->internalWinId() == handle && handle != 0) return i;
    }
    // Not found is windowCount, not -1 as in cellIndexAt(); callers must compare against
    // pageWindowCount().
    return windowCount;
}

WId VideoPageWidget::cellWindowHandle(int index) { return validIndex(index) ? cell(index)->videoWinId() : 0; }

// Full screen.

void VideoPageWidget::enterFullScreen() {
    fullScreen = true;
    // Qt::Window turns the child into a top-level window, though parentWidget() still returns its
    // parent. Changing the flags hides the widget, so it has to be shown again.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    showFullScreen();
    QScreen* target = parentWidget() ? parentWidget()->screen() : screen();
    // Set after showFullScreen(), which chooses a geometry of its own. The window is one pixel
    // taller than the screen: 1920x1080 becomes 1920x1081.
    if (target) setGeometry(target->geometry().adjusted(0, 0, 0, 1));
    show();
}

void VideoPageWidget::leaveFullScreen() {
    fullScreen = false;
    // Qt::SubWindow lacks the window bit, so the page is a child of its parent again. This change
    // of flags hides it too, and showNormal() both shows it and drops the full-screen state.
    setWindowFlags(Qt::SubWindow);
    showNormal();
}

void VideoPageWidget::showEvent(QShowEvent* event) {
    setAttribute(Qt::WA_Mapped);
    QWidget::showEvent(event);
}

void VideoPageWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    emit signalResized(size());
}

// Pass-throughs.

VideoCellWidget* VideoPageWidget::cellAt(int index) const { return validIndex(index) ? cell(index) : nullptr; }

void VideoPageWidget::setCellStatus(int index, int state, bool retryEnabled, const QString& text) {
    // cell() does not check its index, so this and the following setters test it first.
    if (validIndex(index)) cell(index)->setCellStatus(state, retryEnabled, text);
}

int VideoPageWidget::cellState(int index) const {
    if (!validIndex(index)) return -1;
    // Reading does not make a cell: an unmade one reports the state of a default VideoCellStatus,
    // while -1 is kept for an index outside the windows.
    return cells[index] ? cells[index]->cellStatus().state : VideoCellStatus().state;
}

void VideoPageWidget::setTimeLabelEnabled(int index, bool on) {
    if (validIndex(index)) cell(index)->setTimeLabelEnabled(on);
}

void VideoPageWidget::setPlayTime(int index, int64_t seconds) {
    if (validIndex(index)) cell(index)->setPlayTime(true, seconds);
}

void VideoPageWidget::setRecordingTime(int index, int64_t seconds) {
    if (validIndex(index)) cell(index)->setRecordTime(seconds);
}

void VideoPageWidget::setRecordingState(int index, bool on, bool planIcon) {
    if (validIndex(index)) cell(index)->setRecordingState(on, planIcon);
}

void VideoPageWidget::setTipsText(int index, const QString& name) {
    if (validIndex(index)) cell(index)->setTipsText(name);
}

void VideoPageWidget::setCoverImage(int index, const QByteArray& path, bool fit) {
    if (validIndex(index)) cell(index)->setCoverImage(path, fit);
}

void VideoPageWidget::showCoverImage(int index, bool show) {
    if (validIndex(index)) cell(index)->showCoverImage(show);
}

void VideoPageWidget::showCellToast(int index, const QString& text, int ms) {
    if (validIndex(index)) cell(index)->showTip(text, ms);
}

void VideoPageWidget::setWakeUpSeconds(int index, int seconds) {
    if (validIndex(index)) cell(index)->setWakeUpSeconds(seconds);
}

void VideoPageWidget::setCellTag(int index, bool value) {
    if (validIndex(index)) cell(index)->setCellTag(value);
}

bool VideoPageWidget::cellTag(int index) const {
    return validIndex(index) && cells[index] && cells[index]->cellTag();
}

void VideoPageWidget::ensureButtonBar(int index, bool on) {
    if (validIndex(index)) cell(index)->ensureButtonBar(on);
}

void VideoPageWidget::setEditButtonEnabled(int index, bool on) {
    if (validIndex(index)) cell(index)->setEditButtonEnabled(on);
}

void VideoPageWidget::setRecordButtonEnabled(int index, bool on) {
    if (validIndex(index)) cell(index)->setRecordButtonEnabled(on);
}

void VideoPageWidget::setRecordButtonChecked(int index, bool on) {
    if (validIndex(index)) cell(index)->setRecordButtonChecked(on);
}

void VideoPageWidget::setScreenShotButtonEnabled(int index, bool on) {
    if (validIndex(index)) cell(index)->setScreenShotButtonEnabled(on);
}

void VideoPageWidget::setZoomButtonEnabled(int index, bool on) {
    if (validIndex(index)) cell(index)->setZoomButtonEnabled(on);
}

void VideoPageWidget::setZoomButtonChecked(int index, bool on) {
    if (validIndex(index)) cell(index)->setZoomButtonChecked(on);
}

void VideoPageWidget::setAllCellsMode(bool on) {
    // Sets the fish-eye drag mode only. Like the setters below, it records the value for cells
    // made later, then updates the made ones across the whole array.
    cellModes.fishEyeDrag = on;
    for (VideoCellWidget* cell : cells)
        if (cell) cell->setFishEyeDragMode(on);
}

void VideoPageWidget::setAllCellsDragEnabled(bool on) {
    cellModes.drag = on;
    for (VideoCellWidget* cell : cells)
        if (cell) cell->setDragEnabled(on);
}

void VideoPageWidget::setAllCellsDoubleClickSuppressed(bool on) {
    cellModes.doubleClickSuppressed = on;
    for (VideoCellWidget* cell : cells)
        if (cell) cell->setDoubleClickSuppressed(on);
}

void VideoPageWidget::setAllCellsZoomMode(bool on) {
    cellModes.zoom = on;
    for (VideoCellWidget* cell : cells)
        if (cell) cell->setZoomMode(on);
}

void VideoPageWidget::setAllCellsFishEyeCursor(int style) {
    cellModes.fishEyeCursor = style;
    for (VideoCellWidget* cell : cells)
        if (cell) cell->setFishEyeCursor(style);
}

void VideoPageWidget::setMouseTrackingEnabled(bool on) {
    // Qt does not pass mouse tracking on to children, so the page and the widget that holds the
    // cells are each set; the cells themselves are not touched.
    layoutWidget->setMouseTracking(on);
    setMouseTracking(on);
}
