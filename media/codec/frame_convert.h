#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

namespace kmedia::codec {

// Picture and sample conversions over FFmpeg frames, and the codec-id map.
// Every function is reentrant: a scaling or resampling context lives for one
// call only. Results: 0 success, negative codes as each function says.

// The destination takes the source picture in the destination's pixel
// format (AV_PIX_FMT_NONE: the source's). Without keepSize, or when the
// destination has no size, at the source's size. Same format and size
// share the source's buffers. -1 no destination; -2 the destination format
// cannot be allocated here; -3 the conversion failed.
int convertAVFrame(const AVFrame* source, AVFrame* destination, bool keepSize);

// Resizes the frame in place (bilinear), keeping its pixel format. -1 no
// frame or a size below 1; -3 failure.
int scaleAVFrame(int32_t width, int32_t height, AVFrame* frame);

// Converts and resizes (point sampling) into memory the caller owns, such
// as a locked display surface. -3 failure or no frame.
int scaleAVFrameInto(const AVFrame* source, int32_t width, int32_t height, AVPixelFormat format,
                     uint8_t* const planes[], const int lineSizes[]);

// The destination receives the source's samples in another sample format,
// at the same rate and channel layout. -1 a frame missing; -3 failure.
int convertSampleFormat(AVSampleFormat sourceFormat, const AVFrame* source, AVSampleFormat destinationFormat,
                        AVFrame* destination);

// The FFmpeg codec id of a media codec code; AV_CODEC_ID_NONE when none.
AVCodecID mediaCodecToAVCodecID(int32_t codec);

// The output becomes the top picture above the bottom one (scaled to the
// top's width first). -1 a frame missing or a bottom width of 0; -3 failure
// or a format other than planar YUV 4:2:0 (either range) and NV12.
int spliceFramesVertically(const AVFrame* top, AVFrame* bottom, AVFrame* output);

}  // namespace kmedia::codec
