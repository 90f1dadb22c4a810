#pragma once

#include <cstdint>

namespace kbusiness::device {

// One installed plug-in.
struct PlugInfo {
};

}  // namespace kbusiness::device
