#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>

#include "business/device/json/field.h"

namespace kbusiness::device {

// Smart message push capability.
// One flag per event code the device can push a message for, in the
// order of kEventCodes; positions 20 and 21 have no code and stay false.
struct SmartMsgPushCapability {
    static constexpr size_t kCount = 25;
    static constexpr std::string_view kEventCodes[kCount] = {
        "md", "od", "id", "ppd", "cd", "er",  "lr",   "hd", "gd", "fm",  "pd",  "lf",      "tk",
        "aod", "fd", "vd", "sc", "df", "aa", "cryd", "",   "",   "ed", "fod", "alarm_in"};
    std::array<bool, kCount> supported{};

    static constexpr auto fields = json::fieldList(json::field("supported", &SmartMsgPushCapability::supported));
};

}  // namespace kbusiness::device
