#pragma once

#include <cstdint>

namespace kbusiness::device {

// Per-device or per-channel settings: media encryption, loop recording and more.
struct IPCDeviceSetting {
    bool mediaEncrypt = false;  // media encryption is on
    int32_t loopRecord = 0;  // loop-recording switch
    uint8_t loopRecordFlag = 0;  // read with the switch by the disk page
    int32_t loopRecordParam = 0;  // read with the switch by the disk page
};

}  // namespace kbusiness::device
