#pragma once

#include <cstdint>
#include <string>

namespace kbusiness::device {

// One USB disk of a recorder.
struct DeviceUSBDiskInfo {
    int32_t udId = 0;
    int32_t diskId = 0;
    int32_t udType = 0;
    int32_t packId = 0;  // group
    int32_t rwAttr = 0;  // 0 rw, 1 r, 2 w
    int32_t totalSpace = 0;
    int32_t freeSpace = 0;
    int32_t status = 0;
    std::string uuid;
};

}  // namespace kbusiness::device
