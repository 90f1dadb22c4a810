#pragma once

#include <QPoint>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <atomic>
#include <functional>
#include <utility>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "app/video/video_cell_status.h"
#include "business/media/dev_media_file_info.h"
#include "business/media/window_controller.h"
#include "ui/widgets/lum_base_widget.h"

class CheckAuthorityManager;
class QLabel;
class QSize;
class LumFishEyeControlDialog;
class LumListSelectDialog;
class QTemporaryFile;
class VideoPageWidget;
namespace kbusiness::media {
class WindowConfigContext;
}
namespace kbusiness::device {
class DeviceRequest;
}
namespace kbusiness::HalvoBusiness {
class HalvoDeviceInfo;
}

Q_DECLARE_METATYPE(kbusiness::media::DevMediaFileInfo)

// The common base of the pages that play video in a grid: window N of the
// page's WindowController is cell N of its VideoPageWidget. The base relays
// the controller's status reports to the GUI thread, limits how long a
// window may play, runs the device checks before play (media encryption,
// stored passwords, battery-camera wake-ups) and shows the result popup of
// snapshots and recordings. The derived pages add tool bars, tours and
// timelines and turn a window's status into its cell's state.
//
// Threads: everything runs on the GUI thread except onWindowStatus,
// onTrafficStatistics and onDataUsageLimit (the controller's and players'
// threads), onMediaFileFinished (a player's thread) and the device-check
// tasks (the UI task pool). Those touch no widget: they only emit signals,
// which the pages receive queued. onBeforePlay runs inside the controller's
// play operations, which the pages call on the GUI thread.
class PlayAbstractWidget : public LumBaseWidget, public kbusiness::media::WindowController::StatusListener {
    Q_OBJECT
public:
    // The kind of windows the page plays: the controller is put in preview
    // or playback mode with it.
    enum PageKind { kPreviewPage = 0, kPlaybackPage = 1 };

    // modeKind: the controller's preview or playback kind (0 for the main
    // pages).
    explicit PlayAbstractWidget(PageKind kind, int modeKind = 0);
    ~PlayAbstractWidget() override;

    // The grid (a child of the derived page, not owned).
    void setVideoPageWidget(VideoPageWidget* page);
    VideoPageWidget* videoPageWidget() const { return videoPage_; }
    // Takes the controller; one set before is stopped and deleted.
    void setWindowController(std::unique_ptr<kbusiness::media::WindowController> controller);
    // The same for a controller made with new: the page takes it over.
    void setWindowController(kbusiness::media::WindowController* controller) {
        setWindowController(std::unique_ptr<kbusiness::media::WindowController>(controller));
    }
    kbusiness::media::WindowController* windowController() const { return windowController_.get(); }
    // The window configuration of the current user's data folder.
    void openWindowConfig(const std::string& userFolder);
    // The same for the current folder of UserDataFolderManager.
    void openWindowConfig();
    // A configuration of no file, for a user whose file cannot be keyed:
    // nothing of the configuration before is kept, and what this user
    // places lasts for the session only.
    void closeWindowConfig();

    // One play-limit timer and flag per window; after windowCount is set.
    virtual void initWindows();
    int windowCount() const { return windowCount_.load(); }
    unsigned objectId() const { return objectId_; }

    // The status listener.
    void onWindowStatus(uint64_t renderHandle, bool isTalk) override;
    void onTrafficStatistics(int64_t totalBytes, double rate) override;
    void onDataUsageLimit(int32_t code, const std::vector<uint64_t>& renderHandles) override;
    bool onBeforePlay(uint32_t windowIndex) override;

    // The player of one window of the live preview page: a recorder-talk
    // player for talk, else the public cloud's device player or the
    // management server's player by the current login; each with the
    // application's media delegate, `finish`, and audio when the user holds
    // the "audioVoice" right.
    static std::shared_ptr<kbusiness::media::BizMediaPlayer> createPlayer(
        bool talk, kbusiness::media::BizMediaPlayer::FinishCallback finish);
    // As above for a given login kind and right.
    static std::shared_ptr<kbusiness::media::BizMediaPlayer> createPlayer(
        bool talk, kbusiness::media::BizMediaPlayer::FinishCallback finish, bool cloudLogin, bool audioAllowed);
    // The live windows' sound follows the "audioVoice" right each time
    // `rights` loads, clears or replaces its table: the windows shown at a
    // login play before that user's rights are read.
    void followAudioRight(const std::shared_ptr<CheckAuthorityManager>& rights);
    // Gives each window's player the audio permission `allowed`. A program
    // keeps the permission it started with, so a live window already
    // started with the other one plays again from a player made now.
    void applyAudioPermission(bool allowed);

    // The finish callback of the page's players (any thread): emits
    // signalMediaFileStatus with a copy.
    void onMediaFileFinished(const kbusiness::media::DevMediaFileInfo& info);

    // Operations used by the derived pages.
    virtual void onDeviceTreeLoaded(int errorCode);
    virtual void setPageActive(bool active);
    // The first window below windowCount showing devId (and, for a
    // multi-sensor device, channel); windowCount when none.
    int findWindowOfDevice(const std::string& devId, int channel);
    // Whether the window's device, or for a camera on a recorder the
    // recorder, has the channel feature (a fisheye view) on `channel`;
    // false for an empty window or an unknown device.
    bool windowChannelFeature(int index, int channel);
    // The idle state, unless the cell shows something that outlasts a stop
    // (no recording, a paused relay, a password, a sleeping camera) or the
    // window waits for its battery camera's wake-up: held back, it has no
    // player, so every notice of it reads stopped until the report comes.
    void resetCellUnlessBusy(int index);
    void setWindowScaleMode(int index, int mode, double ratio);
    // Asks the loader for the device's information when it is not loaded
    // yet; the page hears back through slotLoadDeviceInfo.
    void requestDeviceInfoForPlay(const std::string& devId);

    // Layout and pages (play_abstract_widget_layout.cpp).
    // The stored layout and selected window after openWindowConfig: the
    // 4-window layout and window 0 when none is stored.
    void restoreLayout();
    // The hidden single-choice popup of page numbers.
    void createPageSelectPopup();
    LumListSelectDialog* pageSelectPopup() const;
    // Fills the popup with "1" .. pageCount when it holds another count,
    // selects the current page and shows it centred above the anchor.
    void showPageSelectPopup(int pageCount, const QPoint& anchor, const QSize& anchorSize);
    // The fisheye mount and display mode chosen in the page's fisheye
    // dialog (-1, -1 without one); with fallBackToStored a -1 becomes the
    // device's stored value.
    std::pair<int, int> getFishEyeSelection(const std::string& devId, bool fallBackToStored);
    // A display mode 1..10 goes to the selected window's render; the cells'
    // fisheye drag cursor follows the mount.
    void applyFishEyeMode(int installStyle, int displayMode);

    // Device checks before play.
    // Posts the password check of one window (skipped while the last one
    // is pending).
    void postAuthCheck(int index, const std::string& devId);
    // Posts one task checking every window of the visible page; nothing
    // while the last such task is queued or running.
    void postPageAuthCheck();
    // The media-encryption and password check of one device (any thread):
    // false when the device is left out of the check, else the device's
    // answer in ret (-40401 for a password known to be wrong).
    static bool checkDeviceAuth(const std::string& devId, int& ret);
    // How the checks reach a device; the business cloud's request channel
    // of the device by default (null restores it). Any thread.
    using DeviceRequestFactory = std::function<std::shared_ptr<kbusiness::device::DeviceRequest>(
        const std::shared_ptr<kbusiness::HalvoBusiness::HalvoDeviceInfo>& device)>;
    static void setDeviceRequestFactory(DeviceRequestFactory factory);
    // Asks the device whether its media is encrypted (a pool task).
    void checkEncryptStatus(int index);
    // Every window of the device's channels: action 7 shows state 7, any
    // other plays the window again when it is on the shown page.
    void applyToDeviceWindows(const std::string& devId, int action);
    void showPlayLimitReached(int index, const QString& text);

    // Snapshot and recording results.
    void handleMediaFileStatus(const kbusiness::media::DevMediaFileInfo& info, const QPoint& anchor);
    virtual void showRecordResult(const QPoint& anchor, const QString& path);
    virtual void showSnapshotResult(const QPoint& anchor, const QString& path);
    virtual void showResultPopup(const QPoint& anchor, const QString& filePath, const QString& picturePath);
    // The first frame of a recording as a JPEG at picturePath; false when
    // none was made within the deadline.
    static bool makeThumbnail(const QString& sourcePath, const QString& picturePath);
    // The name row of the popup: at most 48 characters broken after the
    // 24th (a shorter name padded with blanks to 24), longer ones empty (the
    // caller elides them in one line).
    static QString resultNameText(const QString& name);

    bool eventFilter(QObject* object, QEvent* event) override;

    // Thumbnails of recordings: how long one may take.
    static constexpr int kThumbnailDeadlineMs = 15000;
    static constexpr int kResultPopupMs = 3000;

Q_SIGNALS:
    void signalMediaFileStatus(kbusiness::media::DevMediaFileInfo info);
    void signalWindowStatus(unsigned windowIndex, bool ifMicrophone);

public Q_SLOTS:
    virtual void slotLayoutChanged(int cellNum, int pageNum);
    virtual void slotWindowFocusChanged(uint32_t focusIndex);
    virtual void slotWindowExchange(uint32_t window1, uint32_t window2);
    virtual void slotWindowCellEvent(uint32_t index, VideoCellEvent event);
    virtual void slotWindowMouseEvent(uint32_t index, int type, const QPoint& pos, int buttons, int delta);
    virtual void slotPlayLimitTimeOut();
    virtual void slotStartVideoAllowTimer(int windowIndex);
    void slotRecordResultTimeOver();
    virtual void slotLoadDeviceInfo(int objectID, int errorCode, const QString& devID);
    void slotCheckDeviceAuthStatus(int objectId, int windowIndex, int ret);
    void slotGetEncryptStatus(int objectId, int windowIndex);
    virtual void slotLowPowerWakeUp(const std::string& devId, int wakeUpStatus, int ret);
    // The camera's own waking time, read after the count began from a guess:
    // its waiting windows count down from it.
    void slotWakeUpTimeoutKnown(const std::string& devId, int seconds);
    // From the layout popup: the layout chosen by its index.
    void slotSelectCell(int index);
    // From the page popup: the page chosen by its index.
    void slotSelectPage(int index);

protected:
    // The page refreshes its tool bar for the focused window.
    virtual void updateFocusedWindowState() = 0;
    virtual void onLayoutRestored() {}
    // The logged-in user's continuous play limit in minutes (0 or less, or
    // -1 while unknown: none).
    virtual int playTimeLimitMinutes() const;
    // Whether the device's battery camera is being woken (the wake-up
    // service's table); the pages' play requests wait for it.
    virtual bool isDeviceWakingUp(const std::string& devId) const;
    // The name a cell shows for the device in its battery-camera states:
    // the monitor point's, the one the device tree and the cell's name line
    // show; the device record's own name only when it has no monitor point
    // (that name comes from the camera's own reply, so the record of a
    // camera a server listed may have none).
    virtual QString deviceShownName(const std::string& devId) const;
    // Readies window index's cell to show its device loading: the device's
    // name on the name line and no cover, so nothing of a camera the window
    // showed before stays on it. A page that keeps each device's last frame
    // gives the cell that one instead.
    virtual void prepareLoadingCell(int index);
    // The text of a play-limit message with its %1.
    static QString limitText(const QString& text, int minutes);

    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

    // Tests and the derived pages: window i's limit timer.
    QTimer* playLimitTimer(int index) const;
    bool isPlayLimitReached(int index) const;
    QWidget* resultPopup() const { return resultPopup_.get(); }
    QString resultFilePath() const { return resultFilePath_; }
    QString thumbnailPath() const;

    // Set by the derived page before initWindows (64 preview, 16 playback).
    void setWindowCount(int count) { windowCount_.store(count); }

    // The encryption-password dialog of the enter-password cell events:
    // 1 when the user gave a password the device accepted. keepPasswordState
    // leaves the device's password-correct mark as it was.
    virtual int showEncryptPasswordDialog(const std::string& devId, bool keepPasswordState, const QString& tip);
    bool isMultiSensorDevice(const std::string& devId) const;
    // The derived page's popups and dialogs (its children); the base reads
    // them and wires the layout popup to slotSelectCell.
    void setLayoutSelectPopup(LumListSelectDialog* popup);
    void setFishEyeDialog(LumFishEyeControlDialog* dialog);
    LumFishEyeControlDialog* fishEyeDialog() const;

private:
    void connectDeviceChecks();
    void handleCheckCellEvent(uint32_t index, int event);
    // One device check whose answer goes to each of the windows.
    struct AuthCheck {
        std::vector<int> windows;
        std::string devId;
        // Each window's channel when the check was posted, the same order.
        std::vector<int> channels;
    };
    // A pool task running the checks in turn; each result reaches the page
    // queued, for the windows that show the checked device by then.
    std::function<void()> authCheckTask(std::vector<AuthCheck> checks);
    // Posts one check of devId for all the windows, in the single-window
    // slot (skipped while the last one is pending).
    void postWindowsAuthCheck(std::vector<int> windows, const std::string& devId);
    // Window index when it still shows devId (on `channel`, the one it had
    // at index, for a multi-sensor device), else the window that shows it
    // there, else windowCount.
    int windowShowing(int index, const std::string& devId, int channel);
    int windowChannel(int index);
    void buildResultPopup();
    void forgetThumbnail();
    bool validWindow(int index) const { return index >= 0 && index < windowCount_.load(); }
    // Whether the window was held back for its device's wake-up and was not
    // started since.
    bool isHeldBackForWakeUp(int index) const;
    // Whether the window is on the shown page. One off it plays when its
    // page is shown again; started before, it would stream unseen until then.
    bool windowInForeground(int index) const {
        return windowController_ && validWindow(index) &&
               windowController_->IsWindowForeground(static_cast<uint32_t>(index));
    }
    // Closes the configuration the page has and puts the page and its
    // controller on one of databasePath (of no file for an empty path).
    void replaceWindowConfig(const std::string& databasePath);
    uint32_t windowOfHandle(uint64_t renderHandle);

    const PageKind kind_;
    const int modeKind_;
    const unsigned objectId_;
    std::atomic<int> windowCount_{0};

    // Guards the pointer only: the listener operations read it on the
    // players' threads; setWindowController swaps it on the GUI thread and
    // deletes the old controller outside the lock, so a player thread that
    // waits for the lock is never joined while we hold it.
    mutable std::shared_mutex controllerMutex_;
    std::unique_ptr<kbusiness::media::WindowController> windowController_;

    std::unique_ptr<kbusiness::media::WindowConfigContext> windowConfig_;
    VideoPageWidget* videoPage_ = nullptr;  // a child of the derived page
    std::vector<QMetaObject::Connection> pageConnections_;

    // GUI thread only.
    std::vector<std::unique_ptr<QTimer>> playLimitTimers_;
    std::vector<bool> playLimitReached_;

    // The result popup (no parent: a tool window of its own).
    QTimer* recordResultTimer_ = nullptr;  // child of this page
    std::unique_ptr<QWidget> resultPopup_;
    QLabel* resultNameLabel_ = nullptr;     // child of resultPopup_
    QLabel* resultPictureLabel_ = nullptr;  // child of resultPopup_
    QString resultFilePath_;
    // The first frame of the shown recording, removed when the popup closes.
    std::shared_ptr<QTemporaryFile> thumbnail_;
    // Counts results shown; a thumbnail made for an older one is dropped.
    uint64_t resultGeneration_ = 0;

    // Children of this page (the page popup) or of the derived page.
    QPointer<LumListSelectDialog> layoutSelectPopup_;
    QPointer<LumListSelectDialog> pageSelectPopup_;
    QPointer<LumFishEyeControlDialog> fishEyeDialog_;

protected:
    // Device checks (play_abstract_widget_checks.cpp).
    unsigned pageAuthTaskId_ = 0;
    unsigned windowTaskId_ = 0;
};
