/*
 * Forwards three small requests of the main window to the service registry, the usage statistics
 * and the current project.
 */
#include "app/main_window/main_window_services.h"

#include "app/registry/service_registry.h"
#include "business/halvo/current_project.h"
#include "net/statistics/data_statistics_interface.h"

void setRegistryMainWindowHidden(bool hidden) { ServiceRegistry::instance().setMainWindowHidden(hidden); }

void recordClientClose() {
    auto& statistics = knet::statistics::DataStatisticsInterface::instance();
    // Tracked before the flush, so that the close event is there when the cache is flushed.
    statistics.trackEvent("HalvoClient.Close", "HalvoClient");
    statistics.flushCache();
}

std::string currentProjectId() { return kbusiness::HalvoBusiness::project::getCurrentProjectId(); }
