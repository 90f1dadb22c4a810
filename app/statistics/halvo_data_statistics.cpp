#include "app/statistics/halvo_data_statistics.h"

#include <QGuiApplication>
#include <QScreen>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "app/halvo_app_config_manager.h"
#include "app/statistics/crash_records.h"
#include "net/statistics/data_statistics_interface.h"

namespace {

constexpr const char* kClientPath = "HalvoClient";

std::map<std::string, std::string> converted(const HalvoDataStatistics::Params* params) {
    std::map<std::string, std::string> out;
    if (!params) return out;
    for (auto it = params->cbegin(); it != params->cend(); ++it) out[it.key().toUtf8().toStdString()] = it.value();
    return out;
}

std::pair<double, double> primaryScreenDpi() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return {96.0, 96.0};
    return {screen->logicalDotsPerInchX(), screen->logicalDotsPerInchY()};
}

std::pair<int, int> primaryScreenSize() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return {0, 0};
    return {screen->geometry().width(), screen->geometry().height()};
}

std::string lowerCase(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

HalvoDataStatistics& HalvoDataStatistics::instance() {
    static HalvoDataStatistics statistics(knet::statistics::DataStatisticsInterface::instance(),
                                          HalvoAppConfigManager::instance());
    return statistics;
}

HalvoDataStatistics::HalvoDataStatistics(knet::statistics::DataStatisticsInterface& statistics,
                                         HalvoAppConfigManager& config)
    : HalvoDataStatistics(statistics, config, Environment{}) {}

HalvoDataStatistics::HalvoDataStatistics(knet::statistics::DataStatisticsInterface& statistics,
                                         HalvoAppConfigManager& config, Environment environment)
    : dpiScaleTable({{96, 100}, {120, 125}, {144, 150}, {192, 200}}),
      statistics_(statistics),
      config_(config),
      environment_(std::move(environment)) {
    if (!environment_.screenDpi) environment_.screenDpi = &primaryScreenDpi;
    if (!environment_.screenSize) environment_.screenSize = &primaryScreenSize;
    flushTimer_.setInterval(kFlushIntervalMs);
    QObject::connect(&flushTimer_, &QTimer::timeout, this, [this] { flush(); });
}

HalvoDataStatistics::~HalvoDataStatistics() = default;

void HalvoDataStatistics::setAccessKeys(const std::string& accessKeyId, const std::string& signingSecret) {
    accessKeyId_ = accessKeyId;
    signingSecret_ = signingSecret;
}

void HalvoDataStatistics::collectHardwareInfo() {
    if (config_.isGotHardwareInfo() == 1) return;
    HardwareInfo hardware;
    const bool read = environment_.hardware && environment_.hardware(hardware, kHardwareCpu | kHardwareModel | kHardwareGpu) == 0;
    config_.setCpuType(read && !hardware.cpuName.empty() ? hardware.cpuName : "Unknown");
    config_.setMotherboard(read && !hardware.computerModel.empty() ? hardware.computerModel : "Unknown");
    const int memoryMB = environment_.totalMemoryMB ? environment_.totalMemoryMB() : 0;
    config_.setRam(std::to_string(memoryMB) + "MB");
    std::vector<std::string> names = read ? hardware.gpuNames : std::vector<std::string>{};
    if (names.size() > static_cast<size_t>(kMaxGpuNames)) names.resize(kMaxGpuNames);
    if (!read) names = {"Unknown"};
    config_.setGpuCount(static_cast<int>(names.size()));
    for (size_t i = 0; i < names.size(); ++i) config_.setHardwareText("GPU" + std::to_string(i), names[i]);
    config_.setGotHardwareInfo(1);
}

int HalvoDataStatistics::scaleFor(double dpiX, double dpiY) const {
    const int average = static_cast<int>(std::trunc((dpiX + dpiY) / 2.0));
    return dpiScaleTable.value(average, 0);
}

std::map<std::string, std::string> HalvoDataStatistics::hardwareParams(int scalePercent) const {
    std::map<std::string, std::string> params;
    // Never more than were ever stored: a count from an edited or foreign
    // file would otherwise read the store that many times at every start.
    const int count = std::min(config_.gpuCount(), kMaxGpuNames);
    if (count > 0) {
        params["GPUNum"] = std::to_string(count);
        for (int i = 0; i < count; ++i) params["GPU" + std::to_string(i)] = config_.hardwareText("GPU" + std::to_string(i));
    } else {
        params["GPUNum"] = "1";
        params["GPU0"] = "Unknown";
    }
    params["Scale"] = std::to_string(scalePercent) + "%";
    return params;
}

knet::statistics::DataBasicInfo HalvoDataStatistics::basicInfo(int width, int height) const {
    const TerminalInfo& terminal = config_.terminalInfo();
    knet::statistics::DataBasicInfo info;
    info.appName = kApplicationId;
    info.appVersion = terminal.appVersion;
    info.source = lowerCase(terminal.osType);
    info.systemVersion = terminal.osName;
    info.deviceModel = config_.motherboard();
    info.resolution = std::to_string(width) + "*" + std::to_string(height);
    info.cpu = config_.cpuType();
    std::string ram = config_.ram();
    if (ram.find("MB") != std::string::npos && ram.size() >= 2) ram.erase(ram.size() - 2);
    info.ram = ram;
    return info;
}

void HalvoDataStatistics::setUp() {
    collectHardwareInfo();
    const auto [dpiX, dpiY] = environment_.screenDpi();
    const std::map<std::string, std::string> hardware = hardwareParams(scaleFor(dpiX, dpiY));
    const auto [width, height] = environment_.screenSize();
    const knet::statistics::DataBasicInfo info = basicInfo(width, height);
    const bool online = environment_.internetConnected && environment_.internetConnected();
    const std::string dataRoot = config_.dataRootPath();
    if (!dataRoot.empty()) mkdir(dataRoot.c_str(), 0700);
    const std::string crashFolder = config_.crashFolder();
    // The crash reports of earlier runs are recorded once the cache is open
    // and before the interface's crash upload sends and deletes them.
    statistics_.setBeforeCrashUpload([this, crashFolder] {
        std::string mark = config_.hardwareText(kCrashMarkKey);
        if (mark == "Unknown") mark.clear();
        const halvo::statistics::CrashRecordResult recorded =
            halvo::statistics::recordNewCrashReports(statistics_, crashFolder, mark);
        if (recorded.lastRecorded != mark) config_.setHardwareText(kCrashMarkKey, recorded.lastRecorded);
    });
    statistics_.initialize(info, config_.terminalInfo().terminalId, dataRoot, crashFolder, false, online,
                           accessKeyId_, signingSecret_);
    statistics_.setBeforeCrashUpload(nullptr);

    statistics_.trackExceptionEvent("HalvoClient.Launch", kClientPath, nullptr);
    statistics_.trackEvent("HalvoClient.Hardware", kClientPath, &hardware);
    flushTimer_.start();
    // The instance outlives the application object; its timer stops while
    // the event loop is still there.
    if (QCoreApplication* app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, this, [this] { flushTimer_.stop(); });
}

void HalvoDataStatistics::trackEvent(const std::string& name, const Params* params, const std::string& path) {
    const auto values = converted(params);
    statistics_.trackEvent(name, path, params ? &values : nullptr);
}

void HalvoDataStatistics::trackExceptionEvent(const std::string& name, const Params* params,
                                              const std::string& path) {
    const auto values = converted(params);
    statistics_.trackExceptionEvent(name, path, params ? &values : nullptr);
}

void HalvoDataStatistics::trackPageViewEvent(const std::string& name, const Params* params,
                                             const std::string& path) {
    const auto values = converted(params);
    statistics_.trackPageViewEvent(name, path, params ? &values : nullptr);
}

void HalvoDataStatistics::flush() { statistics_.flushCache(); }

std::shared_ptr<knet::statistics::CrashFileUploadNetService> HalvoDataStatistics::crashUpload() const {
    return statistics_.crashUploadService();
}
