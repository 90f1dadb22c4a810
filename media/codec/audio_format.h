#pragma once

#include <cstdint>

#include "media/codec/media_codec_type.h"

namespace kmedia::codec {

// What an audio decoder is opened with. A field of 0 or less counts as not
// given. Audio-information side frames carry these four values as their
// first 16 bytes.
struct AudioFormat {
    int32_t codec = kCodecNone;  // MediaCodecType
    int32_t sampleRate = 0;      // Hz
    int32_t channels = 0;
    int32_t bitsPerSample = 0;
};

}  // namespace kmedia::codec
