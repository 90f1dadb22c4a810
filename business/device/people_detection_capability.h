#pragma once

#include <cstdint>

namespace kbusiness::device {

// People detection capability.
struct PeopleDetectionCapability {
    bool sensitivitySupported = false;
    bool addRegionsSupported = false;
    int32_t regionNum = 0;
    bool percentageSupported = false;
    bool filterLevelSupported = false;
    bool filterEnhanceSupported = false;
};

}  // namespace kbusiness::device
