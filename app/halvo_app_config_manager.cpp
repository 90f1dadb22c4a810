#include "app/halvo_app_config_manager.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <cstdio>
#include <unordered_map>

#include "platform/data_protection/data_protection.h"
#include "platform/secret_store/secret_store.h"
#include "util/sql/key_registry.h"

namespace {

using Db = HalvoAppConfigManager::Database;
using Type = HalvoAppConfigManager::ValueType;

constexpr const char* kUnknown = "Unknown";

// Hardware decoding is the default where the system offers it (Windows 7 SP1
// or later there); this build always answers yes, and the decoder falls back
// to software where no hardware path exists.
bool systemAllowsHardwareDecoding() { return true; }

std::string deviceKey(const std::string& device, const char* name) {
    return "dev" + device + "/" + name;
}

std::string joinPath(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

}  // namespace

const std::vector<HalvoAppConfigManager::KeySpec>& HalvoAppConfigManager::keyTable() {
    static const std::vector<KeySpec> kTable = {
        {"alertMessageRemind/popup", Db::AppConfig, Type::Int, true, 0, ""},
        {"alertMessageRemind/sound", Db::AppConfig, Type::Int, true, 0, ""},
        {"alertMessageRemind/alarmSoundType", Db::AppConfig, Type::Int, true, 0, ""},
        {"BubblePopupRemind", Db::AppConfig, Type::Text, true, 0, ""},
        {"BubbleSoundRemind", Db::AppConfig, Type::Int, true, 0, ""},
        {"appVersionDownload/versionCode", Db::AppConfig, Type::Int, true, 0, ""},
        {"appVersionDownload/versionName", Db::AppConfig, Type::Text, true, 0, ""},
        {"appVersionDownload/versionFilename", Db::AppConfig, Type::Text, true, 0, ""},
        {"appVersionDownload/versionFileMD5", Db::AppConfig, Type::Text, true, 0, ""},
        {"appVersionRemind/versionCode", Db::AppConfig, Type::Int, true, 0, ""},
        {"appVersionRemind/versionName", Db::AppConfig, Type::Text, true, 0, ""},
        {"appVersionRemind/remindDate", Db::AppConfig, Type::Int, true, 0, ""},
        {"appVersionRemind/nextRemindPeriod", Db::AppConfig, Type::Int, false, -1, ""},
        {"GUID", Db::AppConfig, Type::Text, false, 0, ""},
        {"decodeMode", Db::AppConfig, Type::Int, false, 0, ""},
        {"dev%s/password", Db::AppConfig, Type::Text, false, 0, ""},
        {"dev%s/IsAuthenticationCompleted", Db::AppConfig, Type::Int, false, 0, ""},
        {"dev%s/PwdCorrect", Db::AppConfig, Type::Int, false, 1, ""},
        {"dev%s/fishEyeDisplayMode", Db::AppConfig, Type::Int, false, -1, ""},
        {"dev%s/fishEyeInstallStyle", Db::AppConfig, Type::Int, false, -1, ""},
        {"/downloadLocalPath", Db::AppConfig, Type::Text, false, 0, ""},
        {"/downloadMode", Db::AppConfig, Type::Int, false, 0, ""},
        {"/downloadSettingRemember", Db::AppConfig, Type::Int, false, 0, ""},
        {"externalDataPath", Db::AppConfig, Type::Text, false, 0, ""},
        {"isLastLoginCloud", Db::AppConfig, Type::Int, false, -1, ""},
        {"server/ip", Db::AppConfig, Type::Text, true, 0, ""},
        {"server/port", Db::AppConfig, Type::Int, true, 0, ""},
        {"win/tray_on_close", Db::AppConfig, Type::Int, false, 0, ""},
        // Empty: the deployment's business platform site stands in for it.
        {"cloud/portalUrl", Db::AppConfig, Type::Text, false, 0, ""},
        {"BtnSyncTeach", Db::Config, Type::Int, false, 0, ""},
        {"CustomLayoutTeach", Db::Config, Type::Int, false, 0, ""},
        {"CustomLayoutTip", Db::Config, Type::Int, false, 0, ""},
        {"DragTimelineTeach", Db::Config, Type::Int, false, 0, ""},
        {"FishEyeTeach", Db::Config, Type::Int, false, 0, ""},
        {"isGotHardwareInfo", Db::Config, Type::Int, false, -1, ""},
        {"CPUType", Db::Config, Type::Text, false, 0, kUnknown},
        {"motherboard", Db::Config, Type::Text, false, 0, kUnknown},
        {"RAM", Db::Config, Type::Text, false, 0, kUnknown},
        {"GPUCount", Db::Config, Type::Int, false, -1, ""},
        {"GPU%d", Db::Config, Type::Text, false, 0, kUnknown},
        // Deployment values.
        {"statistics/accessKeyId", Db::AppConfig, Type::Text, false, 0, ""},
        {"statistics/signingSecret", Db::AppConfig, Type::Text, false, 0, ""},
        // No statistics service is built in: until a deployment names one,
        // nothing is sent.
        {"statistics/endpoint", Db::AppConfig, Type::Text, false, 0, ""},
        {"update/packageName", Db::AppConfig, Type::Text, false, 0, "com.quorvex.halvo.client"},
        {"update/platform", Db::AppConfig, Type::Text, false, 0, "WINDOWS"},
        {"update/installerPublicKey", Db::AppConfig, Type::Text, false, 0, ""},
        // The RSA public keys (PEM) device passwords are encrypted with when
        // they are changed: empty, and the ciphertext sent is empty too.
        {"device/cameraPublicKey", Db::AppConfig, Type::Text, false, 0, ""},
        {"device/recorderPublicKey", Db::AppConfig, Type::Text, false, 0, ""},
    };
    return kTable;
}

namespace {

const HalvoAppConfigManager::KeySpec& specOf(const char* key) {
    static const auto kByKey = [] {
        std::unordered_map<std::string, const HalvoAppConfigManager::KeySpec*> map;
        for (const auto& spec : HalvoAppConfigManager::keyTable()) map.emplace(spec.key, &spec);
        return map;
    }();
    return *kByKey.at(key);  // only keys of the table are passed
}

}  // namespace

HalvoAppConfigManager& HalvoAppConfigManager::instance() {
    static HalvoAppConfigManager manager;
    return manager;
}

HalvoAppConfigManager::~HalvoAppConfigManager() { closeDatabases(); }

void HalvoAppConfigManager::openDatabases(const std::string& folder) {
    // The first registration of the default key wins; an empty secret (no
    // store could keep one) leaves the databases unusable rather than plain.
    std::string key = platform::SecretStore::secret(platform::SecretStore::kDatabaseKey);
    if (key.size() != kutil::sql::KeyRegistry::kRawKeyBytes) {
        kutil::sql::KeyRegistry::wipe(key);
        return;
    }
    kutil::sql::SQLiteEncrypted::setDefaultKey(key);
    kutil::sql::KeyRegistry::wipe(key);
    for (auto* entry : {&config_, &appConfig_}) {
        const std::string path = joinPath(folder, entry == &config_ ? "config.db" : "appconfig.db");
        if (entry->openKeyValue(path.c_str()) == 0) chmod(path.c_str(), 0600);
    }
}

void HalvoAppConfigManager::closeDatabases() {
    appConfig_.closeKeyValue();
    config_.closeKeyValue();
}

void HalvoAppConfigManager::setDataRootPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(foldersMutex_);
    dataRootPath_ = path;
}
std::string HalvoAppConfigManager::dataRootPath() const {
    std::lock_guard<std::mutex> lock(foldersMutex_);
    return dataRootPath_;
}
void HalvoAppConfigManager::setCrashFolder(const std::string& path) {
    std::lock_guard<std::mutex> lock(foldersMutex_);
    crashFolder_ = path;
}
std::string HalvoAppConfigManager::crashFolder() const {
    std::lock_guard<std::mutex> lock(foldersMutex_);
    return crashFolder_;
}
void HalvoAppConfigManager::setCrashBackupFolder(const std::string& path) {
    std::lock_guard<std::mutex> lock(foldersMutex_);
    crashBackupFolder_ = path;
}
std::string HalvoAppConfigManager::crashBackupFolder() const {
    std::lock_guard<std::mutex> lock(foldersMutex_);
    return crashBackupFolder_;
}
void HalvoAppConfigManager::setTerminalInfo(const TerminalInfo& info) { terminalInfo_ = info; }

// ---- reads and writes --------------------------------------------------

kutil::sql::SQLiteEncrypted& HalvoAppConfigManager::store(Database database) {
    return database == Database::Config ? config_ : appConfig_;
}

int HalvoAppConfigManager::readInt(Database database, const std::string& key, int fallback) {
    // A row whose integer does not read as a 32-bit number (text, a value
    // past the int range) is found but leaves the output as it was, so the
    // output starts as the default.
    int value = fallback;
    return store(database).getInt(key, &value) == 0 ? value : fallback;
}

std::string HalvoAppConfigManager::readText(Database database, const std::string& key,
                                            const std::string& fallback) {
    std::string value;
    return store(database).getString(key, &value) == 0 ? value : fallback;
}

int HalvoAppConfigManager::readInt(const char* key, int fallback) {
    return readInt(specOf(key).database, key, fallback);
}

std::string HalvoAppConfigManager::readText(const char* key, const char* fallback) {
    std::string value = readText(specOf(key).database, key, fallback);
    // The "Unknown" texts stand for an empty value as well.
    if (value.empty()) value = fallback;
    return value;
}

void HalvoAppConfigManager::readIntInto(const char* key, int* out) {
    if (out) *out = readInt(key, *out);
}

void HalvoAppConfigManager::readTextInto(const char* key, std::string* out) {
    std::string value;
    if (out && store(specOf(key).database).getString(key, &value) == 0) *out = value;
}

int HalvoAppConfigManager::writeInt(Database database, const std::string& key, int value) {
    return store(database).setInt(key, value) == 0 ? 0 : -1;
}

int HalvoAppConfigManager::writeText(Database database, const std::string& key, const std::string& value) {
    return store(database).setString(key, value) == 0 ? 0 : -1;
}

int HalvoAppConfigManager::writeInt(const char* key, int value) {
    return writeInt(specOf(key).database, key, value);
}

int HalvoAppConfigManager::writeText(const char* key, const std::string& value) {
    return writeText(specOf(key).database, key, value);
}

int HalvoAppConfigManager::removeKey(const std::string& key) {
    return appConfig_.deleteKeysLike(key) == 0 ? 0 : -1;
}

// ---- appconfig.db --------------------------------------------------------

void HalvoAppConfigManager::alertMessageRemind(int* popup, int* sound, int* alarmSoundType) {
    readIntInto("alertMessageRemind/popup", popup);
    readIntInto("alertMessageRemind/sound", sound);
    readIntInto("alertMessageRemind/alarmSoundType", alarmSoundType);
}

int HalvoAppConfigManager::setAlertMessageRemind(int popup, int sound, int alarmSoundType) {
    int rc = writeInt("alertMessageRemind/popup", popup);
    rc |= writeInt("alertMessageRemind/sound", sound);
    rc |= writeInt("alertMessageRemind/alarmSoundType", alarmSoundType);
    return rc;
}

void HalvoAppConfigManager::bubbleRemind(std::string* bubbleTypes, int* sound) {
    readTextInto("BubblePopupRemind", bubbleTypes);
    readIntInto("BubbleSoundRemind", sound);
}

int HalvoAppConfigManager::setBubbleRemind(const std::string& bubbleTypes, int sound) {
    return writeText("BubblePopupRemind", bubbleTypes) | writeInt("BubbleSoundRemind", sound);
}

void HalvoAppConfigManager::readDownloadedVersion(int* versionCode, std::string* versionName,
                                                  std::string* fileName, std::string* fileMd5) {
    readIntInto("appVersionDownload/versionCode", versionCode);
    readTextInto("appVersionDownload/versionName", versionName);
    readTextInto("appVersionDownload/versionFilename", fileName);
    readTextInto("appVersionDownload/versionFileMD5", fileMd5);
}

int HalvoAppConfigManager::saveDownloadedVersion(int versionCode, const std::string& versionName,
                                                 const std::string& fileName, const std::string& fileMd5) {
    int rc = writeInt("appVersionDownload/versionCode", versionCode);
    if (!versionName.empty()) rc |= writeText("appVersionDownload/versionName", versionName);
    if (!fileName.empty()) rc |= writeText("appVersionDownload/versionFilename", fileName);
    if (!fileMd5.empty()) rc |= writeText("appVersionDownload/versionFileMD5", fileMd5);
    return rc;
}

void HalvoAppConfigManager::readVersionRemind(int* versionCode, std::string* versionName, int* remindDate) {
    readIntInto("appVersionRemind/versionCode", versionCode);
    readTextInto("appVersionRemind/versionName", versionName);
    readIntInto("appVersionRemind/remindDate", remindDate);
}

int HalvoAppConfigManager::saveVersionRemind(int versionCode, const std::string& versionName, int remindDate) {
    int rc = writeInt("appVersionRemind/versionCode", versionCode);
    if (!versionName.empty()) rc |= writeText("appVersionRemind/versionName", versionName);
    rc |= writeInt("appVersionRemind/remindDate", remindDate);
    return rc;
}

int HalvoAppConfigManager::nextRemindPeriod() { return readInt("appVersionRemind/nextRemindPeriod", -1); }
int HalvoAppConfigManager::setNextRemindPeriod(int period) {
    return writeInt("appVersionRemind/nextRemindPeriod", period);
}
std::string HalvoAppConfigManager::guid() { return readText("GUID", ""); }
int HalvoAppConfigManager::setGuid(const std::string& guid) { return writeText("GUID", guid); }

std::string HalvoAppConfigManager::terminalGuid() {
    std::string id = guid();
    if (!id.empty()) return id;
    uint8_t bytes[16];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return {};
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // a random (version 4) UUID
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    char text[40];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    id = text;
    setGuid(id);
    return id;
}

int HalvoAppConfigManager::decodeMode() {
    // The system test runs at every call; a stored value always wins.
    return readInt("decodeMode", systemAllowsHardwareDecoding() ? 0 : 1);
}
int HalvoAppConfigManager::setDecodeMode(int mode) { return writeInt("decodeMode", mode); }

std::string HalvoAppConfigManager::devicePassword(const std::string& device) {
    std::string stored = readText(Db::AppConfig, deviceKey(device, "password"), "");
    std::string plain;
    // A value that is not a block sealed for this user (a plain text of an
    // earlier version, a damaged block) comes back as stored.
    if (platform::unprotectData(stored, &plain)) return plain;
    return stored;
}

int HalvoAppConfigManager::setDevicePassword(const std::string& device, const std::string& password) {
    std::string sealed = platform::protectData(password);
    // Without a sealing key nothing is written: a password is never stored plain.
    if (sealed.empty()) return -1;
    return writeText(Db::AppConfig, deviceKey(device, "password"), sealed);
}

int HalvoAppConfigManager::removeDevicePassword(const std::string& device) {
    return removeKey(deviceKey(device, "password"));
}

std::string HalvoAppConfigManager::devicePasswordWithLegacy(const std::string& device,
                                                            const std::string& legacyDeviceId) {
    std::string password = devicePassword(device);
    if (!password.empty()) return password;
    password = moveLegacyPassword(device, legacyDeviceId);
    if (!password.empty()) setAuthenticationCompleted(device, 1);
    return password;
}

// Moves one device's password out of the legacy database. The file is opened
// keyed, so one written in clear is encrypted in place on its first open. The
// legacy rows go only once the password is stored here: a store that fails (no
// sealing key, a full disk) must not lose the password from both files.
std::string HalvoAppConfigManager::moveLegacyPassword(const std::string& device, const std::string& legacyDeviceId) {
    const std::string root = dataRootPath();
    if (root.empty()) return {};
    const std::string path = joinPath(root, kLegacyDatabase);
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    kutil::sql::SQLiteEncrypted legacy;
    if (legacy.open(path) != 0) {
        legacy.close();
        return {};
    }
    chmod(path.c_str(), 0600);
    const std::string legacyKey = deviceKey(legacyDeviceId, "password");
    std::string value;
    legacy.execBound("SELECT StringValue FROM LumNVRAM WHERE LumKEY = ?1", {kutil::sql::SqlValue(legacyKey)},
                     [&value](const kutil::sql::Statement& row) {
                         value = row.columnText(0);
                         return false;
                     });
    if (!value.empty() && setDevicePassword(device, value) == 0) {
        legacy.execBound("DELETE FROM LumNVRAM WHERE substr(LumKEY, 1, length(?1)) = ?1",
                         {kutil::sql::SqlValue(legacyKey)});
    }
    legacy.close();
    return value;
}

int HalvoAppConfigManager::isAuthenticationCompleted(const std::string& device) {
    return readInt(Db::AppConfig, deviceKey(device, "IsAuthenticationCompleted"), 0);
}
int HalvoAppConfigManager::setAuthenticationCompleted(const std::string& device, int completed) {
    return writeInt(Db::AppConfig, deviceKey(device, "IsAuthenticationCompleted"), completed);
}
int HalvoAppConfigManager::removeAuthenticationCompleted(const std::string& device) {
    return removeKey(deviceKey(device, "IsAuthenticationCompleted"));
}
int HalvoAppConfigManager::isPasswordCorrect(const std::string& device) {
    return readInt(Db::AppConfig, deviceKey(device, "PwdCorrect"), 1);
}
int HalvoAppConfigManager::setPasswordCorrect(const std::string& device, int correct) {
    return writeInt(Db::AppConfig, deviceKey(device, "PwdCorrect"), correct);
}
int HalvoAppConfigManager::removePasswordCorrect(const std::string& device) {
    return removeKey(deviceKey(device, "PwdCorrect"));
}
int HalvoAppConfigManager::fishEyeDisplayMode(const std::string& deviceId) {
    return readInt(Db::AppConfig, deviceKey(deviceId, "fishEyeDisplayMode"), -1);
}
int HalvoAppConfigManager::setFishEyeDisplayMode(int mode, const std::string& deviceId) {
    return writeInt(Db::AppConfig, deviceKey(deviceId, "fishEyeDisplayMode"), mode);
}
int HalvoAppConfigManager::fishEyeInstallStyle(const std::string& deviceId) {
    return readInt(Db::AppConfig, deviceKey(deviceId, "fishEyeInstallStyle"), -1);
}
int HalvoAppConfigManager::setFishEyeInstallStyle(int style, const std::string& deviceId) {
    return writeInt(Db::AppConfig, deviceKey(deviceId, "fishEyeInstallStyle"), style);
}

std::string HalvoAppConfigManager::downloadLocalPath() { return readText("/downloadLocalPath", ""); }
int HalvoAppConfigManager::setDownloadLocalPath(const std::string& path) {
    return writeText("/downloadLocalPath", path);
}
int HalvoAppConfigManager::downloadMode() { return readInt("/downloadMode", 0); }
int HalvoAppConfigManager::setDownloadMode(int mode) { return writeInt("/downloadMode", mode); }
int HalvoAppConfigManager::downloadSettingRemember() { return readInt("/downloadSettingRemember", 0); }
int HalvoAppConfigManager::setDownloadSettingRemember(int remember) {
    return writeInt("/downloadSettingRemember", remember);
}
std::string HalvoAppConfigManager::externalDataPath() { return readText("externalDataPath", ""); }
int HalvoAppConfigManager::setExternalDataPath(const std::string& path) {
    return writeText("externalDataPath", path);
}
int HalvoAppConfigManager::lastLoginCloud() { return readInt("isLastLoginCloud", -1); }
int HalvoAppConfigManager::setLastLoginCloud(int cloud) { return writeInt("isLastLoginCloud", cloud); }

void HalvoAppConfigManager::serverAddress(std::string* ip, int* port) {
    readTextInto("server/ip", ip);
    readIntInto("server/port", port);
}
int HalvoAppConfigManager::setServerAddress(const std::string& ip, int port) {
    return writeText("server/ip", ip) | writeInt("server/port", port);
}
int HalvoAppConfigManager::trayOnClose() { return readInt("win/tray_on_close", 0); }
int HalvoAppConfigManager::setTrayOnClose(int trayOnClose) { return writeInt("win/tray_on_close", trayOnClose); }
std::string HalvoAppConfigManager::cloudPortalUrl() { return readText("cloud/portalUrl", ""); }
int HalvoAppConfigManager::setCloudPortalUrl(const std::string& url) { return writeText("cloud/portalUrl", url); }

// ---- config.db -----------------------------------------------------------

int HalvoAppConfigManager::btnSyncTeach() { return readInt("BtnSyncTeach", 0); }
int HalvoAppConfigManager::setBtnSyncTeach(int shown) { return writeInt("BtnSyncTeach", shown); }
int HalvoAppConfigManager::customLayoutTeach() { return readInt("CustomLayoutTeach", 0); }
int HalvoAppConfigManager::setCustomLayoutTeach(int shown) { return writeInt("CustomLayoutTeach", shown); }
int HalvoAppConfigManager::customLayoutTip() { return readInt("CustomLayoutTip", 0); }
int HalvoAppConfigManager::setCustomLayoutTip(int shown) { return writeInt("CustomLayoutTip", shown); }
int HalvoAppConfigManager::dragTimelineTeach() { return readInt("DragTimelineTeach", 0); }
int HalvoAppConfigManager::setDragTimelineTeach(int shown) { return writeInt("DragTimelineTeach", shown); }
int HalvoAppConfigManager::fishEyeTeach() { return readInt("FishEyeTeach", 0); }
int HalvoAppConfigManager::setFishEyeTeach(int shown) { return writeInt("FishEyeTeach", shown); }
int HalvoAppConfigManager::isGotHardwareInfo() { return readInt("isGotHardwareInfo", -1); }
int HalvoAppConfigManager::setGotHardwareInfo(int got) { return writeInt("isGotHardwareInfo", got); }
std::string HalvoAppConfigManager::cpuType() { return readText("CPUType", kUnknown); }
int HalvoAppConfigManager::setCpuType(const std::string& text) { return writeText("CPUType", text); }
std::string HalvoAppConfigManager::motherboard() { return readText("motherboard", kUnknown); }
int HalvoAppConfigManager::setMotherboard(const std::string& text) { return writeText("motherboard", text); }
std::string HalvoAppConfigManager::ram() { return readText("RAM", kUnknown); }
int HalvoAppConfigManager::setRam(const std::string& text) { return writeText("RAM", text); }
int HalvoAppConfigManager::gpuCount() { return readInt("GPUCount", -1); }
int HalvoAppConfigManager::setGpuCount(int count) { return writeInt("GPUCount", count); }

std::string HalvoAppConfigManager::statisticsAccessKeyId() { return readText("statistics/accessKeyId", ""); }
std::string HalvoAppConfigManager::statisticsSigningSecret() { return readText("statistics/signingSecret", ""); }
std::string HalvoAppConfigManager::statisticsEndpoint() { return readText("statistics/endpoint", ""); }
std::string HalvoAppConfigManager::updatePackageName() {
    return readText("update/packageName", "com.quorvex.halvo.client");
}
std::string HalvoAppConfigManager::updatePlatform() { return readText("update/platform", "WINDOWS"); }
std::string HalvoAppConfigManager::installerPublicKey() { return readText("update/installerPublicKey", ""); }
std::string HalvoAppConfigManager::cameraPublicKey() { return readText("device/cameraPublicKey", ""); }
std::string HalvoAppConfigManager::recorderPublicKey() { return readText("device/recorderPublicKey", ""); }
bool HalvoAppConfigManager::isDeploymentKey(const std::string& key) {
    // The table's "statistics/", "update/" and "device/" rows, and only those.
    if (key.rfind("statistics/", 0) != 0 && key.rfind("update/", 0) != 0 && key.rfind("device/", 0) != 0)
        return false;
    for (const auto& spec : keyTable())
        if (key == spec.key) return true;
    return false;
}

int HalvoAppConfigManager::setDeploymentText(const char* key, const std::string& text) {
    if (!key || !isDeploymentKey(key)) return -1;
    return writeText(key, text);
}

std::string HalvoAppConfigManager::hardwareText(const std::string& key) {
    std::string value = readText(Db::Config, key, kUnknown);
    return value.empty() ? kUnknown : value;
}
int HalvoAppConfigManager::setHardwareText(const std::string& key, const std::string& text) {
    return writeText(Db::Config, key, text);
}
