#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "app/account/account_store.h"
#include "app/account/halvo_cloud_response_interceptor.h"
#include "business/halvo/account_requests.h"

namespace knet::npm {
struct NPMServerInfo;
}
class HalvoAppConfigManager;

// The one login and account service of the client: signs in to the public
// cloud or a management server through the account calls, remembers each
// login in the account store, keeps the login facts, forwards the password
// calls, the web-page query and the logout, and turns the account events of
// any business-cloud reply into one signalBroadCastRequest.
//
// The session token (the login cookie) is kept in memory only.
//
// Management servers are trusted on first use: the manager loads the pinned
// certificates from the configuration store ("server/pin/<host>:<port>")
// and saves every change back; deleting a server's last saved account drops
// its pin, so a renewed certificate can be accepted after that.
//
// Threads: public operations on the GUI thread (the synchronous ones on any
// thread). Reply handlers and the interceptor run on network runner
// threads; signals reach GUI receivers through queued connections. The
// login facts are guarded by factsMutex_, held only while a value is copied
// or replaced; the store serialises its statements. Handlers hold weak
// references, so nothing runs for a manager that is gone.
class HalvoAccountManager : public QObject, public std::enable_shared_from_this<HalvoAccountManager> {
    Q_OBJECT
public:
    // Where the manager works; the program's defaults are the process-wide
    // ones, tests give their own.
    struct Environment {
        std::string dataRoot;
        kbusiness::HalvoBusiness::account::Platform platform;
        HalvoAppConfigManager* config = nullptr;
        HalvoCloudResponseInterceptor::Clock clock;
        // Hands a management server to the connection pipe manager.
        std::function<void(const knet::npm::NPMServerInfo&)> setServerInfo;

        static Environment process();
    };

    static constexpr const char* kPinKeyPrefix = "server/pin/";

    // Made through create, so handlers can hold weak references.
    static std::shared_ptr<HalvoAccountManager> create(Environment environment = Environment::process(),
                                                       QObject* parent = nullptr);
    ~HalvoAccountManager() override;

    void loginCloud(const std::string& accountId, const std::string& password, const std::string& enterpriseCode,
                    bool remember);
    void loginServer(const std::string& host, int port, const std::string& userName, const std::string& password,
                     bool remember);
    void reqGetCurrentUser(const std::string& enterpriseId);
    void getPrivateWebPages();
    void logout(bool notify);
    // Ends the current session on this side only, as a logout does but
    // without telling the server (it ended the session itself, or the
    // password it was opened with has changed): the answers still on their
    // way for it no longer count as the session's.
    void forgetSession();
    void clearSession() { forgetSession(); }
    void installResponseInterceptor();
    void removeResponseInterceptor();

    void modifyPassword(const std::string& oldPassword, const std::string& newPassword);
    void getVerifyCode(const std::string& cloudUserName, int accountType);
    void resetPassword(const std::string& userName, int accountType, const std::string& newPassword,
                       const std::string& veriCode);

    bool isCloudLogin() const;
    std::string currentUserName() const;
    // "host:port" of the current management-server login; empty otherwise.
    std::string currentServer() const;
    // The login cookie of the current session (for the shell's web pages).
    std::string sessionToken() const;
    // Minutes of live preview a window may play, from the current user's
    // reply; -1 (no limit told) from each login and logout until that reply.
    int previewAllowTime() const;

    int recentAccounts(std::list<AccountRecord>& out, int limit, bool cloud);
    int recentPersonalCloudAccounts(std::list<AccountRecord>& out, int limit);
    int recentEnterpriseCloudAccounts(std::list<AccountRecord>& out, int limit);
    int saveAccount(const AccountRecord& record, bool cloud);
    // `server` is "host:port" for a management-server account, ignored for
    // the cloud. Deleting a server's last account drops its pin.
    int deleteAccount(const std::string& server, const std::string& name, bool cloud);
    int64_t storedAuthorityUpdateTime(const std::string& server, const std::string& name);

    // The interceptor's event, on a network runner thread.
    void handleBroadcast(int code, int second);

    // The open result of the account store, for the shell's log.
    int storeOpenResult() const { return storeOpenResult_; }
    AccountStore& store() { return store_; }

Q_SIGNALS:
    void signalLogin(int);
    void signalLogout(int);
    void signalModifyPassword(int, const QString&);
    void signalGetVerifyCode(int);
    void signalResetPassword(int);
    void signalBroadCastRequest(int, int);
    void signalGetPrivateWebPagesDone(const std::list<std::string>&);
    void signalGetCurrentUserFinish(bool);

private:
    HalvoAccountManager(Environment environment, QObject* parent);
    kbusiness::HalvoBusiness::account::LoginParams loginParams(const std::string& user,
                                                               const std::string& password) const;
    void loadPins();
    void savePins();
    int64_t now() const;
    void onCloudLogin(const std::string& accountId, const std::string& password, const std::string& enterpriseCode,
                      bool remember, int code, const std::string& value);
    void rememberLoginKind(int cloud);
    void forgetLoginFacts();
    // At the start of each login: no preview limit, one more login counted.
    void beginLogin();
    uint64_t loginsStarted() const;
    void onServerLogin(const std::string& host, int port, const std::string& userName, const std::string& password,
                       bool remember, int code, const std::string& token);
    // `token`: the session the request was sent in.
    void onCurrentUser(const std::string& token, const kbusiness::HalvoBusiness::account::CurrentUserInfo& info);
    // Empties the saved password of the current account; false when none is saved.
    bool forgetCurrentPassword();

    Environment env_;
    AccountStore store_;
    int storeOpenResult_ = 0;

    mutable std::mutex factsMutex_;
    // Guarded by factsMutex_.
    std::string currentUserName_;
    std::string currentServer_;
    std::string sessionToken_;
    bool isCloudLogin_ = false;
    int previewAllowTime_ = -1;
    // Logins begun, so a logout's answer knows the login it ended.
    uint64_t loginsStarted_ = 0;
    std::shared_ptr<HalvoCloudResponseInterceptor> interceptor_;
};
