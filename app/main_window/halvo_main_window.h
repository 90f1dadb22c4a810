#pragma once

#include <QList>
#include <QDialog>
#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>

#include <memory>
#include <string>

#include "app/main_window/halvo_embedded_web_widget.h"
#include "app/main_window/halvo_performance_popup_dialog.h"
#include "app/main_window/halvo_tab_button_widget.h"

class EmbeddedWebPage;
class HalvoWindowServices;
class HalvoVersionManager;
class LumTitleStyleDialog;
class QAction;
class QMenu;
class Ui_HalvoMainWindowClass;

// The application's only top-level window: a frameless main window with
// its own title bar, the page tab bar and the stack of pages; it moves and
// resizes from its border, hides to the tray or quits on close, and shows
// the performance popup over btnCPU. GUI thread only.
class HalvoMainWindow : public QMainWindow {
    Q_OBJECT
public:
    // Where a point lies on the window's frame.
    enum FrameHit {
        kInside = 0,
        kTop = 1,
        kBottom = 2,
        kLeft = 3,
        kRight = 4,
        kTopLeft = 5,
        kTopRight = 6,
        kBottomLeft = 7,
        kBottomRight = 8,
    };
    static constexpr int kBorderWidth = 8;
    static constexpr int kPerformanceRefreshMs = 1000;
    static constexpr int kAlertPullMs = 60000;
    // Page ids of the tabs that the web pages serve.
    static constexpr int kTvWallPage = 100;
    static constexpr int kMapPage = 101;
    static constexpr int kDevicePage = 5;
    static constexpr int kWebStackIndex = 6;

    // Linux draws no native frame around the client area.
    static constexpr int kFrameExtra = 0;

    explicit HalvoMainWindow(QWidget* parent = nullptr);
    ~HalvoMainWindow() override;

    // The frame band of `globalPoint` against `geometry` (screen
    // coordinates, edges inclusive).
    static int hitTestFrame(const QRect& geometry, const QPoint& globalPoint);
    int hitTestFrame(const QPoint& globalPoint) const { return hitTestFrame(frameGeometry(), globalPoint); }

    // The size, minimum size and geometry a window of `size` and `minimum`
    // gets on a screen whose available area is `available`: 0.9 of the area
    // in each direction the minimum does not fit, the minimum height then
    // lowered by the frame's extra height; never larger than the area, and
    // centred in it.
    struct Fit {
        QSize size;
        QSize minimum;
        QRect geometry;
    };
    static Fit fitToArea(const QRect& available, const QSize& size, const QSize& minimum, int frameExtra);

    Ui_HalvoMainWindowClass* form() const { return ui_.get(); }
    QList<TabButtonInfo>& tabList() { return tabList_; }
    QSystemTrayIcon* trayIcon() const { return trayIcon_; }
    QMenu* trayMenu() const { return trayMenu_; }
    QAction* quitAction() const { return actQuit_; }
    HalvoPerformancePopupDialog* performancePopup() const { return performancePopup_; }
    const QTimer& tooltipTimer() const { return tooltipTimer_; }
    // The shown web page (made by the web page library), or null.
    HalvoEmbeddedWebWidget* mapWebWidget() const {
        return static_cast<HalvoEmbeddedWebWidget*>(mapWebWidget_.data());
    }
    int closeToTray() const { return closeToTray_; }
    int screenIndex() const { return screenIndex_; }

    void setPageUrl(int pageId, const QString& url) { pageUrls_[pageId] = url; }
    // A page the management server offers, at `url`: its tab is shown, and
    // the device-management page is built on its stack page (once a session,
    // loading `url` with the server and session given to setServer).
    void showServerPage(int pageId, const QString& url);
    // At each login, before the window shows: the server's tabs wait until
    // this login offers them. A server page still in front (an account
    // event leaves the window as it was) gives way to the preview: it is
    // the page of the session before, maybe of another user and server.
    void hideServerPages();
    // A project the user switched to in this session: the server's pages
    // open now are told.
    void followProject(const QString& projectId);
    // At a logout: the server's pages go with the session whose user,
    // server and project they hold; the next session's offer builds them
    // anew on its own project.
    void dropServerPages();
    // The device-management page, or null before the server offered it.
    HalvoEmbeddedWebWidget* deviceWebWidget() const {
        return static_cast<HalvoEmbeddedWebWidget*>(deviceWebWidget_.data());
    }
    // The live preview page takes the place of the preview tab's placeholder
    // (which is deleted); the window owns the page from then on.
    void setPreviewPage(QWidget* page);
    // The same for the settings page in the settings tab.
    void setSettingPage(QWidget* page);
    void setServer(const std::string& host, int port, const std::string& token);
    // Where the quit dialog is asked; tests answer it.
    QDialog* quitDialog() const { return quitDialog_; }

    // The window's services and what they work on.
    HalvoWindowServices* services() const { return services_; }
    QMenu* accountMenu() const { return accountMenu_; }
    QMenu* helpMenu() const { return helpMenu_; }
    QAction* softwareVersionAction() const { return actSoftwareVersion_; }
    QAction* licenseAction() const { return actLicense_; }
    QAction* systemSettingAction() const { return actSystemSetting_; }
    QAction* modifyPasswordAction() const { return actModifyPassword_; }
    QAction* logoutAction() const { return actLogout_; }
    void setCloseToTray(int value) { closeToTray_ = value; }
    // The self-update's dialogs and slots (halvo_main_window_version.cpp).
    // The manager the window follows; the registry's at construction.
    void setVersionManager(std::shared_ptr<HalvoVersionManager> manager);
    const std::shared_ptr<HalvoVersionManager>& versionManager() const { return versionManager_; }
    LumTitleStyleDialog* versionDialog() const { return versionDialog_; }
    int versionUpdateState() const { return versionUpdateState_; }
    void showVersionDialog();
    void recreateVersionDialog();
    void showVersionCheckPage();
    void showNewVersionPage();
    void showVersionDownloadPage(int progress);
    void showVersionResultPage(int result, const QString& text);
    void closeIfForcedUpdate();

signals:
    void signalCheckNewestVersionFinished(int, QString);
    void signalNewestVersionDownloadProgress(int);

public slots:
    void slotCloseAndQuit();
    void slotTabButtonClick(int pageId);
    void slotCloseButtonClick();
    void slotMaxButtonClick();
    void slotRestoreButtonClick();
    void slotActivatedSysTrayIcon(QSystemTrayIcon::ActivationReason reason);
    void slotTimerTooltipOver();
    void slotSetPreviewTourRoundMode(bool on);
    void slotSwitchToPlayback(const QString& deviceId);
    void slotSwitchToAlertMsg(const QString& deviceId);
    // The end of a device-tree load: its usage event.
    void slotDevTreeLoadFinish(int error);
    // The self-update.
    void slotDownloadFinish(int error, int realError);
    void slotDownloadProgress(int progress);
    void slotCheckNewestAppVersionStart();
    void slotReqNewestAppVersionFinish(int error);
    void slotCheckNewestAppVersionResponse(int error);
    void slotNewestAppVersionDownloadStart();
    void slotCancelNewestAppVersionDownload();
    void slotExecuteNewestAppVersionInstall();

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void initTabs();
    void fitGeometry();
    void hideToTray();
    void showPerformancePopup();
    void closePerformancePopup();
    void followScreen();
    void setCursorForHit(int hit);
    bool trayAvailable() const;
    // A new management-server page on the current project, or null when the
    // web page library cannot be loaded.
    EmbeddedWebPage* newWebPage();
    // Loads pageUrls_[pageId] in `web` with the login's server and session,
    // and puts its widget into `holder`'s layout.
    void openWebPage(EmbeddedWebPage* web, int pageId, QWidget* holder);
    // Puts `page` where the form's `slot` stands in the page stack, deletes
    // what stood there and keeps `page` current if that was.
    void replacePage(QWidget*& slot, QWidget* page);

    std::unique_ptr<Ui_HalvoMainWindowClass> ui_;
    QSystemTrayIcon* trayIcon_ = nullptr;  // children of the window from here on
    QAction* actSystemSetting_ = nullptr;
    QAction* actQuit_ = nullptr;
    QMenu* trayMenu_ = nullptr;
    QAction* actModifyPassword_ = nullptr;
    QAction* actLogout_ = nullptr;
    QMenu* accountMenu_ = nullptr;
    QAction* actSoftwareVersion_ = nullptr;
    QAction* actLicense_ = nullptr;
    QMenu* helpMenu_ = nullptr;
    LumTitleStyleDialog* versionDialog_ = nullptr;
    QPointer<QDialog> quitDialog_;  // exists while the quit question runs
    QTimer tooltipTimer_;
    QTimer alertPullTimer_;
    QList<TabButtonInfo> tabList_;
    QPointer<HalvoPerformancePopupDialog> performancePopup_;
    QPointer<QWidget> mapWebWidget_;  // a HalvoEmbeddedWebWidget
    EmbeddedWebPage* mapWebPage_ = nullptr;  // mapWebWidget_'s page, gone with it
    QPointer<QWidget> deviceWebWidget_;  // a HalvoEmbeddedWebWidget
    EmbeddedWebPage* deviceWebPage_ = nullptr;  // deviceWebWidget_'s page, gone with it
    QMap<int, QString> pageUrls_;
    std::string serverHost_;
    int serverPort_ = 0;
    std::string serverToken_;
    int versionUpdateState_ = 0;
    // The self-update's manager, shared with the registry; its signals
    // reach the window queued (they are sent from worker threads).
    std::shared_ptr<HalvoVersionManager> versionManager_;
    bool versionRemindDue_ = false;  // the reminder opened the dialog
    int closeToTray_ = 0;
    bool quitting_ = false;  // slotCloseAndQuit ran: the program is ending
    int screenIndex_ = -1;
    HalvoWindowServices* services_ = nullptr;  // child of the window
};
