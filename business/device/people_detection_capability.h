#pragma once

#include <cstdint>

namespace kbusiness::device {

// People detection capability.
struct PeopleDetectionCapability {
};

}  // namespace kbusiness::device
