/*
 * Builds and reads the fixed 44-byte WAV header, with every number going through the little-endian
 * helpers. Writing looks the codec up in kFormats and derives the block and rate fields from its
 * row. Reading copies the fields out as they stand, and wavCodecOf then turns tag and bit depth
 * into a codec. Nothing is kept between calls.
 */
#include "media/codec/wav_header.h"

#include <cstring>

#include "media/codec/media_codec_type.h"

namespace kmedia::codec {

namespace {

struct WavFormat {
    int32_t codec;
    uint16_t tag;
    uint16_t bits;
    int32_t blockAlign;  // 0: channels x bits / 8
};

// 8-bit PCM in WAV is unsigned, so only the unsigned code has a tag.
constexpr WavFormat kFormats[] = {
    {kCodecG711A, 6, 8, 0},       {kCodecG711U, 7, 8, 0},      {kCodecPcmU8, 1, 8, 0},
    {kCodecPcmS16Le, 1, 16, 0},   {kCodecPcmS32Le, 1, 32, 0},  {kCodecG726, 0x45, 4, 1},
    {kCodecImaAdpcm, 0x11, 4, 1024},
};

// Keeps only the low 16 bits, which lets put32 pass its whole value for the lower half.
void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t get32(const uint8_t* p) { return get16(p) | (static_cast<uint32_t>(get16(p + 2)) << 16); }

}  // namespace

bool makeWavHeader(const demux::CSAudioInfo& info, uint8_t* out) {
    if (!out) return false;
    const WavFormat* format = nullptr;
    for (const WavFormat& f : kFormats) {
        if (f.codec == info.codec) format = &f;
    }
    if (!format) return false;
    const uint32_t channels = static_cast<uint32_t>(info.channels);
    const uint32_t rate = static_cast<uint32_t>(info.sampleRate);
    // G.726 and IMA ADPCM take the fixed value of their row; 16-bit stereo gives 2 x 16 / 8 = 4.
    const uint32_t blockAlign = format->blockAlign > 0 ? static_cast<uint32_t>(format->blockAlign)
                                                       : channels * format->bits / 8;
    std::memcpy(out, "RIFF", 4);
    // The 44 header bytes less the 8 of the tag and this field, so no sample data is counted yet.
    put32(out + 4, 36);
    std::memcpy(out + 8, "WAVEfmt ", 8);
    put32(out + 16, 16);
    put16(out + 20, format->tag);
    put16(out + 22, channels);
    put32(out + 24, rate);
    // Bytes per second, multiplied in 64 bits so that the bit count does not wrap at 32: 16 x
    // 48000 x 2 / 8 = 192000.
    put32(out + 28, static_cast<uint32_t>(uint64_t{format->bits} * rate * channels / 8));
    put16(out + 32, blockAlign);
    put16(out + 34, format->bits);
    std::memcpy(out + 36, "data", 4);
    return true;
}

bool parseWavHeader(const uint8_t* data, int32_t size, WavHeaderInfo* out) {
    if (!data || !out || size < kWavHeaderBytes) return false;
    WavHeaderInfo h;
    // Offsets are fixed: if another chunk stands between format and data, its tag and size land in
    // data and dataSize.
    std::memcpy(h.riff, data, 4);
    h.riffSize = get32(data + 4);
    std::memcpy(h.wave, data + 8, 4);
    std::memcpy(h.fmt, data + 12, 4);
    h.formatSize = get32(data + 16);
    h.format = get16(data + 20);
    h.channels = get16(data + 22);
    h.sampleRate = get32(data + 24);
    h.bitRate = get32(data + 28) * 8;
    h.blockAlign = get16(data + 32);
    h.bitsPerSample = get16(data + 34);
    std::memcpy(h.data, data + 36, 4);
    h.dataSize = get32(data + 40);
    *out = h;
    return true;
}

int32_t wavCodecOf(const WavHeaderInfo& header) {
    switch (header.format) {
    case 1:
        switch (header.bitsPerSample) {
        case 8: return kCodecPcmU8;
        case 16: return kCodecPcmS16Le;
        // Recognized on reading only: kFormats has no 24-bit row, so makeWavHeader refuses this
        // codec.
        case 24: return kCodecPcmS24Le;
        case 32: return kCodecPcmS32Le;
        default: return kCodecNone;
        }
    case 6: return kCodecG711A;
    case 7: return kCodecG711U;
    case 0x11: return kCodecImaAdpcm;
    case 0x45: return kCodecG726;
    default: return kCodecNone;
    }
}

}  // namespace kmedia::codec
