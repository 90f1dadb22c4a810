/*
 * Tests EncoderFFMpeg from two sides. The clip tests decode a generated picture or tone file, push
 * the frames through encodeAll, write the packets to disk in a form the ffmpeg command can read,
 * and judge the decoded result by PSNR or by the strength of the tone. The other tests open an
 * encoder directly and check its context fields, its return codes, its packet stamps and its log
 * lines. An encoder must pass InitVideo or InitAudio before it accepts frames, and it gives up its
 * last packets only after sendDrain, so encodeAll keeps that order for the tests that look at
 * packets.
 */
#include "media/codec/encoder_ffmpeg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <map>
#include <regex>

extern "C" {
#include <libavutil/opt.h>
}

#include "media/codec/adts_header.h"
#include "media/codec/media_codec_type.h"
#include "media/codec/nal_units.h"
#include "tests/media/codec/decoded_frames.h"
#include "tests/media/codec/media_tools.h"
#include "tests/media/codec/s16_frames.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "util/log/log.h"

// libx265 keeps some buffers of its frame filters past x265_encoder_close;
// the leak checker is told to pass over what that library allocated.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace kmedia::codec {
namespace {

using FrameList = std::vector<std::unique_ptr<Frame>>;

// The packets as plain bytes, with pts holding one stamp per packet at the same index. The flag ok
// stays false on each early return, so a caller has to check it before it trusts the packet list,
// which may hold only part of the stream.
struct EncodedStream {
    std::vector<std::string> packets;
    std::vector<int64_t> pts;
    int keyPackets = 0;
    bool ok = false;
};

// Feeds every frame and the drain through the send/receive calls as the
// encode task does, taking packets whenever the encoder asks for it.
EncodedStream encodeAll(Encoder& encoder, const FrameList& frames) {
    EncodedStream out;
    // Empties the encoder until it stops giving packets and tells whether it stopped for the
    // expected reason. With toEnd false, kTryAgain is the good ending and kFinished a failure, as
    // the stream may not end while frames are still to come. With toEnd true it is the other way
    // round: kTryAgain after a drain would mean packets are being held back.
    auto takePackets = [&](bool toEnd) {
        for (;;) {
            Packet packet;
            const int r = encoder.receivePacket(&packet);
            if (r == Encoder::kOk) {
                // The bytes are copied into a string because the Packet is destroyed at the end of
                // this loop round.
                out.packets.emplace_back(reinterpret_cast<const char*>(packet.packet->data),
                                         static_cast<size_t>(packet.packet->size));
                out.pts.push_back(packet.packet->pts);
                out.keyPackets += packet.keyFrame ? 1 : 0;
                continue;
            }
            return r == Encoder::kTryAgain ? !toEnd : (toEnd && r == Encoder::kFinished);
        }
    };
    for (const auto& frame : frames) {
        int r = encoder.sendFrame(frame.get());
        // A refused frame was not taken in, so the same frame is sent again once packets have been
        // removed. The limit of 100 turns an encoder that refuses forever into a test failure
        // instead of a hang.
        for (int tries = 0; r == Encoder::kTryAgain && tries < 100; ++tries) {
            if (!takePackets(false)) return out;
            r = encoder.sendFrame(frame.get());
        }
        if (r != Encoder::kOk) {
            ADD_FAILURE() << "sendFrame answered " << r;
            return out;
        }
        // Packets are also collected after each accepted frame, so the encoder's output does not
        // pile up until a later send is refused.
        if (!takePackets(false)) return out;
    }
    int r = encoder.sendDrain();
    for (int tries = 0; r == Encoder::kTryAgain && tries < 100; ++tries) {
        // The result can be ignored here: ok is decided below by the drain's own answer and by
        // whether the stream then runs to kFinished.
        takePackets(false);
        r = encoder.sendDrain();
    }
    out.ok = r == Encoder::kOk && takePackets(true);
    return out;
}

// Power of one frequency over the samples (Goertzel).
double goertzel(const std::vector<int16_t>& samples, double frequency, double rate) {
    // The recurrence needs one cosine per frequency: for 1000 Hz at 48000 Hz the angle is 2π/48
    // and k is about 1.983. The result is not scaled by the sample count, so two powers can be
    // compared only when they come from the same samples.
    const double k = 2 * std::cos(2 * M_PI * frequency / rate);
    double s1 = 0, s2 = 0;
    for (int16_t x : samples) {
        const double s = x + k * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// Reinterprets the bytes in the machine's own byte order, which fits ffmpeg's s16le output on a
// little-endian host. The division drops an odd last byte.
std::vector<int16_t> asSamples(const std::string& bytes) {
    std::vector<int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

// Holds the source clips for the picture and tone tests. GoogleTest runs the static set-up once
// per test suite, so the two derived suites each get their own directory with both clips, and the
// cases within a suite share it.
class EncoderFFMpegClips : public ::testing::Test {
protected:
    // Both clips last two seconds, and the tests rely on that: 2 x 25 gives the 50 pictures and 2
    // x 48000 the 96000 samples that they assert before encoding. The low quantiser keeps the
    // picture clip close to its source, so the later PSNR mostly measures the encoder under test.
    static void SetUpTestSuite() {
        dir_ = new halvo::test::TempDir();
        // A moving picture with some grain, and a 1 kHz tone in 48 kHz stereo.
        auto v = halvo::test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=352x288:r=25", "-t", "2", "-vf",
                                      "noise=alls=8:allf=t", "-c:v", "libx264", "-qp", "4", "-g", "25",
                                      dir_->file("picture.mkv")});
        auto a = halvo::test::ffmpeg({"-f", "lavfi", "-i", "sine=f=1000:r=48000:d=2", "-ac", "2", "-c:a",
                                      "pcm_s16le", dir_->file("tone.wav")});
        ASSERT_EQ(v.exitCode, 0) << v.err;
        ASSERT_EQ(a.exitCode, 0) << a.err;
    }
    static void TearDownTestSuite() {
        delete dir_;
        // Cleared because the pointer is static and shared by the derived suites; the next one to
        // run assigns a fresh directory.
        dir_ = nullptr;
    }
    static halvo::test::TempDir* dir_;
};
halvo::test::TempDir* EncoderFFMpegClips::dir_ = nullptr;

struct VideoCase {
    const char* name;
    int32_t codec;
    const char* rawFormat;  // ffmpeg's name of the Annex B stream
    int firstSps;           // NAL types the extradata must hold
    // For H.264, 7 and 8 are the sequence and picture parameter sets; for H.265, 32, 33 and 34 are
    // the video, sequence and picture parameter sets. A decoder needs them before the first
    // picture.
    std::vector<int> headerTypes;
};

class EncoderFFMpegVideo : public EncoderFFMpegClips, public ::testing::WithParamInterface<VideoCase> {};

TEST_P(EncoderFFMpegVideo, EncodesDecodedPicturesCloseToTheSource) {
    const VideoCase& c = GetParam();
    FrameList frames = halvo::test::decodeFile(dir_->file("picture.mkv"), AVMEDIA_TYPE_VIDEO);
    ASSERT_EQ(frames.size(), 50u);
    EncoderFFMpeg encoder;
    VideoEncodeParam param{c.codec, 352, 288, 25};
    // The pixel format comes from the decoded frames, since sendFrame refuses a picture whose
    // format differs from the opened context.
    ASSERT_EQ(encoder.InitVideo(param, frames[0]->format, 23), 0);

    int32_t length = 0;
    auto extradata = encoder.getExtraData(&length);
    ASSERT_TRUE(extradata);
    std::vector<int32_t> offsets(16), sizes(16), types(16);
    int32_t count = 0;
    const auto split = c.codec == kCodecH265 ? splitH265NalUnits : splitH264NalUnits;
    ASSERT_EQ(split(extradata.get(), length, true, 16, &count, offsets.data(), sizes.data(), types.data()), 0);
    for (int type : c.headerTypes) {
        // The search ends at count, not at the vector's end, because the unused entries of the 16
        // are still zero and are not NAL types found in the extradata.
        EXPECT_NE(std::find(types.begin(), types.begin() + count, type), types.begin() + count) << "NAL " << type;
    }

    EncodedStream stream = encodeAll(encoder, frames);
    ASSERT_TRUE(stream.ok);
    EXPECT_EQ(stream.packets.size(), frames.size());
    // Key pictures are due at 0 and 25. The check is a lower bound because an encoder may insert
    // more of them, for example at a scene change.
    EXPECT_GE(stream.keyPackets, 2);  // GOP 25 over 50 pictures
    // Once drained, the encoder must have accounted for each frame it took; a remainder would mean
    // its counter and the packets handed out have drifted apart.
    EXPECT_EQ(encoder.inFlight(), 0);

    // The extradata goes in front because the encoder is opened with global headers, which puts
    // the parameter sets there instead of relying on the packets to carry them. Without it a raw
    // Annex B reader could find pictures with no parameter sets to decode them by.
    std::string raw(reinterpret_cast<const char*>(extradata.get()), static_cast<size_t>(length));
    for (const auto& p : stream.packets) raw += p;
    const std::string path = dir_->file(std::string("out.") + c.name);
    ASSERT_TRUE(halvo::test::writeWholeFile(path, raw));
    // The psnr filter compares the two inputs picture by picture and prints its summary as an info
    // message on stderr, hence the info log level and the search in err rather than out.
    auto psnr = halvo::test::runCommand({"ffmpeg", "-v", "info", "-nostdin", "-f", c.rawFormat, "-i", path, "-i",
                                         dir_->file("picture.mkv"), "-lavfi", "psnr", "-f", "null", "-"});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(psnr.err, m, std::regex("average:([0-9.]+)"))) << psnr.err;
    EXPECT_GE(std::stod(m[1]), 32.0) << psnr.err;
    // A second run at error level, where stderr stays empty unless the decoder complains. The run
    // above cannot show this, as its stderr is full of ordinary messages.
    auto decoded = halvo::test::runCommand({"ffmpeg", "-v", "error", "-f", c.rawFormat, "-i", path, "-f", "null", "-"});
    EXPECT_EQ(decoded.err, "");
}

INSTANTIATE_TEST_SUITE_P(Codecs, EncoderFFMpegVideo,
                         ::testing::Values(VideoCase{"h264", kCodecH264, "h264", 7, {7, 8}},
                                           VideoCase{"hevc", kCodecH265, "hevc", 33, {32, 33, 34}}),
                         [](const auto& info) { return std::string(info.param.name); });

// One encoder setting and the way to read its packets back. The first entry of input selects the
// branch in the test; for a raw format the whole list is placed on the ffmpeg command line before
// the input path.
struct AudioCase {
    int32_t codec;
    int32_t sampleRate;
    int32_t channels;
    // How ffmpeg reads the raw packets back: a raw format with its options,
    // "adts" for AAC behind ADTS headers, "wav" for a WAV file made by
    // libavformat.
    std::vector<std::string> input;
};

// GoogleTest needs unique names made of letters, digits and underscores. The code alone would not
// do: kCodecG711A occurs twice, told apart by the endings 8000x1 and 16000x2.
std::string caseName(const ::testing::TestParamInfo<AudioCase>& info) {
    return "code" + std::to_string(info.param.codec) + "_" + std::to_string(info.param.sampleRate) + "x" +
           std::to_string(info.param.channels);
}

// The packets in a WAV file, through libavformat with the encoder's parameters.
bool writeWav(const std::string& path, const AVCodecContext* context, const std::vector<std::string>& packets) {
    AVFormatContext* out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, "wav", path.c_str()) < 0) return false;
    AVStream* stream = avformat_new_stream(out, nullptr);
    // The steps depend on each other and stop at the first failure: the header can be written only
    // when the stream has its codec parameters and the file is open. A failure still falls through
    // to the clean-up below.
    bool ok = stream && avcodec_parameters_from_context(stream->codecpar, context) >= 0 &&
              avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(out, nullptr) >= 0;
    for (size_t i = 0; ok && i < packets.size(); ++i) {
        AVPacket* p = av_packet_alloc();
        av_new_packet(p, static_cast<int>(packets[i].size()));
        std::memcpy(p->data, packets[i].data(), packets[i].size());
        // av_write_frame leaves the caller's packet in place, so it is freed here on success and
        // failure alike. The packet keeps its default stream index 0, which is the only stream in
        // the file.
        ok = av_write_frame(out, p) >= 0;
        av_packet_free(&p);
    }
    // The trailer may follow only a written header; for WAV this is also where the sizes in the
    // header are filled in.
    if (ok) ok = av_write_trailer(out) >= 0;
    // Freeing the format context does not close the file, so that comes first. pb is null when the
    // chain above stopped before the file was opened.
    if (out->pb) avio_closep(&out->pb);
    avformat_free_context(out);
    return ok;
}

class EncoderFFMpegAudio : public EncoderFFMpegClips, public ::testing::WithParamInterface<AudioCase> {};

TEST_P(EncoderFFMpegAudio, ToneKeepsItsPeakAndLength) {
    const AudioCase& c = GetParam();
    FrameList frames = halvo::test::decodeFile(dir_->file("tone.wav"), AVMEDIA_TYPE_AUDIO);
    ASSERT_FALSE(frames.empty());
    int64_t inputSamples = 0;
    for (const auto& f : frames) inputSamples += f->avFrame()->nb_samples;
    ASSERT_EQ(inputSamples, 96000);

    EncoderFFMpeg encoder;
    // The tone is 48 kHz stereo whatever the case asks for, so most cases also exercise the
    // encoder's conversion of rate or channel count before the codec sees any samples.
    ASSERT_EQ(encoder.InitAudio(AudioEncodeParam{c.codec, c.sampleRate, c.channels, 0}, 64000), 0);
    EncodedStream stream = encodeAll(encoder, frames);
    ASSERT_TRUE(stream.ok);
    ASSERT_FALSE(stream.packets.empty());
    // Stamps must rise strictly; two packets with the same stamp fail as well.
    for (size_t i = 1; i < stream.pts.size(); ++i) EXPECT_GT(stream.pts[i], stream.pts[i - 1]) << i;

    const std::string path = dir_->file("audio" + std::to_string(c.codec));
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-nostdin"};
    if (c.input[0] == "adts") {
        std::string raw;
        for (const auto& p : stream.packets) {
            uint8_t header[7];
            // Raw AAC packets carry neither their length nor the stream's format, so each gets its
            // own header. The size passed is that of the payload without the 7 header bytes.
            ASSERT_TRUE(makeAdtsHeader(1, static_cast<int32_t>(p.size()), c.sampleRate, c.channels, header));
            raw.append(reinterpret_cast<const char*>(header), 7);
            raw += p;
        }
        ASSERT_TRUE(halvo::test::writeWholeFile(path, raw));
        args.insert(args.end(), {"-f", "aac"});
    } else if (c.input[0] == "wav") {
        ASSERT_TRUE(writeWav(path, encoder.context(), stream.packets));
    } else {
        std::string raw;
        for (const auto& p : stream.packets) raw += p;
        ASSERT_TRUE(halvo::test::writeWholeFile(path, raw));
        args.insert(args.end(), c.input.begin(), c.input.end());
    }
    // Decoding ends in mono at the codec's own rate, so the sample count below can be compared
    // with the rate directly, without a factor for channels.
    args.insert(args.end(), {"-i", path, "-ac", "1", "-f", "s16le", "-acodec", "pcm_s16le", "-"});
    auto decoded = halvo::test::runCommand(args);
    ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
    EXPECT_EQ(decoded.err, "");
    const std::vector<int16_t> samples = asSamples(decoded.out);

    const AVCodecContext* context = encoder.context();
    const int64_t expected = 2 * int64_t(c.sampleRate);
    // PCM-like encoders may report a frame size of 0, which counts as 1 here.
    const int64_t frameSize = std::max(context->frame_size, 1);
    // Room for a padded last frame, for the encoder's start-up delay and for one sample of
    // rounding. With a frame of 1024 and a padding of 1024 this gives 2049, so at 44100 Hz the
    // output may differ from 88200 samples by up to 2049.
    const int64_t slack = frameSize + context->initial_padding + 1;
    EXPECT_LE(std::llabs(int64_t(samples.size()) - expected), slack)
        << samples.size() << " samples, frame " << frameSize << ", padding " << context->initial_padding;
    const double peak = goertzel(samples, 1000, c.sampleRate);
    for (double other : {400.0, 1700.0, 2900.0}) {
        // A frequency at or above half the sample rate would fold onto a lower one and measure
        // something else. The lowest rate in the table, 8000 Hz, has its limit at 4000 Hz, so the
        // three probes are used in each present case.
        if (other >= c.sampleRate / 2.0) continue;
        // The factor compares power, not amplitude: 20 times the power is about 13 dB.
        EXPECT_GT(peak, 20 * goertzel(samples, other, c.sampleRate)) << other << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, EncoderFFMpegAudio,
    ::testing::Values(AudioCase{kCodecAac, 44100, 2, {"adts"}}, AudioCase{kCodecAac201, 48000, 1, {"adts"}},
                      AudioCase{kCodecAac202, 16000, 1, {"adts"}},
                      AudioCase{kCodecG711A, 8000, 1, {"-f", "alaw", "-ar", "8000", "-ac", "1"}},
                      AudioCase{kCodecG711U, 8000, 1, {"-f", "mulaw", "-ar", "8000", "-ac", "1"}},
                      AudioCase{kCodecG711A, 16000, 2, {"-f", "alaw", "-ar", "16000", "-ac", "2"}},
                      AudioCase{kCodecPcmS8, 16000, 1, {"-f", "s8", "-ar", "16000", "-ac", "1"}},
                      AudioCase{kCodecPcmU8, 16000, 1, {"-f", "u8", "-ar", "16000", "-ac", "1"}},
                      AudioCase{kCodecPcmS16Le, 48000, 2, {"-f", "s16le", "-ar", "48000", "-ac", "2"}},
                      AudioCase{kCodecPcmS16Be, 22050, 1, {"-f", "s16be", "-ar", "22050", "-ac", "1"}},
                      AudioCase{kCodecPcmS24Le, 32000, 1, {"-f", "s24le", "-ar", "32000", "-ac", "1"}},
                      AudioCase{kCodecPcmS24Be, 32000, 2, {"-f", "s24be", "-ar", "32000", "-ac", "2"}},
                      AudioCase{kCodecPcmS32Le, 16000, 1, {"-f", "s32le", "-ar", "16000", "-ac", "1"}},
                      AudioCase{kCodecPcmS32Be, 16000, 1, {"-f", "s32be", "-ar", "16000", "-ac", "1"}},
                      AudioCase{kCodecMp3, 44100, 2, {"-f", "mp3"}},
                      AudioCase{kCodecG722, 16000, 1, {"-f", "g722"}},
                      AudioCase{kCodecG726, 8000, 1, {"-f", "g726", "-code_size", "5", "-sample_rate", "8000"}},
                      AudioCase{kCodecG726Le, 8000, 1, {"-f", "g726le", "-code_size", "5", "-sample_rate", "8000"}},
                      AudioCase{kCodecImaAdpcm, 16000, 1, {"wav"}}, AudioCase{kCodecMp2, 48000, 2, {"-f", "mp3"}}),
    caseName);

// Signed 16 means the interleaved format. MP3 expects S32P, so a planar 16-bit format does not
// count as a match and the encoder's first listed format wins.
TEST(EncoderFFMpegOpen, Signed16WhereTheEncoderTakesItElseItsFirstFormat) {
    const struct {
        int32_t codec;
        AVSampleFormat format;
    } rows[] = {{kCodecAac, AV_SAMPLE_FMT_FLTP}, {kCodecAac201, AV_SAMPLE_FMT_FLTP},
                {kCodecG711A, AV_SAMPLE_FMT_S16}, {kCodecMp3, AV_SAMPLE_FMT_S32P},
                {kCodecPcmS32Le, AV_SAMPLE_FMT_S32}};
    for (const auto& row : rows) {
        EncoderFFMpeg encoder;
        ASSERT_EQ(encoder.InitAudio(AudioEncodeParam{row.codec, 44100, 1, 0}, 64000), 0) << row.codec;
        EXPECT_EQ(encoder.context()->sample_fmt, row.format) << row.codec;
    }
}

TEST(EncoderFFMpegOpen, CrfSetsTheOptionAndItsAbsenceSetsQmin) {
    const struct {
        int32_t crf;
        double option;  // libx264's "crf", -1 when unset
        // Checked only when positive, so -1 in this column means that qmin is not looked at.
        int qmin;
    } rows[] = {{28, 28, -1}, {0, 0, -1}, {-1, -1, 25}};
    for (const auto& row : rows) {
        EncoderFFMpeg encoder;
        ASSERT_EQ(encoder.InitVideo(VideoEncodeParam{kCodecH264, 320, 240, 25}, format::kYUV420P, row.crf), 0);
        double crf = 0;
        // The option belongs to libx264's private data, not to the general codec context, so it is
        // read from priv_data.
        ASSERT_GE(av_opt_get_double(encoder.context()->priv_data, "crf", 0, &crf), 0);
        EXPECT_EQ(crf, row.option) << row.crf;
        if (row.qmin > 0) {
            EXPECT_EQ(encoder.context()->qmin, row.qmin);
        }
        // This flag is what makes the parameter sets available as extradata, which the picture
        // test reads through getExtraData.
        EXPECT_TRUE(encoder.context()->flags & AV_CODEC_FLAG_GLOBAL_HEADER);
        EXPECT_EQ(encoder.context()->time_base.den, 25);
    }
}

TEST(EncoderFFMpegOpen, AThreadCountIsPassedOnAndNoneLetsTheEncoderChoose) {
    const struct {
        int32_t threads;
        int contextThreads;  // 0: the encoder's own choice
    } rows[] = {{0, 0}, {1, 1}, {3, 3}, {-1, 0}};
    for (const auto& row : rows) {
        EncoderFFMpeg encoder;
        VideoEncodeParam param{kCodecH264, 320, 240, 25};
        param.threads = row.threads;
        ASSERT_EQ(encoder.InitVideo(param, format::kYUV420P, 28), 0) << row.threads;
        EXPECT_EQ(encoder.context()->thread_count, row.contextThreads) << row.threads;
    }
}

TEST(EncoderFFMpegOpen, UnmappedCodesAndBadFormatsFailWithTheirLogLines) {
    halvo::test::LogCapture log;
    const struct {
        int32_t codec;
        const char* line;
    } rows[] = {{kCodecRawVideo, "avcodec_find_encoder error"}, {999, "avcodec_find_encoder error"},
                {kCodecMjpeg, "avcodec_open2 failed"}};
    for (const auto& row : rows) {
        EncoderFFMpeg encoder;
        EXPECT_EQ(encoder.InitAudio(AudioEncodeParam{row.codec, 8000, 1, 0}, 64000), -1) << row.codec;
        EXPECT_NE(log.take().find(row.line), std::string::npos) << row.codec;
        // A failed open leaves no context behind, so the encoder then meets the same condition as
        // one that was never opened.
        EXPECT_EQ(encoder.context(), nullptr);
    }
    EncoderFFMpeg encoder;
    // MP2 has no 7 kHz rate; -1 is no picture format.
    EXPECT_EQ(encoder.InitAudio(AudioEncodeParam{kCodecMp2, 7000, 1, 0}, 64000), -1);
    EXPECT_EQ(encoder.InitVideo(VideoEncodeParam{kCodecH264, 320, 240, 25}, -1, 23), -1);
}

TEST(EncoderFFMpegOpen, WithoutContextEveryCallRefusesOrReportsNothing) {
    EncoderFFMpeg encoder;
    const EncoderParam p = encoder.getParam();
    // With nothing open, each field reports -1, the same value that marks a field as not
    // applicable in an open encoder.
    for (int32_t field : {p.reserved0, p.reserved1, p.gopSize, p.width, p.height, p.bitRate, p.sampleRate,
                          p.channels}) {
        EXPECT_EQ(field, -1);
    }
    EXPECT_FALSE(encoder.updateParam(EncoderParam{0, 0, 50, 0, 0, 500000, 0, 0}));
    Frame frame;
    Packet packet;
    EXPECT_EQ(encoder.sendFrame(&frame), -1);
    EXPECT_EQ(encoder.receivePacket(&packet), -1);
    // Draining and flushing with nothing open count as done and answer 0, while sending a frame or
    // asking for a packet is an error.
    EXPECT_EQ(encoder.sendDrain(), 0);
    EXPECT_EQ(encoder.flush(), 0);
    // Starts at a value other than zero so that the check below proves getExtraData wrote the
    // length even though it returned nothing.
    int32_t length = 7;
    EXPECT_EQ(encoder.getExtraData(&length), nullptr);
    EXPECT_EQ(length, 0);
}

TEST(EncoderFFMpegOpen, UpdateWritesPositiveFieldsIntoTheOpenContext) {
    EncoderFFMpeg encoder;
    ASSERT_EQ(encoder.InitVideo(VideoEncodeParam{kCodecH264, 320, 240, 25}, format::kYUV420P, 28), 0);
    EXPECT_TRUE(encoder.updateParam(EncoderParam{0, 0, 50, 0, 0, 500000, 0, 0}));
    // Zero and negative fields mean no change. The call still answers true, and the checks after
    // it show that the earlier 500000 and 50 survived.
    EXPECT_TRUE(encoder.updateParam(EncoderParam{-1, -1, 0, -1, -1, -1, -1, -1}));
    EXPECT_EQ(encoder.context()->bit_rate, 500000);
    EXPECT_EQ(encoder.context()->gop_size, 50);
}

TEST(EncoderFFMpegOpen, ParametersReportWhatTheStreamKindHas) {
    EncoderFFMpeg video;
    ASSERT_EQ(video.InitVideo(VideoEncodeParam{kCodecH264, 320, 240, 25}, format::kYUV420P, 28), 0);
    EncoderFFMpeg audio;
    ASSERT_EQ(audio.InitAudio(AudioEncodeParam{kCodecAac, 48000, 2, 0}, 64000), 0);
    // A field that does not belong to the stream kind reads -1. The GOP size stays -1 for video
    // too, and so does the bit rate, so neither can be read back through getParam.
    const struct {
        const char* name;
        EncoderParam got;
        EncoderParam expected;
    } rows[] = {
        {"video: the picture size", video.getParam(), EncoderParam{-1, -1, -1, 320, 240, -1, -1, -1}},
        {"audio: rate, channels, bit rate", audio.getParam(), EncoderParam{-1, -1, -1, -1, -1, 64000, 48000, 2}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.got.reserved0, row.expected.reserved0);
        EXPECT_EQ(row.got.reserved1, row.expected.reserved1);
        EXPECT_EQ(row.got.gopSize, row.expected.gopSize);
        EXPECT_EQ(row.got.width, row.expected.width);
        EXPECT_EQ(row.got.height, row.expected.height);
        EXPECT_EQ(row.got.bitRate, row.expected.bitRate);
        EXPECT_EQ(row.got.sampleRate, row.expected.sampleRate);
        EXPECT_EQ(row.got.channels, row.expected.channels);
    }
}

TEST(EncoderFFMpegFrames, RefusesFramesThatDoNotMatchTheContext) {
    EncoderFFMpeg video;
    ASSERT_EQ(video.InitVideo(VideoEncodeParam{kCodecH264, 64, 48, 25}, format::kYUV420P, 28), 0);
    // Each row differs from the 64x48 YUV420P context in one respect only: the format, the width,
    // then the height. A check that skipped one of them would let its row through.
    const struct {
        int width, height;
        AVPixelFormat format;
    } rows[] = {{64, 48, AV_PIX_FMT_NV12}, {32, 48, AV_PIX_FMT_YUV420P}, {64, 96, AV_PIX_FMT_YUV420P}};
    for (const auto& row : rows) {
        Frame frame;
        AVFrame* f = frame.avFrame();
        f->width = row.width;
        f->height = row.height;
        f->format = row.format;
        // Width, height and format must be set before this call, which works out the buffer sizes
        // from them. With real buffers in place, the mismatch is the reason left for the refusal.
        ASSERT_GE(av_frame_get_buffer(f, 0), 0);
        EXPECT_EQ(video.sendFrame(&frame), -1) << row.width << "x" << row.height;
    }
    Frame empty;
    EXPECT_EQ(video.sendFrame(&empty), -1);

    EncoderFFMpeg audio;
    ASSERT_EQ(audio.InitAudio(AudioEncodeParam{kCodecAac, 48000, 2, 0}, 64000), 0);
    Frame silent;
    EXPECT_EQ(audio.sendFrame(&silent), -1);
    // A null frame is refused rather than taken as the end of the stream; the end is announced
    // through sendDrain.
    EXPECT_EQ(audio.sendFrame(nullptr), -1);
}

// Frame `index` of a 1 kHz tone in interleaved S16, `samples` long, with a
// 90 kHz stamp.
std::unique_ptr<Frame> toneFrame(int index, int samples, int rate, int channels, int64_t pts) {
    const auto sample = [&](int s, int) {
        // The phase is computed from the sample's position in the whole stream, so frames join
        // without a click: sample 0 of frame 1 with 700 samples is position 700. The channel
        // argument is ignored, which gives each channel the same tone.
        return int16_t(8000 * std::sin(2 * M_PI * 1000 * (int64_t(index) * samples + s) / rate));
    };
    auto frame = std::make_unique<Frame>();
    if (halvo::test::fillS16Frame(*frame, rate, channels, samples, pts, sample) < 0) return nullptr;
    frame->clockRate = 90000;
    return frame;
}

TEST(EncoderFFMpegFrames, AacPacketsAreWholeFramesStampedInTheInputClock) {
    // 700-sample frames at 48 kHz with 90 kHz stamps: every AAC packet
    // still codes 1024 samples, and stamps advance by 1024 x 90000 / 48000.
    EncoderFFMpeg encoder;
    ASSERT_EQ(encoder.InitAudio(AudioEncodeParam{kCodecAac, 48000, 1, 0}, 64000), 0);
    FrameList frames;
    for (int i = 0; i < 40; ++i) {
        // Multiplying before dividing keeps rounding from adding up. One frame lasts 1312.5 ticks,
        // so frame 1 is offset by 1312 and frame 2 by exactly 2625.
        frames.push_back(toneFrame(i, 700, 48000, 1, 90000 + int64_t(i) * 700 * 90000 / 48000));
        ASSERT_TRUE(frames.back());
    }
    EncodedStream stream = encodeAll(encoder, frames);
    ASSERT_TRUE(stream.ok);
    // 28000 samples: 27 full frames, a short last one, and the encoder's delay.
    EXPECT_GE(stream.packets.size(), 28u);
    for (size_t i = 1; i < stream.pts.size(); ++i) EXPECT_EQ(stream.pts[i] - stream.pts[i - 1], 1920) << i;
}

TEST(EncoderFFMpegFrames, AacStampsFollowJumpsInTheInputStampsButNeverGoBack) {
    // 40 frames at 90 kHz stamps into 48 kHz mono AAC, whose packets step
    // by 1920. A jump of more than one packet in the input moves the
    // packets after it by as much; jitter below that does not show, and a
    // step back is taken up so the packets follow on directly.
    struct Shift {
        int fromFrame;
        int64_t pts;  // added to the stamps of that frame and all later ones
    };
    // Shifts add up within a row: in EachGapAddsItsOwn, frames 10 to 24 are 45000 late and those
    // from 25 on 135000, yet the second gap is expected as 90000, its own share. With 700-sample
    // frames, frame 20 starts at sample 14000, about 13.7 packets in, so that jump falls inside a
    // packet.
    const struct {
        const char* name;
        int samples, rate, channels;
        std::vector<Shift> shifts;
        int64_t jitter;             // added to the stamps of odd frames
        std::vector<int64_t> gaps;  // expected steps beyond 1920, in order
    } rows[] = {
        {"OneSecondGap", 1024, 48000, 1, {{20, 90000}}, 0, {90000}},
        {"EachGapAddsItsOwn", 1024, 48000, 1, {{10, 45000}, {25, 90000}}, 0, {45000, 90000}},
        {"GapBetweenFramesOfAnotherSize", 700, 48000, 1, {{20, 90000}}, 0, {90000}},
        {"GapWhileResampling", 1024, 44100, 2, {{20, 90000}}, 0, {90000}},
        {"JitterBelowOnePacket", 1024, 48000, 1, {}, 600, {}},
        {"StepBack", 1024, 48000, 1, {{20, -90000}}, 0, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EncoderFFMpeg encoder;
        ASSERT_EQ(encoder.InitAudio(AudioEncodeParam{kCodecAac, 48000, 1, 0}, 64000), 0);
        FrameList frames;
        for (int i = 0; i < 40; ++i) {
            // The jitter of 600 ticks is 320 samples at 48 kHz, less than a third of a packet, so
            // the encoder has to treat these stamps as continuous.
            int64_t pts = 90000 + int64_t(i) * row.samples * 90000 / row.rate + (i % 2 ? row.jitter : 0);
            for (const Shift& shift : row.shifts) pts += i >= shift.fromFrame ? shift.pts : 0;
            frames.push_back(toneFrame(i, row.samples, row.rate, row.channels, pts));
            ASSERT_TRUE(frames.back());
        }
        EncodedStream stream = encodeAll(encoder, frames);
        ASSERT_TRUE(stream.ok);
        ASSERT_GE(stream.pts.size(), 2u);
        std::vector<int64_t> gaps;
        for (size_t i = 1; i < stream.pts.size(); ++i) {
            const int64_t step = stream.pts[i] - stream.pts[i - 1];
            EXPECT_GT(step, 0) << i;
            // Even a step one tick off counts as a gap, so rounding in the resampled row must not
            // leak into the packets away from the jump.
            if (step != 1920) gaps.push_back(step - 1920);
        }
        EXPECT_EQ(gaps.size(), row.gaps.size()) << ::testing::PrintToString(gaps);
        // EXPECT_EQ does not stop the test, and the loop below indexes both lists by the same
        // position, so rows of unequal length are left here.
        if (gaps.size() != row.gaps.size()) continue;
        // Stamps of the resampled input round to a sample or so.
        for (size_t i = 0; i < gaps.size(); ++i) EXPECT_NEAR(gaps[i], row.gaps[i], 4) << i;
    }
}

// Formats a message through the FFmpeg log callback.
void ffmpegLog(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The callback takes a va_list, as av_log hands it over, so the variable arguments are packed
    // here. The null first argument stands for a message without an FFmpeg context.
    EncoderFFMpeg::onFFmpegLog(nullptr, level, format, args);
    va_end(args);
}

TEST(EncoderFFMpegLog, FfmpegLevelsMapOntoOurs) {
    EncoderFFMpeg encoder;  // sets FFmpeg's level to verbose
    const struct {
        int ffmpeg;
        int ours;  // -1: not logged at all
    } rows[] = {{AV_LOG_PANIC, kutil::Log::Error},   {AV_LOG_ERROR, kutil::Log::Error},
                {AV_LOG_WARNING, kutil::Log::Warning}, {AV_LOG_INFO, kutil::Log::Info},
                {AV_LOG_VERBOSE, kutil::Log::Error},   {AV_LOG_DEBUG, -1}};
    for (const auto& row : rows) {
        halvo::test::LogCapture log;
        // Relies on the log levels being ordered from Verbose up to Error. An Info message, for
        // example, must appear while the minimum is Verbose to Info and vanish at Warning and
        // Error.
        for (int minimum = kutil::Log::Verbose; minimum <= kutil::Log::Error; ++minimum) {
            kutil::Log::setLevel(minimum);
            // The minimum is part of the text, so a line from an earlier round cannot be mistaken
            // for this one.
            ffmpegLog(row.ffmpeg, "message %d", minimum);
            const std::string text = log.take();
            const bool kept = text.find("EncoderFFmpeg: message " + std::to_string(minimum)) != std::string::npos;
            EXPECT_EQ(kept, row.ours >= minimum) << "FFmpeg level " << row.ffmpeg << ", minimum " << minimum;
        }
    }
}

}  // namespace
}  // namespace kmedia::codec
