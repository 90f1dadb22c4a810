// The layout side of the play pages: restoring the stored layout, the page
// and layout popups, and the fisheye choice of the focused window.

#include <QPoint>
#include <QSize>
#include <QStringList>

#include <algorithm>

#include "app/halvo_app_config_manager.h"
#include "app/play/play_abstract_widget.h"
#include "app/ptz/lum_fish_eye_control_dialog.h"
// The list popup's header uses Qt's keywords, which this library keeps off.
#define slots Q_SLOTS
#define signals Q_SIGNALS
#include "ui/widgets/lum_list_select_dialog.h"
#undef slots
#undef signals
// Last: see the header.
#include "app/play/video_page_include.h"

namespace {

constexpr int kPagePopupWidth = 48;
constexpr int kPagePopupHeight = 270;
constexpr int kPagePopupMaxRows = 9;
// Room between the popup and the button it opens from.
constexpr int kPagePopupGap = 8;
constexpr int kDefaultCellCount = 4;
// The render's fisheye display modes.
constexpr int kMinFishEyeMode = 1;
constexpr int kMaxFishEyeMode = 10;
// The cells' fisheye drag cursors.
constexpr int kMoveCursor = 0;
constexpr int kSizeHorizontalCursor = 1;

constexpr const char* kPageItemStyle =
    "QRadioButton{ font-size: 13px; color: #333333; height: 18px; padding-left:10px; outline: none;}\n"
    "QRadioButton:hover{color: #333333; background-color: #E5F3FF;}\n"
    "QRadioButton:checked{color: #1785E6;}\n"
    "QRadioButton::indicator{width:0px}";
constexpr const char* kPageListStyle =
    "QTreeWidget{margin-left:-20px;margin-bottom:-20px;color:#76787A;border:none;}QTreeView::item{height:30px;}"
    "QScrollBar:vertical{background:#ffffff;width:6px;margin:0px 0 0px 0;}"
    "QScrollBar::handle:vertical{background:rgb(195,195,195);min-height:20px;margin:3px 2px 3px 0;border-radius:2px;"
    "border:none;}"
    "QScrollBar::add-line:vertical{background:#FFFFFF;height:0px;subcontrol-position:bottom;subcontrol-origin:margin;}"
    "QScrollBar::sub-line:vertical{background:#FFFFFF;height:0px;subcontrol-position:top;subcontrol-origin:margin;}"
    "QScrollBar::up-arrow:vertical,QScrollBar::down-arrow:vertical{border:1px solid grey;width:3px;height:3px;"
    "background:white;}"
    "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical {background: none;}";

}  // namespace

void PlayAbstractWidget::restoreLayout() {
    if (!windowController_ || !videoPage_) return;
    // The layout a double-click would go back to belongs to the session
    // before: this user's first double-click gives one window.
    videoPage_->clearRestoreLayoutIndex();
    uint32_t selected = 0;
    const int32_t layout = windowController_->GetPageLayoutIndex();
    // A stored index past this page's layouts (a file of another version,
    // or edited) would leave the grid of the session before under a layout
    // of one window: it counts as none stored.
    if (layout < 0 || layout >= videoPage_->layoutList().size()) {
        videoPage_->setLayoutByCellCount(kDefaultCellCount, false);
        // The grid's page and focus may still be the session before's: the
        // framed window must be window 0, the one selected below.
        videoPage_->setCurrentPage(0);
        videoPage_->setFocusCell(0, false);
    } else {
        videoPage_->setLayoutIndex(layout);
        selected = windowController_->GetLastActiveWindowIndex();
        // A stored window past this page's windows is not focused.
        if (!validWindow(static_cast<int>(selected))) selected = 0;
        videoPage_->setCurrentPage(videoPage_->pageOfCell(static_cast<int>(selected)));
        videoPage_->setFocusCell(static_cast<int>(selected), false);
    }
    windowController_->SetSelectedWindow(selected);
    onLayoutRestored();
}

void PlayAbstractWidget::setLayoutSelectPopup(LumListSelectDialog* popup) {
    if (layoutSelectPopup_) disconnect(layoutSelectPopup_, nullptr, this, nullptr);
    layoutSelectPopup_ = popup;
    if (popup) connect(popup, &LumListSelectDialog::signalBtnListClicked, this, &PlayAbstractWidget::slotSelectCell);
}

void PlayAbstractWidget::createPageSelectPopup() {
    if (pageSelectPopup_) return;
    // A tool window of its own, deleted with the page.
    pageSelectPopup_ = new LumListSelectDialog(kPagePopupWidth, kPagePopupHeight, this);
    pageSelectPopup_->setMultiSelect(false, kPageItemStyle);
    pageSelectPopup_->recreateList(kPageListStyle);
    pageSelectPopup_->hide();
    connect(pageSelectPopup_, &LumListSelectDialog::signalBtnListClicked, this, &PlayAbstractWidget::slotSelectPage);
}

LumListSelectDialog* PlayAbstractWidget::pageSelectPopup() const { return pageSelectPopup_; }

void PlayAbstractWidget::showPageSelectPopup(int pageCount, const QPoint& anchor, const QSize& anchorSize) {
    if (!pageSelectPopup_ || !videoPage_ || pageCount <= 0) return;
    if (pageSelectPopup_->itemCount() != pageCount) {
        QStringList entries;
        for (int i = 1; i <= pageCount; ++i) entries << QString::number(i);
        pageSelectPopup_->resetItems(entries);
        pageSelectPopup_->fitHeightToRows(std::min(pageCount, kPagePopupMaxRows));
    }
    pageSelectPopup_->selectItemByText(QString::number(videoPage_->currentPage() + 1));
    const int width = pageSelectPopup_->width();
    const int height = pageSelectPopup_->height();
    pageSelectPopup_->move(anchor.x() - (width - anchorSize.width()) / 2, anchor.y() - height - kPagePopupGap);
    pageSelectPopup_->show();
}

void PlayAbstractWidget::slotSelectCell(int index) {
    if (!videoPage_) return;
    videoPage_->clearRestoreLayoutIndex();
    videoPage_->setLayoutIndex(index);
}

void PlayAbstractWidget::slotSelectPage(int index) {
    if (videoPage_) videoPage_->setCurrentPage(index);
}

void PlayAbstractWidget::setFishEyeDialog(LumFishEyeControlDialog* dialog) { fishEyeDialog_ = dialog; }

LumFishEyeControlDialog* PlayAbstractWidget::fishEyeDialog() const { return fishEyeDialog_; }

std::pair<int, int> PlayAbstractWidget::getFishEyeSelection(const std::string& devId, bool fallBackToStored) {
    int installStyle = LumFishEyeControlDialog::kNone;
    int displayMode = LumFishEyeControlDialog::kNone;
    if (fishEyeDialog_) fishEyeDialog_->currentModeSelection(installStyle, displayMode);
    if (fallBackToStored) {
        auto& config = HalvoAppConfigManager::instance();
        if (installStyle == LumFishEyeControlDialog::kNone) installStyle = config.fishEyeInstallStyle(devId);
        if (displayMode == LumFishEyeControlDialog::kNone) displayMode = config.fishEyeDisplayMode(devId);
    }
    return {installStyle, displayMode};
}

void PlayAbstractWidget::applyFishEyeMode(int installStyle, int displayMode) {
    if (windowController_ && displayMode >= kMinFishEyeMode && displayMode <= kMaxFishEyeMode) {
        kmedia::render::DisplayParam param;
        param.displayMode = displayMode;
        windowController_->SetWindowDisplayParam(windowController_->GetLastActiveWindowIndex(), param);
    }
    if (!videoPage_) return;
    // A top-mounted camera's panoramas pan sideways; every other view moves freely.
    const bool sideways = installStyle == LumFishEyeControlDialog::kTop && (displayMode == 1 || displayMode == 2);
    videoPage_->setAllCellsFishEyeCursor(sideways ? kSizeHorizontalCursor : kMoveCursor);
}
