#pragma once

#include <cstdint>
#include <string>

namespace kbusiness::device {

// How a device is connected: by cable (link kind 0) or over Wi-Fi (1), with
// the Wi-Fi network's name and signal strengths.
struct WifiConnectInfo {
    int32_t linkKind = 0;
    std::string ssid;
    int32_t rssi = 0;
    int32_t downstreamRssi = 0;
};

}  // namespace kbusiness::device
