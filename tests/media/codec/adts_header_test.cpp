/*
 * Checks the AAC sample rate table in both directions and the 7-byte ADTS header that is built,
 * read and patched from it. Headers written by ffmpeg serve as the reference, and the limits of
 * the 13-bit length field are tested at their edges.
 */
#include "media/codec/adts_header.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/media/codec/media_tools.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace kmedia::codec;

// Index 11 really is 8000 Hz, while 13, 15 and -1 fall back to the same value, so a result of 8000
// does not prove a valid index. The other direction has no fallback: 44000 is not rounded to 44100
// but gives -1.
TEST(AdtsHeaderTest, SampleRateTable) {
    const struct {
        int32_t index;
        int32_t rate;
    } rows[] = {{0, 96000}, {3, 48000}, {4, 44100}, {11, 8000}, {12, 7350}, {13, 8000}, {15, 8000}, {-1, 8000}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.index);
        EXPECT_EQ(aacSampleRate(row.index), row.rate);
        EXPECT_EQ(sampleRateFromIndex(row.index), row.rate);
        EXPECT_EQ(sampleRateOfIndex(row.index), row.rate);
    }
    const struct {
        int32_t rate;
        int32_t index;
    } back[] = {{96000, 0}, {44100, 4}, {7350, 12}, {44000, -1}, {0, -1}};
    for (const auto& row : back) {
        SCOPED_TRACE(row.rate);
        EXPECT_EQ(aacSampleRateIndex(row.rate), row.index);
        EXPECT_EQ(sampleRateIndex(row.rate), row.index);
    }
}

// The headers ffmpeg's ADTS writer puts before each frame are rebuilt byte
// for byte from each frame's payload length, rate and channels.
TEST(AdtsHeaderTest, MatchesFfmpegHeaders) {
    struct Row {
        int rate;
        int channels;
    };
    for (const Row row : {Row{48000, 2}, Row{44100, 1}, Row{16000, 2}, Row{8000, 1}, Row{96000, 6}}) {
        SCOPED_TRACE(std::to_string(row.rate) + " Hz, " + std::to_string(row.channels) + " channels");
        halvo::test::TempDir dir;
        auto made = halvo::test::ffmpeg({"-f", "lavfi", "-i", "sine=f=440:r=" + std::to_string(row.rate), "-t", "0.3",
                                         "-ac", std::to_string(row.channels), "-c:a", "aac", "-f", "adts",
                                         dir.file("a.aac")});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        const std::string data = halvo::test::readWholeFile(dir.file("a.aac"));
        size_t at = 0;
        int frames = 0;
        // The frame length counts the 7 header bytes, so it leads straight to the next header.
        // Ending exactly at data.size() shows that no length was misread.
        while (at + 7 <= data.size()) {
            const auto* h = reinterpret_cast<const uint8_t*>(data.data() + at);
            ASSERT_TRUE(isAdtsSync(h));
            const int32_t length = adtsFrameLength(h);
            // A shorter length would give a negative payload below, and a length of 0 would keep
            // the loop on the same frame.
            ASSERT_GE(length, 7);
            uint8_t mine[7];
            ASSERT_TRUE(makeAdtsHeader(1, length - 7, row.rate, row.channels, mine));
            ASSERT_EQ(std::string(reinterpret_cast<char*>(mine), 7), data.substr(at, 7)) << "frame " << frames;
            at += static_cast<size_t>(length);
            ++frames;
        }
        EXPECT_EQ(at, data.size());
        EXPECT_GT(frames, 3);
    }
}

TEST(AdtsHeaderTest, LengthsAndRefusals) {
    uint8_t h[7] = {1, 2, 3, 4, 5, 6, 7};
    EXPECT_FALSE(makeAdtsHeader(1, 100, 44000, 2, h));
    EXPECT_EQ(h[0], 1);  // untouched
    // The 7 header bytes are added to the payload: 8185 + 7 = 8192 is one over the largest 13-bit
    // value, and 8184 + 7 = 8191 just fits.
    EXPECT_FALSE(makeAdtsHeader(1, 8185, 48000, 2, h));  // 8192 does not fit 13 bits
    ASSERT_TRUE(makeAdtsHeader(1, 8184, 48000, 2, h));
    EXPECT_EQ(adtsFrameLength(h), 8191);
    // Patches a length whose bits were all ones, so stale bits would show. The field covers the
    // low 2 bits of h[3], all of h[4] and the top 3 bits of h[5], which is why the neighbouring
    // bits are checked too.
    setAdtsFrameLength(207, h);
    EXPECT_EQ(adtsFrameLength(h), 207);
    EXPECT_EQ(h[3] & 0xC0, 0x80);  // channel bits kept
    EXPECT_EQ(h[5] & 0x1F, 0x1F);  // buffer fullness kept
}

}  // namespace
