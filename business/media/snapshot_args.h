#pragma once

#include <cstdint>
#include <string>

namespace kbusiness::media {

// What a window asks of one snapshot. `option` and `mode` go to the
// engine's request unchanged (its image format and its quality level).
struct SnapshotArgs {
    // Kinds.
    static constexpr int32_t kOrdinary = 0;
    static constexpr int32_t kLastFrame = 1;
    static constexpr int32_t kLastFrameAlt = 2;
    static constexpr int32_t kPreset = 4;
    static constexpr int32_t kCover = 5;
    static constexpr int32_t kHeatMap = 6;
    static constexpr int32_t kSetting = 7;
    static constexpr int32_t kPresetAlt = 8;

    int32_t kind = kOrdinary;
    int32_t option = 0;
    int32_t mode = 0;
    std::string path;  // empty: the snapshot path of the device channel for the kind
};

}  // namespace kbusiness::media
