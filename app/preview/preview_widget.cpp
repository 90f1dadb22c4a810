/*
 * Shows live camera pictures in a grid of windows beside a device tree. A tree signal reaches a
 * slot here, which fills a WindowConfigRecord with device and channel pairs and hands it to the
 * window controller. Player status comes back through a queued signal to slotWindowStatus, which
 * reads the window's status and paints the grid cell. Retry timers and chosen-quality flags are
 * kept per window index, so they must follow a camera when windows are exchanged. releaseWindow
 * has to run while the controller still holds the leaving camera. Hooks in env_, where set, take
 * the place of the session's services.
 */
#include "app/preview/preview_widget.h"

#include <QFrame>
#include <QHideEvent>
#include <QShowEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "app/account/halvo_account_manager.h"
#include "app/account/user_data_folder_manager.h"
#include "app/halvo_app_config_manager.h"
#include "ui/deviceSetting/low_power_manager.h"
#include "app/registry/service_registry.h"
#include "app/video/video_cell_status.h"
#include "business/halvo/halvo_device_info_manager.h"
#include "business/halvo/monitor_points.h"
#include "business/media/media_file_paths.h"
#include "business/media/play_error_info.h"
#include "ui/widgets/translated_text.h"
// Last: see the header. The dialogs' headers spell Qt's sections with the
// keywords too.
#include "app/play/video_page_include.h"
// The two macros exist just for the dialog headers below and are undefined right after them, so
// code further down has to use forms such as Q_EMIT.
#define signals Q_SIGNALS
#define slots Q_SLOTS
#include "app/ptz/lum_fish_eye_control_dialog.h"
#include "ui/widgets/lum_warning_dialog.h"
#undef signals
#undef slots

using kbusiness::media::BizMediaPlayer;
using kbusiness::media::PlayerAllStatus;
using kbusiness::media::WindowConfigEntry;
using kbusiness::media::WindowConfigRecord;
using kbusiness::media::WindowController;

namespace {

constexpr const char* kContext = "HalvoStringConstant";

QString text(const char* id, const char* chinese) { return translatedText(kContext, id, chinese); }

// Play states of the window's status record.
constexpr int kStateNone = 0;
constexpr int kStateStarting = 1;
constexpr int kStatePlaying = 2;
// Other state values, such as 3 or 4, fall to the default branch of applyPlayState and leave the
// cell as it is.
constexpr int kStateFailed = 5;
constexpr int kStateStopped = 6;

// Finish reasons the page treats on their own.
constexpr int kReasonPasswordWrong = 1;
// Cells put into a password state by this reason or the previous one are also skipped by
// slotRetryPlayTimeOver.
constexpr int kReasonPasswordRequired = 35;
constexpr int kReasonAbnormal = 59;
constexpr int kReasonAsleep = 77;
constexpr int kReasonWaking = 78;
// Failures a retry cannot mend (refused, limits, rights): no timer.
constexpr int kNoRetryReasons[] = {15, 19, 55, 56, 57};

// Compared with the status's raw finishReason, not with errorCode as the reasons above are.
constexpr int kErrorMediaEncrypted = -600724;
// The cover is the picture the player saves of a preview at every start.
constexpr int kPreviewPlayType = BizMediaPlayer::kPreview;
// Matched against the result of applyStoredScaleMode to choose the flag that goes with the cover
// image.
constexpr int kFitScaleMode = 1;

constexpr int kSplitterLeft = 200;

// A reason missing from the list counts as retryable, unknown codes included: 19 gives false, 20
// gives true. The sleep, waking, abnormal and password reasons do not get here, as applyFailure
// sorts them out first.
bool retries(int reason) {
    for (int r : kNoRetryReasons) {
        if (r == reason) return false;
    }
    return true;
}

}  // namespace

// Shared by the page and the player callbacks through a shared_ptr, so the block outlives the page
// for as long as some callback still holds it. The mutex guards the page pointer and is held
// during the call into the page.
struct PreviewWidget::FileResults {
    std::mutex mutex;
    PreviewWidget* page = nullptr;  // null once the page is going
};

// The order of steps matters: buildTree makes the layout the grid goes into, the grid must be set
// before the controller and the tree connections use it, and the status signals are connected once
// the windows are initialised.
PreviewWidget::PreviewWidget(Environment environment, QWidget* parent)
    : PlayAbstractWidget(kPreviewPage), env_(std::move(environment)) {
    if (parent) setParent(parent);
    // Timers first: the later steps connect them.
    toolBarHideTimer_ = new QTimer(this);
    tourTimer_ = new QTimer(this);
    tourBarTimer_ = new QTimer(this);
    // The loop variable is a reference to the pointer, so each new timer lands in the array
    // itself. All the timers share one slot, which tells them apart by sender().
    for (QTimer*& timer : retryTimers_) {
        timer = new QTimer(this);
        // Single shot: one failure leads to one retry, and a further try needs a further failure
        // status to start the timer again.
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, &PreviewWidget::slotRetryPlayTimeOver);
    }
    buildTree();

    // The grid is made in the widget its layout lays out: moving its 64
    // finished cells to another parent would polish all of them again
    // under the application's style sheet.
    QVBoxLayout* playLayout = findChild<QVBoxLayout*>(QStringLiteral("PlayWidgetLayout"));
    // PlayWidgetLayout is nested in another layout, so parentWidget() climbs to the widget that
    // owns the outer one, videoPage.
    auto* grid = new VideoPageWidget(playLayout->parentWidget(), VideoPageWidget::kPreviewKind, kWindowCount);
    // Named as they are made: the grid makes a cell when it is first shown.
    grid->setCellObjectNames(QStringLiteral("videoCell_%1"));
    playLayout->addWidget(grid);
    setVideoPageWidget(grid);
    // A factory given by the environment is used as it is; fileResults_ then stays null, which the
    // destructor checks.
    WindowController::PlayerFactory factory = env_.playerFactory;
    if (!factory) {
        // The players' file results (snapshots, recordings, last frames)
        // come back to this page while it is there.
        fileResults_ = std::make_shared<FileResults>();
        fileResults_->page = this;
        // The lambda captures the shared block and not this, so a player that finishes a file
        // after the page is gone finds a null page instead of a dangling pointer.
        factory = [results = fileResults_](const std::string&, int32_t, bool talk) {
            return createPlayer(talk, [results](const kbusiness::media::DevMediaFileInfo& info) {
                // The lock stays held while the page handles the result, which makes the
                // destructor wait. The mutex is not recursive, so onMediaFileFinished must neither
                // delete the page nor come back to this callback on the same thread.
                std::lock_guard<std::mutex> lock(results->mutex);
                if (results->page) results->page->onMediaFileFinished(info);
            });
        };
    }
    setWindowController(std::make_unique<WindowController>(std::move(factory)));
    // The same rights the players are made with.
    followAudioRight(ServiceRegistry::instance().authorityManager());

    grid->installEventFilter(this);
    controlMenu_->installEventFilter(this);
    videoArea_->installEventFilter(this);
    connectTree();

    setWindowCount(kWindowCount);
    deviceTree_->setTreeMode(1);
    initWindows();
    qualityChosen_.fill(false);

    // Queued, so the slot runs later from the page's own event loop, whichever thread emitted the
    // signal. By then the window may have changed, which is why the slot reads the status itself.
    connect(this, &PlayAbstractWidget::signalWindowStatus, this, &PreviewWidget::slotWindowStatus,
            Qt::QueuedConnection);
    // Qt needs the type registered to copy it into a queued call, which the connection below
    // becomes when the signal is emitted from another thread.
    qRegisterMetaType<kbusiness::media::DevMediaFileInfo>("DevMediaFileInfo");
    connect(this, &PlayAbstractWidget::signalMediaFileStatus, this, &PreviewWidget::slotMediaSaveStatus);
    auto* splitter = findChild<QSplitter*>(QStringLiteral("splitter"));
    // The tree side starts at 200 pixels and the video side takes the rest: at the 1345 set in
    // buildTree that is 1145.
    splitter->setSizes({kSplitterLeft, width() - kSplitterLeft});
}

PreviewWidget::~PreviewWidget() {
    // Null when the environment supplied the player factory: no callback made here then refers to
    // the page.
    if (!fileResults_) return;
    // A result being handed over is waited for; later ones find no page.
    std::lock_guard<std::mutex> lock(fileResults_->mutex);
    fileResults_->page = nullptr;
}

// Object names are part of the wiring. The constructor finds "splitter" and "PlayWidgetLayout" by
// name, and the style sheets below select by "#deviceListFrame", "#videoPage" and
// "#controlMenuWidget", so a name has to be changed in both places.
void PreviewWidget::buildTree() {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("PreviewWidget"));
    resize(1345, 767);
    setWindowTitle(translatedText("PreviewWidget", "PreviewWidget", "PreviewWidget"));
    auto* pageLayout = new QVBoxLayout(this);
    pageLayout->setObjectName(QStringLiteral("verticalLayout_3"));
    pageLayout->setSpacing(0);
    pageLayout->setContentsMargins(0, 0, 0, 0);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(QStringLiteral("splitter"));
    splitter->setOpaqueResize(true);
    splitter->setHandleWidth(0);
    splitter->setChildrenCollapsible(false);
    pageLayout->addWidget(splitter);

    auto* listFrame = new QFrame(splitter);
    listFrame->setObjectName(QStringLiteral("deviceListFrame"));
    listFrame->setMinimumSize(200, 0);
    listFrame->setMaximumSize(510, 16777215);
    listFrame->setStyleSheet(QStringLiteral("QFrame#deviceListFrame{\n    border: 1px solid #CCCCCC;\n}"));
    auto* listLayout = new QVBoxLayout(listFrame);
    listLayout->setObjectName(QStringLiteral("verticalLayout"));
    listLayout->setSpacing(0);
    listLayout->setContentsMargins(0, 0, 0, 0);
    deviceTree_ = new HalvoDeviceTreeWidget(env_.tree, listFrame);
    deviceTree_->setObjectName(QStringLiteral("deviceTreeWidget"));
    // Two pixels less than the frame's limits (200 and 510), which leaves room for its 1 px border
    // on either side.
    deviceTree_->setMinimumSize(198, 0);
    deviceTree_->setMaximumSize(508, 16777215);
    deviceTree_->setContextMenuPolicy(Qt::CustomContextMenu);
    listLayout->addWidget(deviceTree_);
    splitter->addWidget(listFrame);

    auto* right = new QWidget(splitter);
    right->setObjectName(QStringLiteral("layoutWidget"));
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setObjectName(QStringLiteral("verticalLayout_2"));
    rightLayout->setSpacing(0);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    videoArea_ = new QStackedWidget(right);
    videoArea_->setObjectName(QStringLiteral("videoAreaStackedWidget"));
    videoArea_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    videoArea_->setMinimumWidth(500);
    videoArea_->setStyleSheet(QStringLiteral("#videoPage{\n    background-color: #D9D9D9;}"));
    auto* videoPage = new QWidget();
    videoPage->setObjectName(QStringLiteral("videoPage"));
    auto* videoLayout = new QVBoxLayout(videoPage);
    videoLayout->setObjectName(QStringLiteral("verticalLayout_4"));
    videoLayout->setSpacing(0);
    videoLayout->setContentsMargins(0, 0, 0, 0);
    // Made without a parent; addLayout below hangs it under videoLayout, and through that object
    // tree the constructor's findChild reaches it.
    auto* playLayout = new QVBoxLayout();
    playLayout->setObjectName(QStringLiteral("PlayWidgetLayout"));
    playLayout->setSpacing(0);
    videoLayout->addLayout(playLayout);
    // The order of the two addWidget calls fixes the indices that slotGetProjectServiceStatus
    // switches between: 0 is the video page, 1 the warning page.
    videoArea_->addWidget(videoPage);
    auto* warningPage = new QWidget();
    warningPage->setObjectName(QStringLiteral("insufficientBalanceWarningPage"));
    videoArea_->addWidget(warningPage);
    rightLayout->addWidget(videoArea_);

    controlMenu_ = new QWidget(right);
    controlMenu_->setObjectName(QStringLiteral("controlMenuWidget"));
    controlMenu_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    controlMenu_->setMinimumHeight(48);
    controlMenu_->setStyleSheet(QStringLiteral("QWidget#controlMenuWidget{\n    background-color: #FFFFFF;}\n"));
    rightLayout->addWidget(controlMenu_);
    splitter->addWidget(right);
}

void PreviewWidget::connectTree() {
    using Tree = HalvoDeviceTreeWidget;
    // The click and to-playback signals come in two forms, device alone and device with channel,
    // so qOverload must name the one meant; the bare member name would be ambiguous.
    connect(deviceTree_, qOverload<QString>(&Tree::signalClickDevice), this,
            qOverload<const QString&>(&PreviewWidget::slotClickTreeItem));
    connect(deviceTree_, qOverload<QString, int>(&Tree::signalClickDevice), this,
            qOverload<const QString&, int>(&PreviewWidget::slotClickTreeItem));
    connect(deviceTree_, &Tree::signalPlayDeviceByBatch, this, &PreviewWidget::slotPlayDevByBatch);
    connect(deviceTree_, &Tree::signalCloseDeviceByBatch, this, &PreviewWidget::slotCloseDevByBatch);
    connect(deviceTree_, qOverload<QString>(&Tree::signalPreviewToPlayback), this,
            qOverload<const QString&>(&PreviewWidget::slotTreeItemToPlayback));
    connect(deviceTree_, qOverload<QString, int>(&Tree::signalPreviewToPlayback), this,
            qOverload<const QString&, int>(&PreviewWidget::slotTreeItemToPlayback));
    connect(deviceTree_, &Tree::signalDevTreeRefresh, this, &PreviewWidget::signalDevTreeRefresh);
    connect(deviceTree_, &Tree::signalSwitch2RootProject, this, &PreviewWidget::signalSwitch2RootProject);
    // A rebuilt group tab knows nothing of the windows; without the marks its
    // close-all would find nothing playing.
    connect(deviceTree_, &Tree::signalNeedUpdatePlaybackStatus, this, &PreviewWidget::markWindowsInTree);
}

// Services of the session.

bool PreviewWidget::monitorPoint(const std::string& deviceId, MonitorInfo& out) const {
    // False covers an empty id, a missing monitor point list and a device not in it. Callers treat
    // these alike: no name, no preview, no playback permission.
    if (deviceId.empty()) return false;
    if (env_.findMonitorPoint) return env_.findMonitorPoint(deviceId, out);
    auto& registry = ServiceRegistry::instance();
    const auto points = registry.monitorPoints();
    if (!points) return false;
    // The lookup runs under the registry's shared lock, so readers do not block each other while a
    // holder of the exclusive lock keeps them out.
    std::shared_lock<std::shared_mutex> lock(registry.monitorPointsMutex());
    return points->findMonitorPoint(deviceId, out);
}

QString PreviewWidget::monitorPointName(const std::string& deviceId) const {
    MonitorInfo point;
    if (!monitorPoint(deviceId, point)) return QString();
    return QString::fromStdString(point.deviceName);
}

// The monitor point's name wins. The base class is asked when the device is unknown or its monitor
// point has an empty name.
QString PreviewWidget::deviceShownName(const std::string& devId) const {
    const QString name = monitorPointName(devId);
    return name.isEmpty() ? PlayAbstractWidget::deviceShownName(devId) : name;
}

// The callers here pass addIfMissing as true in one case: applyFailure, for a sleeping camera that
// is not known as a low power device yet.
void PreviewWidget::wakeUp(const std::string& deviceId, int mode, bool addIfMissing) {
    if (env_.wakeUp) {
        env_.wakeUp(deviceId, mode, addIfMissing);
    } else {
        LowPowerManager::instance().wakeUp(deviceId, mode, addIfMissing);
    }
}

bool PreviewWidget::isCloudLogin() const {
    if (env_.isCloudLogin) return env_.isCloudLogin();
    const auto account = ServiceRegistry::instance().accountManager();
    // Without an account manager the session counts as not being a cloud login, so
    // slotPlayDevByBatch does not ask for an active project service.
    return account && account->isCloudLogin();
}

// Queries.

bool PreviewWidget::isFullScreen() const { return videoPageWidget()->isFullScreen(); }

int PreviewWidget::currentPage() const { return videoPageWidget()->currentPage(); }

bool PreviewWidget::pageHasOccupiedWindow(int page) {
    VideoPageWidget* grid = videoPageWidget();
    for (int w = 0; w < kWindowCount; ++w) {
        if (grid->pageOfCell(w) == page && windowController()->IsWindowOccupied(static_cast<uint32_t>(w))) return true;
    }
    return false;
}

// Picks the occupied window with the highest index, not the one opened last: with windows 0, 2 and
// 5 occupied, 5 is closed. With none occupied just the tour button is updated.
void PreviewWidget::closeLastOccupiedWindow() {
    for (int w = kWindowCount - 1; w >= 0; --w) {
        if (!windowController()->IsWindowOccupied(static_cast<uint32_t>(w))) continue;
        windowController()->CloseWindows({static_cast<uint32_t>(w)});
        break;
    }
    setTourButtonEnabled(windowController()->HasOccupiedWindow());
}

QTimer* PreviewWidget::retryTimer(int index) const { return retryTimerOf(index); }

// An index out of range reads as not chosen, and the setter below ignores it, so callers need no
// check of their own.
bool PreviewWidget::qualityChosen(int index) const {
    return validIndex(index) && qualityChosen_[static_cast<size_t>(index)];
}

void PreviewWidget::setQualityChosen(int index, bool chosen) {
    if (validIndex(index)) qualityChosen_[static_cast<size_t>(index)] = chosen;
}

// Stores the rights for later calls of defaultQuality. When enforced is false the two allowed
// flags have no effect there.
void PreviewWidget::setStreamRights(bool enforced, bool majorAllowed, bool minorAllowed) {
    streamRightsEnforced_ = enforced;
    majorStreamAllowed_ = majorAllowed;
    minorStreamAllowed_ = minorAllowed;
}

// Gives 1 for the major stream and 0 for the minor one. Enforced rights decide when exactly one
// stream is allowed; with both or neither allowed the layout decides. One or four cells give 1,
// and a layout such as 16 cells gives 0.
int PreviewWidget::defaultQuality(int window) const {
    if (streamRightsEnforced_) {
        if (majorStreamAllowed_ && !minorStreamAllowed_) return 1;
        if (minorStreamAllowed_ && !majorStreamAllowed_) return 0;
    }
    switch (videoPageWidget()->currentLayoutCellCount()) {
        case 1:
        case 4:
            return 1;
        case 8:
            // The large window of each eight-window page.
            return window % 8 == 0 ? 1 : 0;
        default:
            return 0;
    }
}

// The pair is the camera's identity throughout this class: the key in cruisingChannels_, the mark
// in the tree, the name of the cover file. Channel -1 stands for a device opened without a
// channel.
std::pair<std::string, int> PreviewWidget::windowPair(int window) {
    const auto w = static_cast<uint32_t>(window);
    return {windowController()->GetWindowDeviceID(w), windowController()->GetWindowChannelID(w)};
}

// Pairs come in ascending window order, but the window numbers are not kept. A camera opened in
// two windows under the same pair appears twice.
PreviewWidget::DeviceList PreviewWidget::occupiedPairs() {
    DeviceList list;
    for (int w = 0; w < kWindowCount; ++w) {
        if (!windowController()->IsWindowOccupied(static_cast<uint32_t>(w))) continue;
        const auto pair = windowPair(w);
        list.append({QString::fromStdString(pair.first), pair.second});
    }
    return list;
}

// Playing and closing.

void PreviewWidget::slotClickTreeItem(const QString& deviceId) { slotClickTreeItem(deviceId, -1); }

// Plays the camera in the focused window, unless a window already shows it; then the focus moves
// there with a toast and nothing is started. findWindowOfDevice reports "none" as kWindowCount,
// hence the comparison below.
void PreviewWidget::slotClickTreeItem(const QString& deviceId, int channel) {
    const std::string devId = deviceId.toStdString();
    VideoPageWidget* grid = videoPageWidget();
    const int shown = findWindowOfDevice(devId, channel);
    if (shown < kWindowCount) {
        grid->setFocusCell(shown, true);
        grid->showCellToast(shown, text("HALVOAPP_PLAY_PREVIEW_EXIST", "已经在这里播放了"), kCellToastMs);
        return;
    }
    requestDeviceInfoForPlay(devId);
    wakeUp(devId, QueryFirst, false);
    const int focused = grid->focusIndex();
    // Must come before UpdateWindowConfig: it reads the camera being displaced from the
    // controller, and afterwards it would unmark the new one in the tree.
    releaseWindow(focused);

    WindowConfigRecord record;
    WindowConfigEntry entry;
    entry.DeviceID = devId;
    entry.ChannelID = channel;
    // The quality follows the focused window's place in the layout, so the same camera may start
    // in another quality in another cell.
    entry.Quality = defaultQuality(focused);
    entry.VoiceEnable = 1;
    record.requestedWindows.add(entry);
    windowController()->UpdateWindowConfig(static_cast<uint32_t>(focused), -1, record);
    postAuthCheck(focused, devId);
    // The focus moves on only within the visible page, never past the last window.
    if (focused + 1 < kWindowCount) grid->setFocusCell(focused + 1, false);
    setTourButtonEnabled(true);
    hideFishEyeControl();
}

// Detaches the page's own state from the camera in a window: dialogs, talk, timers, cruise and
// tree mark. It does not stop the player; callers follow it with CloseWindows or a new
// configuration, and must call it before that, while windowPair still gives the old camera.
void PreviewWidget::releaseWindow(int window) {
    if (!validIndex(window)) return;
    const auto w = static_cast<uint32_t>(window);
    // The motor, image and fisheye controls act on the last active window, so releasing some other
    // window leaves them open.
    if (w == windowController()->GetLastActiveWindowIndex()) {
        closeMotorControl(0);
        hideImageSettingDialog();
        hideFishEyeControl();
    }
    stopTalk(window);
    // A waiting retry and a running play limit belong to the camera that
    // leaves: left running they would start or stop the window's next one.
    retryTimerOf(window)->stop();
    // A window may have no play limit timer, so the pointer is tested, whereas the retry timers
    // are made for every window in the constructor.
    if (QTimer* timer = playLimitTimer(window)) timer->stop();
    // The fisheye cruise ends with the window (the controller holds no cruise of its own yet).
    const auto pair = windowPair(window);
    cruisingChannels_.erase(pair);
    // An empty device id means the window held no camera, so there is no mark to take off.
    if (!pair.first.empty()) deviceTree_->setPreviewState({{QString::fromStdString(pair.first), pair.second}}, false);
    deviceTree_->selectDevice(QString(), -1);
}

// Appends devices behind those already in the record, up to kWindowCount entries. False means the
// record was full before the first one. With 64 windows and 60 entries, ten devices give four
// additions and true; with 64 entries the toast is shown and the result is false.
bool PreviewWidget::addDevicesToConfig(WindowConfigRecord& record, const QList<QPair<QString, int>>& devices) {
    if (record.requestedWindows.count() > kWindowCount - 1) {
        showToast(text("HALVOAPP_DEVICE_GROUP_CELL_NUM_LIMIT_TOAST", "最多预览64个画面"));
        return false;
    }
    for (const auto& device : devices) {
        const int n = record.requestedWindows.count();
        if (n >= kWindowCount) break;  // the rest are dropped without a word
        WindowConfigEntry entry;
        entry.DeviceID = device.first.toStdString();
        entry.ChannelID = device.second;
        entry.VoiceEnable = 1;
        // The entry's position in the record stands for its window. In the eight-cell layout entry
        // 8 is the large window of the second page and gets 1, unless enforced rights decide
        // otherwise.
        entry.Quality = defaultQuality(n);
        record.requestedWindows.add(entry);
    }
    return true;
}

void PreviewWidget::slotPlayDevByBatch(const QList<QPair<QString, int>>& devices) {
    // For a cloud login, batch play needs an active project service, as last reported to
    // slotGetProjectServiceStatus.
    if (isCloudLogin() && !projectServiceActive_) return;
    if (devices.isEmpty()) return;
    const int focused = videoPageWidget()->focusIndex();
    WindowConfigRecord record;
    // Every playing window is listed first, so none of them is displaced.
    for (int w = 0; w < kWindowCount; ++w) {
        if (!windowController()->IsWindowOccupied(static_cast<uint32_t>(w))) continue;
        WindowConfigEntry entry;
        const auto pair = windowPair(w);
        entry.DeviceID = pair.first;
        entry.ChannelID = pair.second;
        record.requestedWindows.add(entry);
    }
    // A full record ends the request here, before any camera is queried or woken and before the
    // controller is touched.
    if (!addDevicesToConfig(record, devices)) return;
    // The record also holds the cameras that were already playing, so they are queried and sent a
    // wake-up along with the new ones.
    for (const WindowConfigEntry& entry : record.requestedWindows) {
        requestDeviceInfoForPlay(entry.DeviceID);
        wakeUp(entry.DeviceID, QueryFirst, false);
    }
    windowController()->ApplyWindowConfigAt(static_cast<uint32_t>(focused), -1, record);
    postPageAuthCheck();
    if (!record.requestedWindows.empty()) {
        hideFishEyeControl();
        setTourButtonEnabled(true);
    }
}

// Closes by subtraction: lists what is playing, removes the requested pairs and applies the
// remainder as the whole configuration. With A/-1, B/2 and C/0 playing, closing B/2 applies A/-1
// and C/0.
void PreviewWidget::slotCloseDevByBatch(const QList<QPair<QString, int>>& devices) {
    std::vector<std::pair<std::string, int>> playing;
    for (const auto& pair : occupiedPairs()) playing.emplace_back(pair.first.toStdString(), pair.second);
    for (const auto& device : devices) {
        const std::pair<std::string, int> wanted{device.first.toStdString(), device.second};
        // The device tab names a camera by channel -1, the group tab by its
        // channel: the window found is closed under the pair it plays. A
        // window playing the very pair goes first, as each tab may have
        // opened the camera in a window of its own.
        int w = 0;
        while (w < kWindowCount &&
               (!windowController()->IsWindowOccupied(static_cast<uint32_t>(w)) || windowPair(w) != wanted)) {
            ++w;
        }
        // No window plays the exact pair, so the looser search by device is tried; a result of
        // kWindowCount means the camera is not shown and the request is skipped.
        if (w >= kWindowCount) w = findWindowOfDevice(wanted.first, wanted.second);
        if (w >= kWindowCount) continue;
        const std::pair<std::string, int> shown = windowPair(w);
        // The controller is not changed until after the loop, so a second request can find a
        // window already dealt with, for instance one camera named by -1 and again by its channel.
        // Its pair has then left the playing list, and the window is not released twice.
        if (std::find(playing.begin(), playing.end(), shown) == playing.end()) continue;
        releaseWindow(w);
        // Removes every equal pair, so a camera playing twice under one pair is left out of the
        // new configuration altogether.
        playing.erase(std::remove(playing.begin(), playing.end(), shown), playing.end());
    }
    WindowConfigRecord record;
    for (const auto& pair : playing) {
        WindowConfigEntry entry;
        entry.DeviceID = pair.first;
        entry.ChannelID = pair.second;
        record.requestedWindows.add(entry);
    }
    windowController()->ApplyWindowConfigAt(WindowController::kNoWindow, -1, record);
    // That leaves no window selected, while the grid keeps its focus (a click
    // on the focused cell changes nothing): the focused window stays the one
    // heard and acted on, not window 0.
    windowController()->SetSelectedWindow(static_cast<uint32_t>(videoPageWidget()->focusIndex()));
    // Asked of the controller after the new configuration went in, so the button follows what is
    // still occupied.
    setTourButtonEnabled(windowController()->HasOccupiedWindow());
}

// Each occupied pair is in the list to close, so nothing remains and an empty configuration is
// applied.
void PreviewWidget::closeAllWindows() { slotCloseDevByBatch(occupiedPairs()); }

void PreviewWidget::slotCloseAllDev() {
    // During a group tour the question is skipped and the windows close at once.
    if (!tourRunning_) {
        QWidget* owner = parentWidget() ? parentWidget() : this;
        bool close = false;
        if (env_.confirmCloseAll) {
            close = env_.confirmCloseAll(owner);
        } else {
            LumWarningDialog dialog(owner, 3, true);
            dialog.body()->setFixedSize(480, 82);
            // Just the result 1 counts as consent; any other way out of the dialog leaves the
            // windows playing.
            close = dialog.exec(text("PROJECT_LIST_REFRESH_TITLE", "提示"),
                                text("CONFIRM_CLOSE_ALL_DEV_TEXT", "确定要关闭全部预览画面吗？"), QString()) == 1;
        }
        if (!close) return;
    }
    closeAllWindows();
}

void PreviewWidget::previewDevice(const QString& deviceId) {
    const std::string devId = deviceId.toStdString();
    MonitorInfo point;
    // Checked before the layout is touched, so an unknown device leaves the current view as it
    // was.
    if (!monitorPoint(devId, point)) {
        showToast(text("HALVOAPP_PLAY_DEVICE_NOT_EXIST", "设备不存在"));
        return;
    }
    VideoPageWidget* grid = videoPageWidget();
    // Layout, page and focus are reset before the click is imitated, because slotClickTreeItem
    // plays into the grid's focused cell. A camera that is already shown is not started again; the
    // focus goes to its window instead.
    grid->setLayoutIndex(0);
    grid->setCurrentPage(0);
    grid->setFocusCell(0, false);
    windowController()->SetSelectedWindow(0);
    onLayoutRestored();
    slotClickTreeItem(deviceId, -1);
    // The camera is played under channel -1 but marked in the tree under a real channel: 0 for a
    // multi-sensor device, otherwise the monitor point's own index. With channelIndex 3 the mark
    // goes to 0 or 3 accordingly.
    const int channel = point.supportMultiSensor ? 0 : point.channelIndex;
    deviceTree_->setPreviewState({{deviceId, channel}}, true);
    deviceTree_->selectDevice(deviceId, channel);
}

void PreviewWidget::slotTreeItemToPlayback(const QString& deviceId) {
    MonitorInfo point;
    // A device without a monitor point is handled like one without the right: the permission tip
    // is shown and no signal is emitted.
    if (monitorPoint(deviceId.toStdString(), point) && point.hasPlaybackPermission) {
        Q_EMIT signalToPlayback(deviceId);
        return;
    }
    if (env_.showPermissionTip) {
        env_.showPermissionTip(this);
        return;
    }
    LumWarningDialog dialog(this, 3);
    dialog.body()->setFixedSize(480, 86);
    dialog.exec(text("HALVOAPP_PERMISSION_TIP_TITLE", "提示"), text("HALVOAPP_PERMISSION_TIP", "权限不足。"), QString());
}

void PreviewWidget::slotTreeItemToPlayback(const QString& deviceId, int channel) {
    MonitorInfo point;
    if (monitorPoint(deviceId.toStdString(), point) && point.hasPlaybackPermission) {
        Q_EMIT signalToPlayback(deviceId, channel);
        return;
    }
    // The empty id makes monitorPoint return false, so the other overload goes straight to the
    // permission tip and emits nothing.
    slotTreeItemToPlayback(QString());
}

void PreviewWidget::slotChangeDeviceName(std::string deviceID, int channel, QString deviceName) {
    auto device = kbusiness::HalvoBusiness::HalvoDeviceInfoManager::instance().findDevice(deviceID);
    if (device && device->isChildOfParent()) {
        // A parent's channel is named as its own device item.
        deviceTree_->setDeviceName(QString::fromStdString(deviceID), deviceName, -1);
        return;
    }
    deviceTree_->setDeviceName(QString::fromStdString(deviceID), deviceName, channel);
}

void PreviewWidget::slotGetProjectServiceStatus(int status, unsigned) {
    // Status 0 means inactive, any other value active. The flag picks the visible page and also
    // gates batch play for cloud logins.
    projectServiceActive_ = status != 0;
    videoArea_->setCurrentIndex(projectServiceActive_ ? 0 : 1);
    // The play limit timers are stopped at every status report, also when the service is active.
    for (int w = 0; w < kWindowCount; ++w) {
        if (QTimer* timer = playLimitTimer(w)) timer->stop();
    }
}

void PreviewWidget::slotBroadcastEventHandler(int, int, int, int) {}

void PreviewWidget::slotUpdateTimeLimit() { (void)videoPageWidget()->focusIndex(); }

// Window status.

void PreviewWidget::setCover(int window, bool show) {
    // The cover file is found by the window's current camera, so the window must still hold it.
    // With show false the image is set but not brought up, as prepareLoadingCell does while a
    // stream starts.
    const auto pair = windowPair(window);
    const std::string path = kbusiness::media::BuildLastFramePath(pair.first, pair.second, kPreviewPlayType);
    VideoPageWidget* grid = videoPageWidget();
    grid->setCoverImage(window, QByteArray::fromStdString(path), applyStoredScaleMode(window) == kFitScaleMode);
    if (show) grid->showCoverImage(window, true);
}

// Prepares cover and name before applyPlayState sets the loading state. An unknown device gives an
// empty tip text.
void PreviewWidget::prepareLoadingCell(int window) {
    if (!validIndex(window)) return;
    setCover(window, false);
    videoPageWidget()->setTipsText(window, monitorPointName(windowPair(window).first));
}

int PreviewWidget::featureChannel(int window) {
    const auto pair = windowPair(window);
    // A real channel is used as it is, for example 2. For -1, a device that is a child on a
    // recorder gives its channel there, say 5; for other devices the -1 is passed on.
    if (pair.second >= 0) return pair.second;
    // A camera on a recorder is asked for by its channel on the recorder.
    auto device = kbusiness::HalvoBusiness::HalvoDeviceInfoManager::instance().findKnownDevice(pair.first);
    return device && device->isChildOfParent() ? device->getChannelId() : pair.second;
}

// The signal carries just the window index; what happened is read from the controller. statusBits
// says which fields are news, and one call may handle several of them.
void PreviewWidget::slotWindowStatus(unsigned windowIndex, bool ifMicrophone) {
    if (windowIndex >= static_cast<unsigned>(kWindowCount)) return;
    const int window = static_cast<int>(windowIndex);
    // Talk is handled before the occupancy test, so its state is also updated for a window that
    // has just been emptied.
    if (ifMicrophone) handleTalkStatus(window);
    VideoPageWidget* grid = videoPageWidget();
    const bool selected = windowIndex == windowController()->GetLastActiveWindowIndex();
    if (!windowController()->IsWindowOccupied(windowIndex)) {
        grid->setCellStatus(window, CellStateIdle, true, QString());
        if (selected) updateFocusedWindowState();
        return;
    }
    PlayerAllStatus status;
    windowController()->GetWindowStatus(windowIndex, 1, status);
    const uint32_t bits = status.statusBits;
    if (bits & BizMediaPlayer::kBitProgramStatus) {
        if (selected) updateFocusedWindowState();
        // False means the cell keeps its earlier failure message, so the remaining bits of this
        // status are skipped as well.
        if (!applyPlayState(window, status)) return;
    }
    if (bits & BizMediaPlayer::kBitRecord) {
        grid->setRecordingState(window, status.recordStatus != 0, false);
        grid->setRecordButtonChecked(window, status.recordStatus != 0);
    }
    // Milliseconds become whole seconds by integer division: 2999 shows as 2.
    if (bits & BizMediaPlayer::kBitProgramTime) grid->setRecordingTime(window, status.programTime / 1000);
    if (bits & BizMediaPlayer::kBitResolution) {
        // A toast and the cell tag appear when the quality was marked as chosen for this window. A
        // resolution report without that choice clears the tag, and slotWindowExchange then treats
        // the quality as free to change.
        if (qualityChosen(window)) {
            grid->showCellToast(window,
                                status.streamType != 0 ? text("HALVOAPP_PLAY_QUALITY_CHANGE_HD", "清晰度已切换到高清")
                                                       : text("HALVOAPP_PLAY_QUALITY_CHANGE_VGA", "清晰度已切换到流畅"),
                                kCellToastMs);
            grid->setCellTag(window, true);
        } else {
            grid->setCellTag(window, false);
        }
        if (selected) setQualityBoxChecked(status.streamType == 1);
    }
    if ((bits & BizMediaPlayer::kBitPlayTime) && status.playTime > 0) grid->setPlayTime(window, status.playTime / 1000);
    // A playing window whose sound is off carries the mute mark.
    if ((bits & BizMediaPlayer::kBitVolume) && status.state == kStatePlaying) {
        if (VideoCellWidget* cell = grid->cellAt(window)) cell->setMuted(status.volume == 0);
    }
    if ((bits & BizMediaPlayer::kBitLensMask) && selected) updateFocusedWindowState();
}

// Returns false in one case, an abnormal end after the cell already shows a failure or asks for a
// password; the caller then stops. Every other state returns true, unknown ones included.
bool PreviewWidget::applyPlayState(int window, const PlayerAllStatus& status) {
    VideoPageWidget* grid = videoPageWidget();
    switch (status.state) {
        case kStateNone:
        case kStateStopped:
            resetCellUnlessBusy(window);
            // The window is still occupied at this point, so its pair still names the camera whose
            // cruise ends.
            cruisingChannels_.erase(windowPair(window));
            showPlayLimitReached(window, text("HALVOAPP_PREVIEW_LIMIT_TIME_OVER",
                                              "您本次预览时长已达到%1分钟的限制，您可以联系管理员取消限制"));
            break;
        case kStateStarting:
            prepareLoadingCell(window);
            grid->setCellStatus(window, CellStateLoading, true, QString());
            break;
        case kStatePlaying: {
            if (static_cast<uint32_t>(window) == windowController()->GetLastActiveWindowIndex()) {
                setQualityBoxChecked(status.streamType == 1);
            }
            grid->setCellStatus(window, CellStatePlaying, true, QString());
            grid->setTimeLabelEnabled(window, windowChannelFeature(window, featureChannel(window)));
            slotStartVideoAllowTimer(window);
            applyStoredScaleMode(window);
            break;
        }
        case kStateFailed: {
            const int before = grid->cellState(window);
            // The abnormal reason would replace a more telling message. If the cell asks for a
            // password and reason 59 follows, just the cover is put up and the password state
            // stays.
            if (status.errorCode == kReasonAbnormal &&
                (before == CellStatePasswordRequired || before == CellStateFailed)) {
                setCover(window, true);
                return false;
            }
            applyFailure(window, status);
            break;
        }
        default:
            break;
    }
    return true;
}

// Turns a failure into a cell state. Sleeping and waking cameras return early with their own
// states; the rest get the error table's text, and reasons without a case of their own may start a
// retry.
void PreviewWidget::applyFailure(int window, const PlayerAllStatus& status) {
    VideoPageWidget* grid = videoPageWidget();
    // The status's error code is the play error table's key (the reason the
    // cases below go by); its finish reason the raw code the key came from.
    const int reason = status.errorCode;
    const auto info = kbusiness::media::GetPlayErrorInfo(reason, status.finishReason);
    setCover(window, true);
    const std::string devId = windowPair(window).first;
    const QString name = monitorPointName(devId);
    if (reason == kReasonAsleep) {
        // A sleeping camera that is not known yet is added and queried, and its cell keeps its
        // present state. A known one is shown as dormant.
        const bool known = env_.isLowPowerKnown ? env_.isLowPowerKnown(devId) : LowPowerManager::instance().hasDevice(devId);
        if (!known) {
            wakeUp(devId, QueryFirst, true);
            return;
        }
        grid->setCellStatus(window, CellStateDormant, false, name);
        return;
    }
    if (reason == kReasonWaking) {
        grid->setCellStatus(window, CellStateWakingUp, false, name);
        wakeUp(devId, WaitOnly, false);
        return;
    }
    int state = CellStateFailed;
    switch (reason) {
        case kReasonAbnormal:
            state = CellStatePlayAbnormal;
            break;
        case kReasonPasswordRequired:
            state = CellStatePasswordRequired;
            break;
        case kReasonPasswordWrong:
            if (env_.markPasswordWrong) {
                env_.markPasswordWrong(devId);
            } else if (auto device = kbusiness::HalvoBusiness::HalvoDeviceInfoManager::instance().findDevice(devId)) {
                HalvoAppConfigManager::instance().setPasswordCorrect(device->getMac(), 0);
            }
            state = CellStatePasswordChanged;
            break;
        default:
            // The abnormal and password reasons have their own cases and start no timer. Starting
            // a timer that is already running restarts its delay, so repeated failures do not pile
            // up retries.
            if (retries(reason)) retryTimerOf(window)->start(kRetryDelayMs);
            break;
    }
    grid->setTipsText(window, name);
    // The text is the error table's, never anything of the stream's address.
    grid->setCellStatus(window, state, info.retry, QString::fromStdString(info.text));
    // Tests the raw code, since different raw codes may share one table key. It runs after the
    // cell has its failure state.
    if (status.finishReason == kErrorMediaEncrypted) checkEncryptStatus(window);
}

void PreviewWidget::slotRetryPlayTimeOver() {
    const QObject* source = sender();
    for (int w = 0; w < kWindowCount; ++w) {
        // The timer's present position in the array gives the window. After an exchange the
        // pointers have been swapped, so a retry started in window 2 and moved to 7 plays window
        // 7.
        QTimer* timer = retryTimers_[static_cast<size_t>(w)];
        if (timer != source) continue;
        const int state = videoPageWidget()->cellState(w);
        // Cells that ask for a password are left alone; playing them again is left to an event
        // other than this timer.
        if (state != CellStatePasswordRequired && state != CellStatePasswordChanged) {
            windowController()->PlayWindow(static_cast<uint32_t>(w), -1);
        }
        timer->stop();
        return;
    }
}

void PreviewWidget::slotMediaSaveStatus(kbusiness::media::DevMediaFileInfo info) {
    handleMediaFileStatus(info, controlMenu_->mapToGlobal(controlMenu_->rect().topRight()));
}

// Grid events.

void PreviewWidget::slotWindowCellEvent(uint32_t index, VideoCellEvent event) {
    const int window = static_cast<int>(index);
    if (validIndex(window)) {
        switch (event) {
            case CellEventClose:
                // Comes before CloseWindows, because it needs the camera the window still holds to
                // take its mark off the tree.
                releaseWindow(window);
                qualityChosen_[index] = false;
                retryTimerOf(window)->stop();
                windowController()->CloseWindows({index});
                setTourButtonEnabled(windowController()->HasOccupiedWindow());
                break;
            case CellEventRetry:
            case CellEventRelayContinue:
                windowController()->PlayWindow(index, -1);
                break;
            default:
                break;
        }
    }
    // The base class gets every event after the handling above, also one whose index is out of
    // range.
    PlayAbstractWidget::slotWindowCellEvent(index, event);
}

// Each cell carries its window's name, so a person or a probe finds window N.
void PreviewWidget::nameCell(VideoPageWidget* grid, int window) {
    // The grid may not have made this cell yet; such a cell is named through setCellObjectNames
    // when it is made.
    if (VideoCellWidget* cell = grid->cellAt(window)) cell->setObjectName(QStringLiteral("videoCell_%1").arg(window));
}

void PreviewWidget::slotWindowFocusChanged(uint32_t focusIndex) {
    // Read before the base class handles the change, as it is needed below to end talk in the
    // window being left.
    const uint32_t previous = windowController()->GetLastActiveWindowIndex();
    PlayerAllStatus status;
    windowController()->GetWindowStatus(focusIndex, 0, status);
    setQualityBoxChecked(status.streamType == 1);
    // An index outside the grid gives an empty pair, which goes to the tree as a selection of no
    // device.
    const auto pair = validIndex(static_cast<int>(focusIndex)) ? windowPair(static_cast<int>(focusIndex))
                                                               : std::pair<std::string, int>{};
    deviceTree_->selectDevice(QString::fromStdString(pair.first), pair.second);
    closeMotorControl(0);
    hideFishEyeControl();
    hideImageSettingDialog();
    // Talk is stopped when the focus really moves; a repeated signal for the same window leaves it
    // running.
    if (validIndex(static_cast<int>(previous)) && previous != focusIndex) stopTalk(static_cast<int>(previous));
    PlayAbstractWidget::slotWindowFocusChanged(focusIndex);
}

void PreviewWidget::slotWindowExchange(uint32_t window1, uint32_t window2) {
    // The base class goes first: the code below reads occupancy, tags and default quality as they
    // are after the exchange.
    PlayAbstractWidget::slotWindowExchange(window1, window2);
    if (window1 == window2 || !validIndex(static_cast<int>(window1)) || !validIndex(static_cast<int>(window2))) return;
    VideoPageWidget* grid = videoPageWidget();
    // The two cells changed windows: their names follow.
    nameCell(grid, static_cast<int>(window1));
    nameCell(grid, static_cast<int>(window2));
    for (uint32_t w : {window1, window2}) {
        // A tagged cell keeps its chosen quality. Others take the default of their new place: in
        // the eight-cell layout a camera moved from window 3 to 0 is switched to 1, and an
        // untagged one that went to 3 is switched to 0, unless enforced rights say otherwise.
        if (!windowController()->IsWindowOccupied(w) || grid->cellTag(static_cast<int>(w))) continue;
        postAuthCheck(static_cast<int>(w), std::string());
        windowController()->SwitchWindowQuality({w}, defaultQuality(static_cast<int>(w)));
    }
    // The flags are kept by window, so they are swapped to stay with their cameras.
    std::swap(qualityChosen_[window1], qualityChosen_[window2]);
    // A waiting retry goes with its camera (the slot finds its window by the timer).
    std::swap(retryTimers_[window1], retryTimers_[window2]);
}

void PreviewWidget::slotLayoutChanged(int cellNum, int pageNum) {
    onLayoutRestored();
    PlayAbstractWidget::slotLayoutChanged(cellNum, pageNum);
    // Retries waiting outside the visible page are dropped. With windows 4 to 7 on the page, the
    // timers of 0 to 3 and of 8 upwards stop.
    if (isVisible()) {
        QList<int> windows;
        videoPageWidget()->currentPageWindows(windows);
        int first = kWindowCount;
        int last = -1;
        for (int w : windows) {
            // Negative entries stand for no window and must not pull the lower bound down. If no
            // window is left, first stays above last and every timer is stopped.
            if (w < 0) continue;
            first = std::min(first, w);
            last = std::max(last, w);
        }
        for (int w = 0; w < kWindowCount; ++w) {
            if (w < first || w > last) retryTimers_[static_cast<size_t>(w)]->stop();
        }
    }
    windowController()->SetPageLayoutIndex(videoPageWidget()->layoutIndex());
}

// The shell's operations.

void PreviewWidget::onDeviceTreeLoaded(int errorCode) {
    PlayAbstractWidget::onDeviceTreeLoaded(errorCode);
    // Marks are set after the base class has dealt with the load, for the cameras that kept
    // playing meanwhile.
    markWindowsInTree();
}

// Adds marks for occupied windows and takes none away; removal is done by releaseWindow, camera by
// camera.
void PreviewWidget::markWindowsInTree() {
    const DeviceList playing = occupiedPairs();
    if (!playing.isEmpty()) deviceTree_->setPreviewState(playing, true);
}

void PreviewWidget::loadDeviceTree(HalvoDeviceTreeLoader* loader) { deviceTree_->loadTree(loader); }

void PreviewWidget::resetDeviceTreeGroupView() { deviceTree_->resetGroupView(); }

void PreviewWidget::reloadCustomLayouts() { reloadCustomLayouts(UserDataFolderManager::instance().currentFolder()); }

void PreviewWidget::reloadCustomLayouts(const std::string& userFolder) {
    // The layout goes back to index 0 before the custom layouts are reloaded, so the grid does not
    // stand on one that is being replaced.
    videoPageWidget()->setLayoutIndexQuiet(0);
    videoPageWidget()->reloadCustomLayouts(userFolder);
}

void PreviewWidget::hideFishEyeControl() {
    // The dialog may be absent, but the cells leave their special mode in either case.
    if (LumFishEyeControlDialog* dialog = fishEyeDialog()) {
        dialog->hide();
        dialog->repaint();
    }
    videoPageWidget()->setAllCellsMode(false);
}

void PreviewWidget::hideImageSettingDialog() {}

void PreviewWidget::closeMotorControl(int) {}

void PreviewWidget::startGroupTour(const QList<QPair<QString, int>>&, int, int) {}

void PreviewWidget::applyStreamRights() {}

void PreviewWidget::updateFocusedWindowState() {}

void PreviewWidget::onLayoutRestored() {}

int PreviewWidget::applyStoredScaleMode(int) { return 0; }

void PreviewWidget::stopTalk(int) {}

void PreviewWidget::handleTalkStatus(int) {}

void PreviewWidget::setTourButtonEnabled(bool) {}

void PreviewWidget::setQualityBoxChecked(bool) {}

// Show and hide.

void PreviewWidget::showEvent(QShowEvent* event) {
    // The filter goes on the top-level window at each show, since the page may have been given
    // another one; hideEvent takes it off again. Qt keeps a filter installed twice on one object
    // just once, so repeated shows do no harm.
    if (QWidget* top = window(); top && top != this) top->installEventFilter(this);
    if (!tourRunning_) updateFocusedWindowState();
    PlayAbstractWidget::showEvent(event);
    deviceTree_->reloadGroupTree(false);
}

void PreviewWidget::hideEvent(QHideEvent* event) {
    if (QWidget* top = window(); top && top != this) top->removeEventFilter(this);
    PlayAbstractWidget::hideEvent(event);
    closeMotorControl(0);
    hideImageSettingDialog();
    VideoPageWidget* grid = videoPageWidget();
    for (int w = 0; w < kWindowCount; ++w) {
        if (windowController()->IsWindowOccupied(static_cast<uint32_t>(w))) {
            // Cells are painted idle while this method leaves the controller's windows occupied,
            // so occupancy and cell state may differ on a hidden page.
            grid->setCellStatus(w, CellStateIdle, true, QString());
        }
        // A pending retry would otherwise start a stream on a page that is not shown.
        retryTimers_[static_cast<size_t>(w)]->stop();
        if (QTimer* timer = playLimitTimer(w)) timer->stop();
    }
    hideFishEyeControl();
    // Hiding ends the tour, so the next close-all asks for confirmation again.
    tourRunning_ = false;
}
