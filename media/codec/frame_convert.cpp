/*
 * Converts, scales, resamples and stacks FFmpeg frames, and maps codec codes to FFmpeg ids. The
 * picture functions that scale share one path: vet the pixel formats, build a swscale context for
 * this call, scale, free the context, and compare the returned row count with the wanted height to
 * tell success from failure. convertAVFrame gives the caller's frame new planes, scaleAVFrame
 * swaps a finished frame into the old one, and scaleAVFrameInto writes to planes the caller
 * supplies. spliceFramesVertically goes through scaleAVFrame when the widths differ. Apart from
 * constant tables, nothing outlives a call.
 */
#include "media/codec/frame_convert.h"

#include <algorithm>
#include <iterator>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "media/codec/media_codec_type.h"

namespace kmedia::codec {

namespace {

// The pixel formats convertAVFrame allocates targets in.
constexpr AVPixelFormat kTargetFormats[] = {
    AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_NV12,     AV_PIX_FMT_RGB24, AV_PIX_FMT_BGR24,
    AV_PIX_FMT_ARGB,    AV_PIX_FMT_RGBA,     AV_PIX_FMT_RGB565LE, AV_PIX_FMT_GBRP, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUVJ444P,
};

// Takes an int because AVFrame stores its format as one. AV_PIX_FMT_NONE is not in the table and
// so is refused.
bool isTargetFormat(int format) {
    return std::find(std::begin(kTargetFormats), std::end(kTargetFormats), format) != std::end(kTargetFormats);
}

// The scaler looks a picture's format up without checking it: given none
// (raw sensor samples carry none) it would abort the process, not fail.
bool hasPixelFormat(int format) { return av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format)) != nullptr; }

// Drops the frame's pixel buffers and keeps everything else (size, format,
// stamps, side values).
void freePlanes(AVFrame* frame) {
    // Unreferencing drops only this frame's hold: memory shared with another frame lives on until
    // its last reference goes. Empty slots are null, which av_buffer_unref accepts.
    for (auto& buf : frame->buf) av_buffer_unref(&buf);
    for (int i = 0; i < frame->nb_extended_buf; ++i) av_buffer_unref(&frame->extended_buf[i]);
    // The array of extra references is an allocation of its own, so it goes after its entries.
    av_freep(&frame->extended_buf);
    frame->nb_extended_buf = 0;
    // These pointed into the buffers just released. The line sizes must be zero too, because
    // av_frame_get_buffer computes new ones only then and would otherwise keep the old strides.
    for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
        frame->data[i] = nullptr;
        frame->linesize[i] = 0;
    }
    frame->extended_data = nullptr;
}

// Fresh planes for the frame's size and format. The chroma planes of odd
// sizes are rounded up, so a scaler writing the last half row stays inside.
bool allocPlanes(AVFrame* frame) { return av_frame_get_buffer(frame, 0) >= 0; }

// Several codes may share one FFmpeg id, as the three AAC codes do, so the table can be read only
// from code to id.
struct CodecRow {
    int32_t code;
    AVCodecID id;
};

constexpr CodecRow kCodecIds[] = {
    {kCodecH264, AV_CODEC_ID_H264},
    {kCodecH265, AV_CODEC_ID_HEVC},
    {kCodecMjpeg, AV_CODEC_ID_MJPEG},
    {kCodecAac, AV_CODEC_ID_AAC},
    {kCodecAac201, AV_CODEC_ID_AAC},
    {kCodecAac202, AV_CODEC_ID_AAC},
    // No row for kCodecPcm16Raw: it is an encode target that the simple
    // encoder writes, never a stream given to FFmpeg.
    {kCodecG711A, AV_CODEC_ID_PCM_ALAW},
    {kCodecG711U, AV_CODEC_ID_PCM_MULAW},
    {kCodecPcmS8, AV_CODEC_ID_PCM_S8},
    {kCodecPcmU8, AV_CODEC_ID_PCM_U8},
    {kCodecPcmS16Le, AV_CODEC_ID_PCM_S16LE},
    {kCodecPcmS16Be, AV_CODEC_ID_PCM_S16BE},
    {kCodecPcmS24Le, AV_CODEC_ID_PCM_S24LE},
    {kCodecPcmS24Be, AV_CODEC_ID_PCM_S24BE},
    {kCodecPcmS32Le, AV_CODEC_ID_PCM_S32LE},
    {kCodecPcmS32Be, AV_CODEC_ID_PCM_S32BE},
    {kCodecMp3, AV_CODEC_ID_MP3},
    {kCodecG722, AV_CODEC_ID_ADPCM_G722},
    {kCodecG726, AV_CODEC_ID_ADPCM_G726},
    {kCodecG726Le, AV_CODEC_ID_ADPCM_G726LE},
    {kCodecImaAdpcm, AV_CODEC_ID_ADPCM_IMA_WAV},
    {kCodecMp2, AV_CODEC_ID_MP2},
};

// The decoder labels a full-range picture by its range rather than by a
// J format, and swscale reads only the format: told nothing, it takes the
// picture as video range and stretches it again (blacks crushed, whites
// clipped). A YUV target keeps the source's range and says so.
void keepFullRange(SwsContext* context, const AVFrame* source, AVFrame* destination) {
    if (source->color_range != AVCOL_RANGE_JPEG) return;
    const AVPixFmtDescriptor* in = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(source->format));
    const AVPixFmtDescriptor* out = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(destination->format));
    // The range of an RGB source needs no correction, so the context is left as it is.
    if (!in || !out || (in->flags & AV_PIX_FMT_FLAG_RGB)) return;
    int* inverse = nullptr;
    int* table = nullptr;
    int sourceRange = 0, targetRange = 0, brightness = 0, contrast = 0, saturation = 0;
    // The setter takes the tables and picture settings all at once, so the current ones are read
    // first and handed back unchanged. Only the range flags differ.
    if (sws_getColorspaceDetails(context, &inverse, &sourceRange, &table, &targetRange, &brightness, &contrast,
                                 &saturation) < 0) {
        return;
    }
    const bool yuvTarget = !(out->flags & AV_PIX_FMT_FLAG_RGB);
    // An RGB target keeps the range the context reported; for it only the source flag changes.
    if (yuvTarget) targetRange = 1;
    // The label is set only after the scaler took the setting, so it matches the samples that will
    // be written.
    if (sws_setColorspaceDetails(context, inverse, 1, table, targetRange, brightness, contrast, saturation) >= 0 &&
        yuvTarget) {
        destination->color_range = AVCOL_RANGE_JPEG;
    }
}

}  // namespace

// The destination's own format and size are the request, so they are settled before anything else.
// For example, an NV12 destination of 640x480 with keepSize and a 1920x1080 source gets new
// 640x480 NV12 planes; without keepSize they would be 1920x1080.
int convertAVFrame(const AVFrame* source, AVFrame* destination, bool keepSize) {
    if (!destination) return -1;
    if (!source) return -3;
    if (destination->format == AV_PIX_FMT_NONE) destination->format = source->format;
    if (!keepSize || destination->width < 1 || destination->height < 1) {
        destination->width = source->width;
        destination->height = source->height;
    }
    if (destination->format == source->format && destination->width == source->width &&
        destination->height == source->height) {
        // av_frame_ref needs an empty target, hence the unref first. The two must be different
        // frames, or the unref would empty the source as well. The stamps and other properties
        // come along with the buffers.
        av_frame_unref(destination);
        return av_frame_ref(destination, source) < 0 ? -3 : 0;
    }
    // Only a real conversion is bound to the table. A YUV422P source with an open destination
    // format was shared above, while YUV420P to YUV422P ends here with -2.
    if (!isTargetFormat(destination->format)) return -2;
    // The old planes may be shared with other frames or have another size, so they are replaced
    // and never written to.
    freePlanes(destination);
    if (!hasPixelFormat(source->format) || !allocPlanes(destination)) return -3;
    SwsContext* context = sws_getContext(source->width, source->height, static_cast<AVPixelFormat>(source->format),
                                         destination->width, destination->height,
                                         static_cast<AVPixelFormat>(destination->format), SWS_POINT, nullptr,
                                         nullptr, nullptr);
    int rows = -1;
    if (context) {
        keepFullRange(context, source, destination);
        rows = sws_scale(context, source->data, source->linesize, 0, source->height, destination->data,
                         destination->linesize);
        sws_freeContext(context);
    }
    // A missing context leaves rows at -1, so one comparison covers both failures. The planes are
    // dropped so that a failed call leaves no half-written picture.
    if (rows != destination->height) {
        freePlanes(destination);
        return -3;
    }
    return 0;
}

// The result is built in a second frame and swapped in at the end, so a failure leaves the
// caller's frame as it was. Of the stamps and labels only pts is carried over.
int scaleAVFrame(int32_t width, int32_t height, AVFrame* frame) {
    if (!frame || width < 1 || height < 1) return -1;
    if (!hasPixelFormat(frame->format)) return -3;
    const auto format = static_cast<AVPixelFormat>(frame->format);
    SwsContext* context = sws_getContext(frame->width, frame->height, format, width, height, format, SWS_BILINEAR,
                                         nullptr, nullptr, nullptr);
    if (!context) return -3;
    AVFrame* scaled = av_frame_alloc();
    int rows = -1;
    if (scaled) {
        scaled->width = width;
        scaled->height = height;
        scaled->format = format;
        scaled->pts = frame->pts;
        // Lines are aligned to 32 bytes and may be longer than their pixels, so readers must step
        // by linesize.
        if (av_frame_get_buffer(scaled, 32) >= 0) {
            rows = sws_scale(context, frame->data, frame->linesize, 0, frame->height, scaled->data, scaled->linesize);
        }
    }
    sws_freeContext(context);
    if (rows != height) {
        av_frame_free(&scaled);
        return -3;
    }
    // av_frame_move_ref overwrites its target without releasing it, so the old buffers go first.
    // Afterwards `scaled` is an empty shell that still has to be freed.
    av_frame_unref(frame);
    av_frame_move_ref(frame, scaled);
    av_frame_free(&scaled);
    return 0;
}

// swscale gets bare pointers and cannot know how much memory is behind them: the planes must have
// room for `height` lines of `lineSizes` bytes in `format`. A failed call may leave some rows
// written.
int scaleAVFrameInto(const AVFrame* source, int32_t width, int32_t height, AVPixelFormat format,
                     uint8_t* const planes[], const int lineSizes[]) {
    if (!source || !planes || !lineSizes || !hasPixelFormat(source->format) || !hasPixelFormat(format)) return -3;
    SwsContext* context = sws_getContext(source->width, source->height, static_cast<AVPixelFormat>(source->format),
                                         width, height, format, SWS_POINT, nullptr, nullptr, nullptr);
    if (!context) return -3;
    const int rows = sws_scale(context, source->data, source->linesize, 0, source->height, planes, lineSizes);
    sws_freeContext(context);
    return rows == height ? 0 : -3;
}

// sourceFormat must be the source frame's own format: swr_convert_frame compares the frame with
// the context and fails when they differ, which ends as -3. Layout, rate and format are set on the
// destination first because swr_convert_frame allocates its samples from them when it has none.
int convertSampleFormat(AVSampleFormat sourceFormat, const AVFrame* source, AVSampleFormat destinationFormat,
                        AVFrame* destination) {
    if (!source || !destination) return -1;
    if (av_channel_layout_copy(&destination->ch_layout, &source->ch_layout) < 0) return -3;
    destination->sample_rate = source->sample_rate;
    destination->format = destinationFormat;
    SwrContext* resampler = nullptr;
    int result = swr_alloc_set_opts2(&resampler, &destination->ch_layout, destinationFormat, source->sample_rate,
                                     const_cast<AVChannelLayout*>(&source->ch_layout), sourceFormat, source->sample_rate, 0, nullptr);
    // The first failure is carried past the remaining steps, so the context is released on every
    // path from here.
    if (result >= 0) result = swr_init(resampler);
    if (result >= 0) result = swr_convert_frame(resampler, destination, source);
    if (resampler) swr_close(resampler);
    swr_free(&resampler);
    return result < 0 ? -3 : 0;
}

AVCodecID mediaCodecToAVCodecID(int32_t codec) {
    for (const auto& row : kCodecIds) {
        if (row.code == codec) return row.id;
    }
    return AV_CODEC_ID_NONE;
}

// The bottom frame is changed in place when its width differs, which is why it is not const. With
// a 1920x1080 top and a 640x360 bottom, the bottom becomes 1920x1080 and the output 1920x2160.
int spliceFramesVertically(const AVFrame* top, AVFrame* bottom, AVFrame* output) {
    if (!top || !bottom || !output || bottom->width == 0) return -1;
    const int format = top->format;
    const bool planar = format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
    if ((!planar && format != AV_PIX_FMT_NV12) || bottom->format != format) return -3;
    if (bottom->width != top->width) {
        // The product is taken in 64 bits so large sizes cannot overflow it. The division rounds
        // down: a 1000x5 bottom under a top 100 wide gives height 0, which scaleAVFrame refuses.
        const int64_t height = int64_t(top->width) * bottom->height / bottom->width;
        if (scaleAVFrame(top->width, static_cast<int32_t>(height), bottom) != 0) return -3;
    }
    // The output must be neither of the inputs, since this empties it before they are read.
    av_frame_unref(output);
    output->width = top->width;
    output->height = top->height + bottom->height;
    output->format = format;
    output->pts = top->pts;
    if (!allocPlanes(output)) return -3;
    // Rows are copied one by one, so padded source lines are taken as they are.
    const int planes = planar ? 3 : 2;
    for (int p = 0; p < planes; ++p) {
        const bool chroma = p > 0;
        // NV12 keeps both chroma values side by side in one plane. For width 5, a luma row has 5
        // bytes, a planar chroma row 3 and an NV12 chroma row 6.
        const int rowBytes = !chroma ? top->width : (planar ? (top->width + 1) / 2 : ((top->width + 1) / 2) * 2);
        const int topRows = chroma ? (top->height + 1) / 2 : top->height;
        const int outRows = chroma ? (output->height + 1) / 2 : output->height;
        // Two odd heights round up twice but their sum does not. Heights 5 and 5 give 10 rows, so
        // 5 chroma rows: 3 from the top leave space for 2 of the bottom's 3, and the limit keeps
        // the copy inside the plane.
        const int bottomRows = std::min(chroma ? (bottom->height + 1) / 2 : bottom->height, outRows - topRows);
        av_image_copy_plane(output->data[p], output->linesize[p], top->data[p], top->linesize[p], rowBytes, topRows);
        av_image_copy_plane(output->data[p] + int64_t(topRows) * output->linesize[p], output->linesize[p],
                            bottom->data[p], bottom->linesize[p], rowBytes, bottomRows);
    }
    return 0;
}

}  // namespace kmedia::codec
