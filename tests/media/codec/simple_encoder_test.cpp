#include "media/codec/simple_encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "media/codec/frame_convert.h"
#include "media/codec/media_codec_type.h"
#include "tests/media/codec/decoded_frames.h"
#include "tests/media/codec/media_tools.h"
#include "tests/media/codec/s16_frames.h"
#include "tests/support/temp_dir.h"

namespace kmedia::codec {
namespace {

// A frame of interleaved signed 16-bit samples: a tone, or a counting
// pattern when frequency is 0. A tone goes on from sample number pts.
std::unique_ptr<Frame> pcmFrame(int rate, int channels, int samples, double frequency, int64_t pts) {
    const auto sample = [&](int i, int c) {
        return frequency > 0 ? int16_t(10000 * std::sin(2 * M_PI * frequency * double(pts + i) / rate))
                             : int16_t(i * channels + c);
    };
    auto frame = std::make_unique<Frame>();
    EXPECT_GE(halvo::test::fillS16Frame(*frame, rate, channels, samples, pts, sample), 0);
    frame->setLineSize(0, samples * channels * 2);
    return frame;
}

std::string payload(const Packet& p) {
    return std::string(reinterpret_cast<const char*>(p.packet->data), static_cast<size_t>(p.packet->size));
}

TEST(SimpleEncoder, CapKeepsTheFirstBytesOfAFrameAtTheConfiguredFormat) {
    const struct {
        int32_t cap;
        int inputSamples;
        int32_t packetBytes;
        int outputSamples;
    } rows[] = {{640, 640, 640, 320}, {0, 640, 1280, 640}, {-5, 100, 200, 100}, {4000, 640, 1280, 640}};
    for (const auto& row : rows) {
        SimpleEncoder encoder(row.cap);
        ASSERT_EQ(encoder.init(AudioEncodeParam{kCodecPcm16Raw, 8000, 1, 0}), 0);
        auto frame = pcmFrame(8000, 1, row.inputSamples, 0, 1234);
        ASSERT_EQ(encoder.sendFrame(frame.get()), 0);
        Packet packet;
        ASSERT_EQ(encoder.receivePacket(&packet), 0);
        EXPECT_EQ(packet.packet->size, row.packetBytes) << row.cap;
        EXPECT_EQ(payload(packet), std::string(reinterpret_cast<const char*>(frame->avFrame()->data[0]),
                                               static_cast<size_t>(row.packetBytes)));
        EXPECT_EQ(encoder.output().avFrame()->nb_samples, row.outputSamples) << row.cap;
        EXPECT_EQ(packet.packet->pts, 1234);
    }
}

TEST(SimpleEncoder, ASecondFrameWaitsUntilThePacketIsTaken) {
    SimpleEncoder encoder(0);
    encoder.init(AudioEncodeParam{kCodecPcm16Raw, 8000, 1, 0});
    auto first = pcmFrame(8000, 1, 160, 0, 0);
    auto second = pcmFrame(8000, 1, 80, 0, 160);
    Packet packet;
    EXPECT_EQ(encoder.receivePacket(&packet), -1);  // nothing sent yet
    ASSERT_EQ(encoder.sendFrame(first.get()), 0);
    EXPECT_EQ(encoder.sendFrame(second.get()), -3);
    ASSERT_EQ(encoder.receivePacket(&packet), 0);
    EXPECT_EQ(packet.packet->size, 320);  // the first frame, unchanged by the refused one
    EXPECT_EQ(encoder.receivePacket(&packet), -1);
    EXPECT_EQ(encoder.sendDrain(), 0);
    EXPECT_EQ(encoder.receivePacket(&packet), 1);
    EXPECT_EQ(encoder.sendFrame(nullptr), -1);
    int32_t length = 9;
    EXPECT_EQ(encoder.getExtraData(&length), nullptr);
    EXPECT_EQ(length, 0);
}

TEST(SimpleEncoder, PacketStaysValidAfterTheNextFrameReplacesTheSamples) {
    // A pool task hands packets on while the next frame is converted.
    for (int32_t cap : {0, 100000}) {
        SimpleEncoder encoder(cap);
        encoder.init(AudioEncodeParam{kCodecPcm16Raw, 8000, 1, 0});
        auto first = pcmFrame(8000, 1, 160, 0, 0);
        ASSERT_EQ(encoder.sendFrame(first.get()), 0);
        Packet held;
        ASSERT_EQ(encoder.receivePacket(&held), 0);
        const std::string copy = payload(held);
        first.reset();  // the producer's frame goes away too
        auto second = pcmFrame(8000, 1, 160, 500, 160);
        ASSERT_EQ(encoder.sendFrame(second.get()), 0);
        EXPECT_EQ(payload(held), copy) << cap;
    }
}

TEST(SimpleEncoder, ConvertsRateAndChannelsWholeAndKeepsTheTone) {
    // 48 kHz stereo to 8 kHz mono: every 1024-sample frame becomes about
    // 171 samples; the cap does not shorten converted frames.
    SimpleEncoder encoder(64);
    encoder.init(AudioEncodeParam{kCodecPcm16Raw, 8000, 1, 0});
    std::vector<int16_t> out;
    for (int i = 0; i < 48; ++i) {
        auto frame = pcmFrame(48000, 2, 1000, 1000, i * 1000);
        ASSERT_EQ(encoder.sendFrame(frame.get()), 0);
        Packet packet;
        ASSERT_EQ(encoder.receivePacket(&packet), 0);
        EXPECT_EQ(packet.packet->size, encoder.output().avFrame()->nb_samples * 2);
        EXPECT_EQ(encoder.output().avFrame()->sample_rate, 8000);
        EXPECT_EQ(encoder.output().avFrame()->ch_layout.nb_channels, 1);
        const auto* s = reinterpret_cast<const int16_t*>(packet.packet->data);
        out.insert(out.end(), s, s + packet.packet->size / 2);
    }
    // 48000 input samples per channel give 8000 at the new rate, less the
    // resampler's delay.
    EXPECT_NEAR(double(out.size()), 8000, 64);
    auto power = [&](double f) {
        const double k = 2 * std::cos(2 * M_PI * f / 8000);
        double s1 = 0, s2 = 0;
        for (int16_t x : out) {
            const double s = x + k * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        return s1 * s1 + s2 * s2 - k * s1 * s2;
    };
    EXPECT_GT(power(1000), 100 * power(1700));
    EXPECT_GT(power(1000), 100 * power(400));
}

// The frames of one encoder may change their rate, layout or sample format
// on the way (a new decoder after a stream change): each is still
// converted to the configured format.
TEST(SimpleEncoder, ConvertsFramesWhoseInputChangesOnTheWay) {
    const struct {
        int rate, channels, samples;
        AVSampleFormat format;
    } rows[] = {
        {16000, 1, 320, AV_SAMPLE_FMT_S16}, {48000, 2, 960, AV_SAMPLE_FMT_S16},  {48000, 2, 960, AV_SAMPLE_FMT_FLTP},
        {16000, 1, 320, AV_SAMPLE_FMT_S16}, {8000, 1, 160, AV_SAMPLE_FMT_S16},   {44100, 1, 882, AV_SAMPLE_FMT_S16},
        {44100, 2, 882, AV_SAMPLE_FMT_S16}, {16000, 1, 320, AV_SAMPLE_FMT_FLTP},
    };
    SimpleEncoder encoder(0);
    encoder.init(AudioEncodeParam{kCodecPcm16Raw, 8000, 1, 0});
    int64_t pts = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.rate) + " Hz, " + std::to_string(row.channels) + " channels, format " +
                     std::to_string(row.format));
        auto frame = pcmFrame(row.rate, row.channels, row.samples, 1000, pts);
        if (row.format != AV_SAMPLE_FMT_S16) {
            auto converted = std::make_unique<Frame>();
            ASSERT_EQ(convertSampleFormat(AV_SAMPLE_FMT_S16, frame->avFrame(), row.format, converted->avFrame()), 0);
            converted->avFrame()->pts = pts;
            frame = std::move(converted);
        }
        pts += row.samples;
        ASSERT_EQ(encoder.sendFrame(frame.get()), 0);
        Packet packet;
        ASSERT_EQ(encoder.receivePacket(&packet), 0);
        const AVFrame* out = encoder.output().avFrame();
        EXPECT_EQ(out->sample_rate, 8000);
        EXPECT_EQ(out->ch_layout.nb_channels, 1);
        EXPECT_EQ(packet.packet->size, out->nb_samples * 2);
        // 20 ms each, less what the resampler holds back at a change.
        EXPECT_NEAR(out->nb_samples, 160, 40);
    }
}

TEST(SimpleEncoder, TwoSecondsOfADecodedClipBecomeRawPcmFfmpegReads) {
    halvo::test::TempDir dir;
    auto made = halvo::test::ffmpeg({"-f", "lavfi", "-i", "sine=f=1000:r=48000:d=2", "-ac", "2", "-c:a", "pcm_s16le",
                                     dir.file("tone.wav")});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    auto frames = halvo::test::decodeFile(dir.file("tone.wav"), AVMEDIA_TYPE_AUDIO);
    ASSERT_FALSE(frames.empty());
    SimpleEncoder encoder(0);
    encoder.init(AudioEncodeParam{kCodecPcm16Raw, 16000, 1, 0});
    std::string raw;
    for (const auto& frame : frames) {
        ASSERT_EQ(encoder.sendFrame(frame.get()), 0);
        Packet packet;
        ASSERT_EQ(encoder.receivePacket(&packet), 0);
        raw += payload(packet);
    }
    ASSERT_TRUE(halvo::test::writeWholeFile(dir.file("out.pcm"), raw));
    auto probe = halvo::test::runCommand({"ffprobe", "-v", "error", "-f", "s16le", "-ar", "16000", "-ac", "1",
                                          "-show_entries", "format=duration", "-of", "default=nw=1:nk=1",
                                          dir.file("out.pcm")});
    ASSERT_EQ(probe.exitCode, 0) << probe.err;
    // The resampler's filter delay at most.
    EXPECT_NEAR(std::stod(probe.out), 2.0, 0.01);
}

TEST(SimpleEncoder, ReportsAndTakesOnlyThePositiveRateAndChannels) {
    const struct {
        const char* name;
        EncoderParam update;
        int32_t sampleRate;  // reported after the update
        int32_t channels;
    } rows[] = {
        {"nothing given", EncoderParam{}, 8000, 1},
        {"rate and channels", EncoderParam{5, 5, 5, 5, 5, 5, 16000, 2}, 16000, 2},
        {"rate only", EncoderParam{0, 0, 0, 0, 0, 0, 44100, 0}, 44100, 1},
        {"negative values keep the old", EncoderParam{0, 0, 0, 0, 0, -1, -16000, -2}, 8000, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SimpleEncoder encoder(0);
        encoder.init(AudioEncodeParam{kCodecPcm16Raw, 8000, 1, 0});
        EXPECT_TRUE(encoder.updateParam(row.update));
        const EncoderParam p = encoder.getParam();
        EXPECT_EQ(p.sampleRate, row.sampleRate);
        EXPECT_EQ(p.channels, row.channels);
        // Raw samples have no GOP, picture or bit rate of their own.
        for (int32_t other : {p.reserved0, p.reserved1, p.gopSize, p.width, p.height, p.bitRate}) {
            EXPECT_EQ(other, -1);
        }
    }
}

TEST(SimpleEncoder, FramesAfterAnUpdateComeOutAtTheNewFormat) {
    SimpleEncoder encoder(0);
    encoder.init(AudioEncodeParam{kCodecPcm16Raw, 8000, 1, 0});
    ASSERT_TRUE(encoder.updateParam(EncoderParam{0, 0, 0, 0, 0, 0, 16000, 2}));
    // 8 kHz mono is no longer the configured format: it is converted.
    auto frame = pcmFrame(8000, 1, 800, 440, 0);
    ASSERT_EQ(encoder.sendFrame(frame.get()), 0);
    EXPECT_EQ(encoder.output().avFrame()->sample_rate, 16000);
    EXPECT_EQ(encoder.output().avFrame()->ch_layout.nb_channels, 2);
    Packet packet;
    ASSERT_EQ(encoder.receivePacket(&packet), 0);
    EXPECT_EQ(packet.packet->size, encoder.output().avFrame()->nb_samples * 2 * 2);
    EXPECT_GT(packet.packet->size, 0);
}

TEST(SimpleEncoder, RefusesFramesWithoutSamples) {
    SimpleEncoder encoder(0);
    encoder.init(AudioEncodeParam{kCodecPcm16Raw, 8000, 1, 0});
    Frame empty;
    EXPECT_EQ(encoder.sendFrame(&empty), -1);
    // Without a configured format nothing can be converted.
    SimpleEncoder unconfigured(0);
    auto frame = pcmFrame(48000, 2, 100, 0, 0);
    EXPECT_EQ(unconfigured.sendFrame(frame.get()), -1);
}

}  // namespace
}  // namespace kmedia::codec
