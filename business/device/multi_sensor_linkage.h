#pragma once

#include <cstdint>
#include <vector>

namespace kbusiness::device {

// One linkage entry of a multi-sensor camera.
struct MultiSensorLinkage {
    int32_t index = 0;  // 1-based position in its table
    int32_t type = 0;  // 1 panorama close-up, 2 panorama stitching
    std::vector<int32_t> sensors;  // at most 4
    int32_t sensorCount = 0;
    bool enabled = false;
};

}  // namespace kbusiness::device
