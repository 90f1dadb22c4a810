// Before any Qt header: the media headers use "signals" as a plain name.
#include "media/transport/net_device_service.h"
#include "net/npm/network_pipe_manager.h"
// clang-format off
#include "app/registry/service_registry.h"
// clang-format on

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <regex>
#include <sstream>

#include "app/halvo_app_config_manager.h"
#include "app/system_services.h"
#include "platform/secret_store/secret_store.h"
#include "tests/support/fresh_process.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"
#include "ui/deviceSetting/device_setting_custom_signal.h"
#include "util/file/file_cache.h"
#include "util/log/log.h"

namespace {

using halvo::test::rerunCurrentTest;
using halvo::test::TempDir;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') names.push_back(entry->d_name);
        closedir(dir);
    }
    return names;
}

mode_t modeOf(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

bool isDirectory(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

const char* phase() {
    const char* value = std::getenv("HALVO_REGISTRY_PHASE");
    return value ? value : "";
}

// A fresh process of this test with HOME at `home`, the user's folders at
// their defaults below it, in the given phase.
int runPhase(const std::string& home, const std::string& name) {
    return rerunCurrentTest({"HALVO_REGISTRY_PHASE=" + name, "HALVO_REGISTRY_HOME=" + home}).exitCode;
}

// In a child phase: HOME as the parent chose, the database key in a key file.
std::string enterHome() {
    const std::string home = std::getenv("HALVO_REGISTRY_HOME");
    setenv("HOME", home.c_str(), 1);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_DIRS"}) unsetenv(name);
    platform::SecretStore::setBackend(platform::SecretStore::Backend::KeyFile);
    platform::SecretStore::setKeyFolder(home + "/keys");
    return home;
}

TEST(ServiceRegistryStart, FoldersLogStoreAndTerminalIdOnAFreshHome) {
    if (std::string(phase()).empty()) {
        TempDir home;
        ASSERT_EQ(runPhase(home.path(), "first"), 0);
        ASSERT_EQ(runPhase(home.path(), "second"), 0);
        const std::string first = readFile(home.file("guid-first"));
        EXPECT_EQ(first, readFile(home.file("guid-second"))) << "the next start reuses the terminal id";
        const std::string root = home.path() + "/.local/share/Quorvex/HalvoClient/";
        const auto stored = halvo::test::sqlcipher(root + "appconfig.db",
                                                   "SELECT StringValue FROM KeyValue WHERE Key='GUID';",
                                                   readFile(home.file("key")));
        EXPECT_EQ(stored.out, first + "\n") << stored.err;
        return;
    }
    const std::string home = enterHome();
    ServiceRegistry registry;
    registry.initialize();
    const auto& folders = registry.folders();

    const std::string root = home + "/.local/share/Quorvex/HalvoClient/";
    EXPECT_EQ(folders.dataRoot, root);
    EXPECT_EQ(modeOf(root), 0700u);
    for (const char* sub : {"cache", "log", "log/crash", "log/crashBackup"})
        EXPECT_TRUE(isDirectory(root + sub)) << sub;

    const std::vector<std::string> logs = [&] {
        std::vector<std::string> names;
        for (const auto& name : filesIn(root + "log"))
            if (!isDirectory(root + "log/" + name)) names.push_back(name);
        return names;
    }();
    // A second start within the same second writes the same file.
    if (std::string(phase()) == "first") { EXPECT_EQ(logs.size(), 1u); }
    const std::regex logName(R"(HalvoClient_x64_[0-9]+(\.[0-9]+){3}_[0-9]{8}_[0-9]{6}\.log)");
    const std::string ours = folders.logFile.substr(folders.logFile.rfind('/') + 1);
    EXPECT_TRUE(std::regex_match(ours, logName)) << ours;
    EXPECT_EQ(modeOf(folders.logFile), 0600u);
    EXPECT_EQ(kutil::Log::level(), kutil::Log::Error);
    kutil::Log::print(kutil::Log::Error, "RegistryTest", "an error line");
    kutil::Log::print(kutil::Log::Warning, "RegistryTest", "a warning line");
    const std::string logText = readFile(folders.logFile);
    EXPECT_NE(logText.find("an error line"), std::string::npos);
    EXPECT_EQ(logText.find("a warning line"), std::string::npos) << "the log keeps errors only";
    EXPECT_TRUE(std::regex_search(logText, std::regex(R"([0-9]{2}:[0-9]{2}:[0-9]{2})"))) << logText;

    const std::string documents = home + "/Documents/Quorvex/HalvoClient/";
    EXPECT_EQ(folders.externalData, documents);
    EXPECT_TRUE(isDirectory(documents));
    EXPECT_EQ(HalvoAppConfigManager::instance().externalDataPath(), documents);

    const std::string guid = HalvoAppConfigManager::instance().guid();
    EXPECT_TRUE(std::regex_match(guid, std::regex("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"))) << guid;
    EXPECT_EQ(registry.terminalInfo().terminalId, guid);
    std::string model, uuid;
    kmedia::transport::NetDeviceService::instance().clientInfo(model, uuid);
    EXPECT_EQ(uuid, guid) << "the media service announces the stored id";
    // Cloud sessions get their connections from the pipe manager, which runs
    // from here to the shutdown under this client's identity.
    knet::npm::NetworkPipeManager& pipes = knet::npm::NetworkPipeManager::instance();
    EXPECT_EQ(pipes.runState(), knet::npm::NetworkPipeManager::kRunning);
    EXPECT_EQ(pipes.clientInfo().uuid, guid);
    EXPECT_EQ(pipes.clientInfo().category, "Surveillance");
    ServiceRegistry::Services().joinPipeManager();
    EXPECT_EQ(pipes.runState(), knet::npm::NetworkPipeManager::kNotStarted) << "the shutdown's step stops it";
    // The settings provider stays the one start-up installed.
    VideoDisplayDelegate* display = DeviceSettingCustomSignal::instance()->getVideoDisplayDelegate();
    ASSERT_NE(display, nullptr);
    registry.ensureDeviceSettingDelegate();
    EXPECT_EQ(DeviceSettingCustomSignal::instance()->getVideoDisplayDelegate(), display);

    writeFile(home + "/guid-" + phase(), guid);
    writeFile(home + "/key", platform::SecretStore::secret(platform::SecretStore::kDatabaseKey));
}

// Records the name of every service call, in order.
class RecordingServices : public ServiceRegistry::Services {
public:
    RecordingServices(std::vector<std::string>& calls, std::string dataFolder)
        : calls_(calls), dataFolder_(std::move(dataFolder)) {}
    std::string genericDataFolder() override { return dataFolder_; }
    std::string documentsFolder() override { return {}; }
    void startTransportManagers() override { record("startTransportManagers"); }
    void registerErrorTables() override { record("registerErrorTables"); }
    void openConfigStore(const std::string&) override { record("openConfigStore"); }
    void openLog(const std::string&) override { record("openLog"); }
    void installCrashHandler(const std::string&, const std::string&) override { record("installCrashHandler"); }
    void openFileCache(kutil::FileCache&, const std::string&) override { record("openFileCache"); }
    void useMediaRootFolder(const std::string&) override { record("useMediaRootFolder"); }
    void setTaskContext(QObject*) override { record("setTaskContext"); }
    void setCrashAppVersion(const std::string&) override { record("setCrashAppVersion"); }
    void startPipeManager(const PipeTerminalInfo& info) override {
        record("startPipeManager");
        pipe = info;
    }
    void setPushTerminalInfo(const PushTerminalInfo& info, int clientType) override {
        record("setPushTerminalInfo");
        push = info;
        pushClientType = clientType;
    }
    void setMediaTerminalInfo(const TerminalInfo&, const std::string& id) override {
        record("setMediaTerminalInfo");
        mediaId = id;
    }
    void installDeviceSettingDelegate() override { record("installDeviceSettingDelegate"); }
    void installDeviceLookups(std::function<kbusiness::HalvoBusiness::SimpleRegionDev(const std::string&)>,
                              std::function<bool(const std::string&)>, std::function<bool()>) override {
        record("installDeviceLookups");
    }
    void installLowPowerDelegates(const LowPowerDelegates&) override { record("installLowPowerDelegates"); }
    void installGuides() override { record("installGuides"); }
    void installTransfers() override { record("installTransfers"); }
    void logout(HalvoAccountManager*) override { record("logout"); }
    void stopMessages() override { record("stopMessages"); }
    void cancelDeviceDownloads() override { record("cancelDeviceDownloads"); }
    void cancelCloudDownloads() override { record("cancelCloudDownloads"); }
    void stopTransfers() override { record("stopTransfers"); }
    void destroyMediaMaster() override { record("destroyMediaMaster"); }
    void stopTaskPool() override { record("stopTaskPool"); }
    void stopDeviceLoader(kbusiness::HalvoBusiness::HalvoDeviceInfoLoader*) override { record("stopDeviceLoader"); }
    void saveAllDevices() override { record("saveAllDevices"); }
    void joinPipeManager() override { record("joinPipeManager"); }
    void joinGatewayContexts() override { record("joinGatewayContexts"); }
    void removeOldUserFolders() override { record("removeOldUserFolders"); }
    void flushStatistics() override { record("flushStatistics"); }
    void closeFileCache(kutil::FileCache&) override { record("closeFileCache"); }
    int closeAllTransports() override {
        record("closeAllTransports");
        return -7;
    }

    PipeTerminalInfo pipe;
    PushTerminalInfo push;
    int pushClientType = 0;
    std::string mediaId;

private:
    void record(const char* name) { calls_.push_back(name); }
    std::vector<std::string>& calls_;
    std::string dataFolder_;
};

// Downloads cached in one run are fetched again in the next: a file kept would be
// served in place of what its address holds by then.
TEST(ServiceRegistryStop, TheFileCacheIsEmptiedForTheNextRun) {
    TempDir data;
    const std::string folder = data.file("cache") + "/";
    kutil::FileCache cache;
    cache.open(folder);
    const std::string source = data.file("logo.png");
    writeFile(source, "old logo");
    ASSERT_TRUE(cache.put(source, "download_any_file_https://example.test/logo.png", false));
    ASSERT_EQ(filesIn(folder).size(), 1u);

    ServiceRegistry::Services().closeFileCache(cache);
    std::string path;
    EXPECT_FALSE(cache.getPath(path, "download_any_file_https://example.test/logo.png"));
    EXPECT_TRUE(filesIn(folder).empty());
    kutil::FileCache next;
    next.open(folder);
    EXPECT_FALSE(next.getPath(path, "download_any_file_https://example.test/logo.png"));
}

TEST(ServiceRegistryOrder, EachStepRunsOnceInItsPlace) {
    TempDir data;
    std::vector<std::string> calls;
    auto services = std::make_unique<RecordingServices>(calls, data.path());
    RecordingServices& recorded = *services;
    ServiceRegistry registry(std::move(services));

    registry.initialize();
    const std::vector<std::string> start = {
        "startTransportManagers", "registerErrorTables",  "openConfigStore",       "openLog",
        "installCrashHandler",    "openFileCache",        "useMediaRootFolder",    "setTaskContext",
        "setCrashAppVersion",     "startPipeManager",     "setPushTerminalInfo",   "setMediaTerminalInfo",
        "installDeviceSettingDelegate", "installDeviceLookups", "installLowPowerDelegates", "installGuides",
        "installTransfers"};
    EXPECT_EQ(calls, start);

    // The same terminal id everywhere, and the push's joined forms.
    const TerminalInfo& info = registry.terminalInfo();
    EXPECT_EQ(recorded.pipe.terminalId, info.terminalId);
    EXPECT_EQ(recorded.pipe.clientModel, "HalvoSystem_Windows");
    EXPECT_EQ(recorded.pipe.osType, "Windows");
    EXPECT_EQ(recorded.push.terminalId, info.terminalId);
    EXPECT_EQ(recorded.push.osTypeAndVersion, "Windows " + info.osVersion);
    EXPECT_EQ(recorded.push.language, "zh-CN");
    EXPECT_EQ(recorded.pushClientType, 63);
    EXPECT_EQ(recorded.mediaId, info.terminalId);
    EXPECT_EQ(info.clientType, "63");

    // Without a documents folder the external data lies in the data root.
    EXPECT_EQ(registry.folders().externalData, registry.folders().dataRoot);
    EXPECT_EQ(registry.folders().dataRoot, data.path() + "/Quorvex/HalvoClient/");

    calls.clear();
    registry.ensureDeviceSettingDelegate();
    EXPECT_TRUE(calls.empty()) << "the settings provider is installed once";

    EXPECT_EQ(registry.shutdown(), -7);
    const std::vector<std::string> stop = {
        "logout",         "stopMessages",     "cancelDeviceDownloads", "cancelCloudDownloads", "stopTransfers",
        "destroyMediaMaster", "stopTaskPool", "stopDeviceLoader",      "saveAllDevices",       "joinPipeManager",
        "joinGatewayContexts", "flushStatistics", "removeOldUserFolders", "closeFileCache", "closeAllTransports"};
    EXPECT_EQ(calls, stop);
}

TEST(ServiceRegistryCrash, AFatalSignalLeavesAStackTraceWithTheVersion) {
    if (std::string(phase()).empty()) {
        TempDir home;
        const int exitCode = runPhase(home.path(), "crash");
        EXPECT_EQ(exitCode, 128 + SIGSEGV);
        const std::string log = home.path() + "/.local/share/Quorvex/HalvoClient/log/";
        const auto traces = filesIn(log + "crash");
        ASSERT_EQ(traces.size(), 1u);
        const std::string trace = readFile(log + "crash/" + traces[0]);
        std::string version;
        getAppFileVersion(&version);
        EXPECT_NE(trace.find("HalvoClient " + version), std::string::npos) << trace;
        EXPECT_NE(trace.find(version), std::string::npos);
        EXPECT_NE(trace.find("signal 11"), std::string::npos);
        EXPECT_NE(trace.find("stack:\n"), std::string::npos);
        EXPECT_GT(std::count(trace.begin(), trace.end(), '\n'), 5) << "the frames follow the header";
        EXPECT_EQ(modeOf(log + "crash/" + traces[0]), 0600u);
        EXPECT_EQ(readFile(log + "crashBackup/" + traces[0]), trace) << "the backup holds the same trace";
        return;
    }
    enterHome();
    ServiceRegistry registry;
    registry.initialize();
    std::raise(SIGSEGV);
    ADD_FAILURE() << "still running after the signal";
}

}  // namespace
