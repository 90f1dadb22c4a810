#pragma once

#include <cstdint>
#include <vector>

namespace kbusiness::device {

// One custom area-compensation region, in the device's picture frame.
struct AreaCompensationRegion {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// The custom area-compensation regions of a period, in table order; `count`
// is how many the last read found.
struct AreaCompensationRegions {
    int32_t count = 0;
    std::vector<AreaCompensationRegion> regions;
};

}  // namespace kbusiness::device
