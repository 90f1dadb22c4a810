#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "app/system_services.h"

class HalvoAppConfigManager;

namespace knet::statistics {
class CrashFileUploadNetService;
class DataStatisticsInterface;
struct DataBasicInfo;
}  // namespace knet::statistics

// The GUI side of the usage statistics: at start-up it describes the
// installation (hardware once per installation, screen, system, version),
// initialises the statistics interface, records the crash reports of
// earlier runs and starts their upload, and sends "HalvoClient.Launch" and
// "HalvoClient.Hardware". The GUI's tracking calls take Qt parameter maps.
//
// Nothing is sent until the statistics key pair is configured (setAccessKeys;
// empty by default). The memory queue of the cache is written to its
// database every 60 s, so a crash loses at most a minute of events.
//
// Threads: the GUI thread only.
class HalvoDataStatistics : public QObject {
public:
    using Params = QMap<QString, std::string>;

    // The facts setUp reads from the system; tests give their own.
    struct Environment {
        std::function<int(HardwareInfo&, int)> hardware = &getHardwareInfo;
        std::function<int()> totalMemoryMB = &getTotalPhysicalMemoryMB;
        std::function<bool()> internetConnected = &isInternetConnected;
        // Logical DPI of the primary screen, horizontal and vertical.
        std::function<std::pair<double, double>()> screenDpi;
        // Pixel size of the primary screen.
        std::function<std::pair<int, int>()> screenSize;
    };

    static constexpr const char* kApplicationId = "com.quorvex.halvo";
    static constexpr const char* kCrashMarkKey = "lastCrashRecorded";
    static constexpr int kFlushIntervalMs = 60000;

    static HalvoDataStatistics& instance();

    // With this system's facts.
    HalvoDataStatistics(knet::statistics::DataStatisticsInterface& statistics, HalvoAppConfigManager& config);
    HalvoDataStatistics(knet::statistics::DataStatisticsInterface& statistics, HalvoAppConfigManager& config,
                        Environment environment);
    ~HalvoDataStatistics() override;

    // The statistics key pair of the deployment (32 hex each); before setUp.
    void setAccessKeys(const std::string& accessKeyId, const std::string& signingSecret);
    void setUp();
    void collectHardwareInfo();
    void trackEvent(const std::string& name, const Params* params, const std::string& path);
    void trackExceptionEvent(const std::string& name, const Params* params, const std::string& path);
    void trackPageViewEvent(const std::string& name, const Params* params, const std::string& path);
    void flush();

    // The scale the display settings show for a screen's logical DPI: the
    // average truncated, looked up exactly; 0 for a DPI not in the table.
    int scaleFor(double dpiX, double dpiY) const;
    // The "HalvoClient.Hardware" parameters from the stored record.
    std::map<std::string, std::string> hardwareParams(int scalePercent) const;
    // The basic information from the stored record and the terminal record.
    knet::statistics::DataBasicInfo basicInfo(int width, int height) const;

    // The crash upload the interface started; null before, or without a crash folder.
    std::shared_ptr<knet::statistics::CrashFileUploadNetService> crashUpload() const;

    // Logical DPI to the percentage of the display settings.
    const QMap<int, int> dpiScaleTable;

private:
    knet::statistics::DataStatisticsInterface& statistics_;
    HalvoAppConfigManager& config_;
    Environment environment_;
    std::string accessKeyId_;
    std::string signingSecret_;
    QTimer flushTimer_;
};
