#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "business/device/json/field.h"

namespace kbusiness::device {

// The reply of the wake-up status query: "status" inside the
// "low_power" "wakeup_status" section, a text (a number or a flag is read
// as its text).
struct WakeupStatusReply {
    int32_t errorCode = 0;
    std::string status;

    static constexpr std::string_view kStatus[] = {"low_power", "wakeup_status", "status"};
    static constexpr auto fields = json::fieldList(json::field("error_code", &WakeupStatusReply::errorCode),
                                                   json::fieldAt(kStatus, &WakeupStatusReply::status));
};

}  // namespace kbusiness::device
