/*
 * Checks the FFmpeg picture and sound conversions on frames built in memory. Sources are filled
 * with known bytes or samples, and FramePtr frees them when a test ends. A destination frame also
 * carries the request in: its format, and its size when the third argument of convertAVFrame is
 * true, must be set before the call. Results are judged by return code, by the geometry left on
 * the frame and, where content matters, by pointers, bytes or samples. The tests share no state,
 * so their order is free.
 */
#include "media/codec/frame_convert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "media/codec/media_codec_type.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/pixdesc.h>
#include <libavutil/frame.h>
}

namespace kmedia::codec {
namespace {

// av_frame_free drops the frame's buffer references along with the frame and nulls the pointer it
// is given, here just the by-value copy.
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// Size and format must be on the frame before av_frame_get_buffer, which works out the planes and
// strides from them. Different seeds give two pictures different bytes, so a splice that mixed
// them up would show.
FramePtr picture(int width, int height, AVPixelFormat format, uint8_t seed = 1) {
    FramePtr f(av_frame_alloc());
    f->width = width;
    f->height = height;
    f->format = format;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot stand in a
    // function that returns a frame.
    EXPECT_GE(av_frame_get_buffer(f.get(), 0), 0);
    // Walks the buffers, not the visible rows, so stride padding gets defined bytes too. The cast
    // wraps the pattern at 256.
    for (int p = 0; p < AV_NUM_DATA_POINTERS && f->buf[p]; ++p) {
        for (size_t i = 0; i < f->buf[p]->size; ++i) f->buf[p]->data[i] = static_cast<uint8_t>(seed + i * 7 + p);
    }
    return f;
}

// AV_PIX_FMT_NONE on the destination means "keep the source's format", so both passes ask for no
// change.
TEST(FrameConvertTest, SameFormatAndSizeSharesTheSourceBuffers) {
    auto source = picture(64, 48, AV_PIX_FMT_YUV420P);
    for (const AVPixelFormat target : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE}) {
        FramePtr destination(av_frame_alloc());
        destination->format = target;
        ASSERT_EQ(convertAVFrame(source.get(), destination.get(), false), 0);
        // Equal plane pointers prove that the buffer was referenced; a copy with the same bytes
        // would fail here.
        EXPECT_EQ(destination->data[0], source->data[0]);
        EXPECT_EQ(destination->format, AV_PIX_FMT_YUV420P);
        EXPECT_EQ(destination->width, 64);
    }
}

TEST(FrameConvertTest, ResultCodes) {
    auto source = picture(64, 48, AV_PIX_FMT_YUV420P);
    FramePtr destination(av_frame_alloc());
    EXPECT_EQ(convertAVFrame(source.get(), nullptr, false), -1);
    // YUV422P serves as a source further down, but asking for it as the target here gives -2 and
    // must leave the destination without a buffer.
    destination->format = AV_PIX_FMT_YUV422P;
    EXPECT_EQ(convertAVFrame(source.get(), destination.get(), false), -2);
    EXPECT_EQ(destination->buf[0], nullptr);
    EXPECT_EQ(scaleAVFrame(0, 480, source.get()), -1);
    EXPECT_EQ(scaleAVFrame(640, 0, source.get()), -1);
    EXPECT_EQ(scaleAVFrame(640, 480, nullptr), -1);
    uint8_t* planes[4] = {};
    int lines[4] = {};
    // A null source gives -3 here, while scaleAVFrame above answers -1 for it.
    EXPECT_EQ(scaleAVFrameInto(nullptr, 10, 10, AV_PIX_FMT_RGB24, planes, lines), -3);
    EXPECT_EQ(convertSampleFormat(AV_SAMPLE_FMT_FLTP, nullptr, AV_SAMPLE_FMT_S16, destination.get()), -1);
    EXPECT_EQ(spliceFramesVertically(source.get(), nullptr, destination.get()), -1);
    // Both pictures have the same size, so the refusal comes from the RGB24 format and not from
    // the geometry.
    auto rgb = picture(64, 48, AV_PIX_FMT_RGB24);
    auto rgb2 = picture(64, 48, AV_PIX_FMT_RGB24);
    EXPECT_EQ(spliceFramesVertically(rgb.get(), rgb2.get(), destination.get()), -3);
}

// Raw sensor pictures travel with no FFmpeg pixel format; the scaler has
// nothing to read them by, so every conversion of one fails with -3 and
// leaves the picture as it was.
TEST(FrameConvertTest, APictureWithoutAPixelFormatIsAScalerFailure) {
    // Built by hand, since av_frame_get_buffer cannot lay out planes without a pixel format. Two
    // bytes a pixel make a stride of 64 * 2 = 128 and a buffer of 6144 bytes.
    FramePtr source(av_frame_alloc());
    source->width = 64;
    source->height = 48;
    source->format = AV_PIX_FMT_NONE;
    source->buf[0] = av_buffer_allocz(64 * 48 * 2);
    ASSERT_NE(source->buf[0], nullptr);
    source->data[0] = source->buf[0]->data;
    source->linesize[0] = 128;

    FramePtr destination(av_frame_alloc());
    destination->format = AV_PIX_FMT_YUV420P;
    EXPECT_EQ(convertAVFrame(source.get(), destination.get(), false), -3);
    EXPECT_EQ(destination->buf[0], nullptr);

    // This call scales in place, so a failure must not have replaced the size or the buffer
    // already on the frame.
    EXPECT_EQ(scaleAVFrame(32, 24, source.get()), -3);
    EXPECT_EQ(source->width, 64);
    EXPECT_EQ(source->data[0], source->buf[0]->data);

    std::vector<uint8_t> rgb(32 * 24 * 3);
    uint8_t* planes[4] = {rgb.data()};
    int lines[4] = {32 * 3};
    EXPECT_EQ(scaleAVFrameInto(source.get(), 32, 24, AV_PIX_FMT_RGB24, planes, lines), -3);
}

// Odd sizes: the chroma planes of the target are rounded up, so the scaler
// writes its last half row inside them (ASan watches).
TEST(FrameConvertTest, ConvertsIntoEveryTargetFormatAtOddSizes) {
    // Width and height are both odd, so halving a side for chroma always has to round.
    auto source = picture(101, 77, AV_PIX_FMT_YUV422P);
    for (const AVPixelFormat target :
         {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_NV12, AV_PIX_FMT_RGB24, AV_PIX_FMT_BGR24,
          AV_PIX_FMT_ARGB, AV_PIX_FMT_RGBA, AV_PIX_FMT_RGB565LE, AV_PIX_FMT_GBRP}) {
        FramePtr destination(av_frame_alloc());
        destination->format = target;
        // The true flag below makes the call honour this size. A 4:2:0 target of 51x39 needs
        // chroma planes of 26x20; rounding down to 25x19 would leave the last column and row
        // without room.
        destination->width = 51;
        destination->height = 39;
        ASSERT_EQ(convertAVFrame(source.get(), destination.get(), true), 0) << av_get_pix_fmt_name(target);
        EXPECT_EQ(destination->width, 51);
        EXPECT_EQ(destination->height, 39);
        ASSERT_NE(destination->data[0], nullptr);
        FramePtr full(av_frame_alloc());
        full->format = target;
        // A stale width that must be ignored: with the flag false the size comes from the source,
        // 101x77.
        full->width = 5;
        ASSERT_EQ(convertAVFrame(source.get(), full.get(), false), 0);
        EXPECT_EQ(full->width, 101);
        EXPECT_EQ(full->height, 77);
    }
}

TEST(FrameConvertTest, ScaleInPlaceAndIntoCallerMemory) {
    auto frame = picture(320, 240, AV_PIX_FMT_YUV420P);
    frame->pts = 1234;
    // The frame is both input and output. Its format and pts must survive although the picture
    // buffers are replaced by ones of the new size.
    ASSERT_EQ(scaleAVFrame(161, 91, frame.get()), 0);
    EXPECT_EQ(frame->width, 161);
    EXPECT_EQ(frame->height, 91);
    EXPECT_EQ(frame->format, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(frame->pts, 1234);
    std::vector<uint8_t> rgb(80 * 60 * 3);
    // Packed RGB uses one plane, with rows of exactly 80 * 3 = 240 bytes. The vector has no spare
    // bytes, so a write past the last row would leave it.
    uint8_t* planes[4] = {rgb.data(), nullptr, nullptr, nullptr};
    int lines[4] = {80 * 3, 0, 0, 0};
    EXPECT_EQ(scaleAVFrameInto(frame.get(), 80, 60, AV_PIX_FMT_RGB24, planes, lines), 0);
}

TEST(FrameConvertTest, SpliceScalesTheLowerPictureToTheUpperWidth) {
    for (const AVPixelFormat format : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_NV12}) {
        auto top = picture(640, 360, format, 3);
        auto bottom = picture(1280, 720, format, 9);
        FramePtr out(av_frame_alloc());
        ASSERT_EQ(spliceFramesVertically(top.get(), bottom.get(), out.get()), 0);
        // The lower picture is itself rescaled, so the caller's frame changes: 1280x720 at width
        // 640 becomes 640x360, and the output height is 360 + 360 = 720.
        EXPECT_EQ(bottom->width, 640);
        EXPECT_EQ(bottom->height, 360);
        EXPECT_EQ(out->width, 640);
        EXPECT_EQ(out->height, 720);
        EXPECT_EQ(out->format, format);
        // The first rows are the upper picture's, the rows after its height the lower one's.
        EXPECT_EQ(std::memcmp(out->data[0], top->data[0], 640), 0);
        // Compares with the already rescaled lower picture. Just the 640 visible bytes count, as
        // strides and padding may differ between frames.
        EXPECT_EQ(std::memcmp(out->data[0] + 360 * out->linesize[0], bottom->data[0], 640), 0);
        // 4:2:0 chroma has half the rows, so the lower picture starts at row 360 / 2 = 180. NV12
        // interleaves U and V into 640 bytes a row; the planar formats have 320 in this plane.
        EXPECT_EQ(std::memcmp(out->data[1] + 180 * out->linesize[1], bottom->data[1],
                              format == AV_PIX_FMT_NV12 ? 640 : 320),
                  0);
    }
}

TEST(FrameConvertTest, SampleFormatKeepsRateAndLayout) {
    FramePtr source(av_frame_alloc());
    source->format = AV_SAMPLE_FMT_FLTP;
    source->sample_rate = 44100;
    source->nb_samples = 1024;
    // The channel layout must be set before av_frame_get_buffer, which sizes the sound planes by
    // it.
    av_channel_layout_default(&source->ch_layout, 2);
    ASSERT_GE(av_frame_get_buffer(source.get(), 0), 0);
    for (int c = 0; c < 2; ++c) {
        auto* s = reinterpret_cast<float*>(source->data[c]);
        // A constant, different level in each channel shows a swap of channels at the first
        // sample.
        for (int i = 0; i < 1024; ++i) s[i] = c == 0 ? 0.5f : -0.25f;
    }
    FramePtr destination(av_frame_alloc());
    ASSERT_EQ(convertSampleFormat(AV_SAMPLE_FMT_FLTP, source.get(), AV_SAMPLE_FMT_S16, destination.get()), 0);
    EXPECT_EQ(destination->format, AV_SAMPLE_FMT_S16);
    EXPECT_EQ(destination->sample_rate, 44100);
    EXPECT_EQ(destination->ch_layout.nb_channels, 2);
    EXPECT_EQ(destination->nb_samples, 1024);
    // Planar float becomes interleaved 16-bit, so s[0] is the first channel and s[1] the second:
    // 0.5 * 32768 = 16384 and -0.25 * 32768 = -8192.
    const auto* s = reinterpret_cast<const int16_t*>(destination->data[0]);
    EXPECT_EQ(s[0], 16384);
    EXPECT_EQ(s[1], -8192);
}

// Codes without an FFmpeg counterpart, and the unknown code -1, must map to AV_CODEC_ID_NONE.
TEST(FrameConvertTest, CodecIds) {
    const struct {
        int32_t code;
        AVCodecID id;
    } rows[] = {
        {kCodecH264, AV_CODEC_ID_H264},          {kCodecH265, AV_CODEC_ID_HEVC},
        {kCodecMjpeg, AV_CODEC_ID_MJPEG},        {kCodecRawVideo, AV_CODEC_ID_NONE},
        {kCodecAac201, AV_CODEC_ID_AAC},         {kCodecG711A, AV_CODEC_ID_PCM_ALAW},
        {kCodecG711U, AV_CODEC_ID_PCM_MULAW},    {kCodecPcmU8, AV_CODEC_ID_PCM_U8},
        {kCodecPcmS24Be, AV_CODEC_ID_PCM_S24BE}, {kCodecWavFramed, AV_CODEC_ID_NONE},
        {kCodecMp3, AV_CODEC_ID_MP3},            {kCodecG722, AV_CODEC_ID_ADPCM_G722},
        {kCodecG726Le, AV_CODEC_ID_ADPCM_G726LE}, {kCodecImaAdpcm, AV_CODEC_ID_ADPCM_IMA_WAV},
        {kCodecMp2, AV_CODEC_ID_MP2},            {-1, AV_CODEC_ID_NONE},
        // Raw 16-bit PCM is only ever an encode target: no FFmpeg codec stands for it.
        {kCodecPcm16Raw, AV_CODEC_ID_NONE},
    };
    for (const auto& r : rows) EXPECT_EQ(mediaCodecToAVCodecID(r.code), r.id) << r.code;
}

}  // namespace
}  // namespace kmedia::codec
