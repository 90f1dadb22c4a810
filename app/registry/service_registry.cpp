#include "app/registry/service_registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QStandardPaths>
#include <cstdio>

#include "app/account/check_authority_manager.h"
#include "app/account/halvo_account_manager.h"
#include "app/account/user_data_folder_manager.h"
#include "app/customgroup/halvo_custom_group_manager.h"
#include "app/guide/guide_teach_manager.h"
#include "app/guide/halvo_guide_db_delegate.h"
#include "app/halvo_app_config_manager.h"
#include "ui/deviceSetting/low_power_manager.h"
#include "app/play/play_extended_info_sqlite.h"
#include "app/system_services.h"
#include "app/version/halvo_version_manager.h"
#include "business/device/device_request_error.h"
#include "business/device/device_util.h"
#include "business/halvo/create_smb_device_request.h"
#include "business/halvo/enterprise.h"
#include "business/halvo/halvo_device_info_loader.h"
#include "business/halvo/halvo_device_info_manager.h"
#include "business/halvo/halvo_playback_context.h"
#include "business/halvo/halvo_protocol_spec.h"
#include "business/halvo/load_halvo_device_info_task.h"
#include "business/halvo/message_manager.h"
#include "business/halvo/monitor_points.h"
#include "business/media/media_file_paths.h"
#include "business/transfer/business_transfer_registration.h"
#include "media/player/media_master_thread.h"
#include "media/transport/net_device_service.h"
#include "net/gateway/service_gateway_context.h"
#include "net/gateway/smb_service_gate_way_context.h"
#include "net/npm/network_pipe_manager.h"
#include "net/utils/error_text_registry.h"
#include "net/utils/transport_managers.h"
#include "app/crash/crash_dump_writer.h"
#include "platform/crash/crash.h"
#include "ui/deviceSetting/device_setting_custom_signal.h"
#include "ui/deviceSetting/halvo_device_setting_delegate.h"
#include "ui/widgets/ui_task_provider.h"
#include "util/file/file_cache.h"
#include "util/log/log.h"
#include "util/string/directories.h"
#include "util/time/date_time.h"

namespace hb = kbusiness::HalvoBusiness;

namespace {

constexpr int kLogLevelErrors = 4;
constexpr const char* kTag = "ServiceRegistry";
constexpr int32_t kLoadForPlay = 1;  // the loaded flag of the play purpose

std::string withSlash(std::string path) {
    if (!path.empty() && path.back() != '/') path += '/';
    return path;
}

// The folder below `base`, created with its parents; `base` empty: none.
std::string ensureBelow(const std::string& base, const std::string& suffix) {
    if (base.empty()) return {};
    const std::string folder = withSlash(base) + suffix;
    kutil::string::ensureDirectories(folder);
    return folder;
}

std::string startStamp() {
    const kutil::DateTime now = kutil::getLocalDateTime();
    char text[32];
    std::snprintf(text, sizeof text, "%d%02d%02d_%02d%02d%02d", now.year, now.month, now.day, now.hour, now.minute,
                  now.second);
    return text;
}

}  // namespace

// ---- the real services ----

std::string ServiceRegistry::Services::genericDataFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString();
}
std::string ServiceRegistry::Services::documentsFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
}
void ServiceRegistry::Services::startTransportManagers() { knet::utils::createTransportManagers(); }
void ServiceRegistry::Services::startUDTManager() { knet::utils::createUDTManagerAhead(); }
void ServiceRegistry::Services::registerErrorTables() { knet::utils::registerBuiltinErrorTexts(); }
void ServiceRegistry::Services::openConfigStore(const std::string& dataRoot) {
    HalvoAppConfigManager::instance().openDatabases(dataRoot);
    HalvoAppConfigManager::instance().setDataRootPath(dataRoot);
}
void ServiceRegistry::Services::openLog(const std::string& logFile) {
    // Made 0600 before the log opens it: device ids and addresses go into it.
    const int fd = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        fchmod(fd, 0600);
        ::close(fd);
    }
    kutil::Log::setTimestamp(true);
    kutil::Log::setLevel(kLogLevelErrors);
    kutil::Log::setFile(logFile);
}
void ServiceRegistry::Services::installCrashHandler(const std::string& crashFolder,
                                                    const std::string& crashBackupFolder) {
    platform::crash::setCrashDumpPath(crashFolder);
    platform::crash::setCrashBackupFolder(crashBackupFolder);
    HalvoAppConfigManager::instance().setCrashFolder(crashFolder);
    // The crash file is the dump writer's; the handler copies it to the backup.
    CrashDumpWriter::setDumpPath(crashFolder + "crash.dmp");
    platform::crash::setDumpStep(&CrashDumpWriter::handleException, &CrashDumpWriter::copyLastDumpPath);
    platform::crash::installCrashHandler();
}
void ServiceRegistry::Services::openFileCache(kutil::FileCache& cache, const std::string& folder) {
    cache.open(folder);
}
void ServiceRegistry::Services::useMediaRootFolder(const std::string& folder) {
    kbusiness::media::AssignMediaRoot(folder);
}
void ServiceRegistry::Services::setTaskContext(QObject* context) {
    UITaskProvider::instance(0).setContextObject(context);
}
void ServiceRegistry::Services::setCrashAppVersion(const std::string& version) {
    platform::crash::setCrashAppVersion(version);
    CrashDumpWriter::setVersionTag(version);
}
// Every device media session of a cloud login gets its connection from the
// pipe manager: it runs from the start-up to the shutdown.
void ServiceRegistry::Services::startPipeManager(const PipeTerminalInfo& info) {
    knet::npm::NetworkPipeManager& pipes = knet::npm::NetworkPipeManager::instance();
    // The strategies, the stream types that may use STUN and those a relay
    // pipe may switch to P2P for (0 live, 1 playback, 2 talk, 3 download).
    pipes.setPipePolicy({0, 1, 2}, {0, 1, 3}, {0, 1});
    // The manager's identity keeps its category and version; this client's
    // id, model and platform take the place of its defaults.
    knet::p2p::P2PClientInfo client = pipes.clientInfo();
    if (!info.terminalId.empty()) client.uuid = info.terminalId;
    if (!info.clientModel.empty()) client.clientModel = info.clientModel;
    client.ospf = info.osType;
    pipes.setClientInfo(client);
    if (auto e = pipes.start()) {
        kutil::Log::print(kutil::Log::Error, kTag, "the pipe manager did not start: %d", kutil::errorCode(e));
    }
}
void ServiceRegistry::Services::setPushTerminalInfo(const PushTerminalInfo& info, int clientType) {
    // The seven texts in the push client description's own order.
    kbusiness::message::PushClientInfo client{info.clientModel, info.terminalId, info.osTypeAndVersion,
                                              info.appVersion,  info.unknown,    info.language,
                                              info.osName};
    kbusiness::HalvoBusiness::message::MessageManager::instance().setClientInfo(client, clientType);
}
void ServiceRegistry::Services::setMediaTerminalInfo(const TerminalInfo& info, const std::string& terminalId) {
    kmedia::transport::NetDeviceService::instance().setTerminalInfo(info, terminalId);
}
void ServiceRegistry::Services::installDeviceSettingDelegate() {
    DeviceSettingCustomSignal::instance()->setDelegate(std::make_shared<HalvoDeviceSettingDelegate>());
}
void ServiceRegistry::Services::installDeviceLookups(std::function<hb::SimpleRegionDev(const std::string&)> lookup,
                                                     std::function<bool(const std::string&)> knownCheck,
                                                     std::function<bool()> modeCheck) {
    auto& manager = hb::HalvoDeviceInfoManager::instance();
    manager.setDeviceProvider(std::move(lookup));
    manager.setKnownCheck(std::move(knownCheck));
    manager.setUseV2Predicate(std::move(modeCheck));
}
void ServiceRegistry::Services::installLowPowerDelegates(const LowPowerDelegates& delegates) {
    namespace kd = kbusiness::device;
    LowPowerManager::instance().setDelegates(
        [find = delegates.findDevice](const std::string& deviceId, int) -> std::shared_ptr<kd::DeviceInfo> {
            return find ? find(deviceId) : nullptr;
        },
        [](std::shared_ptr<kd::DeviceInfo> device) -> std::shared_ptr<kd::DeviceRequest> {
            auto known = std::dynamic_pointer_cast<hb::HalvoDeviceInfo>(device);
            if (!known) return nullptr;
            return hb::createSMBDeviceRequest(known, false, -1);
        },
        [load = delegates.loadForPlay](const std::string& deviceId) {
            return load ? load(deviceId) : static_cast<int>(kd::error::kDeviceMissing);
        });
}
void ServiceRegistry::Services::installGuides() {
    GuideTeachManager::instance().setDelegate(std::make_shared<HalvoGuideDBDelegate>());
    GuideTeachManager::instance().loadAll();
}
void ServiceRegistry::Services::installTransfers() {
    // The named kinds every download and upload of the program runs under.
    kbusiness::HalvoBusiness::transfer::registerBusinessTransfers();
}
void ServiceRegistry::Services::logout(HalvoAccountManager* accountManager) {
    // Nothing waits for the reply at shutdown.
    if (accountManager) accountManager->logout(false);
}
void ServiceRegistry::Services::stopMessages() { kbusiness::HalvoBusiness::message::MessageManager::instance().shutdown(); }
void ServiceRegistry::Services::cancelDeviceDownloads() {}
void ServiceRegistry::Services::cancelCloudDownloads() {}
void ServiceRegistry::Services::stopTransfers() { kbusiness::transfer::TransferManager::instance().stop(); }
void ServiceRegistry::Services::destroyMediaMaster() { kmedia::player::MediaMasterThread::destroy(); }
void ServiceRegistry::Services::stopTaskPool() {
    // A battery camera's poll would otherwise hold a pool thread for its
    // whole wake-up time.
    LowPowerManager::instance().stop();
    UITaskProvider::instance(0).shutdown();
}
void ServiceRegistry::Services::stopDeviceLoader(hb::HalvoDeviceInfoLoader* loader) {
    if (!loader) return;
    loader->cancelAllLoads();
    loader->stopPool();
}
void ServiceRegistry::Services::saveAllDevices() { hb::HalvoDeviceInfoManager::instance().saveAllDevices(); }
void ServiceRegistry::Services::joinPipeManager() {
    knet::npm::NetworkPipeManager& pipes = knet::npm::NetworkPipeManager::instance();
    pipes.requestStop();
    pipes.join();
}
void ServiceRegistry::Services::joinGatewayContexts() {
    kbusiness::gateway::SMBServiceGateWayContext::instance().shutdown();
    kbusiness::gateway::ServiceGatewayContext::instance().shutdown();
}
// Every statistics entry is on disk as soon as it is put: nothing to write back.
void ServiceRegistry::Services::flushStatistics() {}
void ServiceRegistry::Services::removeOldUserFolders() { UserDataFolderManager::instance().removeOldFolders(); }
// The cache lives for one run: a file kept to the next would be served in place of
// what its address holds then (a logo changed on the server stays old for good).
// Only a run that did not end this way leaves files for the next start to find.
void ServiceRegistry::Services::closeFileCache(kutil::FileCache& cache) { cache.clear(); }
int ServiceRegistry::Services::closeAllTransports() {
    knet::utils::stopTransportManagers();
    return 0;
}

// ---- the registry ----

ServiceRegistry& ServiceRegistry::instance() {
    static ServiceRegistry registry;
    return registry;
}

ServiceRegistry::ServiceRegistry(std::unique_ptr<Services> services) : services_(std::move(services)) {}

ServiceRegistry::~ServiceRegistry() = default;

std::shared_ptr<kutil::FileCache> ServiceRegistry::fileCache() {
    std::lock_guard<std::mutex> lock(fileCacheMutex_);
    if (!fileCache_) fileCache_ = std::make_shared<kutil::FileCache>();
    return fileCache_;
}

std::shared_ptr<hb::deviceList::MonitorPoints> ServiceRegistry::monitorPoints() {
    std::lock_guard<std::mutex> lock(monitorPointsSlotMutex_);
    if (!monitorPoints_) monitorPoints_ = std::make_shared<hb::deviceList::MonitorPoints>();
    return monitorPoints_;
}

std::shared_ptr<hb::HalvoDeviceInfoLoader> ServiceRegistry::deviceInfoLoader() {
    std::lock_guard<std::mutex> lock(loaderMutex_);
    if (!deviceInfoLoader_) deviceInfoLoader_ = std::make_shared<hb::HalvoDeviceInfoLoader>();
    return deviceInfoLoader_;
}

void ServiceRegistry::settleFolders(const std::string& stamp) {
    Folders& f = folders_;
    const std::string data = services_->genericDataFolder();
    f.dataRoot = ensureBelow(data, kFolderSuffix);
    // Keys, passwords and logs lie below it: the user's alone.
    if (!f.dataRoot.empty()) chmod(f.dataRoot.c_str(), 0700);
    services_->openConfigStore(f.dataRoot);

    auto& config = HalvoAppConfigManager::instance();
    f.externalData = config.externalDataPath();
    if (f.externalData.empty()) {
        f.externalData = ensureBelow(services_->documentsFolder(), kFolderSuffix);
        if (f.externalData.empty()) f.externalData = f.dataRoot;
        config.setExternalDataPath(f.externalData);
    }

    // An empty data root leaves the folders relative to the working folder.
    f.cache = f.dataRoot + "cache/";
    f.log = f.dataRoot + "log/";
    f.crash = f.log + "crash/";
    f.crashBackup = f.log + "crashBackup/";
    for (const std::string* folder : {&f.cache, &f.log, &f.crash, &f.crashBackup})
        kutil::string::ensureDirectories(*folder);
    config.setCrashBackupFolder(f.crashBackup);

    std::string version;
    getAppFileVersion(&version);
    f.logFile = f.log + "HalvoClient_" + getBuildArchitecture() + "_" + version + "_" + stamp + ".log";
}

void ServiceRegistry::initialize() {
    services_->startTransportManagers();
    services_->registerErrorTables();
    settleFolders(startStamp());
    services_->openLog(folders_.logFile);
    services_->installCrashHandler(folders_.crash, folders_.crashBackup);
    services_->openFileCache(*fileCache(), folders_.cache);
    services_->useMediaRootFolder(folders_.externalData);
    services_->setTaskContext(&connectHelper_);
    initTerminalInfo();
    ensureDeviceSettingDelegate();
    services_->installDeviceLookups([this](const std::string& deviceId) { return lookupMonitorPoint(deviceId); },
                                    [this](const std::string& deviceId) { return isMonitorPoint(deviceId); },
                                    &ServiceRegistry::isDeviceApiVersion2);
    initLowPowerManagerDelegates();
    services_->installGuides();
    services_->installTransfers();
}

void ServiceRegistry::startLateServices() { services_->startUDTManager(); }

int ServiceRegistry::initTerminalInfo() {
    TerminalInfo info;
    info.osName = getOsName();
    info.osVersion = getOsVersion();
    info.osBuild = getOsBuild();
    const int versionResult = getAppFileVersion(&info.appVersion);
    info.clientType = kClientTypeText;
    services_->setCrashAppVersion(info.appVersion);
    int result = versionResult;
    if (info.osName.empty()) result |= 1;
    if (info.osVersion == "Unknow Version") result |= 2;
    if (info.osBuild == "Unknow Build") result |= 4;

    auto& config = HalvoAppConfigManager::instance();
    info.terminalId = config.terminalGuid();
    info.appName = QCoreApplication::translate("HalvoStringConstant", "HALVOAPP_NAME_CN").toUtf8().toStdString();
    config.setTerminalInfo(info);
    terminalInfo_ = info;

    PipeTerminalInfo pipe;
    pipe.terminalId = info.terminalId;
    pipe.clientModel = info.clientModel;
    pipe.osType = info.osType;
    pipe.osVersion = info.osVersion;
    services_->startPipeManager(pipe);

    PushTerminalInfo push;
    push.clientModel = info.clientModel;
    push.terminalId = info.terminalId;
    push.osTypeAndVersion = info.osType + " " + info.osVersion;
    push.appVersion = info.appVersion;
    push.osName = info.osName;
    services_->setPushTerminalInfo(push, kClientType);

    services_->setMediaTerminalInfo(info, info.terminalId);
    return result;
}

void ServiceRegistry::ensureDeviceSettingDelegate() {
    if (deviceSettingDelegateInstalled_.exchange(true)) return;
    services_->installDeviceSettingDelegate();
}

void ServiceRegistry::initLowPowerManagerDelegates() { services_->installLowPowerDelegates(makeLowPowerDelegates()); }

hb::SimpleRegionDev ServiceRegistry::lookupMonitorPoint(const std::string& deviceId) {
    hb::SimpleRegionDev result;
    result.devId = deviceId;
    const auto points = monitorPoints();
    std::shared_lock<std::shared_mutex> lock(monitorPointsMutex_);
    const auto hit = points->devices().find(deviceId);
    if (hit == points->devices().end()) return result;
    const hb::deviceList::MonitorInfo& monitor = hit->second.monitor;
    result.parentId = monitor.parentId;
    result.channelId = monitor.channelIndex;
    result.subType = kbusiness::device::DeviceUtil::deviceTypeFromString(monitor.deviceType);
    return result;
}

bool ServiceRegistry::isMonitorPoint(const std::string& deviceId) {
    const auto points = monitorPoints();
    std::shared_lock<std::shared_mutex> lock(monitorPointsMutex_);
    return points->devices().count(deviceId) != 0;
}

bool ServiceRegistry::isDeviceApiVersion2() {
    return ServiceRegistry::instance().accountManager()->isCloudLogin() ||
           hb::HalvoProtocolSpec::instance().isVersion2();
}

std::shared_ptr<hb::HalvoDeviceInfo> ServiceRegistry::findKnownDevice(const std::string& deviceId) {
    auto& manager = hb::HalvoDeviceInfoManager::instance();
    if (auto cached = manager.getCachedDevice(deviceId)) return cached;
    if (!isMonitorPoint(deviceId)) return nullptr;
    return manager.findDevice(deviceId);
}

LowPowerDelegates ServiceRegistry::makeLowPowerDelegates() {
    LowPowerDelegates delegates;
    delegates.findDevice = [this](const std::string& deviceId) { return findKnownDevice(deviceId); };
    delegates.createDeviceRequest = [](const hb::SimpleRegionDev& record) {
        return hb::HalvoDeviceInfoManager::instance().createNewDevice(record.devId, record.parentId, record.channelId,
                                                                      record.subType);
    };
    delegates.loadForPlay = [this](const std::string& deviceId) {
        auto device = findKnownDevice(deviceId);
        if (!device) return static_cast<int>(kbusiness::device::error::kDeviceMissing);
        auto& manager = hb::HalvoDeviceInfoManager::instance();
        // A woken camera's details are asked in the second form, whatever
        // the session's; a failed load unmarks it so the next play loads again.
        hb::LoadHalvoDeviceInfoTask task(true, manager);
        const int result = task.loadDeviceInfoForPlay(device);
        manager.updateDevice(deviceId, kLoadForPlay, result == 0);
        return result;
    };
    return delegates;
}

std::shared_ptr<HalvoAccountManager> ServiceRegistry::accountManager() {
    std::lock_guard<std::mutex> lock(accountMutex_);
    if (!accountManager_) accountManager_ = HalvoAccountManager::create();
    return accountManager_;
}

std::shared_ptr<CheckAuthorityManager> ServiceRegistry::authorityManager() {
    std::lock_guard<std::mutex> lock(authorityMutex_);
    if (!authorityManager_) {
        CheckAuthorityManager::Environment env = CheckAuthorityManager::Environment::process();
        env.isCloudLogin = [this] { return accountManager()->isCloudLogin(); };
        env.storeDeviceResult = [this](const std::string& deviceId, bool allowed) {
            const auto points = monitorPoints();
            std::unique_lock<std::shared_mutex> pointsLock(monitorPointsMutex_);
            points->setDeviceAuthority(deviceId, allowed);
        };
        authorityManager_ = CheckAuthorityManager::create(env);
    }
    return authorityManager_;
}

std::shared_ptr<HalvoCustomGroupManager> ServiceRegistry::customGroupManager() {
    std::lock_guard<std::mutex> lock(customGroupMutex_);
    if (!customGroupManager_) {
        HalvoCustomGroupManager::Environment env = HalvoCustomGroupManager::Environment::process();
        env.isCloudLogin = [this] { return accountManager()->isCloudLogin(); };
        env.userName = [this] { return accountManager()->currentUserName(); };
        customGroupManager_ = HalvoCustomGroupManager::create(env);
    }
    return customGroupManager_;
}

std::shared_ptr<HalvoVersionManager> ServiceRegistry::versionManager() {
    std::lock_guard<std::mutex> lock(versionMutex_);
    if (!versionManager_) {
        HalvoAppConfigManager& config = HalvoAppConfigManager::instance();
        HalvoVersionManager::Settings settings;
        settings.appPackageName = config.updatePackageName();
        settings.platform = config.updatePlatform();
        settings.installerPublicKeyPem = config.installerPublicKey();
        versionManager_ = std::make_shared<HalvoVersionManager>(std::move(settings));
    }
    return versionManager_;
}

std::shared_ptr<hb::enterprise::Enterprises> ServiceRegistry::enterprises() {
    // The list lives as long as the process; the pointer shares no ownership.
    return std::shared_ptr<hb::enterprise::Enterprises>(std::shared_ptr<void>(),
                                                        &hb::enterprise::Enterprises::instance());
}

std::shared_ptr<hb::playback::HalvoPlaybackContext> ServiceRegistry::playbackContext() {
    std::lock_guard<std::mutex> lock(playbackMutex_);
    if (!playbackContext_) playbackContext_ = hb::playback::HalvoPlaybackContext::create();
    return playbackContext_;
}

std::shared_ptr<PlayExtendedInfoSqlite> ServiceRegistry::playExtendedInfo() {
    std::lock_guard<std::mutex> lock(playExtendedInfoMutex_);
    if (!playExtendedInfo_) playExtendedInfo_ = std::make_shared<PlayExtendedInfoSqlite>();
    return playExtendedInfo_;
}

int ServiceRegistry::shutdown() {
    std::shared_ptr<HalvoAccountManager> account;
    {
        std::lock_guard<std::mutex> lock(accountMutex_);
        account = accountManager_;
    }
    services_->logout(account.get());
    services_->stopMessages();
    services_->cancelDeviceDownloads();
    services_->cancelCloudDownloads();
    services_->stopTransfers();
    services_->destroyMediaMaster();
    // Work still running may end in a device load: stop the pool and the
    // loader first, so that the write-back below holds every late result.
    services_->stopTaskPool();
    std::shared_ptr<hb::HalvoDeviceInfoLoader> loader;
    {
        std::lock_guard<std::mutex> lock(loaderMutex_);
        loader = deviceInfoLoader_;
    }
    services_->stopDeviceLoader(loader.get());
    services_->saveAllDevices();
    services_->joinPipeManager();
    services_->joinGatewayContexts();
    {
        // The transfers and the gateway have stopped: no callback of the
        // manager's is left to run.
        std::lock_guard<std::mutex> lock(versionMutex_);
        versionManager_.reset();
    }
    services_->flushStatistics();
    services_->removeOldUserFolders();
    {
        std::lock_guard<std::mutex> lock(authorityMutex_);
        if (authorityManager_) authorityManager_->stop();
        authorityManager_.reset();
    }
    std::shared_ptr<HalvoCustomGroupManager> groups;
    {
        std::lock_guard<std::mutex> lock(customGroupMutex_);
        groups.swap(customGroupManager_);
    }
    // The last save point of the groups, outside the slot's lock.
    groups.reset();
    {
        std::lock_guard<std::mutex> lock(accountMutex_);
        accountManager_.reset();
    }
    services_->closeFileCache(*fileCache());
    {
        // Searches still running end here: their replies find no context.
        std::lock_guard<std::mutex> lock(playbackMutex_);
        playbackContext_.reset();
    }
    return services_->closeAllTransports();
}
