#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "business/device/json/field.h"

namespace kbusiness::device {

// The "capability" section of "low_power_capability", as sent. Flags are on
// exactly when their text is "1"; "lan_wakeup_unsupported" states an
// absence. "power_mode_list" is a single text (an array is refused);
// "autoswitch_type" lists the words "power" and "time".
struct RawLowPowerCapability {
    std::string wakeupSupported;
    std::string wakeupTime;
    std::string powerModeList;
    std::string powerModePlanMaxNum;
    std::string protectionSupported;
    std::vector<std::string> autoswitchType;
    std::string workModeSupported;
    std::string lanWakeupUnsupported;

    static constexpr auto fields = json::fieldList(
        json::field("wakeup_supported", &RawLowPowerCapability::wakeupSupported),
        json::field("wakeup_time", &RawLowPowerCapability::wakeupTime),
        json::field("power_mode_list", &RawLowPowerCapability::powerModeList),
        json::field("power_mode_plan_max_num", &RawLowPowerCapability::powerModePlanMaxNum),
        json::field("protection_supported", &RawLowPowerCapability::protectionSupported),
        json::field("autoswitch_type", &RawLowPowerCapability::autoswitchType),
        json::field("work_mode_supported", &RawLowPowerCapability::workModeSupported),
        json::field("lan_wakeup_unsupported", &RawLowPowerCapability::lanWakeupUnsupported));
};

}  // namespace kbusiness::device
