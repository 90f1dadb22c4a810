#pragma once

#include <cstdint>

namespace kbusiness::device {

// Storage capability of a device.
struct HarddiskCapabilityInfo {
    uint8_t supportDiskArea = 0;
    uint8_t supportHDExtend = 0;  // expansion storage
    uint8_t supportSearchLogSubType = 0;
    int32_t supportModuleVersion = 0;
};

}  // namespace kbusiness::device
