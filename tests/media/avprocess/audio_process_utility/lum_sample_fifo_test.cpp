#include "media/avprocess/audio_process_utility/lum_sample_fifo.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

TEST(LumSampleFifoTest, WriteAllKeepsWhatFitsAndReadExactWaits) {
    LumSampleFifo* f = LumSampleFifo_Create(2048);
    ASSERT_NE(f, nullptr);
    std::vector<int16_t> in(3000);
    std::iota(in.begin(), in.end(), 0);
    EXPECT_EQ(LumSampleFifo_WriteAll(f, in.data(), 3000), 0);
    EXPECT_EQ(LumSampleFifo_Available(f), 2048);
    EXPECT_EQ(LumSampleFifo_FreeSpace(f), 0);

    std::vector<int16_t> out(4096, -1);
    EXPECT_EQ(LumSampleFifo_Read(f, out.data(), 2000), 2000);
    EXPECT_EQ(out[1999], 1999);
    // Fewer stored than asked: nothing is taken.
    EXPECT_EQ(LumSampleFifo_ReadExact(f, out.data(), 100), 0);
    EXPECT_EQ(LumSampleFifo_Available(f), 48);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(LumSampleFifo_ReadExact(f, out.data(), 48), 0);
    EXPECT_EQ(out[47], 2047);
    EXPECT_EQ(LumSampleFifo_Available(f), 0);
    EXPECT_EQ(LumSampleFifo_Free(f), 0);
}

TEST(LumSampleFifoTest, WrapsAroundInOrder) {
    LumSampleFifo* f = LumSampleFifo_Create(7);
    ASSERT_NE(f, nullptr);
    int16_t next = 0, expect = 0;
    std::vector<int16_t> buf(7);
    // Writes and reads of every length 1..7 cross the end of the storage.
    for (int round = 0; round < 50; ++round) {
        const int n = 1 + round % 7;
        for (int i = 0; i < n; ++i) buf[i] = next++;
        const int written = LumSampleFifo_Write(f, buf.data(), n);
        next = static_cast<int16_t>(next - (n - written));
        const int got = LumSampleFifo_Read(f, buf.data(), 1 + (round * 3) % 7);
        for (int i = 0; i < got; ++i) ASSERT_EQ(buf[i], expect++) << "round " << round;
        EXPECT_EQ(LumSampleFifo_Available(f) + LumSampleFifo_FreeSpace(f), 7);
    }
    EXPECT_EQ(LumSampleFifo_Clear(f), 0);
    EXPECT_EQ(LumSampleFifo_Available(f), 0);
    LumSampleFifo_Free(f);
}

TEST(LumSampleFifoTest, NullAndBadArguments) {
    int16_t s[4] = {};
    EXPECT_EQ(LumSampleFifo_Create(0), nullptr);
    EXPECT_EQ(LumSampleFifo_Free(nullptr), -1);
    EXPECT_EQ(LumSampleFifo_Write(nullptr, s, 4), 0);
    EXPECT_EQ(LumSampleFifo_WriteAll(nullptr, s, 4), -1);
    EXPECT_EQ(LumSampleFifo_ReadExact(nullptr, s, 4), -1);
    EXPECT_EQ(LumSampleFifo_Available(nullptr), 0);
    EXPECT_EQ(LumSampleFifo_Clear(nullptr), -1);
    LumSampleFifo* f = LumSampleFifo_Create(4);
    EXPECT_EQ(LumSampleFifo_WriteAll(f, s, -1), -1);
    EXPECT_EQ(LumSampleFifo_Read(f, nullptr, 4), 0);
    EXPECT_EQ(LumSampleFifo_ReadExact(f, s, -1), -1);
    LumSampleFifo_Free(f);
}

}  // namespace
