#pragma once

#include <cstdint>

#include "media/codec/media_codec_type.h"

namespace kmedia::codec {

// What a video decoder is opened with; filled from a stream's SPS. A field
// of 0 or less counts as not given.
struct VideoFormat {
    int32_t codec = kCodecNone;  // MediaCodecType
    int32_t width = 0;
    int32_t height = 0;
    int32_t frameRate = 0;  // frames per second as the SPS gives it
};

}  // namespace kmedia::codec
