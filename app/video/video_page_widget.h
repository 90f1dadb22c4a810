#pragma once

#include <QByteArray>
#include <QList>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/custom_layout/layout_page.h"
#include "app/video/video_cell_status.h"

class CustomLayoutGuideWidget;
class CustomLayoutManager;
class QDialog;
class QGridLayout;
class VideoCellWidget;

// The area of video windows of a play page: 64 cells of which the first
// windowCount take part, laid out in one of the built-in layouts (or, on the
// preview page, the user's custom layout) and shown one page at a time. A
// window index names a slot of the cell array; a drag exchange swaps two
// slots, so the play page's window N stays bound to cell N. A cell is made
// when it is first needed (shown by a layout, driven through a
// pass-through, asked for), so a page that shows 4 windows builds 4 cells.
// It knows no player: the play pages drive the cells through the
// pass-throughs. GUI thread only.
class VideoPageWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxWindows = 64;
    static constexpr int kPreviewKind = 0;
    static constexpr int kPlaybackKind = 1;
    static constexpr int kBuiltInLayoutCount = 11;

    // pageKind 0 preview (64 windows, custom layout), 1 playback; the window
    // count is kept within 1..64.
    VideoPageWidget(QWidget* parent, int pageKind, int windowCount);
    ~VideoPageWidget() override;

    // The built-in layout table, in layout-index order.
    static const QList<LayoutPage>& builtInLayouts();

    // Layout and pages.
    int setLayoutIndex(int index);
    void setLayoutIndexQuiet(int index);
    int setLayoutByCellCount(int count, bool square);
    int setRestoreLayoutIndex(int index);
    void clearRestoreLayoutIndex() { restoreLayoutIndex = -1; }
    int layoutIndexOfCellCount(int count) const;
    int setCurrentPage(int page);
    int nextPage() { return setCurrentPage(currentPageIndex + 1); }
    int previousPage() { return setCurrentPage(currentPageIndex - 1); }
    int pageCount() const;
    int pageOfCell(int index) const;
    int customPageOfCell(int index) const;
    int customCellsBefore(int page) const;
    int customPageCellCount(int page) const;
    bool isCustomLayoutActive() const;
    int layoutIndex() const { return currentLayoutIndex; }
    int currentPage() const { return currentPageIndex; }
    int focusIndex() const { return focusedIndex; }
    int currentLayoutCellCount() const { return layouts.at(currentLayoutIndex).cellNum; }
    bool isFullScreen() const { return fullScreen; }
    // How many of the 64 cells take part (the constructor's window count).
    int pageWindowCount() const { return windowCount; }
    QList<LayoutPage> customPages() const { return customPageList; }
    QList<LayoutPage> layoutList() const { return layouts; }
    int currentPageWindows(QList<int>& windows) const;

    // Focus, exchange and hit testing.
    int setFocusCell(int index, bool allowPageSwitch);
    bool exchangeCells(int a, int b);
    // p in page coordinates; -1 outside the page or past the last window.
    int cellIndexAt(const QPoint& p) const;
    int cellIndexOfWindowHandle(WId handle) const;
    WId cellWindowHandle(int index);
    // How many of the cells are made so far.
    int madeCellCount() const;
    // Names every cell `pattern`.arg(window index at its making), the made
    // ones now and the rest as they are made.
    void setCellObjectNames(const QString& pattern);

    // Custom layout (preview page). `folder` is the current user's data folder.
    void reloadCustomLayouts(const std::string& folder);
    // The same for the current user's data folder (UserDataFolderManager).
    void reloadCustomLayouts();
    void setCustomPages(const QList<LayoutPage>& pages);
    int saveCustomLayouts();

    // Pass-throughs to the cells; an index outside the windows does nothing.
    // A cell not made yet is made by a setter and reads as a new one.
    void setCellStatus(int index, int state, bool retryEnabled, const QString& text);
    int cellState(int index) const;
    // The window's cell, made now when it was not yet.
    VideoCellWidget* cellAt(int index) const;
    void setTimeLabelEnabled(int index, bool on);
    void setPlayTime(int index, int64_t seconds);
    void setRecordingTime(int index, int64_t seconds);
    void setRecordingState(int index, bool on, bool planIcon);
    void setTipsText(int index, const QString& name);
    void setCoverImage(int index, const QByteArray& path, bool fit);
    void showCoverImage(int index, bool show);
    void showCellToast(int index, const QString& text, int ms);
    void setWakeUpSeconds(int index, int seconds);
    void setCellTag(int index, bool value);
    bool cellTag(int index) const;
    void ensureButtonBar(int index, bool on);
    void setEditButtonEnabled(int index, bool on);
    void setRecordButtonEnabled(int index, bool on);
    void setRecordButtonChecked(int index, bool on);
    void setScreenShotButtonEnabled(int index, bool on);
    void setZoomButtonEnabled(int index, bool on);
    void setZoomButtonChecked(int index, bool on);
    void setAllCellsMode(bool on);
    void setAllCellsDragEnabled(bool on);
    void setAllCellsDoubleClickSuppressed(bool on);
    void setAllCellsZoomMode(bool on);
    void setAllCellsFishEyeCursor(int style);
    void setMouseTrackingEnabled(bool on);

    // Full screen on the screen of the parent widget.
    void enterFullScreen();
    void leaveFullScreen();

    // The plain widgets that fill the unused positions of a last page.
    const QList<QWidget*>& fillerWidgets() const { return fillers; }
    CustomLayoutGuideWidget* guideWidget() const { return customLayoutGuide; }
    QDialog* popupTipDialog() const { return popupTip.get(); }

signals:
    void signalLayoutChanged(int cellCount, int page);
    void signalWindowFocusChanged(uint32_t index);
    void signalWindowExchange(uint32_t a, uint32_t b);
    void signalWindowCellEvent(uint32_t index, VideoCellEvent event);
    void signalWindowMouseEvent(uint32_t index, int type, const QPoint& pos, int buttons, int delta);
    void signalSettingCustomLayout();
    void signalRightClickWindow();
    void signalWindowCellMouseMove(int index);
    void signalWindowCellMouseLeave(int index);
    void signalResized(const QSize& size);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void slotsCellEvent(VideoCellEvent event);
    void slotCellMouseEvent(int kind, const QPoint& pos, int steps, int button);
    void slotsCellPopup(const QPoint& globalPos, const QString& text);
    void slotsCellMouseRelease(const QPoint& globalPos);
    void slotsCellMousePress();
    void slotsCellMouseMove();
    void slotsCellMouseLeave();

private:
    void buildTree();
    void buildPopupTip();
    void rebuildLayoutList();
    void relayout();
    // Hides the grid, lays it out again and shows it, so the native windows
    // move once, not cell by cell.
    void relayoutHidden();
    void padCustomPages();
    bool isCustomEntryCurrent() const;
    // Puts `w` at the rectangle of window slot `slot` of `layout`.
    void place(QWidget* w, const LayoutPage& layout, int slot);
    QWidget* filler(int number);
    int senderIndex() const;
    // Slot `index`'s cell, made (with the modes the page set for all cells)
    // when it was not yet; `index` must be below kMaxWindows.
    VideoCellWidget* cell(int index) const;
    bool validIndex(int index) const { return index >= 0 && index < windowCount; }

    int pageKind = kPreviewKind;
    int windowCount = kMaxWindows;
    // Children of "layoutWidget" from their making, so that a cell the layout
    // never used still goes with the page and never becomes a window. Null
    // until made (cell()), which the const readers may do: the cells are the
    // page's building blocks, not its observable state.
    mutable std::array<VideoCellWidget*, kMaxWindows> cells{};
    // What the page set for all cells, for the cells made later.
    struct CellModes {
        std::optional<bool> fishEyeDrag;
        std::optional<bool> drag;
        std::optional<bool> doubleClickSuppressed;
        std::optional<bool> zoom;
        std::optional<int> fishEyeCursor;
        QString objectNamePattern;
    };
    CellModes cellModes;
    QList<LayoutPage> layouts;
    int currentLayoutIndex = -1;
    // The layout the cells were last laid out for: a quiet change leaves the
    // grid as it was, so asking for that layout afterwards is still a change.
    int laidOutLayoutIndex = -1;
    int currentPageIndex = 0;
    int focusedIndex = -1;
    int restoreLayoutIndex = -1;
    int dragSource = -1;
    bool fullScreen = false;
    QList<LayoutPage> customPageList;
    int customCellTotal = 0;
    std::unique_ptr<CustomLayoutManager> customLayoutManager;
    CustomLayoutGuideWidget* customLayoutGuide = nullptr;  // child, made on first need
    QList<QWidget*> fillers;                                // children of layoutWidget
    // A popup window of its own, without a Qt parent.
    std::unique_ptr<QDialog> popupTip;

    QWidget* layoutWidget = nullptr;
    QGridLayout* gridLayout = nullptr;
};
