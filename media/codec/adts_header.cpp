/*
 * Builds and patches 7-byte ADTS headers and looks up AAC sample rates. The header maker finds the
 * rate index first, fills the fixed bits, then leaves the length bits to the setter that also
 * works on a finished header.
 */
#include "media/codec/adts_header.h"

namespace kmedia::codec {

namespace {

constexpr int32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                              22050, 16000, 12000, 11025, 8000,  7350};
constexpr int32_t kRateCount = sizeof kRates / sizeof kRates[0];
constexpr int32_t kMaxFrameLength = (1 << 13) - 1;
constexpr int32_t kHeaderBytes = 7;

}  // namespace

int32_t aacSampleRate(int32_t index) {
    return index >= 0 && index < kRateCount ? kRates[index] : 8000;
}

int32_t aacSampleRateIndex(int32_t rate) {
    for (int32_t i = 0; i < kRateCount; ++i) {
        if (kRates[i] == rate) return i;
    }
    return -1;
}

bool makeAdtsHeader(int32_t profile, int32_t payloadLength, int32_t sampleRate, int32_t channels, uint8_t* out) {
    const int32_t index = aacSampleRateIndex(sampleRate);
    if (index < 0 || !out || payloadLength < 0 || payloadLength > kMaxFrameLength - kHeaderBytes) return false;
    const int32_t length = payloadLength + kHeaderBytes;
    out[0] = 0xFF;
    out[1] = 0xF1;
    out[2] = static_cast<uint8_t>(((profile & 3) << 6) | (index << 2) | ((channels >> 2) & 1));
    out[3] = static_cast<uint8_t>((channels & 3) << 6);
    out[4] = 0;
    // The low five bits here and the high six of the next byte hold the buffer fullness; all ones
    // stands for variable bit rate.
    out[5] = 0x1F;
    out[6] = 0xFC;
    setAdtsFrameLength(length, out);
    return true;
}

void setAdtsFrameLength(int32_t frameLength, uint8_t* header) {
    if (!header) return;
    // The 13 bits split 2, 8 and 3: length 1007 gives 0, 125 and 7, so byte 5 becomes 0xFF.
    const uint32_t n = static_cast<uint32_t>(frameLength) & kMaxFrameLength;
    header[3] = static_cast<uint8_t>((header[3] & 0xFC) | (n >> 11));
    header[4] = static_cast<uint8_t>(n >> 3);
    header[5] = static_cast<uint8_t>((header[5] & 0x1F) | ((n & 7) << 5));
}

}  // namespace kmedia::codec
