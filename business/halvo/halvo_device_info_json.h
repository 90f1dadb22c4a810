#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "business/device/device_base_info.h"
#include "business/device/json/field.h"

namespace kbusiness::HalvoBusiness {

// The BasicInfo cell of the device store: where the entry stands in the
// device tree, and its base record.
struct HalvoDeviceInfoJson {
    int32_t channelID = 0;  // channel under the parent; -1 for a device of its own
    std::string parentID;   // the parent device's id
    std::string cloudDevID; // the entry's own device id
    device::DeviceBaseInfo devInfo;

    static constexpr auto fields = device::json::fieldList(
        device::json::field("channelID", &HalvoDeviceInfoJson::channelID),
        device::json::field("parentID", &HalvoDeviceInfoJson::parentID),
        device::json::field("cloudDevID", &HalvoDeviceInfoJson::cloudDevID),
        device::json::field("devInfo", &HalvoDeviceInfoJson::devInfo));
};

}  // namespace kbusiness::HalvoBusiness
