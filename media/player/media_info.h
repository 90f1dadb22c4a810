#pragma once

#include <cstdint>

namespace kmedia::player {

// Codec codes of the media path.
namespace codec {
constexpr int32_t kNone = -1;
constexpr int32_t kH264 = 100;
constexpr int32_t kH265 = 101;
constexpr int32_t kMJPEG = 102;
constexpr int32_t kRawVideo = 103;  // pictures from the source; nothing to decode
constexpr int32_t kG711A = 210;
constexpr int32_t kMP3 = 221;
}  // namespace codec

// A program's stream format as its source reports it; a codec of -1 means
// no stream of that kind.
struct MediaInfo {
    int32_t videoCodec = codec::kNone;
    int32_t width = 0;
    int32_t height = 0;
    int32_t frameRate = 0;
    int32_t quality = 3;
    int32_t audioCodec = codec::kNone;
    int32_t sampleRate = 0;
    int32_t channels = 0;
    int32_t bitsPerSample = 0;
};

// The encode target of data outs, in the layout of MediaInfo. Video codec -2
// takes the source's codec, -3 the source's with MJPEG turned into H.264;
// audio codec -2 takes the source's audio format whole.
struct SpliceConfig {
    int32_t values[9] = {-2, 0, 0, 0, 3, -2, 0, 0, 0};
};

// The decoded audio format of a program.
struct AudioFormat {
    int32_t format = -1;
    int32_t sampleRate = 0;
    int32_t channels = 0;
    int32_t bitsPerSample = 0;
};

}  // namespace kmedia::player
