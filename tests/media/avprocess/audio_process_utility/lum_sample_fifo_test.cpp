/*
 * Checks a fixed-capacity FIFO of 16-bit samples: transfers, order across the end of the storage,
 * peeking, and moves of the read position. Stored samples and free space add up to the capacity.
 * Inputs mostly count upward, so a sample's value tells its place in the stream. Write and Read
 * return how many samples they moved, whereas WriteAll and ReadExact return a status that does not
 * tell this.
 */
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
    // Returns 0 although 952 of the 3000 samples did not fit, so the status alone does not show
    // that the tail was dropped.
    EXPECT_EQ(LumSampleFifo_WriteAll(f, in.data(), 3000), 0);
    EXPECT_EQ(LumSampleFifo_Available(f), 2048);
    EXPECT_EQ(LumSampleFifo_FreeSpace(f), 0);

    std::vector<int16_t> out(4096, -1);
    EXPECT_EQ(LumSampleFifo_Read(f, out.data(), 2000), 2000);
    EXPECT_EQ(out[1999], 1999);
    // Fewer stored than asked: nothing is taken.
    EXPECT_EQ(LumSampleFifo_ReadExact(f, out.data(), 100), 0);
    EXPECT_EQ(LumSampleFifo_Available(f), 48);
    // Still the first sample of the earlier read; a partial copy would have put 2000 here.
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
        // Takes back the numbers of refused samples so that they are offered again. In round 6
        // four samples are stored, three of the seven offered fit, and next drops by 4.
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
    // Functions that return a status answer a null FIFO with -1, while those that return a count
    // answer 0.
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

TEST(LumSampleFifoTest, PointerReadsRegionsAndMoves) {
    LumSampleFifo* f = LumSampleFifo_Create(8);
    ASSERT_NE(f, nullptr);
    const int16_t in[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_EQ(LumSampleFifo_Write(f, in, 6), 6);
    int16_t sink[8];
    ASSERT_EQ(LumSampleFifo_Read(f, sink, 5), 5);
    ASSERT_EQ(LumSampleFifo_Write(f, in + 6, 4), 4);  // 6, 7, 8 | 9, 10 across the end
    const int16_t *a = nullptr, *b = nullptr;
    int na = 0, nb = 0;
    EXPECT_EQ(LumSampleFifo_Regions(f, 100, &a, &na, &b, &nb), 5);
    ASSERT_EQ(na, 3);
    ASSERT_EQ(nb, 2);
    EXPECT_EQ(a[0], 6);
    EXPECT_EQ(b[1], 10);
    EXPECT_EQ(LumSampleFifo_Available(f), 5);  // nothing taken

    int got = 0;
    const int16_t* p = LumSampleFifo_ReadPointer(f, 4, &got);
    ASSERT_EQ(got, 4);
    EXPECT_EQ(p[0], 6);
    EXPECT_EQ(p[3], 9);  // copied out of the wrapped region
    EXPECT_EQ(LumSampleFifo_Available(f), 1);

    // Back by at most the free space, forward by at most what is stored.
    EXPECT_EQ(LumSampleFifo_MoveRead(f, -3), -3);
    EXPECT_EQ(LumSampleFifo_Available(f), 4);
    ASSERT_EQ(LumSampleFifo_Read(f, sink, 8), 4);
    EXPECT_EQ(sink[0], 7);
    EXPECT_EQ(sink[3], 10);
    EXPECT_EQ(LumSampleFifo_MoveRead(f, 5), 0);
    // The FIFO is empty, so its 8 places are free; -100 stops at -8 and the FIFO counts as full
    // again.
    EXPECT_EQ(LumSampleFifo_MoveRead(f, -100), -8);
    EXPECT_EQ(LumSampleFifo_Available(f), 8);
    EXPECT_EQ(LumSampleFifo_FreeSpace(f), 0);
    EXPECT_EQ(LumSampleFifo_MoveRead(f, 100), 8);
    EXPECT_EQ(LumSampleFifo_Available(f), 0);
    EXPECT_EQ(LumSampleFifo_ReadPointer(f, 4, &got), nullptr);
    EXPECT_EQ(got, 0);
    LumSampleFifo_Free(f);
}

}  // namespace
