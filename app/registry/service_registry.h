#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "app/registry/halvo_connect_helper.h"
#include "app/terminal_info.h"
#include "business/halvo/simple_region_dev.h"

class QObject;
class HalvoAccountManager;
class CheckAuthorityManager;
class HalvoCustomGroupManager;
class PlayExtendedInfoSqlite;
class HalvoVersionManager;

namespace kutil {
class FileCache;
}
namespace kbusiness::HalvoBusiness::playback {
class HalvoPlaybackContext;
}  // namespace kbusiness::HalvoBusiness::playback
namespace kbusiness::HalvoBusiness {
class HalvoDeviceInfoLoader;
class HalvoDeviceInfo;
namespace deviceList {
class MonitorPoints;
}
namespace enterprise {
class Enterprises;
}
}  // namespace kbusiness::HalvoBusiness

// The nine strings the connection pipe manager is given.
struct PipeTerminalInfo {
    std::string terminalId;
    std::string clientModel;
    std::string osType;
    std::string osVersion;
    std::string reserved[5];
};

// The seven strings the message push is given.
struct PushTerminalInfo {
    std::string clientModel;
    std::string terminalId;
    std::string osTypeAndVersion;  // "Windows 10.0": type and version joined by one blank
    std::string appVersion;
    std::string unknown = "Unknown";
    std::string language = "zh-CN";
    std::string osName;
};

// The three callables the low-power camera manager is handed.
struct LowPowerDelegates {
    std::function<std::shared_ptr<kbusiness::HalvoBusiness::HalvoDeviceInfo>(const std::string& deviceId)> findDevice;
    std::function<std::shared_ptr<kbusiness::HalvoBusiness::HalvoDeviceInfo>(
        const kbusiness::HalvoBusiness::SimpleRegionDev& record)>
        createDeviceRequest;
    // The load's result code; -601225 for a device the manager does not know.
    std::function<int(const std::string& deviceId)> loadForPlay;
};

// The one process-wide object through which the user interface reaches its
// shared services: each is made on its first request and kept until the
// process ends. It performs the start-up initialisation (folders,
// configuration store, log, crash handling, file cache, terminal
// information, delegates and callbacks of lower layers) and the ordered
// shutdown, after which no thread of ours runs.
//
// Threads: initialize, shutdown and ensureDeviceSettingDelegate on the GUI
// thread. The getters may be called from any thread: each slot has its own
// mutex, since the device lookup creates the monitor points on manager
// threads. The monitor points have no lock of their own: whoever fills
// them holds monitorPointsMutex exclusively, readers hold it shared.
class ServiceRegistry {
public:
    // The folders initialize settles ("/"-terminated).
    struct Folders {
        std::string dataRoot;
        std::string externalData;
        std::string cache;
        std::string log;
        std::string crash;
        std::string crashBackup;
        std::string logFile;
    };

    // Every call initialize and shutdown make into another service, one per
    // step, so that a recording double can stand in for them all. The
    // default does the real work; a service that does not exist in this
    // build yet does nothing.
    class Services {
    public:
        virtual ~Services() = default;
        // Folders of the desktop (empty when unresolvable).
        virtual std::string genericDataFolder();
        virtual std::string documentsFolder();
        // initialize
        virtual void startTransportManagers();
        virtual void registerErrorTables();
        virtual void openConfigStore(const std::string& dataRoot);
        virtual void openLog(const std::string& logFile);
        virtual void installCrashHandler(const std::string& crashFolder, const std::string& crashBackupFolder);
        virtual void openFileCache(kutil::FileCache& cache, const std::string& folder);
        virtual void useMediaRootFolder(const std::string& folder);
        virtual void setTaskContext(QObject* context);
        virtual void setCrashAppVersion(const std::string& version);
        virtual void startPipeManager(const PipeTerminalInfo& info);
        virtual void setPushTerminalInfo(const PushTerminalInfo& info, int clientType);
        virtual void setMediaTerminalInfo(const TerminalInfo& info, const std::string& terminalId);
        virtual void installDeviceSettingDelegate();
        virtual void installDeviceLookups(std::function<kbusiness::HalvoBusiness::SimpleRegionDev(const std::string&)> lookup,
                                          std::function<bool(const std::string&)> knownCheck,
                                          std::function<bool()> modeCheck);
        virtual void installLowPowerDelegates(const LowPowerDelegates& delegates);
        virtual void installGuides();
        virtual void installTransfers();
        // startLateServices
        virtual void startUDTManager();
        // shutdown
        // Sends the logout of the account manager, when one was made.
        virtual void logout(HalvoAccountManager* accountManager);
        virtual void stopMessages();
        virtual void cancelDeviceDownloads();
        virtual void cancelCloudDownloads();
        virtual void stopTransfers();
        virtual void destroyMediaMaster();
        virtual void stopTaskPool();
        virtual void stopDeviceLoader(kbusiness::HalvoBusiness::HalvoDeviceInfoLoader* loader);
        virtual void saveAllDevices();
        virtual void joinPipeManager();
        virtual void joinGatewayContexts();
        virtual void flushStatistics();
        // The least recently used user folders, once there are too many.
        virtual void removeOldUserFolders();
        virtual void closeFileCache(kutil::FileCache& cache);
        virtual int closeAllTransports();
    };

    static constexpr int kClientType = 63;
    static constexpr const char* kClientTypeText = "63";
    static constexpr const char* kFolderSuffix = "Quorvex/HalvoClient/";

    static ServiceRegistry& instance();

    // A registry of its own over `services` (tests); the program uses instance().
    explicit ServiceRegistry(std::unique_ptr<Services> services = std::make_unique<Services>());
    ~ServiceRegistry();
    ServiceRegistry(const ServiceRegistry&) = delete;
    ServiceRegistry& operator=(const ServiceRegistry&) = delete;

    std::shared_ptr<kutil::FileCache> fileCache();
    std::shared_ptr<kbusiness::HalvoBusiness::deviceList::MonitorPoints> monitorPoints();
    std::shared_mutex& monitorPointsMutex() { return monitorPointsMutex_; }
    std::shared_ptr<kbusiness::HalvoBusiness::HalvoDeviceInfoLoader> deviceInfoLoader();
    // The enterprises the screens show: the application's one list (GUI
    // thread only), the same that the enterprise loader fills.
    std::shared_ptr<kbusiness::HalvoBusiness::enterprise::Enterprises> enterprises();
    // The one store of cloud recording searches, made on first use and
    // released by shutdown().
    std::shared_ptr<kbusiness::HalvoBusiness::playback::HalvoPlaybackContext> playbackContext();
    HalvoConnectHelper& connectHelper() { return connectHelper_; }
    // The login and account service, and the user's rights; both made on
    // first use and kept until shutdown.
    std::shared_ptr<HalvoAccountManager> accountManager();
    std::shared_ptr<CheckAuthorityManager> authorityManager();
    // The operator's custom groups; made on first use, saved and released
    // by shutdown().
    std::shared_ptr<HalvoCustomGroupManager> customGroupManager();
    // The per-device play settings of the current user; made closed on
    // first use, opened by the shell after each login.
    std::shared_ptr<PlayExtendedInfoSqlite> playExtendedInfo();
    // The self-update's manager, over the settings store's package name,
    // platform and installer key; made on first use, released by shutdown().
    std::shared_ptr<HalvoVersionManager> versionManager();

    bool isMainWindowHidden() const { return mainWindowHidden_.load(); }
    void setMainWindowHidden(bool hidden) { mainWindowHidden_.store(hidden); }

    void initialize();
    // What initialize leaves for later because it would hold up the first
    // window: the UDT manager, whose library loads for 100 ms, begun on a
    // thread of its own. Call it once the first window is up (the loader is
    // locked while the library loads, so a library the GUI thread loads in
    // that time waits for it); a second call does nothing.
    void startLateServices();
    // Builds and hands out the terminal information; 0 when every system
    // query succeeded, else non-zero.
    int initTerminalInfo();
    // Installs the device-settings provider once; later calls do nothing.
    void ensureDeviceSettingDelegate();
    // The three low-power callables, installed on their own.
    void initLowPowerManagerDelegates();
    // Stops every activity in an order that loses no late device load and
    // leaves no thread of ours running; the result of closing the transports.
    int shutdown();

    // The monitor-point lookup of the device-information manager.
    kbusiness::HalvoBusiness::SimpleRegionDev lookupMonitorPoint(const std::string& deviceId);
    // Whether the current project's monitor points hold the id.
    bool isMonitorPoint(const std::string& deviceId);
    // True for a public-cloud login, else whether the management server's
    // module spec has version 2.
    static bool isDeviceApiVersion2();
    LowPowerDelegates makeLowPowerDelegates();
    // The cached device, or the one the monitor points know (then made);
    // null for a device neither knows.
    std::shared_ptr<kbusiness::HalvoBusiness::HalvoDeviceInfo> findKnownDevice(const std::string& deviceId);

    const Folders& folders() const { return folders_; }
    const TerminalInfo& terminalInfo() const { return terminalInfo_; }

private:
    void settleFolders(const std::string& startStamp);

    std::unique_ptr<Services> services_;

    std::mutex fileCacheMutex_;
    std::shared_ptr<kutil::FileCache> fileCache_;  // guarded by fileCacheMutex_
    std::mutex monitorPointsSlotMutex_;
    std::shared_ptr<kbusiness::HalvoBusiness::deviceList::MonitorPoints> monitorPoints_;  // guarded by the slot mutex
    std::shared_mutex monitorPointsMutex_;
    std::mutex accountMutex_;
    std::shared_ptr<HalvoAccountManager> accountManager_;  // guarded by accountMutex_
    std::mutex authorityMutex_;
    std::shared_ptr<CheckAuthorityManager> authorityManager_;  // guarded by authorityMutex_
    std::mutex customGroupMutex_;
    std::shared_ptr<HalvoCustomGroupManager> customGroupManager_;  // guarded by customGroupMutex_
    std::mutex versionMutex_;
    std::shared_ptr<HalvoVersionManager> versionManager_;  // guarded by versionMutex_
    std::mutex loaderMutex_;
    std::shared_ptr<kbusiness::HalvoBusiness::HalvoDeviceInfoLoader> deviceInfoLoader_;  // guarded by loaderMutex_
    std::mutex playbackMutex_;
    std::shared_ptr<kbusiness::HalvoBusiness::playback::HalvoPlaybackContext> playbackContext_;  // guarded by playbackMutex_
    std::mutex playExtendedInfoMutex_;
    std::shared_ptr<PlayExtendedInfoSqlite> playExtendedInfo_;  // guarded by playExtendedInfoMutex_
    HalvoConnectHelper connectHelper_;
    std::atomic<bool> mainWindowHidden_{false};
    std::atomic<bool> deviceSettingDelegateInstalled_{false};

    // Written by initialize on the GUI thread before other threads read them.
    Folders folders_;
    TerminalInfo terminalInfo_;
};
