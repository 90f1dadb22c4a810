#pragma once

#include <tuple>

#include "business/device/json/field.h"

namespace kbusiness::device {

// Channel-management abilities of a recorder.
struct NVRChmCapability {
    bool supportChannelActivation = false;  // the recorder can activate the cameras on its channels
    bool supportNewPwdRule = false;  // the recorder applies the newer password rule

    // Stored form (member "chmCap" of the ExtraCapability cell).
    static constexpr auto fields = json::fieldList(
        json::field("supportChannelActivation", &NVRChmCapability::supportChannelActivation),
        json::field("supportNewPwdRule", &NVRChmCapability::supportNewPwdRule));
};

}  // namespace kbusiness::device
