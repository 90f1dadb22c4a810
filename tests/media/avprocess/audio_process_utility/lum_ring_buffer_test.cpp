/*
 * Checks a fixed-capacity ring of equal-sized elements, from creation limits to reads that cross
 * the end of the storage. Tests get their ring from Ring, which frees it at scope exit, and mostly
 * fill it from ramp, so that a lost or swapped element changes the result. Capacity, counts and
 * moves are in elements, not bytes. Writes add to the readable count, reads take from it and a
 * negative move gives elements back, while readable plus free stays equal to the capacity.
 */
#include "media/avprocess/audio_process_utility/lum_ring_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace {

struct Ring {
    // Owned by this object and freed in its destructor, which also runs when an ASSERT leaves the
    // test early. A copied Ring would free the same buffer twice, so keep it a local.
    LumRingBuffer* b;
    Ring(size_t count, size_t size = sizeof(float)) : b(LumRingBuffer_Create(count, size)) {}
    ~Ring() { LumRingBuffer_Free(b); }
};

std::vector<float> ramp(size_t n, float first) {
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

TEST(LumRingBufferTest, CreationRefusesEmptyAndOverflowingSizes) {
    struct Case {
        const char* name;
        size_t count;
        size_t size;
    };
    // In the third row a 64-bit count is 2^63, and times 4 that wraps to 0 bytes. The last row
    // does not wrap, but a count of 2^32 is more than the int taken by MoveReadPos can express.
    const Case cases[] = {
        {"zero count", 0, 4},
        {"zero size", 4, 0},
        {"count x size wraps", SIZE_MAX / 2 + 1, 4},
        {"count beyond int moves", size_t{1} << 32, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LumRingBuffer* b = LumRingBuffer_Create(c.count, c.size);
        EXPECT_EQ(b, nullptr);
        LumRingBuffer_Free(b);
    }
}

TEST(LumRingBufferTest, NullRecordsAreHarmless) {
    float x[4] = {};
    EXPECT_EQ(LumRingBuffer_Init(nullptr), -1);
    EXPECT_EQ(LumRingBuffer_Read(nullptr, nullptr, x, 4), 0u);
    EXPECT_EQ(LumRingBuffer_Write(nullptr, x, 4), 0u);
    EXPECT_EQ(LumRingBuffer_MoveReadPos(nullptr, 3), 0);
    EXPECT_EQ(LumRingBuffer_AvailableRead(nullptr), 0u);
    LumRingBuffer_Free(nullptr);
    Ring r(8);
    ASSERT_EQ(LumRingBuffer_Write(r.b, x, 4), 4u);
    EXPECT_EQ(LumRingBuffer_Read(r.b, nullptr, nullptr, 4), 0u) << "a null destination reads nothing";
    EXPECT_EQ(LumRingBuffer_AvailableRead(r.b), 4u);
}

TEST(LumRingBufferTest, EmptyReadAndOverfullWrite) {
    Ring r(10);
    float out[10];
    EXPECT_EQ(LumRingBuffer_Read(r.b, nullptr, out, 5), 0u);
    EXPECT_EQ(LumRingBuffer_AvailableRead(r.b), 0u);
    const std::vector<float> in = ramp(15, 1.0f);
    // The ring takes the first 10 of 15 and uses its full capacity: no slot is kept back to tell
    // full from empty.
    EXPECT_EQ(LumRingBuffer_Write(r.b, in.data(), 15), 10u) << "only what fits";
    EXPECT_EQ(LumRingBuffer_AvailableWrite(r.b), 0u);
    EXPECT_EQ(LumRingBuffer_Read(r.b, nullptr, out, 15), 10u);
    EXPECT_EQ(std::vector<float>(out, out + 10), ramp(10, 1.0f));
}

TEST(LumRingBufferTest, RewindOfAnEmptyBufferExposesZeros) {
    Ring r(448);
    // The empty ring has 448 free elements, so the move is granted in full and 448 - 64 = 384 stay
    // free.
    EXPECT_EQ(LumRingBuffer_MoveReadPos(r.b, -64), -64);
    EXPECT_EQ(LumRingBuffer_AvailableRead(r.b), 64u);
    EXPECT_EQ(LumRingBuffer_AvailableWrite(r.b), 384u);
    // Starts as ones, so the zeros found below must come from the read.
    std::vector<float> out(64, 1.0f);
    EXPECT_EQ(LumRingBuffer_Read(r.b, nullptr, out.data(), 64), 64u);
    EXPECT_EQ(out, std::vector<float>(64, 0.0f));
}

TEST(LumRingBufferTest, MovesAreClampedToReadableAndFree) {
    struct Case {
        const char* name;
        int written;
        int read;
        int move;
        int moved;
        size_t readableAfter;
    };
    // Capacity 16.
    const Case cases[] = {
        {"forward within readable", 10, 0, 4, 4, 6},
        {"forward past readable", 10, 0, 12, 10, 0},
        {"back within free", 10, 4, -3, -3, 9},
        {"back past free", 10, 4, -20, -10, 16},
        {"nothing", 10, 4, 0, 0, 6},
    };
    // In "back past free", 10 written and 4 read leave 6 readable and 10 free, so a move of -20
    // stops at -10 and 16 become readable.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ring r(16);
        const std::vector<float> in = ramp(static_cast<size_t>(c.written), 0.0f);
        std::vector<float> out(16);
        ASSERT_EQ(LumRingBuffer_Write(r.b, in.data(), in.size()), in.size());
        ASSERT_EQ(LumRingBuffer_Read(r.b, nullptr, out.data(), static_cast<size_t>(c.read)), static_cast<size_t>(c.read));
        EXPECT_EQ(LumRingBuffer_MoveReadPos(r.b, c.move), c.moved);
        EXPECT_EQ(LumRingBuffer_AvailableRead(r.b), c.readableAfter);
        EXPECT_EQ(LumRingBuffer_AvailableRead(r.b) + LumRingBuffer_AvailableWrite(r.b), 16u);
    }
}

TEST(LumRingBufferTest, BackMoveRereadsTheNewestElementsAlreadyRead) {
    Ring r(16);
    const std::vector<float> in = ramp(12, 100.0f);
    std::vector<float> out(12);
    LumRingBuffer_Write(r.b, in.data(), 12);
    LumRingBuffer_Read(r.b, nullptr, out.data(), 12);
    ASSERT_EQ(LumRingBuffer_MoveReadPos(r.b, -3), -3);
    ASSERT_EQ(LumRingBuffer_Read(r.b, nullptr, out.data(), 3), 3u);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 3), ramp(3, 109.0f));
}

// A read of 128 elements of 448 whose start lies at `start`: across the end
// it copies both parts in order into the destination; inside, it hands out a
// pointer into the ring and copies nothing.
TEST(LumRingBufferTest, ReadsAcrossAndInsideTheEnd) {
    struct Case {
        const char* name;
        size_t start;
        bool intoRing;
    };
    const Case cases[] = {
        {"across the end", 400, false},
        {"ending at the end", 320, true},
        {"inside", 100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ring r(448);
        // Writing and reading back this many elements leaves the ring empty with its position at
        // start. From 400, 48 elements fit before the end and 80 go to the beginning; from 320,
        // 320 + 128 = 448 ends exactly there and still counts as one piece.
        std::vector<float> skip(c.start);
        LumRingBuffer_Write(r.b, skip.data(), skip.size());
        LumRingBuffer_Read(r.b, nullptr, skip.data(), skip.size());
        const std::vector<float> in = ramp(128, 1.0f);
        ASSERT_EQ(LumRingBuffer_Write(r.b, in.data(), 128), 128u);
        // The input runs from 1 to 128, so -1 tells an untouched destination from a copied one.
        std::vector<float> dest(128, -1.0f);
        void* ptr = nullptr;
        ASSERT_EQ(LumRingBuffer_Read(r.b, &ptr, dest.data(), 128), 128u);
        const auto* got = static_cast<const float*>(ptr);
        EXPECT_EQ(std::vector<float>(got, got + 128), in);
        if (c.intoRing) {
            EXPECT_NE(ptr, dest.data());
            EXPECT_EQ(dest, std::vector<float>(128, -1.0f)) << "nothing copied";
        } else {
            EXPECT_EQ(ptr, dest.data());
        }
        EXPECT_EQ(LumRingBuffer_AvailableRead(r.b), 0u);
    }
}

TEST(LumRingBufferTest, ElementsOfManyBytesStayWhole) {
    Ring r(5, 130 * sizeof(float));
    // Twelve rounds on five slots pass the end twice. Rounds are 1000 apart and an element holds
    // 130 values, so data left from an earlier round can't match.
    for (int round = 0; round < 12; ++round) {
        std::vector<float> spectrum = ramp(130, static_cast<float>(round * 1000));
        ASSERT_EQ(LumRingBuffer_Write(r.b, spectrum.data(), 1), 1u);
        std::vector<float> out(130);
        float* ptr = nullptr;
        ASSERT_EQ(LumRingBuffer_Read(r.b, reinterpret_cast<void**>(&ptr), out.data(), 1), 1u);
        EXPECT_EQ(std::vector<float>(ptr, ptr + 130), spectrum) << "round " << round;
    }
}

}  // namespace
