#include "app/account/check_authority_manager.h"

#include <algorithm>
#include <vector>
#include <utility>

#include "app/account/user_database_key.h"
#include "business/halvo/halvo_protocol_spec.h"
#include "net/gateway/smb_service_gate_way_context.h"
#include "util/log/log.h"

namespace authority = kbusiness::HalvoBusiness::authority;

namespace {
constexpr const char* kTag = "CheckAuthorityManager";
constexpr size_t kInitialBuckets = 8;
}  // namespace

const char* const CheckAuthorityManager::kKnownRights[9] = {
    "screenshot", "videoRecord", "audioVoice", "majorStream", "minorStream",
    "queryAlarmLog", "halvoDeviceAlarmLog", "deviceManager", "ptz"};

CheckAuthorityManager::Environment CheckAuthorityManager::Environment::process() {
    Environment env;
    env.spec = &kbusiness::HalvoBusiness::HalvoProtocolSpec::instance();
    return env;
}

std::shared_ptr<CheckAuthorityManager> CheckAuthorityManager::create(Environment environment, QObject* parent) {
    return std::shared_ptr<CheckAuthorityManager>(new CheckAuthorityManager(std::move(environment), parent));
}

CheckAuthorityManager::CheckAuthorityManager(Environment environment, QObject* parent)
    : QObject(parent), env_(std::move(environment)) {
    rights_.reserve(kInitialBuckets);
    connect(this, &CheckAuthorityManager::signalCheckDeviceAuthorityInternal, this,
            &CheckAuthorityManager::slotCheckDeviceAuthorityResult, Qt::QueuedConnection);
}

CheckAuthorityManager::~CheckAuthorityManager() { endSession(); }

int CheckAuthorityManager::start(const std::string& folder) {
    const int rc = openUserStore(folder);
    Q_EMIT signalRightsChanged();
    return rc;
}

int CheckAuthorityManager::openUserStore(const std::string& folder) {
    // One user's rights are never read from or written into another's
    // folder, nor kept for the next user when his store cannot be opened;
    // a menu reply asked for before this start is dropped.
    std::lock_guard<std::mutex> session(sessionMutex_);
    endSessionLocked();
    if (folder.empty()) return kutil::sql::SQLiteEncrypted::kKvFailed;
    const std::string path = (folder.back() == '/' ? folder : folder + "/") + kDatabaseName;
    if (!registerUserDatabaseKey(path)) return kutil::sql::SQLite::kKeyMissing;
    const int rc = store_.openKeyValue(path.c_str());
    if (rc != 0) kutil::Log::print(kutil::Log::Error, kTag, "rights store cannot be opened: %d", rc);
    loadRights();
    return rc;
}

void CheckAuthorityManager::stop() {
    endSession();
    Q_EMIT signalRightsChanged();
}

void CheckAuthorityManager::endSession() {
    std::lock_guard<std::mutex> session(sessionMutex_);
    endSessionLocked();
}

void CheckAuthorityManager::endSessionLocked() {
    ++generation_;
    store_.closeKeyValue();
    std::lock_guard<std::mutex> lock(rightsMutex_);
    rights_.clear();
    menus_.clear();
}

void CheckAuthorityManager::loadRights() {
    std::unordered_map<std::string, int32_t> loaded;
    loaded.reserve(kInitialBuckets);
    for (const char* key : kKnownRights) loaded[key] = rightValue(key);
    std::lock_guard<std::mutex> lock(rightsMutex_);
    rights_ = std::move(loaded);
}

void CheckAuthorityManager::queryUserMenuList(const std::string& projectId, const std::string& enterpriseId) {
    std::weak_ptr<CheckAuthorityManager> weak = weak_from_this();
    uint64_t generation = 0;
    uint64_t query = 0;
    {
        std::lock_guard<std::mutex> session(sessionMutex_);
        generation = generation_;
        query = ++menuQuery_;
    }
    auto callback = [weak, generation, query](int32_t code, const std::list<authority::UserMenu>& menus) {
        if (auto self = weak.lock()) self->onMenus(generation, query, code, menus);
    };
    if (env_.gateway) {
        authority::queryUserMenuList(projectId, enterpriseId, callback, env_.gateway);
    } else {
        authority::queryUserMenuList(projectId, enterpriseId, callback);
    }
}

void CheckAuthorityManager::onMenus(uint64_t generation, uint64_t query, int code,
                                    const std::list<authority::UserMenu>& menus) {
    if (code < 0 || menus.empty()) return;
    // Held through the store's write, so a start cannot swap the store
    // between the check and the write.
    std::lock_guard<std::mutex> session(sessionMutex_);
    if (generation != generation_) {
        kutil::Log::print(kutil::Log::Warning, kTag, "menu reply of an earlier session dropped");
        return;
    }
    // The menus are the rights in one project: the answer for the project
    // left before a later query's is not the rights in the project now.
    if (query != menuQuery_) {
        kutil::Log::print(kutil::Log::Warning, kTag, "menu reply of an earlier query dropped");
        return;
    }
    std::unordered_map<std::string, int32_t> granted;
    granted.reserve(kInitialBuckets);
    for (const authority::UserMenu& menu : menus) granted[menu.menuUrl] = 1;
    {
        std::lock_guard<std::mutex> lock(rightsMutex_);
        menus_ = menus;
        rights_ = granted;
    }
    // The store then holds exactly the keys of this reply, all or none.
    std::vector<std::vector<kutil::sql::SqlValue>> rows;
    rows.reserve(granted.size());
    for (const auto& entry : granted) rows.push_back({entry.first, entry.second});
    const int rc = store_.replaceAll("DELETE FROM KeyValue;", "INSERT OR REPLACE INTO KeyValue (Key, IntValue) VALUES (?1, ?2);",
                                     rows);
    if (rc != 0) kutil::Log::print(kutil::Log::Error, kTag, "rights not stored: %d", rc);
    Q_EMIT signalRightsChanged();
    Q_EMIT signalQueryUserMenuList(code);
}

bool CheckAuthorityManager::hasDeviceAuthority(const std::string& key) const {
    std::lock_guard<std::mutex> lock(rightsMutex_);
    const auto it = rights_.find(key);
    return it != rights_.end() && it->second == 1;
}

bool CheckAuthorityManager::hasPlaybackOrServiceAuthority() const {
    if (cloudLogin()) return true;
    if (!env_.spec) return false;
    if (env_.spec->isVersion2()) return true;
    const std::vector<int32_t> versions = env_.spec->clientPermissionVersions();
    return std::find(versions.begin(), versions.end(), 1) != versions.end();
}

void CheckAuthorityManager::checkDeviceAuthority(const std::string& deviceId, int authType) {
    std::weak_ptr<CheckAuthorityManager> weak = weak_from_this();
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> session(sessionMutex_);
        generation = generation_;
    }
    auto callback = [weak, deviceId, generation](int32_t code, bool allowed) {
        if (auto self = weak.lock())
            Q_EMIT self->signalCheckDeviceAuthorityInternal(code, allowed, QString::fromStdString(deviceId),
                                                            static_cast<quint64>(generation));
    };
    if (env_.gateway) {
        authority::deviceAuthorityCheck(deviceId, authType, callback, env_.gateway);
    } else {
        authority::deviceAuthorityCheck(deviceId, authType, callback);
    }
}

void CheckAuthorityManager::slotCheckDeviceAuthorityResult(int errorCode, bool checkResult, const QString& deviceId,
                                                           quint64 generation) {
    {
        // The answer of a session that is over (logged out, or replaced by
        // the next login) is not the rights of the user signed in now: it
        // would be kept in his monitor points and read with his login kind.
        std::lock_guard<std::mutex> session(sessionMutex_);
        if (generation != kCurrentSession && generation != generation_) {
            kutil::Log::print(kutil::Log::Warning, kTag, "device check reply of an earlier session dropped");
            return;
        }
    }
    if (!cloudLogin() && errorCode != 0) checkResult = errorCode == kDeviceCheckAllowedCode;
    if (env_.storeDeviceResult) env_.storeDeviceResult(deviceId.toStdString(), checkResult);
    Q_EMIT signalCheckDeviceAuthority(deviceId);
}

int CheckAuthorityManager::clearRights() { return store_.deleteAll(); }

int CheckAuthorityManager::rightValue(const std::string& key) {
    int value = 0;
    return store_.getInt(key, &value) == 0 ? value : 0;
}

int CheckAuthorityManager::setRight(const std::string& key, int value) { return store_.setInt(key, value); }

std::list<authority::UserMenu> CheckAuthorityManager::menuList() const {
    std::lock_guard<std::mutex> lock(rightsMutex_);
    return menus_;
}
