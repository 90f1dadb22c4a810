#include "app/statistics/statistics_start_up.h"

#include "app/halvo_app_config_manager.h"
#include "app/statistics/halvo_data_statistics.h"

void startApplicationStatistics() {
    HalvoAppConfigManager& config = HalvoAppConfigManager::instance();
    HalvoDataStatistics& statistics = HalvoDataStatistics::instance();
    // Empty by default, which keeps every upload off.
    statistics.setAccessKeys(config.statisticsAccessKeyId(), config.statisticsSigningSecret());
    statistics.setUp();
}
