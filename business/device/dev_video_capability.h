#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kbusiness::device {

// The values one video stream accepts.
struct DevVideoCapability {
    std::vector<int32_t> encodeTypes;
    std::vector<std::string> resolutions;
    std::vector<std::string> bitrateTypes;
    std::vector<int32_t> qualities;
    std::vector<int32_t> frameRates;
    std::vector<int64_t> bitrates;
};

}  // namespace kbusiness::device
