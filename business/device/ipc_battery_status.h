#pragma once

#include <cstdint>

namespace kbusiness::device {

// Camera battery state.
struct IPCBatteryStatus {
};

}  // namespace kbusiness::device
