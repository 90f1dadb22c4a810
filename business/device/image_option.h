#pragma once

#include <cstdint>

namespace kbusiness::device {

// Image options of a device or channel.
struct ImageOption {
};

}  // namespace kbusiness::device
