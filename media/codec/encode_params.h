#pragma once

#include <cstdint>

#include "media/codec/media_codec_type.h"

namespace kmedia::codec {

// What an audio encoder is opened with (EncoderFFMpeg::InitAudio,
// SimpleEncoder::init).
struct AudioEncodeParam {
    int32_t codec = kCodecNone;  // MediaCodecType
    int32_t sampleRate = 0;      // Hz
    int32_t channels = 0;
    int32_t reserved = 0;  // copied, never read
};

// What a video encoder is opened with (EncoderFFMpeg::InitVideo).
struct VideoEncodeParam {
    int32_t codec = kCodecNone;  // kCodecH264 or kCodecH265
    int32_t width = 0;
    int32_t height = 0;
    int32_t gopSize = 0;  // frames between key frames
    int32_t threads = 0;  // encoder threads; 0 lets the encoder choose
    // The pictures' samples span the full range (those of JPEG pictures),
    // which the stream then tells its players.
    bool fullRange = false;
};

}  // namespace kmedia::codec
