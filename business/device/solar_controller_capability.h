#pragma once

#include <cstdint>

namespace kbusiness::device {

// Solar controller capability.
struct SolarControllerCapability {
    int32_t batteryDisplayNum = 0;
    int32_t loadIndependentControlNum = 0;
    bool envNtcSensorAdded = false;  // an environment temperature sensor is fitted
};

}  // namespace kbusiness::device
