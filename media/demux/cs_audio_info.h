#pragma once

#include <cstdint>

namespace kmedia::demux {

// The audio description of a stream: travels in host byte order as the
// 16-byte payload of an audio-information frame of an audio queue.
struct CSAudioInfo {
    int32_t codec = -1;  // MediaCodecType
    int32_t sampleRate = 0;
    int32_t channels = 0;
    int32_t bits = 0;  // per sample
};

static_assert(sizeof(CSAudioInfo) == 16, "the record travels as 16 bytes");

}  // namespace kmedia::demux
