#pragma once

#include <cstdint>

namespace kbusiness::device {

// Passive-infrared detection capability.
struct PirDetCapability {
};

}  // namespace kbusiness::device
