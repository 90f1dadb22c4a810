#pragma once

#include <cstdint>
#include <vector>

#include "business/device/day_plan.h"

namespace kbusiness::device {

// Low-power capability of a battery device.
struct LowPowerCapability {
    bool supportWakeup = false;
    int32_t wakeupTime = 0;
    bool supportPowerModeList = false;
    int32_t powerModePlanMaxNum = 0;
    bool supportProtection = false;
    int32_t autoSwitchTypes = 0;  // bits: 1 power, 2 time
    bool supportWorkMode = false;
    std::vector<DayPlan> powerModeList;  // the weekly power-mode plan
    bool lanWakeupUnsupported = false;
};

}  // namespace kbusiness::device
