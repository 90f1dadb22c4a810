#pragma once

#include <cstdint>
#include <string>

namespace kbusiness::device {

// The current settings of one video stream.
struct DevVideoInfo {
    int32_t encodeType = 1;  // 2 for H.265, else 1
    std::string resolution;
    std::string bitrateType;
    int32_t quality = 0;
    int32_t frameRate = 0;
    int64_t bitrate = 0;
    int32_t smartCodec = 0;  // 0, 1 or 2
};

}  // namespace kbusiness::device
