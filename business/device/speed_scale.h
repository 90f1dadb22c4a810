#pragma once

#include <cstdint>

namespace kbusiness::device {

// One playback speed as a fraction.
struct SpeedScale {
    int32_t numerator = 1;
    int32_t denominator = 1;
};

}  // namespace kbusiness::device
