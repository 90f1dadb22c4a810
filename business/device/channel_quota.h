#pragma once

#include <cstdint>

namespace kbusiness::device {

// The configured quotas of one recorder channel, in gigabytes.
struct ChannelQuota {
    int32_t videoQuota = 0;
    int32_t pictureQuota = 0;
};

}  // namespace kbusiness::device
