#pragma once

#include <cstdint>

namespace kbusiness::device {

// WAN connection state.
struct DevWanStatus {
};

}  // namespace kbusiness::device
