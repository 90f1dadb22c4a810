#pragma once

#include <cstdint>
#include <string>

namespace kbusiness::device {

// The 4G status of a device's mobile network.
struct LTEInfo {
    int32_t isp = 0;        // 0 to 3
    int32_t simStatus = 0;  // 0 to 8
    int32_t signalInfo = 0;
    int32_t snr = 0;
    int32_t rsrq = 0;
    int32_t rsrp = 0;
    int32_t band = 0;
    int32_t rxSpeed = 0;
    int32_t txSpeed = 0;
    std::string networkMode;  // "4G LTE FDD", "3G WCDMA", ...
    std::string rxTraffic;
    std::string txTraffic;
    std::string lac;
    std::string ci;
};

}  // namespace kbusiness::device
