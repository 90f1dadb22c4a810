#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "business/device/json/field.h"

namespace kbusiness::HalvoBusiness {

// One camera behind a recorder, as the device details list it.
struct HalvoIpcEntry {
    std::string deviceId;
    int32_t channel = 0;

    // The record's own JSON form (member names as keys).
    static constexpr auto fields =
        device::json::fieldList(device::json::field("deviceId", &HalvoIpcEntry::deviceId),
                        device::json::field("channel", &HalvoIpcEntry::channel));
};

}  // namespace kbusiness::HalvoBusiness
