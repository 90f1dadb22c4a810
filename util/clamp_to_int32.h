#pragma once

#include <algorithm>
#include <cstdint>

namespace kutil {

// A 64-bit value as the nearest 32-bit one: values past either end of the
// 32-bit range stop there instead of wrapping.
inline int32_t clampToInt32(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

}  // namespace kutil
