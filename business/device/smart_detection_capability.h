#pragma once

#include <cstdint>

namespace kbusiness::device {

// Smart detection capability.
struct SmartDetectionCapability {
};

}  // namespace kbusiness::device
