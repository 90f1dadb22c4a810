#pragma once

#include <cstdint>
#include <vector>

#include "business/device/day_plan.h"

namespace kbusiness::device {

// The recording plan of one channel.
struct ChannelRecordPlan {
    int32_t channel = 0;  // 0-based
    bool enabled = false;  // recording by plan is on
    std::vector<DayPlan> days;  // seven days, Sunday first
};

}  // namespace kbusiness::device
