#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "business/halvo/monitor_info.h"
#include "business/halvo/shared_list.h"
#include "business/halvo/shared_monitor.h"

namespace kbusiness::HalvoBusiness::deviceList {

// One region's monitor points of a device list page, shared by the
// loaders' reports and each store of monitor points, which keeps its
// records as shared monitors (record()) rather than copies.
class SharedMonitorList : public SharedList<MonitorInfo> {
public:
    using SharedList::SharedList;
    SharedMonitorList() = default;

    // Element i as a shared monitor that keeps the whole list alive.
    SharedMonitor record(size_t i) const { return SharedMonitor(element(i)); }
};

}  // namespace kbusiness::HalvoBusiness::deviceList
