#include "app/program/codec_libraries.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

// This executable links the program's definitions of the FFmpeg calls, as
// HalvoClient does: every call below goes through them to the libraries.
namespace {

// Every call the program defines is in the library the table names for it:
// one that moved between libraries, or went, would end the program on its
// first video.
TEST(CodecLibraries, EveryCallIsFoundInItsLibrary) {
    std::string why;
    EXPECT_EQ(CodecLibraries::load(&why), 0) << why;
    EXPECT_EQ(why, "");
}

// Calls of each library with arguments of different meaning, so that one
// handed on in the wrong place or to the wrong function changes the result.
TEST(CodecLibraries, CallsReachTheLibrariesWithTheirArguments) {
    EXPECT_EQ(av_rescale_q(90000, AVRational{1, 90000}, AVRational{1, 1000}), 1000);
    EXPECT_EQ(av_get_bytes_per_sample(AV_SAMPLE_FMT_S16), 2);

    const AVCodec* h264 = avcodec_find_decoder(AV_CODEC_ID_H264);
    ASSERT_NE(h264, nullptr);
    EXPECT_STREQ(h264->name, "h264");
    EXPECT_EQ(avcodec_find_decoder_by_name("hevc"), avcodec_find_decoder(AV_CODEC_ID_HEVC));

    // Samples: 16-bit halves to floats.
    SwrContext* swr = nullptr;
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    ASSERT_EQ(swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_FLT, 8000, &mono, AV_SAMPLE_FMT_S16, 8000, 0, nullptr), 0);
    ASSERT_EQ(swr_init(swr), 0);
    const int16_t in[4] = {16384, -16384, 0, 8192};
    float out[16] = {};
    const uint8_t* inPlanes[] = {reinterpret_cast<const uint8_t*>(in)};
    uint8_t* outPlanes[] = {reinterpret_cast<uint8_t*>(out)};
    const int converted = swr_convert(swr, outPlanes, 16, inPlanes, 4);
    swr_free(&swr);
    ASSERT_EQ(converted, 4);
    EXPECT_EQ(out[0], 0.5f);
    EXPECT_EQ(out[1], -0.5f);
    EXPECT_EQ(out[2], 0.0f);
    EXPECT_EQ(out[3], 0.25f);

    // Pictures: a 4x2 grey with a white right half, made twice as wide.
    AVFrame* frame = av_frame_alloc();
    ASSERT_NE(frame, nullptr);
    frame->format = AV_PIX_FMT_GRAY8;
    frame->width = 4;
    frame->height = 2;
    ASSERT_EQ(av_frame_get_buffer(frame, 0), 0);
    for (int y = 0; y < 2; ++y) {
        std::memset(frame->data[0] + y * frame->linesize[0], 0x40, 2);
        std::memset(frame->data[0] + y * frame->linesize[0] + 2, 0xFF, 2);
    }
    SwsContext* sws =
        sws_getContext(4, 2, AV_PIX_FMT_GRAY8, 8, 2, AV_PIX_FMT_GRAY8, SWS_POINT, nullptr, nullptr, nullptr);
    ASSERT_NE(sws, nullptr);
    uint8_t wide[2][8] = {};
    uint8_t* dst[] = {wide[0]};
    const int dstStride[] = {8};
    EXPECT_EQ(sws_scale(sws, frame->data, frame->linesize, 0, 2, dst, dstStride), 2);
    sws_freeContext(sws);
    av_frame_free(&frame);
    EXPECT_EQ(frame, nullptr);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 8; ++x) EXPECT_EQ(wide[y][x], x < 4 ? 0x40 : 0xFF) << x << "," << y;
    }
}

}  // namespace
