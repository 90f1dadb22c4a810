#pragma once

#include <cstdint>

namespace kbusiness::device {

// Solar controller capability.
struct SolarControllerCapability {
};

}  // namespace kbusiness::device
