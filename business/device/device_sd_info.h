#pragma once

#include <cstdint>
#include <string>

namespace kbusiness::device {

// One hard disk or SD card of a device.
struct DeviceSDInfo {
    int32_t id = 0;  // disk number
    std::string diskName;
    int32_t rwAttr = 0;  // 0 rw, 1 r, 2 w
    int32_t status = 0;
    std::string freeSpace;  // as the device reports it
    std::string totalSpace;  // as the device reports it
    std::string videoFreeSpace;
    std::string videoTotalSpace;
    std::string pictureFreeSpace;
    std::string pictureTotalSpace;
    std::string quotaSpaceAccurate;
    std::string pictureUnitSpaceAccurate;
    std::string videoUnitSpaceAccurate;
    std::string spareText;
    int32_t detectStatus = 0;
    int32_t type = 0;  // 0 local, 1 remote
    int64_t recordDuration = 0;
    int64_t recordFreeDuration = 0;
    int64_t recordStartTime = 0;
    int32_t loopRecordStatus = 0;
    int32_t writeProtect = 0;
    int32_t group = 0;
    int32_t formatProcess = 0;  // percent
    std::string model;
};

}  // namespace kbusiness::device
