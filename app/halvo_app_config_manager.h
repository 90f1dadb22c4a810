#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "app/terminal_info.h"
#include "util/sql/sqlite_encrypted.h"

// The process-wide store of the client's settings and remembered state: two
// key-value databases in the application-data folder, config.db (facts about
// this computer, one-time guide flags) and appconfig.db (everything else).
// Both are keyed with the user's database key and created 0600. Getters never
// fail: anything but a stored value of the key's type yields its default.
// Device passwords are sealed for the current user.
//
// Threads: the GUI thread and pool threads. Each statement runs under its
// database's lock; a read followed by a write is not atomic. The folders and
// the terminal record are set during start-up, before other threads read them.
class HalvoAppConfigManager {
public:
    enum class Database { Config, AppConfig };
    enum class ValueType { Int, Text };
    // One row of the key table: every key of both databases with its default.
    // `preset` keys belong to group getters, which leave the caller's variable
    // as it was when the key is absent; per-device keys are given by their
    // the form "dev%s/<name>" (%s the device key).
    struct KeySpec {
        const char* key;
        Database database;
        ValueType type;
        bool preset;
        int intDefault;
        const char* textDefault;
    };
    static const std::vector<KeySpec>& keyTable();

    static HalvoAppConfigManager& instance();
    virtual ~HalvoAppConfigManager();
    HalvoAppConfigManager(const HalvoAppConfigManager&) = delete;
    HalvoAppConfigManager& operator=(const HalvoAppConfigManager&) = delete;

    // Opens folder + "/config.db", then folder + "/appconfig.db"; a database
    // that cannot be opened stays unusable for the run (defaults, failed writes).
    void openDatabases(const std::string& folder);
    // Closes both (appconfig.db first); the destructor does the same.
    void closeDatabases();

    void setDataRootPath(const std::string& path);
    std::string dataRootPath() const;
    void setCrashFolder(const std::string& path);
    std::string crashFolder() const;
    void setCrashBackupFolder(const std::string& path);
    std::string crashBackupFolder() const;
    void setTerminalInfo(const TerminalInfo& info);
    const TerminalInfo& terminalInfo() const { return terminalInfo_; }

    // Setters return 0 when written, a negative value when the write failed.

    // appconfig.db
    void alertMessageRemind(int* popup, int* sound, int* alarmSoundType);
    int setAlertMessageRemind(int popup, int sound, int alarmSoundType);
    void bubbleRemind(std::string* bubbleTypes, int* sound);
    int setBubbleRemind(const std::string& bubbleTypes, int sound);
    void readDownloadedVersion(int* versionCode, std::string* versionName, std::string* fileName,
                               std::string* fileMd5);
    // The code is always written, each text only when it is not empty.
    int saveDownloadedVersion(int versionCode, const std::string& versionName,
                              const std::string& fileName, const std::string& fileMd5);
    void readVersionRemind(int* versionCode, std::string* versionName, int* remindDate);
    int saveVersionRemind(int versionCode, const std::string& versionName, int remindDate);
    int nextRemindPeriod();
    int setNextRemindPeriod(int period);
    std::string guid();
    int setGuid(const std::string& guid);
    // The stored "GUID"; when none is stored, a new random UUID in upper-case
    // hex, stored first. Empty (and nothing stored) when the system gives no
    // random bytes.
    std::string terminalGuid();
    // 0 hardware decoding, 1 software.
    int decodeMode();
    int setDecodeMode(int mode);

    std::string devicePassword(const std::string& deviceKey);
    std::string devicePasswordWithLegacy(const std::string& deviceKey, const std::string& legacyDeviceId);
    int setDevicePassword(const std::string& deviceKey, const std::string& password);
    int removeDevicePassword(const std::string& deviceKey);
    int isAuthenticationCompleted(const std::string& deviceKey);
    int setAuthenticationCompleted(const std::string& deviceKey, int completed);
    int removeAuthenticationCompleted(const std::string& deviceKey);
    int isPasswordCorrect(const std::string& deviceKey);
    int setPasswordCorrect(const std::string& deviceKey, int correct);
    int removePasswordCorrect(const std::string& deviceKey);
    int fishEyeDisplayMode(const std::string& deviceId);
    int setFishEyeDisplayMode(int mode, const std::string& deviceId);
    int fishEyeInstallStyle(const std::string& deviceId);
    int setFishEyeInstallStyle(int style, const std::string& deviceId);

    std::string downloadLocalPath();
    int setDownloadLocalPath(const std::string& path);
    int downloadMode();
    int setDownloadMode(int mode);
    int downloadSettingRemember();
    int setDownloadSettingRemember(int remember);
    std::string externalDataPath();
    int setExternalDataPath(const std::string& path);
    int lastLoginCloud();
    int setLastLoginCloud(int cloud);
    void serverAddress(std::string* ip, int* port);
    // The same for callers that hold both values: a key not stored leaves
    // its value as the caller set it.
    void serverAddress(std::string& ip, int& port) { serverAddress(&ip, &port); }
    int setServerAddress(const std::string& ip, int port);
    int trayOnClose();
    int setTrayOnClose(int trayOnClose);
    // The public cloud's web portal, where the login dialog's register
    // button sends a new Quorvex ID; empty (the default) leaves the choice
    // to the caller, which falls back to the deployment's platform site.
    std::string cloudPortalUrl();
    int setCloudPortalUrl(const std::string& url);

    // config.db
    int btnSyncTeach();
    int setBtnSyncTeach(int shown);
    int customLayoutTeach();
    int setCustomLayoutTeach(int shown);
    int customLayoutTip();
    int setCustomLayoutTip(int shown);
    int dragTimelineTeach();
    int setDragTimelineTeach(int shown);
    int fishEyeTeach();
    int setFishEyeTeach(int shown);
    int isGotHardwareInfo();
    int setGotHardwareInfo(int got);
    std::string cpuType();
    int setCpuType(const std::string& text);
    std::string motherboard();
    int setMotherboard(const std::string& text);
    std::string ram();
    int setRam(const std::string& text);
    int gpuCount();
    int setGpuCount(int count);
    // Any text key of config.db (the adapter names "GPU" + index); an absent
    // or empty value yields "Unknown".
    std::string hardwareText(const std::string& key);
    int setHardwareText(const std::string& key, const std::string& text);

    // Deployment values: the statistics key pair (empty: nothing is sent),
    // the statistics service's HTTPS origin, which the crash upload shares
    // ("https://host" or "https://host:port"; empty: nothing is sent), and
    // the update service's identifiers, the installers' PEM public key
    // (empty: no installer is trusted) and the PEM public keys a changed
    // camera's and recorder's password is encrypted with (empty: nothing
    // can be encrypted).
    std::string statisticsAccessKeyId();
    std::string statisticsSigningSecret();
    std::string statisticsEndpoint();
    std::string updatePackageName();
    std::string updatePlatform();
    std::string installerPublicKey();
    std::string cameraPublicKey();
    std::string recorderPublicKey();
    // Whether `key` is one of the eight above ("statistics/accessKeyId", …).
    static bool isDeploymentKey(const std::string& key);
    // One of the eight keys above; -1 for another.
    int setDeploymentText(const char* key, const std::string& text);

    kutil::sql::SQLiteEncrypted& configDatabase() { return config_; }
    kutil::sql::SQLiteEncrypted& appConfigDatabase() { return appConfig_; }

    // The legacy configuration database, below the data root.
    static constexpr const char* kLegacyDatabase = "database/appconfig.db";

private:
    HalvoAppConfigManager() = default;

    kutil::sql::SQLiteEncrypted& store(Database database);
    int readInt(const char* key, int fallback);
    std::string readText(const char* key, const char* fallback);
    int readInt(Database database, const std::string& key, int fallback);
    std::string readText(Database database, const std::string& key, const std::string& fallback);
    void readIntInto(const char* key, int* out);
    void readTextInto(const char* key, std::string* out);
    int writeInt(const char* key, int value);
    int writeText(const char* key, const std::string& value);
    int writeInt(Database database, const std::string& key, int value);
    int writeText(Database database, const std::string& key, const std::string& value);
    int removeKey(const std::string& key);
    std::string moveLegacyPassword(const std::string& device, const std::string& legacyDeviceId);

    kutil::sql::SQLiteEncrypted config_;
    kutil::sql::SQLiteEncrypted appConfig_;
    TerminalInfo terminalInfo_;
    mutable std::mutex foldersMutex_;
    // Guarded by foldersMutex_.
    std::string dataRootPath_;
    std::string crashFolder_;
    std::string crashBackupFolder_;
};
