#pragma once

#include <cstdint>
#include <string>

namespace kbusiness::device {

// The clock of a device.
struct ClockInfo {
    int32_t timingMode = 0;  // 1 manual time, 0 NTP
    int64_t secondsFrom1970 = 0;  // device time
    std::string ntpServer;
};

}  // namespace kbusiness::device
