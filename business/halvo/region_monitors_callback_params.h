#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "business/halvo/monitor_info.h"
#include "business/halvo/shared_monitor_list.h"

namespace kbusiness::HalvoBusiness::deviceList {

// One delivery of a device list load: the page's monitor points grouped by
// region (non-empty groups only, in no defined order), the region and
// "start" key the page was asked with (empty for the recorder list), and
// either 0 or the code of the failed request. A copy shares the pages'
// records.
struct RegionMonitorsCallbackParams {
    std::vector<std::pair<std::string, SharedMonitorList>> monitorsByRegion;
    std::string regionId;
    std::string start;
    int32_t errorCode = 0;
    // The last delivery of a load that succeeded.
    bool isFinished = false;
};

using RegionMonitorsCallback = std::function<void(const RegionMonitorsCallbackParams&)>;

}  // namespace kbusiness::HalvoBusiness::deviceList
