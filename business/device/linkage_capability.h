#pragma once

#include <cstdint>

namespace kbusiness::device {

// Alarm linkage capability.
struct LinkageCapability {
};

}  // namespace kbusiness::device
