/*
 * Covers a text marker hidden in the lowest bits of 16-bit samples, one bit per sample and closed
 * by a zero byte. The tests embed a text and extract it again, check the smallest buffer that
 * works, and compare the samples before and after to see that nothing but those bits moved.
 */
#include "media/avprocess/audio_process_utility/lum_marker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(LumMarkerTest, EmbedNeedsRoomForTheTextAndItsZero) {
    // "MUTE" needs 4 x 8 + 8 = 40 samples, so 39 is one short.
    std::vector<int16_t> samples(39, 0);
    EXPECT_EQ(LumMarker_Embed(samples.data(), 39, "MUTE"), -1);
    EXPECT_EQ(LumMarker_Embed(nullptr, 40, "MUTE"), -1);
    EXPECT_EQ(LumMarker_Embed(samples.data(), 39, nullptr), -1);
    char out[5] = {};
    EXPECT_EQ(LumMarker_Extract(samples.data(), 39, out, 5), -1);
}

// The marker takes 8 samples per byte and 8 for the zero: exactly that many
// are enough, one fewer is refused and leaves the samples as they were.
TEST(LumMarkerTest, ExactlyTheMarkersLengthIsEnough) {
    for (const char* text : {"", "A", "MUTE", "halvo marker"}) {
        SCOPED_TRACE(text);
        const int needed = 8 * static_cast<int>(std::char_traits<char>::length(text)) + 8;
        // All lowest bits start at 1, so a stray write of a zero bit by the refused call would
        // show.
        std::vector<int16_t> samples(static_cast<size_t>(needed), 0x7FFF);
        EXPECT_EQ(LumMarker_Embed(samples.data(), needed - 1, text), -1);
        EXPECT_EQ(samples, std::vector<int16_t>(static_cast<size_t>(needed), 0x7FFF));
        ASSERT_EQ(LumMarker_Embed(samples.data(), needed, text), 0);
        std::vector<char> out(static_cast<size_t>(needed / 8), '\0');
        ASSERT_EQ(LumMarker_Extract(samples.data(), needed, out.data(), needed / 8), 0);
        EXPECT_EQ(std::string(out.data(), out.size()), std::string(text) + '\0');
        for (int i = needed - 8; i < needed; ++i) EXPECT_EQ(samples[static_cast<size_t>(i)], 0x7FFE) << i;
    }
}

TEST(LumMarkerTest, OnlyTheLowestBitOfTheFirst40SamplesChanges) {
    std::vector<int16_t> samples(1024);
    // The odd step of 37 makes the lowest bit alternate, so the untouched tail holds both bit
    // values.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 37 - 9000);
    const std::vector<int16_t> before = samples;
    ASSERT_EQ(LumMarker_Embed(samples.data(), 1024, "MUTE"), 0);
    for (size_t i = 0; i < samples.size(); ++i) {
        if (i < 40) {
            EXPECT_EQ(samples[i] & ~1, before[i] & ~1) << i;
        } else {
            EXPECT_EQ(samples[i], before[i]) << i;
        }
    }
    char out[5] = {};
    ASSERT_EQ(LumMarker_Extract(samples.data(), 1024, out, 5), 0);
    EXPECT_STREQ(out, "MUTE");
    // 'M' = 0x4D, least significant bit first.
    const int bits[8] = {1, 0, 1, 1, 0, 0, 1, 0};
    for (int b = 0; b < 8; ++b) EXPECT_EQ(samples[b] & 1, bits[b]) << b;
    for (int i = 32; i < 40; ++i) EXPECT_EQ(samples[i] & 1, 0) << i;
}

}  // namespace
