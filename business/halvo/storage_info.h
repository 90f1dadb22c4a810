#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "business/device/json/converters.h"
#include "business/device/json/field.h"

namespace kbusiness::HalvoBusiness::deviceList {

// One storage that keeps a device's recordings, as the platform names it.
// The descriptor is its device-tree cache form, whose keys differ from the
// platform's ("type" for "storageType", ...).
struct StorageInfo {
    int32_t storageType = -1;
    std::string storageDevId;    // the device that stores the recordings
    std::string storageDevName;  // its name
    std::string protocol;

    static constexpr auto fields = std::make_tuple(
        device::json::field<device::json::Number>("type", &StorageInfo::storageType),
        device::json::field("id", &StorageInfo::storageDevId),
        device::json::field("name", &StorageInfo::storageDevName),
        device::json::field("protocol", &StorageInfo::protocol));
};

}  // namespace kbusiness::HalvoBusiness::deviceList
