#pragma once

#include <tuple>

#include "business/device/json/field.h"
#include "business/halvo/monitor_info.h"
#include "business/halvo/storage_info.h"

namespace kbusiness::HalvoBusiness::deviceList {

// A device of the tree with the storages that keep its recordings (empty
// until they have been looked up): one row of the device-tree cache.
struct RegionDevice {
    MonitorInfo monitor;
    SharedStorageList storageList;

    static constexpr auto fields = device::json::fieldList(
        device::json::field("monitor", &RegionDevice::monitor),
        device::json::field<device::json::SharedStorageListForm>("storageList", &RegionDevice::storageList));
};

}  // namespace kbusiness::HalvoBusiness::deviceList
