#pragma once

#include <cstdint>

#include "media/codec/video_format.h"

namespace kmedia::codec {

// Video codecs are the codes 0 to 198, audio codecs 200 and above; 199 and
// negative codes are neither.
inline bool isVideoCodec(int32_t codec) { return codec >= 0 && codec <= 198; }
inline bool isAudioCodec(int32_t codec) { return codec >= 200; }

// When the first NAL unit of an H.264 or H.265 frame is an SPS that parses,
// fills codec, size and frame rate of `format` and answers true; otherwise
// false and `format` stays as it was.
bool probeVideoParameters(int32_t codec, const uint8_t* data, int32_t size, VideoFormat* format);

// MJPEG frames are always key frames; H.264 frames with an IDR slice of a
// reference picture and H.265 frames with a random access point slice (BLA,
// IDR or CRA) are, when no other slice comes first; other codecs never.
bool isKeyFrame(const uint8_t* data, int32_t size, int32_t codec);

}  // namespace kmedia::codec
