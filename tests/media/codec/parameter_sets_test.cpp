/*
 * Feeds small frames one at a time to collectParameterSet and checks the ParameterSets state it
 * leaves: stored bytes and lengths, the has flags and changed. That state builds up within a test,
 * so the order of the collect and clear calls is part of what is checked. The last case encodes a
 * picture with ffmpeg to see its size and codec reach VideoFormat.
 */
#include "media/codec/parameter_sets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "media/codec/media_codec_type.h"
#include "tests/media/codec/media_tools.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace kmedia::codec;

// The explicit length keeps the zeros: built from the literal alone, the string would end at the
// first one and be empty.
const std::string kSc("\x00\x00\x00\x01", 4);
const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
int32_t sizeOf(const std::string& s) { return static_cast<int32_t>(s.size()); }

void collect(int32_t codec, const std::string& frame, ParameterSets* sets, VideoFormat* format = nullptr) {
    collectParameterSet(codec, bytes(frame), sizeOf(frame), sets, format);
}

TEST(ParameterSetsTest, H264SetsCompleteAndClear) {
    ParameterSets sets;
    const std::string sps = kSc + "\x67\x42\x00\x1e";
    const std::string pps = kSc + "\x68\xce\x38\x80";
    collect(kmedia::kCodecH264, sps, &sets);
    EXPECT_FALSE(hasCompleteParameterSets(kmedia::kCodecH264, &sets));
    collect(kmedia::kCodecH264, pps, &sets);
    EXPECT_TRUE(hasCompleteParameterSets(kmedia::kCodecH264, &sets));
    EXPECT_TRUE(sets.changed);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(sets.sps), static_cast<size_t>(sets.spsLength)), sps);
    // For H.264 this lowers the has flags too but leaves the stored bytes, which is why the same
    // PPS afterwards sets hasPps and not changed.
    clearParameterSetFlags(kmedia::kCodecH264, &sets);
    EXPECT_FALSE(sets.hasSps || sets.hasPps || sets.changed);

    // The same PPS again: seen, not changed.
    collect(kmedia::kCodecH264, pps, &sets);
    EXPECT_TRUE(sets.hasPps);
    EXPECT_FALSE(sets.changed);
    // A shorter SPS repeating the start of the stored one is no change.
    collect(kmedia::kCodecH264, sps.substr(0, 6), &sets);
    EXPECT_FALSE(sets.changed);
    EXPECT_EQ(sets.spsLength, 6);
    // Other units and frames without a start code store nothing.
    collect(kmedia::kCodecH264, kSc + "\x06\x05", &sets);
    collect(kmedia::kCodecH264, "\x67\x42\x00\x1e", &sets);
    EXPECT_FALSE(sets.changed);
}

TEST(ParameterSetsTest, H265NeedsItsVps) {
    ParameterSets sets;
    collect(kmedia::kCodecH265, kSc + "\x42\x01\x01", &sets);
    collect(kmedia::kCodecH265, kSc + "\x44\x01\xc1", &sets);
    EXPECT_FALSE(hasCompleteParameterSets(kmedia::kCodecH265, &sets));
    clearParameterSetFlags(kmedia::kCodecH265, &sets);
    EXPECT_TRUE(sets.hasSps && sets.hasPps);  // only changed is cleared
    EXPECT_FALSE(sets.changed);
    // hasSps and hasPps survived the clear, so the VPS alone now completes the set.
    collect(kmedia::kCodecH265, kSc + "\x40\x01\x0c", &sets);
    EXPECT_TRUE(hasCompleteParameterSets(kmedia::kCodecH265, &sets));
    // H.264 types mean nothing in an H.265 stream.
    ParameterSets other;
    // 0x67 is type 7, an SPS, in H.264, but (0x67 >> 1) & 0x3F = 51 in H.265, which is no
    // parameter set.
    collect(kmedia::kCodecH265, kSc + "\x67\x42", &other);
    EXPECT_EQ(other.spsLength, 0);
}

TEST(ParameterSetsTest, OversizedSetIsIgnored) {
    ParameterSets sets;
    const std::string first = kSc + "\x67\x42\x00\x1e";
    collect(kmedia::kCodecH264, first, &sets);
    // For H.264 this lowers hasSps as well as changed, so the flag seen true at the end was raised
    // by the oversized unit, whose bytes are not stored.
    clearParameterSetFlags(kmedia::kCodecH264, &sets);
    halvo::test::LogCapture log;
    // 4 + 1 + 595 = 600 bytes, above the limit of 512 that the log names.
    collect(kmedia::kCodecH264, kSc + "\x67" + std::string(595, '\x11'), &sets);
    EXPECT_NE(log.take().find("ps length[600] abnormal, max[512]"), std::string::npos);
    EXPECT_EQ(sets.spsLength, sizeOf(first));
    EXPECT_TRUE(sets.hasSps);  // still the flag of the first SPS
    EXPECT_FALSE(sets.changed);
}

TEST(ParameterSetsTest, NewSpsUpdatesTheFormat) {
    halvo::test::TempDir dir;
    auto made = halvo::test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=640x360:r=25", "-frames:v", "1", "-c:v",
                                     "libx264", "-x264-params", "log-level=error", dir.file("v.h264")});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string stream = halvo::test::readWholeFile(dir.file("v.h264"));
    // The frame of a whole access unit starts with its SPS: it is stored whole.
    ParameterSets sets;
    VideoFormat format;
    // 400 bytes stay under the 512 limit, and the type of the first unit decides where the frame
    // is stored.
    collect(kmedia::kCodecH264, stream.substr(0, 400), &sets, &format);
    EXPECT_EQ(sets.spsLength, 400);
    EXPECT_EQ(format.width, 640);
    EXPECT_EQ(format.height, 360);
    EXPECT_EQ(format.codec, kmedia::kCodecH264);
}

}  // namespace
