/*
 * Implements what the preview and playback pages share: it joins a page of video cells to the
 * window controller that plays cameras in them. Cell signals from the page become calls on the
 * controller, while the controller's reports come back through the status listener and leave as Qt
 * signals. Because reports can arrive on player threads, the controller pointer is replaced under
 * controllerMutex_ and looked up there under a shared lock. Per-window timers enforce the
 * account's play limit; initWindows has to make them before they can start. Showing, hiding and
 * changing the layout decide which windows the controller treats as foreground.
 */
#include "app/play/play_abstract_widget.h"

#include <QCoreApplication>
#include <QEvent>
#include <QShowEvent>

#include <algorithm>
#include <climits>

#include "app/account/halvo_account_manager.h"
#include "app/account/user_data_folder_manager.h"
#include "app/halvo_app_config_manager.h"
#include "ui/deviceSetting/low_power_manager.h"
#include "app/play/play_string_constant.h"
#include "app/registry/service_registry.h"
#include "app/video/video_cell_status.h"
#include "business/halvo/halvo_device_info_manager.h"
#include "business/media/window_config_context.h"
#include "ui/widgets/ui_task_provider.h"
// Last: see the header.
#include "app/play/video_page_include.h"

using kbusiness::media::DevMediaFileInfo;
using kbusiness::media::WindowController;

namespace {

// Compared with PlayerAllStatus::state in slotWindowFocusChanged, where it decides whether device
// information is requested.
constexpr int kPlayerPlaying = 2;

}  // namespace

// No controller, page or play-limit timer exists yet; setWindowController, setVideoPageWidget and
// initWindows supply them. kind_ later picks between the playback and the preview mode call, and
// modeKind_ is the value passed to it.
PlayAbstractWidget::PlayAbstractWidget(PageKind kind, int modeKind)
    : kind_(kind), modeKind_(modeKind), objectId_(static_cast<unsigned>(UITaskProvider::instance(0).nextTaskId())) {
    recordResultTimer_ = new QTimer(this);
    setFramelessDialogFlags();
    buildResultPopup();
    // Signals sent from a player thread reach the GUI thread through a queue, which copies their
    // arguments. Qt can do that only for types it knows by name.
    qRegisterMetaType<std::string>("std::string");
    qRegisterMetaType<kbusiness::media::DevMediaFileInfo>("kbusiness::media::DevMediaFileInfo");
    connect(recordResultTimer_, &QTimer::timeout, this, &PlayAbstractWidget::slotRecordResultTimeOver);
    connectDeviceChecks();
}

PlayAbstractWidget::~PlayAbstractWidget() {
    // The controller's players report on their own threads until it is
    // gone; take it out of reach first, then stop and delete it (which ends
    // the players) while this object is still whole.
    std::unique_ptr<WindowController> controller;
    {
        // The lock covers just the move. A player thread waiting in windowOfHandle can then go on
        // and finds no controller, instead of blocking while the players are being stopped.
        std::unique_lock<std::shared_mutex> lock(controllerMutex_);
        controller = std::move(windowController_);
    }
    if (controller) {
        // Detached before the stop, so that stopping the windows is not reported to an object in
        // destruction.
        controller->SetStatusListener(nullptr);
        controller->StopAllWindows();
        // Deleted here and not with the members, so the controller is gone before windowConfig_,
        // to which it holds a plain pointer.
        controller.reset();
    }
    forgetThumbnail();
}

// Dropping the old connections first means a second call with the same page does not make the
// slots run twice. Null simply detaches the current page.
void PlayAbstractWidget::setVideoPageWidget(VideoPageWidget* page) {
    for (const auto& c : pageConnections_) disconnect(c);
    pageConnections_.clear();
    videoPage_ = page;
    if (!page) return;
    pageConnections_ = {
        connect(page, &VideoPageWidget::signalLayoutChanged, this, &PlayAbstractWidget::slotLayoutChanged),
        connect(page, &VideoPageWidget::signalWindowFocusChanged, this, &PlayAbstractWidget::slotWindowFocusChanged),
        connect(page, &VideoPageWidget::signalWindowExchange, this, &PlayAbstractWidget::slotWindowExchange),
        connect(page, &VideoPageWidget::signalWindowCellEvent, this, &PlayAbstractWidget::slotWindowCellEvent),
        connect(page, &VideoPageWidget::signalWindowMouseEvent, this, &PlayAbstractWidget::slotWindowMouseEvent),
    };
}

// Takes ownership of the controller. The previous one is taken out, stopped and deleted before the
// new one is set up; passing null ends there and leaves the page without a controller.
void PlayAbstractWidget::setWindowController(std::unique_ptr<WindowController> controller) {
    std::unique_ptr<WindowController> old;
    {
        std::unique_lock<std::shared_mutex> lock(controllerMutex_);
        old = std::move(windowController_);
    }
    if (old) {
        old->SetStatusListener(nullptr);
        old->StopAllWindows();
        old.reset();
    }
    if (!controller) return;
    // The play mode first: the later steps act on windows of that kind.
    if (kind_ == kPlaybackPage) {
        controller->SetPlaybackMode(modeKind_);
    } else {
        controller->SetPreviewMode(modeKind_);
    }
    // The stored decode mode has the engine's sense: 0 lets the decoders
    // use hardware.
    controller->SetDecodeMode(HalvoAppConfigManager::instance().decodeMode());
    controller->SetStatusListener(this);
    QPointer<VideoPageWidget> page = videoPage_;
    // The provider keeps the page known at this moment, so setVideoPageWidget should run before
    // this method. If that page is deleted, the QPointer turns null and the handle is reported as
    // 0.
    controller->SetWindowHandleProvider([page](uint32_t index, bool) -> uint64_t {
        return page ? static_cast<uint64_t>(page->cellWindowHandle(static_cast<int>(index))) : 0;
    });
    // Either order works: a configuration opened earlier is passed on here, and one opened later
    // is passed on by replaceWindowConfig.
    if (windowConfig_) controller->SetWindowConfigDelegate(windowConfig_.get());
    controller->ChangeNetworkMode(1);
    // Published last, so a player thread that looks the controller up finds it fully set up.
    std::unique_lock<std::shared_mutex> lock(controllerMutex_);
    windowController_ = std::move(controller);
}

// For the folder "/data/u1" the database is "/data/u1/windowConfig.db".
void PlayAbstractWidget::openWindowConfig(const std::string& userFolder) {
    replaceWindowConfig(userFolder + "/windowConfig.db");
}

// Takes the folder as it is at this call. A later change of folder is not followed until the
// configuration is opened again.
void PlayAbstractWidget::openWindowConfig() { openWindowConfig(UserDataFolderManager::instance().currentFolder()); }

// Closing goes through the same swap as opening, so afterwards windowConfig_ holds a new context
// and not null.
void PlayAbstractWidget::closeWindowConfig() { replaceWindowConfig(std::string()); }

void PlayAbstractWidget::replaceWindowConfig(const std::string& databasePath) {
    // The controller has only a plain pointer to the context, which must be withdrawn before the
    // context is deleted.
    if (windowController_) windowController_->SetWindowConfigDelegate(nullptr);
    // Reset on its own line so the old context is destroyed before the new one is built. A plain
    // assignment would build the new one first and have both alive for a moment.
    windowConfig_.reset();
    windowConfig_ = std::make_unique<kbusiness::media::WindowConfigContext>(databasePath, "");
    if (windowController_) windowController_->SetWindowConfigDelegate(windowConfig_.get());
}

// Makes one timer and one flag per window, so windowCount_ must be set beforehand. Running it
// again deletes the earlier timers, and limits that were counting down are dropped with them.
void PlayAbstractWidget::initWindows() {
    const int count = windowCount_.load();
    playLimitTimers_.clear();
    // The clamp matters because a negative count cast to size_t would ask for an enormous vector.
    playLimitReached_.assign(static_cast<size_t>(std::max(count, 0)), false);
    for (int i = 0; i < count; ++i) {
        auto timer = std::make_unique<QTimer>();
        connect(timer.get(), &QTimer::timeout, this, &PlayAbstractWidget::slotPlayLimitTimeOut);
        playLimitTimers_.push_back(std::move(timer));
    }
}

// The status listener.

uint32_t PlayAbstractWidget::windowOfHandle(uint64_t renderHandle) {
    // Lookups share the lock, so several player threads can ask at once; only replacing the
    // controller excludes them.
    std::shared_lock<std::shared_mutex> lock(controllerMutex_);
    return windowController_ ? windowController_->GetWindowIndexByHandle(renderHandle) : WindowController::kNoWindow;
}

// Turns a render handle into a window index and drops reports whose index lies outside the page's
// windows.
void PlayAbstractWidget::onWindowStatus(uint64_t renderHandle, bool isTalk) {
    const uint32_t index = windowOfHandle(renderHandle);
    if (index < static_cast<uint32_t>(windowCount_.load())) Q_EMIT signalWindowStatus(index, isTalk);
}

void PlayAbstractWidget::onTrafficStatistics(int64_t, double) {}

void PlayAbstractWidget::onDataUsageLimit(int32_t, const std::vector<uint64_t>&) {}

// Returns true only when the window's device is known and still waking up. A missing controller, a
// bad index, a window without a device and an unknown device give false.
bool PlayAbstractWidget::onBeforePlay(uint32_t windowIndex) {
    if (!windowController_ || !validWindow(static_cast<int>(windowIndex))) return false;
    const std::string devId = windowController_->GetWindowDeviceID(windowIndex);
    if (devId.empty()) return false;
    if (!kbusiness::HalvoBusiness::HalvoDeviceInfoManager::instance().findDevice(devId)) return false;
    if (!isDeviceWakingUp(devId)) return false;
    // The wake-up's own state (15) already tells the user why it waits.
    if (videoPage_ && videoPage_->cellState(static_cast<int>(windowIndex)) != CellStateWakingUp) {
        // The window may have shown another camera: no player start will
        // name this one until the wake-up report, so the cell does it now.
        prepareLoadingCell(static_cast<int>(windowIndex));
        videoPage_->setCellStatus(static_cast<int>(windowIndex), CellStateLoading, true, QString());
    }
    return true;
}

// Replaces what the previous camera left in the cell: the name becomes the new device's and the
// cover picture is cleared. The cell's state is left to the caller.
void PlayAbstractWidget::prepareLoadingCell(int index) {
    if (!videoPage_ || !windowController_ || !validWindow(index)) return;
    const std::string devId = windowController_->GetWindowDeviceID(static_cast<uint32_t>(index));
    videoPage_->setTipsText(index, deviceShownName(devId));
    videoPage_->setCoverImage(index, QByteArray(), false);
}

bool PlayAbstractWidget::isDeviceWakingUp(const std::string& devId) const {
    return LowPowerManager::instance().isWakingUp(devId);
}

void PlayAbstractWidget::onMediaFileFinished(const DevMediaFileInfo& info) {
    // The signal carries a copy, whose type the constructor registered so that it can also be
    // delivered across threads.
    DevMediaFileInfo copy = info;
    Q_EMIT signalMediaFileStatus(copy);
}

// Page operations.

void PlayAbstractWidget::onDeviceTreeLoaded(int errorCode) {
    if (errorCode != 0) return;
    // Refreshes the foreground windows now that the devices are there. A hidden page gets no
    // authorization check here; showEvent posts it when the page appears.
    setPageActive(isVisible());
    if (isVisible()) postPageAuthCheck();
}

// Tells the controller which windows are in the foreground. On a page showing windows 4 to 7 the
// set is {4, 5, 6, 7}; when inactive or without a page it is empty. Negative entries are skipped
// because the cast would turn them into huge indexes.
void PlayAbstractWidget::setPageActive(bool active) {
    if (!windowController_) return;
    WindowController::WindowSet set;
    if (active && videoPage_) {
        QList<int> windows;
        videoPage_->currentPageWindows(windows);
        for (int w : windows) {
            if (w >= 0) set.insert(static_cast<uint32_t>(w));
        }
    }
    windowController_->SetForeground(set, -1);
}

// Returns the lowest matching index, or the window count when there is none, so callers must
// compare the result with the count before using it. An empty id is refused early, since it could
// match a window that has no device. The channel counts only for multi-sensor devices, which can
// fill several windows with the same id.
int PlayAbstractWidget::findWindowOfDevice(const std::string& devId, int channel) {
    const int count = windowCount_.load();
    if (!windowController_ || devId.empty()) return count;
    const bool byChannel = isMultiSensorDevice(devId);
    for (int i = 0; i < count; ++i) {
        if (windowController_->GetWindowDeviceID(static_cast<uint32_t>(i)) != devId) continue;
        if (byChannel && windowController_->GetWindowChannelID(static_cast<uint32_t>(i)) != channel) continue;
        return i;
    }
    return count;
}

bool PlayAbstractWidget::windowChannelFeature(int index, int channel) {
    if (!windowController_ || !validWindow(index)) return false;
    const std::string devId = windowController_->GetWindowDeviceID(static_cast<uint32_t>(index));
    if (devId.empty()) return false;
    auto& devices = kbusiness::HalvoBusiness::HalvoDeviceInfoManager::instance();
    // A query: an id the account does not know is not made a device here.
    auto device = devices.findKnownDevice(devId);
    // A child device's features are asked of its parent. If the parent is not known, device
    // becomes null and the answer is false.
    if (device && device->isChildOfParent()) device = devices.findKnownDevice(device->getParentId());
    return device && device->supportsChannelFeature(channel);
}

// Returns a cell to idle unless its state still has something to tell the user, such as a missing
// recording or a needed password. A loading cell is kept only while its device is waking up.
void PlayAbstractWidget::resetCellUnlessBusy(int index) {
    if (!videoPage_ || !validWindow(index)) return;
    const int state = videoPage_->cellState(index);
    if (state == CellStateNoRecord || state == CellStateRelayPaused || state == CellStatePasswordRequired ||
        state == CellStatePasswordChanged || state == CellStateDormant) return;
    if (state == CellStateLoading && isHeldBackForWakeUp(index)) return;
    videoPage_->setCellStatus(index, CellStateIdle, true, QString());
}

// True when the window has no player yet and its device is still waking up, which is the situation
// onBeforePlay answers with true.
bool PlayAbstractWidget::isHeldBackForWakeUp(int index) const {
    if (!windowController_ || !validWindow(index)) return false;
    const auto window = static_cast<uint32_t>(index);
    return !windowController_->GetWindowPlayer(window) && isDeviceWakingUp(windowController_->GetWindowDeviceID(window));
}

void PlayAbstractWidget::setWindowScaleMode(int index, int mode, double ratio) {
    if (windowController_ && validWindow(index)) windowController_->SetWindowScaleMode(static_cast<uint32_t>(index), mode, ratio);
}

// Slots.

void PlayAbstractWidget::slotLayoutChanged(int, int) {
    // The signal's arguments are not needed, because setPageActive reads the visible windows from
    // the page again.
    setPageActive(isVisible());
    postPageAuthCheck();
}

// Selects the window in the controller first, then looks at what it holds. Device information is
// requested only for a playing window; an empty or idle one just has its state refreshed.
void PlayAbstractWidget::slotWindowFocusChanged(uint32_t focusIndex) {
    if (!windowController_) return;
    windowController_->SetSelectedWindow(focusIndex);
    if (!windowController_->IsWindowOccupied(focusIndex)) {
        updateFocusedWindowState();
        return;
    }
    kbusiness::media::PlayerAllStatus status;
    windowController_->GetWindowStatus(focusIndex, 0, status);
    if (status.state == kPlayerPlaying) {
        requestDeviceInfoForPlay(windowController_->GetWindowDeviceID(focusIndex));
    } else {
        updateFocusedWindowState();
    }
}

void PlayAbstractWidget::slotWindowExchange(uint32_t window1, uint32_t window2) {
    if (!windowController_) return;
    windowController_->ExchangeWindow(window1, window2);
    const auto a = static_cast<size_t>(window1);
    const auto b = static_cast<size_t>(window2);
    // Exchanging a window with itself changes nothing, and windows for which initWindows made no
    // timer have no limit to move.
    if (a == b || a >= playLimitTimers_.size() || b >= playLimitTimers_.size()) return;
    // The play limits count for the cameras, which changed windows: each
    // must stop its own camera (the slot finds its window by the timer).
    std::swap(playLimitTimers_[a], playLimitTimers_[b]);
    // Elements of std::vector<bool> are packed bits reached through temporary proxy objects, which
    // std::swap cannot bind; this static swap is made for them.
    std::vector<bool>::swap(playLimitReached_[a], playLimitReached_[b]);
}

void PlayAbstractWidget::slotWindowCellEvent(uint32_t index, VideoCellEvent event) {
    if (!windowController_ || !validWindow(static_cast<int>(index))) return;
    switch (event) {
        case CellEventVideoAreaChanged:
            windowController_->OnWindowSize(index);
            break;
        case CellEventRepaint:
            windowController_->OnWindowPaint(index);
            break;
        case CellEventZoomOff:
            windowController_->ResetWindowZoom(index);
            break;
        default:
            // Events that need no direct controller call are passed on together with the window's
            // index.
            handleCheckCellEvent(index, event);
            break;
    }
}

void PlayAbstractWidget::slotWindowMouseEvent(uint32_t index, int type, const QPoint& pos, int buttons, int delta) {
    if (!windowController_) return;
    kmedia::render::MouseEventInfo info;
    info.kind = type;
    info.x = pos.x();
    info.y = pos.y();
    info.wheelDirection = buttons;
    info.power = delta;
    windowController_->ForwardWindowMouseEvent(index, info);
}

int PlayAbstractWidget::playTimeLimitMinutes() const {
    return ServiceRegistry::instance().accountManager()->previewAllowTime();
}

// Starting a running timer begins the full time again. A limit of zero or less means no limit and
// stops a timer left from before.
void PlayAbstractWidget::slotStartVideoAllowTimer(int windowIndex) {
    QTimer* timer = playLimitTimer(windowIndex);
    if (!timer) return;
    const int minutes = playTimeLimitMinutes();
    if (minutes <= 0) {
        timer->stop();
        return;
    }
    // A long limit would overflow an int of milliseconds into a negative
    // interval and stop the window at once; QTimer takes at most INT_MAX.
    const int64_t ms = std::min<int64_t>(static_cast<int64_t>(minutes) * 60000, INT_MAX);
    // 5 minutes give 300000 ms. 40000 minutes would give 2400000000, above INT_MAX, and are cut to
    // 2147483647, a little under 25 days.
    timer->start(static_cast<int>(ms));
}

void PlayAbstractWidget::slotPlayLimitTimeOut() {
    // The window is found by the timer that fired and not by a stored index, so the result stays
    // right after slotWindowExchange has swapped timers.
    const QObject* source = sender();
    for (size_t i = 0; i < playLimitTimers_.size(); ++i) {
        if (playLimitTimers_[i].get() != source) continue;
        if (windowController_) windowController_->StopWindow(static_cast<uint32_t>(i));
        // Remembered until showPlayLimitReached shows the message and clears it.
        playLimitReached_[i] = true;
        // These timers repeat by default and would otherwise stop the window again after another
        // full interval.
        playLimitTimers_[i]->stop();
        return;
    }
}

// Puts the minutes in place of the text's lowest-numbered marker: "Stopped after %1 min" with 5
// becomes "Stopped after 5 min".
QString PlayAbstractWidget::limitText(const QString& text, int minutes) {
    return text.arg(minutes, 0, 10, QLatin1Char(' '));
}

// Shows the message once per expired limit, because the flag is cleared as it is used. The timer
// is stopped in either case. The minutes shown are the account's limit now, not the one the timer
// was started with.
void PlayAbstractWidget::showPlayLimitReached(int index, const QString& text) {
    if (!validWindow(index) || static_cast<size_t>(index) >= playLimitTimers_.size()) return;
    if (playLimitReached_[static_cast<size_t>(index)]) {
        playLimitReached_[static_cast<size_t>(index)] = false;
        if (videoPage_) videoPage_->setCellStatus(index, CellStateFailed, true, limitText(text, playTimeLimitMinutes()));
    }
    playLimitTimers_[static_cast<size_t>(index)]->stop();
}

// Returns null for an index without a timer. The vector keeps ownership, so the pointer is not to
// be kept past the next initWindows.
QTimer* PlayAbstractWidget::playLimitTimer(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= playLimitTimers_.size()) return nullptr;
    return playLimitTimers_[static_cast<size_t>(index)].get();
}

// Reads the flag without clearing it, unlike showPlayLimitReached.
bool PlayAbstractWidget::isPlayLimitReached(int index) const {
    return index >= 0 && static_cast<size_t>(index) < playLimitReached_.size() &&
           playLimitReached_[static_cast<size_t>(index)];
}

void PlayAbstractWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    postPageAuthCheck();
    setPageActive(true);
}

void PlayAbstractWidget::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Leaves the controller with an empty foreground set until the page is shown again.
    setPageActive(false);
}
