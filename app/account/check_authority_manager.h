#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "business/halvo/user_authority.h"
#include "util/sql/sqlite_encrypted.h"

namespace knet::gateway {
class ServiceGateway;
}
namespace kbusiness::HalvoBusiness {
class HalvoProtocolSpec;
}

// The rights the cloud grants the signed-in user (its menus, keyed by their
// menuUrl): in memory and, per user, in "authority.db" of the user's data
// folder, so the last known rights apply at once after the next login.
// Also asks the cloud whether the user may reach one device.
//
// Threads: public operations on the GUI thread (hasDeviceAuthority from any
// thread). Menu and device replies arrive on the gateway's thread; the
// rights table and menu list are guarded by rightsMutex_; the device result
// crosses to the GUI thread through the queued internal signal. Handlers
// hold weak references. signalRightsChanged is emitted on either thread:
// widgets connect it queued.
class CheckAuthorityManager : public QObject, public std::enable_shared_from_this<CheckAuthorityManager> {
    Q_OBJECT
public:
    struct Environment {
        // Whether the current login is a public-cloud login.
        std::function<bool()> isCloudLogin;
        kbusiness::HalvoBusiness::HalvoProtocolSpec* spec = nullptr;
        // The business gateway; null uses the process-wide one.
        std::shared_ptr<knet::gateway::ServiceGateway> gateway;
        // Keeps a device's check result in the monitor points (GUI thread).
        std::function<void(const std::string& deviceId, bool allowed)> storeDeviceResult;

        static Environment process();
    };

    static constexpr const char* kDatabaseName = "authority.db";
    // The device-check code that still allows the device after a
    // management-server login.
    static constexpr int kDeviceCheckAllowedCode = -82414;
    // The rights loaded from the store at start, in this order.
    static const char* const kKnownRights[9];
    // The session of a device-check result that names none: the one now.
    static constexpr quint64 kCurrentSession = ~quint64(0);

    static std::shared_ptr<CheckAuthorityManager> create(Environment environment = Environment::process(),
                                                         QObject* parent = nullptr);
    ~CheckAuthorityManager() override;

    // Opens folder + "/authority.db" (closing the previous user's store
    // first) and loads the known rights from it; 0 or the store's code.
    int start(const std::string& folder);
    // The session ends: the store closes and the rights are forgotten, so
    // nothing made before the next user's rights load gets this user's.
    void stop();
    // The user's menus in the project; a reply is stored only while its
    // query is the latest of the session.
    void queryUserMenuList(const std::string& projectId, const std::string& enterpriseId);
    bool hasDeviceAuthority(const std::string& key) const;
    bool hasPlaybackOrServiceAuthority() const;
    void checkDeviceAuthority(const std::string& deviceId, int authType);

    // The store alone; the rights table is not touched.
    int clearRights();
    int rightValue(const std::string& key);
    int setRight(const std::string& key, int value);

    std::list<kbusiness::HalvoBusiness::authority::UserMenu> menuList() const;

Q_SIGNALS:
    void signalQueryUserMenuList(int);
    // The rights table was loaded, cleared or replaced (start, stop, a
    // stored menu reply): what was granted from the table before may differ.
    void signalRightsChanged();
    // The last member is the session the check was asked in; without it,
    // the session now.
    void signalCheckDeviceAuthorityInternal(int, bool, const QString&, quint64 = kCurrentSession);
    void signalCheckDeviceAuthority(QString deviceId);

public Q_SLOTS:
    // Keeps and announces the result, unless another session began since
    // the check was asked; a result given without its session is the
    // session now's.
    void slotCheckDeviceAuthorityResult(int errorCode, bool checkResult, const QString& deviceId,
                                        quint64 generation = kCurrentSession);

private:
    CheckAuthorityManager(Environment environment, QObject* parent);
    int openUserStore(const std::string& folder);
    void endSession();
    // sessionMutex_ held: later replies are dropped, the store closes and
    // the table and menus are emptied.
    void endSessionLocked();
    void loadRights();
    void onMenus(uint64_t generation, uint64_t query, int code,
                 const std::list<kbusiness::HalvoBusiness::authority::UserMenu>& menus);
    bool cloudLogin() const { return env_.isCloudLogin && env_.isCloudLogin(); }

    Environment env_;
    // Opened by start; its statements are serialised by the wrapper.
    kutil::sql::SQLiteEncrypted store_;

    // Taken before rightsMutex_ when both are held.
    std::mutex sessionMutex_;
    // Guarded by sessionMutex_: counts the starts and stops, so a menu or
    // device-check reply answers only the session that asked for it.
    uint64_t generation_ = 0;
    // Guarded by sessionMutex_: counts the menu queries; only the latest
    // query's reply is stored.
    uint64_t menuQuery_ = 0;

    mutable std::mutex rightsMutex_;
    // Guarded by rightsMutex_.
    std::unordered_map<std::string, int32_t> rights_;
    std::list<kbusiness::HalvoBusiness::authority::UserMenu> menus_;
};
