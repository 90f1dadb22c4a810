#pragma once

#include <cstdint>

namespace kbusiness::device {

// Mobile network information.
struct LTEInfo {
};

}  // namespace kbusiness::device
