#pragma once

#include <tuple>
#include <cstdint>

#include "business/device/json/field.h"

namespace kbusiness::device {

// One playback speed as a fraction.
struct SpeedScale {
    int32_t numerator = 1;
    int32_t denominator = 1;

    // Stored form (an element of the ScaleCap cell).
    static constexpr auto fields = json::fieldList(
        json::field("numerator", &SpeedScale::numerator),
        json::field("denominator", &SpeedScale::denominator));
};

}  // namespace kbusiness::device
