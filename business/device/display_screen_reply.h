#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "business/device/json/field.h"

namespace kbusiness::device {

// The display's brightness and picture stretch mode, as decimal texts (a
// number a device sends is taken by its text).
struct DisplayScreenParam {
    std::string brightness;
    std::string stretchMode;

    static constexpr auto fields = json::fieldList(json::field("brightness", &DisplayScreenParam::brightness),
                                                   json::field("stretch_mode", &DisplayScreenParam::stretchMode));
};

// The reply to the display screen query: "display" → "screen".
struct DisplayScreenReply {
    int32_t errorCode = 0;
    DisplayScreenParam screen;

    static constexpr std::string_view kScreen[] = {"display", "screen"};
    static constexpr auto fields = json::fieldList(json::field("error_code", &DisplayScreenReply::errorCode),
                                                   json::fieldAt(kScreen, &DisplayScreenReply::screen));
};

}  // namespace kbusiness::device
