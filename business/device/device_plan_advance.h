#pragma once

#include <cstdint>

namespace kbusiness::device {

// Pre- and delay-recording of a recorder.
struct DevicePlanAdvance {
    int32_t preRecord = 5;  // "pre_record"
    int32_t delayRecord = 5;  // "delay_record"
};

}  // namespace kbusiness::device
