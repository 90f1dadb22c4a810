#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "business/device/json/field.h"

namespace kbusiness::HalvoBusiness {

// One sensor of a multi-sensor camera, as the device details list it.
struct HalvoChannelDetail {
    std::string channelName;
    int32_t channelId = 0;
    std::string sensorType;
    std::string msgPush;

    // The record's own JSON form (member names as keys).
    static constexpr auto fields =
        device::json::fieldList(device::json::field("channelName", &HalvoChannelDetail::channelName),
                        device::json::field("channelId", &HalvoChannelDetail::channelId),
                        device::json::field("sensorType", &HalvoChannelDetail::sensorType),
                        device::json::field("msgPush", &HalvoChannelDetail::msgPush));
};

}  // namespace kbusiness::HalvoBusiness
