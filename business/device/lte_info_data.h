#pragma once

#include <cstdint>

namespace kbusiness::device {

// Mobile network data usage.
struct LTEInfoData {
};

}  // namespace kbusiness::device
