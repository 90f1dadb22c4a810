#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "business/device/json/field.h"

namespace kbusiness::device {

// The ringtone's volume and selected tone, as decimal texts.
struct RingtoneInfo {
    std::string volume;
    std::string selected;

    static constexpr auto fields = json::fieldList(json::field("volume", &RingtoneInfo::volume),
                                                   json::field("selected", &RingtoneInfo::selected));
};

// The reply to the ringtone query: "ringtone" → "info".
struct RingtoneInfoReply {
    int32_t errorCode = 0;
    RingtoneInfo info;

    static constexpr std::string_view kInfo[] = {"ringtone", "info"};
    static constexpr auto fields = json::fieldList(json::field("error_code", &RingtoneInfoReply::errorCode),
                                                   json::fieldAt(kInfo, &RingtoneInfoReply::info));
};

}  // namespace kbusiness::device
