#include "business/device/capability_code_tables.h"

#include "business/device/fish_eye_capability.h"
#include "business/device/ptz_capability.h"

namespace kbusiness::device {

int32_t FishEyeCapability::topDisplayModeCode(std::string_view name) {
    return json::codeOf(kTopDisplayModeCodes, name).value_or(-1);
}

int32_t FishEyeCapability::wallDisplayModeCode(std::string_view name) {
    return json::codeOf(kWallDisplayModeCodes, name).value_or(-1);
}

int32_t PTZCapability::scanModeCodes(std::string_view name) {
    return json::codeOf(kScanModeCodes, name).value_or(-1);
}

}  // namespace kbusiness::device
