#pragma once

#include <cstdint>

namespace kbusiness::device {

// AI enhancement capability.
struct AIEnhanceCapability {
    int32_t peopleEnhanceVer = 0;
    int32_t vehicleEnhanceVer = 0;
    int32_t nonVehicleEnhanceVer = 0;
};

}  // namespace kbusiness::device
