#pragma once

#include <cstdint>

namespace kmedia::codec {

// The MPEG-4 Audio sampling-frequency table (ISO/IEC 14496-3): index to
// rate, 8000 for an index outside 0..12; rate to index, -1 when absent.
int32_t aacSampleRate(int32_t index);
int32_t aacSampleRateIndex(int32_t rate);
// The names the stream readers use for the two lookups.
inline int32_t sampleRateFromIndex(int32_t index) { return aacSampleRate(index); }
inline int32_t sampleRateOfIndex(int32_t index) { return aacSampleRate(index); }
inline int32_t sampleRateIndex(int32_t rate) { return aacSampleRateIndex(rate); }

// A 7-byte ADTS header (MPEG-4, no CRC, one raw data block) for a payload of
// `payloadLength` bytes. False, `out` untouched, when the sample rate is not
// in the table or the frame would not fit the 13-bit frame length.
bool makeAdtsHeader(int32_t profile, int32_t payloadLength, int32_t sampleRate, int32_t channels, uint8_t* out);

// Rewrites the 13-bit frame length (header included) of an ADTS header.
void setAdtsFrameLength(int32_t frameLength, uint8_t* header);

// The frame length field of an ADTS header (at least 4 bytes).
inline int32_t adtsFrameLength(const uint8_t* header) {
    return ((header[3] & 0x03) << 11) | (header[4] << 3) | (header[5] >> 5);
}
inline bool isAdtsSync(const uint8_t* data) { return data[0] == 0xFF && data[1] >= 0xF0; }

}  // namespace kmedia::codec
