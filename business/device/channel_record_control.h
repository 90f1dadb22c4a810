#pragma once

#include <cstdint>

namespace kbusiness::device {

// The recording entry of one recorder channel.
struct ChannelRecordControl {
    int32_t streamType = 0;  // record-control stream type
    int32_t mode = 0;  // recording mode
    int32_t pack = 0;  // recording pack
    int32_t quota = 0;  // video quota, GB
    int32_t quotaUsed = 0;  // used quota, GB
};

}  // namespace kbusiness::device
