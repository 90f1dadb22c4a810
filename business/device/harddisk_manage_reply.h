#pragma once

#include <cstdint>
#include <string_view>
#include <tuple>

#include "business/device/json/field.h"
#include "business/device/raw_smart_white_lamp.h"

namespace kbusiness::device {

// The reply to the extra-long storage query: "extra_long_storage" of the
// disk-management module, nothing else of it.
struct HarddiskManageReply {
    int32_t errorCode = 0;
    RawExtraLongStorage extraLongStorage;

    static constexpr std::string_view kSection[] = {"harddisk_manage", "extra_long_storage"};
    static constexpr auto fields = std::make_tuple(json::field("error_code", &HarddiskManageReply::errorCode),
                                                   json::fieldAt(kSection, &HarddiskManageReply::extraLongStorage));
};

}  // namespace kbusiness::device
