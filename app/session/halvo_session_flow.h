#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "app/session/server_web_pages.h"
#include "app/session/session_login.h"

class AccountLoginDialog;
class CheckAuthorityManager;
class HalvoAccountManager;
class HalvoCustomGroupManager;
class PlayExtendedInfoSqlite;
class QWidget;

// The main window's session: runs the login dialog, opens the user's
// stores in the user's data folder, shows the window, and asks for what
// completes a server session (the current user and the server's web
// pages). A logout ends the session and runs the dialog again; a later
// login that is cancelled ends the program, so no process without a
// session stays behind.
//
// GUI thread only. The account manager's replies arrive as queued signals.
class HalvoSessionFlow : public QObject {
    Q_OBJECT
public:
    // Result of startSession when the user's folder cannot be made.
    static constexpr int kFolderFailed = -1;
    static constexpr const char* kDeviceTreeCacheName = "dev.db";
    static constexpr const char* kWindowConfigName = "windowConfig.db";

    struct Environment {
        std::shared_ptr<HalvoAccountManager> accounts;
        std::shared_ptr<CheckAuthorityManager> rights;
        std::shared_ptr<HalvoCustomGroupManager> groups;
        std::function<std::string()> dataRoot;
        std::function<std::string()> serverAddress;  // "server/ip" as configured
        std::function<int()> serverPort;             // "server/port"
        // Starts the project load (the project side's loadProjectsAfterLogin).
        std::function<void()> loadProjects;
        // Whether the device tree's next load may start from its cache.
        std::function<void(bool useCache)> setDeviceTreeUseCache;
        // The device tree loader takes up the user whose folder the login
        // registered: a load of the user before ends, so that its late
        // answers reach neither this user's tree nor this user's cache,
        // whether or not a project is current yet.
        std::function<void()> resetDeviceTreeForUser;
        // The project side's load ends, at the end of a session and again
        // before the next user's stores open: a walk of the user before
        // saves what it fetched into the device-tree cache open by then.
        std::function<void()> stopProjectLoads;
        // The play pages open their window configuration (kWindowConfigName)
        // in the user's folder, whose key the session has registered.
        std::function<void(const std::string& userFolder)> openWindowConfigs;
        // When that key cannot be had: the play pages drop the configuration
        // of the user before and open none.
        std::function<void()> closeWindowConfigs;
        // The login the dialog ended with: the server's module spec decides
        // its version and push.
        std::function<SessionLogin(bool cloud)> loginOf;
        // Runs the dialog modally and gives its result; tests answer it.
        std::function<int(AccountLoginDialog&)> runDialog;

        // What the session does to the main window; any may be empty (no window).
        struct Window {
            std::function<void()> hide;
            std::function<void()> show;
            std::function<void()> close;         // closes as its close button does
            std::function<void()> closeAndQuit;  // ends the program
            std::function<void()> selectPreview;
            std::function<void(bool)> setTrayVisible;
            // Whether the session is a cloud login: the alarm banners follow
            // the cloud's remind settings or the server's.
            std::function<void(bool cloud)> setCloudLogin;
            std::function<bool()> isHidden;
            // The window, parent of the session's own dialogs (null: none).
            std::function<QWidget*()> widget;
            // The logged-in user's name on the title bar, as plain text.
            std::function<void(const QString& name)> setUserName;
            // The stack page in front, and a toast on it for `ms`.
            std::function<int()> currentPage;
            std::function<void(const QString& text, int ms)> showPageToast;
            // Dialogs that belong to the ended session are closed as
            // accepted (the cloud chooser, the device settings), and the
            // preview page's PTZ panel with them.
            std::function<void()> closeSessionDialogs;
            // The settings page back on its first tab: the next user may
            // not be offered the tab the user before left open.
            std::function<void()> showFirstSettingsTab;
            // A modal tip saying why the session ended (the client limit).
            std::function<void(const QString& text)> showLimitTip;
            // The server's pages as tabs, reached with the login's session.
            std::function<void(const std::string& host, int port, const std::string& token,
                               const std::vector<ServerWebPages::Page>& pages)>
                showWebPages;
        } window;

        // The registry's services and the process's configuration.
        static Environment process();
    };

    explicit HalvoSessionFlow(Environment environment, QObject* parent = nullptr);
    ~HalvoSessionFlow() override;

    // The first login at start-up: true when a session started.
    bool start() { return loginAndInit(0); }
    // Hides the window and runs the login dialog in `mode`; on a login the
    // session starts. False when the dialog was left, or one already runs.
    bool loginAndInit(int mode);
    // The session's steps after an accepted login, for `login` of `userName`:
    // 0, or kFolderFailed (nothing opened, no session).
    int startSession(const SessionLogin& login, const std::string& userName);
    // Tears the session's services down (the groups are saved first).
    void releaseSession();

    bool hasSession() const { return hasSession_; }
    const std::string& userFolder() const { return userFolder_; }
    const SessionLogin& login() const { return login_; }
    // The dialog while it runs, else null.
    AccountLoginDialog* loginDialog() const;
    // The user's per-device play settings, open while a session runs: the
    // registry's one store, which the play pages read.
    PlayExtendedInfoSqlite& playSettings() { return *playSettings_; }
    // The mode the last login dialog was made with.
    int dialogMode() const { return dialogMode_; }
    // The client-limit event's text for `clientLimit` computers.
    static QString clientLimitText(int clientLimit);

Q_SIGNALS:
    void signalSessionStarted();

public Q_SLOTS:
    // "退出登录": the account manager logs out; its signalLogout then
    // reaches slotLogout. Asked once until answered.
    void slotLogoutAction();
    // "修改密码": the change-password dialog over the window; a changed
    // password ends the session and the login runs again in mode 2.
    void slotModifyPasswordAction();
    void slotLogout(int code);
    // `rightsUnchanged`: the user's rights are those seen at the last login.
    void slotGetCurrentUserFinish(bool rightsUnchanged);
    void slotGetSupportedPages(const std::list<std::string>& pages);
    void slotBroadcastEvent(int errorCode, int clientLimit);

private:
    // A login that gave no session: the first ends as its caller decides;
    // a later one ends the program, so no hidden process stays behind.
    void endWithoutSession();

    Environment env_;
    QPointer<AccountLoginDialog> loginDialog_;
    SessionLogin login_ = SessionLogin::cloud();
    std::string userFolder_;
    bool hasSession_ = false;
    // Counts the sessions started: a modal's answer acts only on the session
    // it was opened in, not on one begun while it was open.
    uint64_t sessionsStarted_ = 0;
    // From "退出登录" until its answer, or until the session ends otherwise.
    bool logoutAsked_ = false;
    bool firstLoginDone_ = false;
    int dialogMode_ = 0;
    const std::shared_ptr<PlayExtendedInfoSqlite> playSettings_;
};
