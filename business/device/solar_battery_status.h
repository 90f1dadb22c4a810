#pragma once

#include <cstdint>

namespace kbusiness::device {

// Solar battery state.
struct SolarBatteryStatus {
};

}  // namespace kbusiness::device
