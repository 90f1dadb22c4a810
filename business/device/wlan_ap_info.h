#pragma once

#include <cstdint>
#include <string>

namespace kbusiness::device {

// The wireless access point of a device.
struct WlanApInfo {
    std::string ssid;
    int32_t status = 0;
};

}  // namespace kbusiness::device
