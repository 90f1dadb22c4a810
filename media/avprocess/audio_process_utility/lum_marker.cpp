/*
 * The text travels one bit per sample: sample 8j + b carries bit b of byte j, and embedding and
 * extraction share that layout.
 */
#include "media/avprocess/audio_process_utility/lum_marker.h"

#include <cstring>

int LumMarker_Embed(int16_t* samples, int count, const char* text) {
    if (!samples || !text) return -1;
    const size_t length = std::strlen(text);
    const size_t needed = 8 * length + 8;
    if (count < 0 || static_cast<size_t>(count) < needed) return -1;
    // The loop includes j = length, so the terminating zero is written too; "A" therefore takes 16
    // samples.
    for (size_t j = 0; j <= length; ++j) {
        const auto byte = static_cast<uint8_t>(text[j]);  // text[length] is the zero
        for (int b = 0; b < 8; ++b) {
            int16_t& s = samples[8 * j + static_cast<size_t>(b)];
            s = static_cast<int16_t>((s & ~1) | ((byte >> b) & 1));
        }
    }
    return 0;
}

int LumMarker_Extract(const int16_t* samples, int count, char* out, int bytes) {
    if (!samples || !out || bytes < 0 || count < 8 * bytes) return -1;
    for (int j = 0; j < bytes; ++j) {
        for (int b = 0; b < 8; ++b) {
            // OR can only set bits, so whatever out[j] held before stays mixed into the result.
            out[j] = static_cast<char>(static_cast<uint8_t>(out[j]) | ((samples[8 * j + b] & 1) << b));
        }
    }
    return 0;
}
