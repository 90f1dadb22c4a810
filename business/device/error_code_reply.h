#pragma once

#include <cstdint>
#include <tuple>

#include "business/device/json/field.h"

namespace kbusiness::device {

// A reply read for its code alone (check_user_info, and the reply check).
// "error_code" takes numbers and true/false; a text is refused.
struct ErrorCodeReply {
    int32_t errorCode = 0;

    static constexpr auto fields = json::fieldList(json::field("error_code", &ErrorCodeReply::errorCode));
};

}  // namespace kbusiness::device
