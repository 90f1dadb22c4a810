#include "app/account/halvo_account_manager.h"

#include <QMetaType>

#include <chrono>
#include <utility>
#include <vector>

#include "app/halvo_app_config_manager.h"
#include "net/aio/ssl_manager.h"
#include "net/gateway/smb_service_gate_way_context.h"
#include "net/npm/network_pipe_manager.h"
#include "net/npm/npm_server_info.h"
#include "util/log/log.h"

namespace account = kbusiness::HalvoBusiness::account;

namespace {

constexpr const char* kTag = "HalvoAccountManager";
constexpr const char* kCloudService = kbusiness::gateway::SMBServiceGateWayContext::kSMBCloudService;
constexpr const char* kDeviceService = kbusiness::gateway::SMBServiceGateWayContext::kDeviceService;
// The account interceptor's name; it watches every service of the
// business gateway, since any of them may answer that the login expired.
constexpr const char* kInterceptorName = "";
constexpr const char* kAllServices = knet::gateway::ServiceGateway::kAllServices;

std::string serverKey(const std::string& host, int port) { return host + ":" + std::to_string(port); }

// "host:port" split at its last colon (a host may be an IPv6 address).
bool splitServerKey(const std::string& key, std::string* host, int* port) {
    const size_t colon = key.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= key.size()) return false;
    int value = 0;
    for (size_t i = colon + 1; i < key.size(); ++i) {
        if (key[i] < '0' || key[i] > '9' || value > 65535) return false;
        value = value * 10 + (key[i] - '0');
    }
    if (value > 65535) return false;
    *host = key.substr(0, colon);
    *port = value;
    return true;
}

int64_t systemSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

const char kPinSelectSql[] = "SELECT Key, StringValue FROM KeyValue WHERE substr(Key, 1, length(?1)) = ?1;";
const char kPinDeleteSql[] = "DELETE FROM KeyValue WHERE substr(Key, 1, length(?1)) = ?1;";
const char kPinInsertSql[] = "INSERT OR REPLACE INTO KeyValue (Key, StringValue) VALUES (?1, ?2);";

}  // namespace

HalvoAccountManager::Environment HalvoAccountManager::Environment::process() {
    Environment env;
    env.config = &HalvoAppConfigManager::instance();
    env.dataRoot = env.config->dataRootPath();
    env.platform = account::Platform::process();
    env.setServerInfo = [](const knet::npm::NPMServerInfo& info) {
        knet::npm::NetworkPipeManager::instance().setServerInfo(info, false);
    };
    return env;
}

std::shared_ptr<HalvoAccountManager> HalvoAccountManager::create(Environment environment, QObject* parent) {
    std::shared_ptr<HalvoAccountManager> manager(new HalvoAccountManager(std::move(environment), parent));
    manager->loadPins();
    HalvoAppConfigManager* config = manager->env_.config;
    if (config) {
        knet::aio::SSLManager::instance().pins().setSaveHook([config](const std::vector<knet::aio::PeerPin>& pins) {
            kutil::sql::SQLiteEncrypted& db = config->appConfigDatabase();
            const std::string prefix = kPinKeyPrefix;
            const int rc = db.transaction([&](kutil::sql::SQLite::Transaction& t) {
                if (t.execBound(kPinDeleteSql, {prefix}) != 0) return false;
                for (const knet::aio::PeerPin& pin : pins) {
                    const std::string key = prefix + serverKey(pin.host, pin.port);
                    if (t.execBound(kPinInsertSql, {key, pin.sha256}) != 0) return false;
                }
                return true;
            });
            if (rc != 0) kutil::Log::print(kutil::Log::Error, kTag, "server pins not saved: %d", rc);
        });
    }
    return manager;
}

HalvoAccountManager::HalvoAccountManager(Environment environment, QObject* parent)
    : QObject(parent), env_(std::move(environment)) {
    qRegisterMetaType<std::list<std::string>>("std::list<std::string>");
    if (!env_.clock) env_.clock = systemSeconds;
    storeOpenResult_ = store_.open(env_.dataRoot);
}

HalvoAccountManager::~HalvoAccountManager() {
    if (env_.config) knet::aio::SSLManager::instance().pins().setSaveHook({});
}

void HalvoAccountManager::loadPins() {
    if (!env_.config) return;
    std::vector<knet::aio::PeerPin> pins;
    const std::string prefix = kPinKeyPrefix;
    env_.config->appConfigDatabase().execBound(kPinSelectSql, {prefix}, [&](const kutil::sql::Statement& row) {
        knet::aio::PeerPin pin;
        if (splitServerKey(row.columnText(0).substr(prefix.size()), &pin.host, &pin.port)) {
            pin.sha256 = row.columnText(1);
            pins.push_back(std::move(pin));
        }
        return true;
    });
    knet::aio::SSLManager::instance().pins().load(pins);
}

int64_t HalvoAccountManager::now() const { return env_.clock(); }

account::LoginParams HalvoAccountManager::loginParams(const std::string& user, const std::string& password) const {
    account::LoginParams params;
    params.username = user;
    params.password = password;
    if (env_.config) {
        const TerminalInfo& info = env_.config->terminalInfo();
        params.appType = info.clientModel;
        params.terminalUUID = info.terminalId;
    }
    return params;
}

void HalvoAccountManager::loginCloud(const std::string& accountId, const std::string& password,
                                     const std::string& enterpriseCode, bool remember) {
    beginLogin();
    account::CloudLoginRequest request;
    request.enterpriseCode = enterpriseCode;
    request.params = loginParams(accountId, password);
    std::weak_ptr<HalvoAccountManager> weak = weak_from_this();
    request.callback = [weak, accountId, password, enterpriseCode, remember](int code, const std::string& value) {
        if (auto self = weak.lock()) self->onCloudLogin(accountId, password, enterpriseCode, remember, code, value);
    };
    account::cloudLogin(request, env_.platform);
}

void HalvoAccountManager::onCloudLogin(const std::string& accountId, const std::string& password,
                                       const std::string& enterpriseCode, bool remember, int code,
                                       const std::string& value) {
    if (code < 0) {
        Q_EMIT signalLogin(code);
        return;
    }
    if (code == account::kCloudLoginAccepted) {
        if (value.empty()) {
            forgetLoginFacts();
            return;
        }
        AccountRecord record;
        record.account = enterpriseCode.empty() ? accountId : accountId + "@" + enterpriseCode;
        record.enterpriseCode = enterpriseCode;
        record.password = password;
        record.lastLoginTime = now();
        record.savePassword = record.autoLogin = remember;
        {
            std::lock_guard<std::mutex> lock(factsMutex_);
            currentUserName_ = record.account;
            currentServer_.clear();
            sessionToken_ = value;
        }
        store_.saveCloudAccount(record);
    } else if (code == account::kCloudLoginDone) {
        {
            std::lock_guard<std::mutex> lock(factsMutex_);
            isCloudLogin_ = true;
        }
        rememberLoginKind(1);
        Q_EMIT signalLogin(0);
    }
}

void HalvoAccountManager::loginServer(const std::string& host, int port, const std::string& userName,
                                      const std::string& password, bool remember) {
    beginLogin();
    account::PlatformLoginRequest request;
    request.host = host;
    request.port = port;
    request.params = loginParams(userName, password);
    std::weak_ptr<HalvoAccountManager> weak = weak_from_this();
    request.callback = [weak, host, port, userName, password, remember](int code, const std::string& token) {
        if (auto self = weak.lock()) self->onServerLogin(host, port, userName, password, remember, code, token);
    };
    account::platformLogin(request, env_.platform);
}

void HalvoAccountManager::forgetLoginFacts() {
    // A login answered without a session saves nothing, and must not leave
    // the previous user's name, server and token as its own: the session
    // would open that user's folder.
    std::lock_guard<std::mutex> lock(factsMutex_);
    currentUserName_.clear();
    currentServer_.clear();
    sessionToken_.clear();
}

void HalvoAccountManager::beginLogin() {
    // The limit is the user's whose current-user reply told it: a new login
    // or a logout leaves none until the next user's reply. The count tells a
    // logout's answer whether the login it ended is still the last one.
    std::lock_guard<std::mutex> lock(factsMutex_);
    previewAllowTime_ = -1;
    ++loginsStarted_;
}

uint64_t HalvoAccountManager::loginsStarted() const {
    std::lock_guard<std::mutex> lock(factsMutex_);
    return loginsStarted_;
}

void HalvoAccountManager::rememberLoginKind(int cloud) {
    // Each store write is a synced transaction, and most logins repeat the
    // last one's kind: write only a change.
    if (env_.config && env_.config->lastLoginCloud() != cloud) env_.config->setLastLoginCloud(cloud);
}

void HalvoAccountManager::onServerLogin(const std::string& host, int port, const std::string& userName,
                                        const std::string& password, bool remember, int code,
                                        const std::string& token) {
    if (code >= 0 && !token.empty()) {
        const std::string server = serverKey(host, port);
        {
            std::lock_guard<std::mutex> lock(factsMutex_);
            isCloudLogin_ = false;
            currentUserName_ = userName;
            currentServer_ = server;
            sessionToken_ = token;
        }
        rememberLoginKind(0);
        AccountRecord record;
        record.server = server;
        record.account = userName;
        record.password = password;
        record.lastLoginTime = now();
        record.savePassword = record.autoLogin = remember;
        const int64_t stored = storedAuthorityUpdateTime(server, userName);
        record.authorityUpdateTime = stored < 0 ? 0 : stored;
        store_.saveServerAccount(record);
        if (env_.setServerInfo) {
            knet::npm::NPMServerInfo info;
            info.cloudService = kCloudService;
            info.deviceService = kDeviceService;
            if (env_.platform.context) info.gateway = env_.platform.context->gateway();
            info.serverUrl = "https://" + host + ":" + std::to_string(port);
            info.stunPort = -1;
            env_.setServerInfo(info);
        }
    } else if (code >= 0) {
        forgetLoginFacts();
    }
    Q_EMIT signalLogin(code);
}

void HalvoAccountManager::reqGetCurrentUser(const std::string& enterpriseId) {
    std::weak_ptr<HalvoAccountManager> weak = weak_from_this();
    const std::string token = sessionToken();
    account::getCurrentUser(
        enterpriseId,
        [weak, token](int, const account::CurrentUserInfo& info) {
            if (auto self = weak.lock()) self->onCurrentUser(token, info);
        },
        env_.platform);
}

void HalvoAccountManager::onCurrentUser(const std::string& token, const account::CurrentUserInfo& info) {
    std::string name;
    std::string server;
    {
        std::lock_guard<std::mutex> lock(factsMutex_);
        // The reply of a session that is over (logged out, or replaced by
        // the next login) tells of that session's user, not of this one.
        if (token != sessionToken_) return;
        previewAllowTime_ = info.previewAllowTime;
        name = currentUserName_;
        server = currentServer_;
    }
    bool unchanged = true;
    if (info.authorityUpdateTime > 0) {
        const int64_t saved = storedAuthorityUpdateTime(server, name);
        store_.setAuthorityUpdateTime(server, name, info.authorityUpdateTime);
        unchanged = saved >= info.authorityUpdateTime;
    }
    Q_EMIT signalGetCurrentUserFinish(unchanged);
}

void HalvoAccountManager::getPrivateWebPages() {
    std::weak_ptr<HalvoAccountManager> weak = weak_from_this();
    const std::string token = sessionToken();
    account::fetchUtilityBrowserPages(
        [weak, token](int, const std::list<std::string>& pages) {
            auto self = weak.lock();
            // The pages of a session that is over are its server's, not
            // those of the user logged in now.
            if (!self || self->sessionToken() != token) return;
            Q_EMIT self->signalGetPrivateWebPagesDone(pages);
        },
        env_.platform);
}

void HalvoAccountManager::logout(bool notify) {
    account::CodeCallback callback;
    if (notify) {
        std::weak_ptr<HalvoAccountManager> weak = weak_from_this();
        const uint64_t login = loginsStarted();
        callback = [weak, login](int code) {
            auto self = weak.lock();
            // A slow answer may come after the session ended otherwise and
            // the next login began: that login's remembered password and
            // session are not this logout's to end.
            if (!self || self->loginsStarted() != login) return;
            self->forgetCurrentPassword();
            Q_EMIT self->signalLogout(code);
        };
    }
    account::logout(callback, env_.platform);
    forgetSession();
}

void HalvoAccountManager::forgetSession() {
    // The late-answer checks compare against the token: with it gone, an
    // answer of the session over finds none of its own.
    std::lock_guard<std::mutex> lock(factsMutex_);
    sessionToken_.clear();
    previewAllowTime_ = -1;
}

void HalvoAccountManager::installResponseInterceptor() {
    if (!env_.platform.context) return;
    auto gateway = env_.platform.context->gateway();
    if (!gateway) return;
    auto interceptor = std::make_shared<HalvoCloudResponseInterceptor>(weak_from_this(), env_.clock);
    gateway->removeInterceptor(kAllServices, kInterceptorName);
    gateway->addInterceptor(kAllServices, kInterceptorName, interceptor);
    std::lock_guard<std::mutex> lock(factsMutex_);
    interceptor_ = std::move(interceptor);
}

void HalvoAccountManager::removeResponseInterceptor() {
    if (!env_.platform.context) return;
    if (auto gateway = env_.platform.context->gateway()) gateway->removeInterceptor(kAllServices, kInterceptorName);
    std::lock_guard<std::mutex> lock(factsMutex_);
    interceptor_.reset();
}

void HalvoAccountManager::modifyPassword(const std::string& oldPassword, const std::string& newPassword) {
    std::weak_ptr<HalvoAccountManager> weak = weak_from_this();
    account::setOwnPassword(
        oldPassword, newPassword,
        [weak, newPassword](int code) {
            if (auto self = weak.lock()) Q_EMIT self->signalModifyPassword(code, QString::fromStdString(newPassword));
        },
        env_.platform);
}

void HalvoAccountManager::getVerifyCode(const std::string& cloudUserName, int accountType) {
    std::weak_ptr<HalvoAccountManager> weak = weak_from_this();
    account::getResetPasswordVeriCode(
        cloudUserName, accountType,
        [weak](int code) {
            if (auto self = weak.lock()) Q_EMIT self->signalGetVerifyCode(code);
        },
        env_.platform);
}

void HalvoAccountManager::resetPassword(const std::string& userName, int accountType, const std::string& newPassword,
                                        const std::string& veriCode) {
    std::weak_ptr<HalvoAccountManager> weak = weak_from_this();
    account::resetAccountPassword(
        userName, accountType, newPassword, veriCode,
        [weak](int code) {
            if (auto self = weak.lock()) Q_EMIT self->signalResetPassword(code);
        },
        env_.platform);
}

bool HalvoAccountManager::isCloudLogin() const {
    std::lock_guard<std::mutex> lock(factsMutex_);
    return isCloudLogin_;
}

std::string HalvoAccountManager::currentUserName() const {
    std::lock_guard<std::mutex> lock(factsMutex_);
    return currentUserName_;
}

std::string HalvoAccountManager::currentServer() const {
    std::lock_guard<std::mutex> lock(factsMutex_);
    return currentServer_;
}

std::string HalvoAccountManager::sessionToken() const {
    std::lock_guard<std::mutex> lock(factsMutex_);
    return sessionToken_;
}

int HalvoAccountManager::previewAllowTime() const {
    std::lock_guard<std::mutex> lock(factsMutex_);
    return previewAllowTime_;
}

int HalvoAccountManager::recentAccounts(std::list<AccountRecord>& out, int limit, bool cloud) {
    return cloud ? store_.recentCloudAccounts(out, limit) : store_.recentServerAccounts(out, limit);
}

int HalvoAccountManager::recentPersonalCloudAccounts(std::list<AccountRecord>& out, int limit) {
    return store_.recentPersonalCloudAccounts(out, limit);
}

int HalvoAccountManager::recentEnterpriseCloudAccounts(std::list<AccountRecord>& out, int limit) {
    return store_.recentEnterpriseCloudAccounts(out, limit);
}

int HalvoAccountManager::saveAccount(const AccountRecord& record, bool cloud) {
    return cloud ? store_.saveCloudAccount(record) : store_.saveServerAccount(record);
}

int HalvoAccountManager::deleteAccount(const std::string& server, const std::string& name, bool cloud) {
    if (cloud) return store_.deleteCloudAccount(name);
    const int rc = store_.deleteServerAccount(server, name);
    std::string host;
    int port = 0;
    if (rc == 0 && store_.serverAccountCount(server) == 0 && splitServerKey(server, &host, &port)) {
        knet::aio::SSLManager::instance().pins().unpin(host, port);
    }
    return rc;
}

int64_t HalvoAccountManager::storedAuthorityUpdateTime(const std::string& server, const std::string& name) {
    AccountRecord record;
    store_.findServerAccount(server, name, record);
    return record.authorityUpdateTime;
}

bool HalvoAccountManager::forgetCurrentPassword() {
    std::string name;
    std::string server;
    bool cloud = false;
    {
        std::lock_guard<std::mutex> lock(factsMutex_);
        name = currentUserName_;
        server = currentServer_;
        cloud = isCloudLogin_;
    }
    if (name.empty()) return false;
    AccountRecord record;
    if (cloud) {
        store_.findCloudAccount(name, record);
    } else {
        store_.findServerAccount(server, name, record);
    }
    if (record.account.empty()) return false;
    record.password.clear();
    record.token.clear();
    record.savePassword = record.autoLogin = false;
    saveAccount(record, cloud);
    return true;
}

void HalvoAccountManager::handleBroadcast(int code, int second) {
    if (forgetCurrentPassword()) {
        std::lock_guard<std::mutex> lock(factsMutex_);
        currentUserName_.clear();
    }
    Q_EMIT signalBroadCastRequest(code, second);
}
