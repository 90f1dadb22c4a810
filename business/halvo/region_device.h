#pragma once

#include <tuple>

#include "business/device/json/field.h"
#include "business/halvo/monitor_info.h"
#include "business/halvo/shared_list.h"
#include "business/halvo/shared_monitor.h"
#include "business/halvo/storage_info.h"

namespace kbusiness::HalvoBusiness::deviceList {

// A device of the tree with the storages that keep its recordings (empty
// until they have been looked up): one row of the device-tree cache. The
// monitor is shared with the page it came in (monitor.edit() to change it).
struct RegionDevice {
    SharedMonitor monitor;
    SharedStorageList storageList;

    static constexpr auto fields = device::json::fieldList(
        device::json::field<device::json::SharedForm<MonitorInfo>>("monitor", &RegionDevice::monitor),
        device::json::field<device::json::SharedForm<StorageList>>("storageList", &RegionDevice::storageList));
};

}  // namespace kbusiness::HalvoBusiness::deviceList
