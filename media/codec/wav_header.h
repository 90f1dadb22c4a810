#pragma once

#include <cstdint>

#include "media/demux/cs_audio_info.h"

namespace kmedia::codec {

// The 44-byte canonical WAV header as read, fields in file order.
struct WavHeaderInfo {
    char riff[4] = {};
    uint32_t riffSize = 0;
    char wave[4] = {};
    char fmt[4] = {};
    uint32_t formatSize = 0;
    uint16_t format = 0;  // format tag
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t bitRate = 0;  // the byte rate x 8
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    char data[4] = {};
    uint32_t dataSize = 0;
};

constexpr int32_t kWavHeaderBytes = 44;

// Writes the header for the codec of `info` into 44 bytes; the data size
// field is left to the caller. False for codecs without a WAV format tag.
bool makeWavHeader(const demux::CSAudioInfo& info, uint8_t* out);
// Reads a header without checking its tags; false for fewer than 44 bytes.
bool parseWavHeader(const uint8_t* data, int32_t size, WavHeaderInfo* out);
// The media codec a header names: PCM by bit depth (WAV's 8-bit PCM is
// unsigned), A-law, mu-law, IMA ADPCM, G.726; -1 for anything else.
int32_t wavCodecOf(const WavHeaderInfo& header);

}  // namespace kmedia::codec
