#pragma once

#include <cstdint>

namespace kmedia::player {

// What a capture source records and what its consumers will make of it.
struct AudioCaptureParam {
    int32_t codec = -1;  // audio codec code the consumers produce (210, 211; 209 loopback)
    int32_t sampleRate = 0;
    int32_t channels = 0;
    int32_t bitsPerSample = 0;
};

}  // namespace kmedia::player
