/*
 * Checks how the start of an encoded video frame is read: probeVideoParameters takes size and rate
 * from a leading parameter set, and isKeyFrame decides from the NAL unit types. Real streams from
 * ffmpeg cover both functions together, while short hand-written byte strings cover the key frame
 * rules one by one. The encoder test runs libx264 and libx265 through ffmpeg.
 */
#include "media/codec/stream_probe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "media/codec/media_codec_type.h"
#include "media/codec/nal_units.h"
#include "tests/media/codec/media_tools.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace kmedia::codec;

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
int32_t sizeOf(const std::string& s) { return static_cast<int32_t>(s.size()); }

// The stream from the n-th slice start code on (n counted from 0).
std::string fromSlice(const std::string& stream, bool h265, int n) {
    // Start codes are located by their three bytes 00 00 01, so the header is at at + 3, and a
    // result from a four-byte start code begins after its first zero. Too few slices give an empty
    // string.
    const uint8_t* d = bytes(stream);
    for (int32_t at = findNextStartCode(d, 0, sizeOf(stream)); at >= 0;
         at = findNextStartCode(d, at + 3, sizeOf(stream))) {
        const int type = h265 ? h265NalType(d[at + 3]) : h264NalType(d[at + 3]);
        // Types 0 to 31 are the picture data range in H.265; H.264 uses 1 to 5.
        const bool slice = h265 ? type <= 31 : type >= 1 && type <= 5;
        // The && keeps n from counting down on parameter sets and other units that are not slices.
        if (slice && n-- == 0) return stream.substr(static_cast<size_t>(at));
    }
    return {};
}

TEST(StreamProbeTest, ProbesAndFindsKeyFramesOfEncodedStreams) {
    struct Row {
        const char* name;
        int32_t codec;
        const char* encoder;
        const char* file;
    };
    const Row rows[] = {
        {"h264", kmedia::kCodecH264, "libx264", "v.h264"},
        {"h265", kmedia::kCodecH265, "libx265", "v.h265"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        halvo::test::TempDir dir;
        const bool h265 = row.codec == kmedia::kCodecH265;
        // A key frame and one predicted frame.
        auto made = halvo::test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=352x288:r=25", "-frames:v", "2", "-c:v",
                                         row.encoder, "-bf", "0", h265 ? "-x265-params" : "-x264-params",
                                         "log-level=error", dir.file(row.file)});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        // The frame a demultiplexer hands over starts with the SPS (an
        // H.265 stream opens with its VPS, which is split off first).
        std::string stream = halvo::test::readWholeFile(dir.file(row.file));
        // The length 6 is needed because the pattern has zero bytes, at which a plain literal
        // would end. 42 01 is the H.265 SPS header.
        if (h265) stream = stream.substr(stream.find(std::string("\x00\x00\x00\x01\x42\x01", 6)));
        // Has to exist before the probe, whose log line is checked below.
        halvo::test::LogCapture log;
        VideoFormat format;
        ASSERT_TRUE(probeVideoParameters(row.codec, bytes(stream), sizeOf(stream), &format));
        EXPECT_EQ(format.codec, row.codec);
        EXPECT_EQ(format.width, 352);
        EXPECT_EQ(format.height, 288);
        EXPECT_EQ(format.frameRate, 25);
        EXPECT_NE(log.take().find(std::string(h265 ? "h265" : "h264") +
                                  " parse new resolution [width=352 height=288], frame rate=25"),
                  std::string::npos);

        EXPECT_TRUE(isKeyFrame(bytes(stream), sizeOf(stream), row.codec));
        // Slice 1 is the second picture as long as the encoder writes one slice per picture.
        const std::string second = fromSlice(stream, h265, 1);
        ASSERT_FALSE(second.empty());
        EXPECT_FALSE(isKeyFrame(bytes(second), sizeOf(second), row.codec));
        // A frame that does not start with an SPS gives nothing.
        VideoFormat untouched;
        EXPECT_FALSE(probeVideoParameters(row.codec, bytes(second), sizeOf(second), &untouched));
        EXPECT_EQ(untouched.width, 0);
        // Nor does one whose first unit is a PPS, though an SPS follows it.
        const std::string pps = h265 ? std::string("\x00\x00\x00\x01\x44\x01\xc1\x72\xb4\x62\x40", 11)
                                     : std::string("\x00\x00\x00\x01\x68\xeb\xe3\xcb\x22\xc0", 10);
        const std::string ppsFirst = pps + stream;
        EXPECT_FALSE(probeVideoParameters(row.codec, bytes(ppsFirst), sizeOf(ppsFirst), &untouched));
        EXPECT_EQ(untouched.width, 0);
        // The bytes hold a readable parameter set, so it is the codec value alone that leads to
        // the refusal.
        EXPECT_FALSE(probeVideoParameters(kmedia::kCodecMjpeg, bytes(stream), sizeOf(stream), &untouched));
    }
}

// The first slice decides and units before it are passed over: 0x67 is type 7 and skipped, 0x65 is
// type 5 and a key. An IDR behind an ordinary slice does not count. 0x05 is also type 5, but its
// reference bits are 0, so it is no key. For H.265 the type is the first byte shifted right by
// one: 0x26, 0x28 and 0x2a give 19, 20 and 21, all keys, while 0x02 and 0x10 give 1 and 8, which
// are not.
TEST(StreamProbeTest, KeyFrameRules) {
    struct Row {
        const char* name;
        std::string data;
        int32_t codec;
        bool key;
    };
    const std::string sc("\x00\x00\x01", 3);
    const Row rows[] = {
        {"h264 idr", sc + "\x67\x42" + sc + "\x65\x88", kmedia::kCodecH264, true},
        {"h264 idr without reference", sc + "\x05\x88", kmedia::kCodecH264, false},
        {"h264 slice first", sc + "\x41\x9a" + sc + "\x65\x88", kmedia::kCodecH264, false},
        {"h265 idr_w_radl", sc + "\x40\x01" + sc + "\x26\x01", kmedia::kCodecH265, true},
        {"h265 idr_n_lp", sc + "\x40\x01" + sc + "\x28\x01", kmedia::kCodecH265, true},
        {"h265 cra", sc + "\x2a\x01", kmedia::kCodecH265, true},
        {"h265 trail", sc + "\x02\x01" + sc + "\x26\x01", kmedia::kCodecH265, false},
        {"h265 rasl", sc + "\x10\x01" + sc + "\x26\x01", kmedia::kCodecH265, false},
        {"mjpeg", "\xff\xd8", kmedia::kCodecMjpeg, true},
        {"audio", sc + "\x65\x88", kmedia::kCodecAac, false},
        {"no start code", "\x65\x88\x00\x00", kmedia::kCodecH264, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(isKeyFrame(bytes(row.data), sizeOf(row.data), row.codec), row.key);
    }
    EXPECT_TRUE(isVideoCodec(0));
    // Pins the border between the ranges: 198 is still video, 200 is audio, 199 is neither, and
    // negative values belong to no range.
    EXPECT_TRUE(isVideoCodec(198));
    EXPECT_FALSE(isVideoCodec(199));
    EXPECT_FALSE(isAudioCodec(199));
    EXPECT_TRUE(isAudioCodec(200));
    EXPECT_FALSE(isVideoCodec(-1));
    EXPECT_FALSE(isAudioCodec(-1));
}

}  // namespace
