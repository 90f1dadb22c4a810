#include "app/session/halvo_session_flow.h"

#include <QDateTime>

#include "app/account/check_authority_manager.h"
#include "app/account/halvo_account_manager.h"
#include "app/account/login/account_login_dialog.h"
#include "app/account/user_data_folder_manager.h"
#include "app/account/user_database_key.h"
#include "app/custom_layout/custom_layout_manager.h"
#include "app/customgroup/halvo_custom_group_manager.h"
#include "app/halvo_app_config_manager.h"
#include "app/play/play_extended_info_sqlite.h"
#include "app/registry/service_registry.h"
#include "app/session/broadcast_event.h"
#include "app/session/modify_password_dialog.h"
#include "app/session/server_page_url.h"
#include "business/halvo/current_project.h"
#include "business/halvo/device_tree_cache_db.h"
#include "business/halvo/enterprise.h"
#include "business/halvo/halvo_device_info_loader.h"
#include "business/halvo/halvo_device_info_manager.h"
#include "business/halvo/halvo_protocol_spec.h"
#include "business/transfer/downloader_db_manager.h"
#include "ui/widgets/translated_text.h"
#include "util/log/log.h"

namespace {
constexpr const char* kTag = "session";
namespace hb = kbusiness::HalvoBusiness;

void call(const std::function<void()>& f) {
    if (f) f();
}
}  // namespace

HalvoSessionFlow::Environment HalvoSessionFlow::Environment::process() {
    Environment env;
    ServiceRegistry& registry = ServiceRegistry::instance();
    env.accounts = registry.accountManager();
    env.rights = registry.authorityManager();
    env.groups = registry.customGroupManager();
    env.dataRoot = [] { return HalvoAppConfigManager::instance().dataRootPath(); };
    env.serverAddress = [] {
        std::string ip;
        int port = 0;
        HalvoAppConfigManager::instance().serverAddress(&ip, &port);
        return ip;
    };
    env.serverPort = [] {
        std::string ip;
        int port = 0;
        HalvoAppConfigManager::instance().serverAddress(&ip, &port);
        return port;
    };
    env.loginOf = [](bool cloud) {
        if (cloud) return SessionLogin::cloud();
        const auto& spec = hb::HalvoProtocolSpec::instance();
        return SessionLogin::server(spec.version(), spec.isMsgPushEnabled());
    };
    env.runDialog = [](AccountLoginDialog& dialog) { return dialog.exec(); };
    return env;
}

HalvoSessionFlow::HalvoSessionFlow(Environment environment, QObject* parent)
    : QObject(parent), env_(std::move(environment)), playSettings_(ServiceRegistry::instance().playExtendedInfo()) {
    if (env_.accounts) {
        connect(env_.accounts.get(), &HalvoAccountManager::signalLogout, this, &HalvoSessionFlow::slotLogout,
                Qt::QueuedConnection);
        connect(env_.accounts.get(), &HalvoAccountManager::signalGetCurrentUserFinish, this,
                &HalvoSessionFlow::slotGetCurrentUserFinish, Qt::QueuedConnection);
        connect(env_.accounts.get(), &HalvoAccountManager::signalGetPrivateWebPagesDone, this,
                &HalvoSessionFlow::slotGetSupportedPages, Qt::QueuedConnection);
        connect(env_.accounts.get(), &HalvoAccountManager::signalBroadCastRequest, this,
                &HalvoSessionFlow::slotBroadcastEvent, Qt::QueuedConnection);
    }
}

HalvoSessionFlow::~HalvoSessionFlow() { delete loginDialog_.data(); }

AccountLoginDialog* HalvoSessionFlow::loginDialog() const { return loginDialog_.data(); }

bool HalvoSessionFlow::loginAndInit(int mode) {
    call(env_.window.hide);
    if (loginDialog_) return false;
    dialogMode_ = mode;
    auto* dialog = new AccountLoginDialog(nullptr, mode, env_.accounts);
    loginDialog_ = dialog;
    const int result = env_.runDialog(*dialog);
    if (result != AccountLoginDialog::ResultServer && result != AccountLoginDialog::ResultCloud) {
        delete loginDialog_.data();
        endWithoutSession();
        return false;
    }
    const SessionLogin login = env_.loginOf(result == AccountLoginDialog::ResultCloud);
    const std::string user = env_.accounts ? env_.accounts->currentUserName() : std::string();
    const int rc = startSession(login, user);
    delete loginDialog_.data();
    if (rc != 0) {
        kutil::Log::print(kutil::Log::Error, kTag, "the user's folder cannot be made; no session");
        endWithoutSession();
        return false;
    }
    firstLoginDone_ = true;
    return true;
}

void HalvoSessionFlow::endWithoutSession() {
    call(firstLoginDone_ ? env_.window.closeAndQuit : env_.window.close);
}

int HalvoSessionFlow::startSession(const SessionLogin& login, const std::string& userName) {
    login_ = login;
    if (env_.window.setUserName) env_.window.setUserName(QString::fromStdString(userName));
    UserDataFolderManager& folders = UserDataFolderManager::instance();
    folders.open(env_.dataRoot ? env_.dataRoot() : std::string());
    const std::string server = env_.serverAddress ? env_.serverAddress() : std::string();
    const int64_t now = QDateTime::currentSecsSinceEpoch();
    if (login.registerUserFolder(folders, userName, server, now) != 0) return kFolderFailed;
    userFolder_ = folders.currentFolder();

    // Before this user's cache opens: a save at the end of the last user's
    // load would go into it.
    call(env_.resetDeviceTreeForUser);
    call(env_.stopProjectLoads);
    // Each store keys its file with the user's key; a store that cannot be
    // keyed stays closed rather than plain, and never stays on the file of
    // the user before (his current project and devices would be this
    // user's).
    const std::string cachePath = userFolder_ + "/" + kDeviceTreeCacheName;
    if (registerUserDatabaseKey(cachePath)) {
        hb::DeviceTreeCacheDb::instance()->open(cachePath);
    } else {
        hb::DeviceTreeCacheDb::instance()->close();
    }
    // The device store holds the devices' passwords and tokens.
    auto& devices = hb::HalvoDeviceInfoManager::instance();
    if (!registerUserDatabaseKey(kbusiness::device::DeviceInfoSQLite::databasePath(userFolder_))) {
        devices.closeStore();
    } else if (devices.openStore(userFolder_)) {
        devices.loadStoredDevices();
    }
    if (env_.groups) {
        env_.groups->open();
        env_.groups->setProjectId(login.customGroupProjectId(hb::project::getCurrentProjectId()));
        env_.groups->load();
    }
    const std::string playPath = userFolder_ + "/" + PlayExtendedInfoSqlite::kFileName;
    if (registerUserDatabaseKey(playPath)) {
        playSettings_->open(userFolder_);
    } else {
        playSettings_->close();
    }
    // The download pages reopen the user's download list for each change:
    // it lies in his folder under his key, or nowhere when the key cannot
    // be had, so no item of the user before is restored or written over.
    const std::string downloadList = userFolder_ + "/" + kbusiness::transfer::DownloaderDBManager::kFileSuffix;
    kbusiness::transfer::setDownloaderDBLocation(
        std::string(), registerUserDatabaseKey(downloadList) ? userFolder_ : std::string());
    // The play pages open the user's custom layouts with his window
    // configuration.
    if (registerUserDatabaseKey(userFolder_ + "/" + kWindowConfigName) &&
        registerUserDatabaseKey(userFolder_ + "/" + CustomLayoutManager::kFileName)) {
        if (env_.openWindowConfigs) env_.openWindowConfigs(userFolder_);
    } else {
        call(env_.closeWindowConfigs);
    }
    call(env_.window.show);
    if (env_.rights) env_.rights->start(userFolder_);
    // A version-2 server tells the user's rights with the current user:
    // its project load waits for that reply.
    if (!login.projectLoadWaitsForCurrentUser()) call(env_.loadProjects);
    if (env_.window.setTrayVisible) env_.window.setTrayVisible(true);
    if (env_.window.setCloudLogin) env_.window.setCloudLogin(login.isCloud());
    hasSession_ = true;
    ++sessionsStarted_;
    if (!login.isCloud() && env_.accounts) {
        env_.accounts->reqGetCurrentUser(login.requestEnterpriseId(hb::enterprise::currentEnterpriseId()));
        env_.accounts->getPrivateWebPages();
    }
    Q_EMIT signalSessionStarted();
    return 0;
}

void HalvoSessionFlow::releaseSession() {
    // An account event or a changed password ends the session without a
    // logout: the account manager drops its session here, so the answers
    // still on their way for it (the enterprise and project lists, the
    // current user, the web pages) act on nothing while the login runs
    // again. After a logout it has dropped it already.
    if (env_.accounts) env_.accounts->forgetSession();
    if (env_.groups) env_.groups->save();
    call(env_.stopProjectLoads);
    ServiceRegistry::instance().deviceInfoLoader()->cancelAllLoads();
    hb::HalvoDeviceInfoManager::instance().saveAllDevices();
    playSettings_->close();
    // The next login shows the window before it loads that user's rights:
    // what plays then must not be granted from this user's.
    if (env_.rights) env_.rights->stop();
    call(env_.window.showFirstSettingsTab);
    hasSession_ = false;
    // An answer still on its way belongs to the session that is over.
    logoutAsked_ = false;
}

void HalvoSessionFlow::slotLogoutAction() {
    // The session stands until the server answers: a second pick would ask
    // again, and that answer could end the session of the login after.
    if (!hasSession_ || logoutAsked_ || !env_.accounts) return;
    logoutAsked_ = true;
    env_.accounts->logout(true);
}

void HalvoSessionFlow::slotModifyPasswordAction() {
    if (!hasSession_) return;
    QWidget* parent = env_.window.widget ? env_.window.widget() : nullptr;
    const uint64_t session = sessionsStarted_;
    if (!runModifyPasswordDialog(parent, env_.accounts)) return;
    // While the dialog ran, an event may have ended the session and the
    // user logged in again: the change was of the session over.
    if (!hasSession_ || sessionsStarted_ != session) return;
    // The session's login holds the old password: the user logs in again.
    releaseSession();
    loginAndInit(2);
}

void HalvoSessionFlow::slotLogout(int /*code*/) {
    // Only the answer to this session's own logout ends it.
    if (!logoutAsked_) return;
    call(env_.window.hide);
    call(env_.window.selectPreview);
    if (env_.window.setTrayVisible) env_.window.setTrayVisible(false);
    releaseSession();
    loginAndInit(0);
}

void HalvoSessionFlow::slotGetCurrentUserFinish(bool rightsUnchanged) {
    if (!hasSession_ || !login_.projectLoadWaitsForCurrentUser()) return;
    // Rights changed since the last login: the cached tree may show what
    // the user may no longer see, so the load starts afresh.
    if (env_.setDeviceTreeUseCache) env_.setDeviceTreeUseCache(rightsUnchanged);
    call(env_.loadProjects);
}

void HalvoSessionFlow::slotGetSupportedPages(const std::list<std::string>& pages) {
    if (!hasSession_ || login_.isCloud() || !env_.window.showWebPages || !env_.accounts) return;
    // The pages take the session of this login, never a saved account's,
    // which may belong to another user or server.
    const std::string token = env_.accounts->sessionToken();
    const QString address = QString::fromStdString(env_.serverAddress ? env_.serverAddress() : std::string());
    const int port = env_.serverPort ? env_.serverPort() : 0;
    const std::vector<ServerWebPages::Page> offered = ServerWebPages::pagesOf(pages, address, port, token);
    if (offered.empty()) return;
    env_.window.showWebPages(ServerPageUrl::normaliseHost(address).toStdString(), port, token, offered);
}

QString HalvoSessionFlow::clientLimitText(int clientLimit) {
    return translatedText("HalvoStringConstant", "HALVOAPP_ACCOUNT_LOGOUT_BY_CLIENT_LIMIT",
                          "您已被自动登出。因为当前同时登录用户数已达上限，同个账号允许在%1台电脑客户端上同时登录。")
        .arg(clientLimit);
}

void HalvoSessionFlow::slotBroadcastEvent(int errorCode, int clientLimit) {
    if (!hasSession_) return;
    const bool hidden = env_.window.isHidden ? env_.window.isHidden() : false;
    const BroadcastEvent::Handling handling = BroadcastEvent::handling(errorCode, hidden);
    if (!handling.handled) return;
    // A hidden window has no page to carry the toast: it would stand alone
    // on the desktop.
    if (!hidden && env_.window.currentPage && env_.window.showPageToast) {
        const BroadcastEvent::Toast toast = BroadcastEvent::toastFor(handling, env_.window.currentPage());
        if (toast.textId) {
            env_.window.showPageToast(translatedText("HalvoStringConstant", toast.textId, toast.text),
                                      BroadcastEvent::kToastMs);
        }
    }
    call(env_.window.closeSessionDialogs);
    if (handling.limitDialog && env_.window.showLimitTip) {
        const uint64_t session = sessionsStarted_;
        env_.window.showLimitTip(clientLimitText(clientLimit));
        // The tip waits for the user; a logout's answer meanwhile may have
        // ended this session already and begun the next.
        if (!hasSession_ || sessionsStarted_ != session) return;
    }
    releaseSession();
    loginAndInit(2);
}
