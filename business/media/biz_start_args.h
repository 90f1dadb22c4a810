#pragma once

#include <cstdint>

namespace kbusiness::media {

// What a start asks for beyond its items; told apart at run time.
struct BizStartArgs {
    virtual ~BizStartArgs() = default;
};

struct PreviewStartArgs : BizStartArgs {
    int32_t streamType = -1;  // -1 keeps the instance's stream type
};

struct PlaybackStartArgs : BizStartArgs {
    int64_t startTime = -1;  // ms; -1 or 0 not set
    int64_t endTime = -1;
};

}  // namespace kbusiness::media
