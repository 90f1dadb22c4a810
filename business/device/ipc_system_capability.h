#pragma once

#include <tuple>

#include "business/device/json/field.h"

namespace kbusiness::device {

// A system ability of a camera.
struct IPCSystemCapability {
    bool supportActivate = false;  // the camera supports activation

    // Stored form (member "systemCap" of the ExtraCapability cell).
    static constexpr auto fields = json::fieldList(
        json::field("supportActivate", &IPCSystemCapability::supportActivate));
};

}  // namespace kbusiness::device
