#pragma once

#include <cstdint>

namespace kbusiness::device {

// On-screen display capability.
struct OSDCapability {
};

}  // namespace kbusiness::device
