#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "app/devicetree/halvo_device_tree_widget.h"
#include "app/play/play_abstract_widget.h"
#include "business/halvo/monitor_info.h"

class HalvoDeviceTreeLoader;
class QStackedWidget;
class QTimer;

// The live preview page of the main window: the device tree on the left,
// the grid of 64 windows on the right and the tool bar's strip under it.
// A click on a camera plays it in the focused window and moves the focus
// on; batches from the tree open or close many windows at once; a failed
// window retries once after 30 s; battery cameras are woken instead of
// retried. What survives a restart is kept by the window controller in the
// user's windowConfig.db.
//
// Threads: GUI thread only. The controller's status reports reach
// slotWindowStatus queued from the base, which re-reads the window's status
// there; nothing here runs on a player thread.
class PreviewWidget : public PlayAbstractWidget {
    Q_OBJECT
public:
    using DeviceList = HalvoDeviceTreeWidget::DeviceList;
    using MonitorInfo = kbusiness::HalvoBusiness::deviceList::MonitorInfo;

    static constexpr int kWindowCount = 64;
    static constexpr int kRetryDelayMs = 30000;
    static constexpr int kCellToastMs = 1500;

    // What the page asks of the session it runs in; every null member falls
    // back to the process's service.
    struct Environment {
        HalvoDeviceTreeWidget::Environment tree;
        // The players of the windows (null: createPlayer for the login).
        kbusiness::media::WindowController::PlayerFactory playerFactory;
        std::function<bool()> isCloudLogin;
        // The monitor point of a device id; false when the project has none.
        std::function<bool(const std::string& deviceId, MonitorInfo& out)> findMonitorPoint;
        // The battery-camera wake-up (LowPowerManager's wakeUp and hasDevice).
        std::function<void(const std::string& deviceId, int mode, bool addIfMissing)> wakeUp;
        std::function<bool(const std::string& deviceId)> isLowPowerKnown;
        // The device's password is known to be wrong (reason 1).
        std::function<void(const std::string& deviceId)> markPasswordWrong;
        // The close-all question; true to close.
        std::function<bool(QWidget* parent)> confirmCloseAll;
        // The "no permission" tip of a playback request.
        std::function<void(QWidget* parent)> showPermissionTip;
    };

    explicit PreviewWidget(Environment environment = {}, QWidget* parent = nullptr);
    // The page on the system's own services.
    explicit PreviewWidget(QWidget* parent) : PreviewWidget(Environment{}, parent) {}
    ~PreviewWidget() override;

    // The main window's operations.
    void closeMotorControl(int reason);
    void closeAllWindows();
    void hideFishEyeControl();
    void hideImageSettingDialog();
    void loadDeviceTree(HalvoDeviceTreeLoader* loader);
    void resetDeviceTreeGroupView();
    // After a login: the one-window layout quietly, then the user's custom layouts.
    void reloadCustomLayouts(const std::string& userFolder);
    // The same for the current folder of UserDataFolderManager.
    void reloadCustomLayouts();
    // The main window's switch to the preview with one device shown.
    void previewDevice(const QString& deviceId);
    void startGroupTour(const QList<QPair<QString, int>>& devices, int cellCount, int intervalSeconds);
    void applyStreamRights();
    void onDeviceTreeLoaded(int errorCode) override;

    // Queries without callers in the shell.
    bool isTourRunning() const { return tourRunning_; }
    bool isFullScreen() const;
    int currentPage() const;
    bool pageHasOccupiedWindow(int page);
    void closeLastOccupiedWindow();

    // The quality a new device gets in window `window`: 1 major, 0 minor.
    int defaultQuality(int window) const;
    // Stream rights of the login: when enforced and only one stream is
    // allowed, every window opens that one.
    void setStreamRights(bool enforced, bool majorAllowed, bool minorAllowed);

    HalvoDeviceTreeWidget* deviceTree() const { return deviceTree_; }
    // Window i's retry timer (tests drive it through the page's slot).
    QTimer* retryTimer(int index) const;
    bool qualityChosen(int index) const;
    void setQualityChosen(int index, bool chosen);
    bool projectServiceActive() const { return projectServiceActive_; }

Q_SIGNALS:
    void signalSetPreviewTourRoundMode(bool on);
    void signalBackToTourGroupTab();
    void signalToPlayback(const QString& deviceId);
    void signalToPlayback(const QString& deviceId, int channel);
    void signalDevTreeRefresh();
    void signalSwitch2RootProject();

public Q_SLOTS:
    void slotClickTreeItem(const QString& deviceId);
    void slotClickTreeItem(const QString& deviceId, int channel);
    void slotPlayDevByBatch(const QList<QPair<QString, int>>& devices);
    void slotCloseDevByBatch(const QList<QPair<QString, int>>& devices);
    void slotCloseAllDev();
    void slotWindowStatus(unsigned windowIndex, bool ifMicrophone);
    void slotMediaSaveStatus(kbusiness::media::DevMediaFileInfo info);
    void slotRetryPlayTimeOver();
    void slotTreeItemToPlayback(const QString& deviceId);
    void slotTreeItemToPlayback(const QString& deviceId, int channel);
    void slotChangeDeviceName(std::string deviceID, int channel, QString deviceName);
    void slotGetProjectServiceStatus(int status, unsigned objectId);
    void slotBroadcastEventHandler(int a, int b, int c, int d);
    void slotUpdateTimeLimit();

    void slotLayoutChanged(int cellNum, int pageNum) override;
    void slotWindowFocusChanged(uint32_t focusIndex) override;
    void slotWindowExchange(uint32_t window1, uint32_t window2) override;
    void slotWindowCellEvent(uint32_t index, VideoCellEvent event) override;

protected:
    // Steps of the tool bar, talk and PTZ that have nothing to act on until
    // those parts of the page exist.
    void updateFocusedWindowState() override;
    void onLayoutRestored() override;
    virtual int applyStoredScaleMode(int window);
    virtual void stopTalk(int window);
    virtual void handleTalkStatus(int window);
    virtual void setTourButtonEnabled(bool enabled);
    virtual void setQualityBoxChecked(bool checked);
    // The page's monitor points name its cameras, as in its other cell texts.
    QString deviceShownName(const std::string& devId) const override;
    // The channel's last preview frame as the cover, kept hidden while it
    // loads, and the monitor point's name: for a start and for a window held
    // back for its wake-up alike.
    void prepareLoadingCell(int window) override;

    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildTree();
    void connectTree();
    bool monitorPoint(const std::string& deviceId, MonitorInfo& out) const;
    QString monitorPointName(const std::string& deviceId) const;
    void wakeUp(const std::string& deviceId, int mode, bool addIfMissing);
    bool isCloudLogin() const;
    // Frees window w for reuse or closing: talk, cruise and tree marks.
    void releaseWindow(int window);
    // Appends the batch to the open list after the n entries already there;
    // false (with the toast) when the grid is already full.
    bool addDevicesToConfig(kbusiness::media::WindowConfigRecord& record, const QList<QPair<QString, int>>& devices);
    std::pair<std::string, int> windowPair(int window);
    DeviceList occupiedPairs();
    // Marks the cameras of the occupied windows as previewing in the tree.
    void markWindowsInTree();
    // The play-state step of a status report; false stops the report there.
    bool applyPlayState(int window, const kbusiness::media::PlayerAllStatus& status);
    void applyFailure(int window, const kbusiness::media::PlayerAllStatus& status);
    void setCover(int window, bool show);
    // The channel the window's time label is decided by: the window's, or
    // for a camera on a recorder its channel there.
    int featureChannel(int window);
    QTimer* retryTimerOf(int window) const { return validIndex(window) ? retryTimers_[static_cast<size_t>(window)] : nullptr; }
    static bool validIndex(int window) { return window >= 0 && window < kWindowCount; }
    static void nameCell(VideoPageWidget* grid, int window);

    Environment env_;

    // Children of the page.
    HalvoDeviceTreeWidget* deviceTree_ = nullptr;
    QStackedWidget* videoArea_ = nullptr;
    QWidget* controlMenu_ = nullptr;
    QTimer* toolBarHideTimer_ = nullptr;
    QTimer* tourTimer_ = nullptr;
    QTimer* tourBarTimer_ = nullptr;
    std::array<QTimer*, kWindowCount> retryTimers_{};
    // The way the page's own players hand it their file results, on their
    // engine threads. A stopped player may still be driven, and report its
    // recording's end, after the page is gone: the page empties it as it goes.
    struct FileResults;
    std::shared_ptr<FileResults> fileResults_;

    int tourInterval_ = 30000;
    bool tourRunning_ = false;
    int tourPageIndex_ = -1;
    bool projectServiceActive_ = true;
    std::array<bool, kWindowCount> qualityChosen_{};
    std::set<std::pair<std::string, int>> cruisingChannels_;
    bool streamRightsEnforced_ = false;
    bool majorStreamAllowed_ = false;
    bool minorStreamAllowed_ = false;
};
