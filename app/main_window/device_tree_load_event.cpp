#include "app/main_window/device_tree_load_event.h"

#include <map>
#include <mutex>
#include <shared_mutex>

#include "app/registry/service_registry.h"
#include "business/halvo/monitor_points.h"
#include "net/statistics/data_statistics_interface.h"

std::string deviceTreeLoadFinishPath(int stackIndex) {
    const char* page = stackIndex == 0 ? "PreviewWidget" : stackIndex == 1 ? "PlaybackWidget" : "Unknown";
    return std::string("HalvoClient/") + page;
}

size_t registryMonitorPointCount() {
    ServiceRegistry& registry = ServiceRegistry::instance();
    const auto points = registry.monitorPoints();
    if (!points) return 0;
    std::shared_lock<std::shared_mutex> lock(registry.monitorPointsMutex());
    return points->devices().size();
}

void recordDeviceTreeLoadFinish(int stackIndex, size_t monitorPoints) {
    const std::map<std::string, std::string> params = {{"MonitorPointsNum", std::to_string(monitorPoints)}};
    knet::statistics::DataStatisticsInterface::instance().trackEvent("HalvoClient.DevTree.LoadFinish",
                                                                     deviceTreeLoadFinishPath(stackIndex), &params);
}
