/*
 * Checks a growing byte buffer at the edges of its arguments, its room and its maximum size. Each
 * test makes its own buffer, and reserve gives null until init has succeeded. The checks follow
 * the read and write positions through appends and consumes, because those decide whether new
 * bytes fit, need a move to the front or need a larger capacity.
 */
#include "net/aio/grow_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using knet::aio::GrowBuffer;

// Built from pointer and count, so a zero byte in the data does not end the text early.
std::string readableText(const GrowBuffer& b) { return std::string(b.readPointer(), static_cast<size_t>(b.readable())); }

TEST(GrowBufferTest, InitTakesDefaultsForNonPositiveArguments) {
    GrowBuffer b;
    ASSERT_FALSE(b.init(0, -1, 0).failed());
    EXPECT_EQ(b.capacity(), GrowBuffer::kDefaultSize);
    EXPECT_EQ(b.maxCapacity(), GrowBuffer::kDefaultMaxCapacity);
    EXPECT_EQ(b.init(16, 16, 2.0).code(), GrowBuffer::kAlreadyInitialised);
}

// Six bytes and the zero need 7, so the capacity of 4 doubles once to 8. The returned count leaves
// the zero out (6) while readable() includes it (7).
TEST(GrowBufferTest, AppendWithZeroCountsTheZeroAndGrowsByItsFactor) {
    GrowBuffer b;
    ASSERT_FALSE(b.init(4, 64, 2.0).failed());
    EXPECT_EQ(b.append("abcdef", 6, true).count(), 6);
    EXPECT_EQ(b.capacity(), 8);
    EXPECT_EQ(b.readable(), 7);
    EXPECT_EQ(b.readPointer()[6], '\0');
    EXPECT_EQ(b.append(nullptr, 3, false).code(), GrowBuffer::kBadArgument);
    EXPECT_EQ(b.append("x", 0, false).code(), GrowBuffer::kBadArgument);
}

TEST(GrowBufferTest, ConsumingEverythingReturnsBothPositionsToZero) {
    GrowBuffer b;
    ASSERT_FALSE(b.init(16, 16, 2.0).failed());
    ASSERT_FALSE(b.append("hello", 5, false).failed());
    EXPECT_EQ(b.consume(2).count(), 2);
    EXPECT_EQ(readableText(b), "llo");
    // Three bytes are left, so asking for 4 is refused as a whole; the later consume(3) shows that
    // nothing was taken.
    EXPECT_EQ(b.consume(4).code(), GrowBuffer::kNoRoom);
    EXPECT_EQ(b.consume(-1).code(), GrowBuffer::kBadArgument);
    EXPECT_EQ(b.consume(3).count(), 3);
    EXPECT_EQ(b.readPos(), 0);
    EXPECT_EQ(b.writePos(), 0);
}

struct EnsureCase {
    const char* name;
    int32_t consumedFront;  // bytes consumed after filling the buffer
    int32_t add;
    bool ok;
    // Not compared when ok is false, hence the 0 in those rows.
    int32_t capacityAfter;
};

class GrowBufferAtMaximumTest : public testing::TestWithParam<EnsureCase> {};

// A buffer of 32 bytes at its maximum of 32, filled to the brim.
TEST_P(GrowBufferAtMaximumTest, CompactsOnlyWhenTheFreedFrontSuffices) {
    const EnsureCase& c = GetParam();
    GrowBuffer b;
    ASSERT_FALSE(b.init(32, 32, 2.0).failed());
    const std::string fill(32, 'f');
    ASSERT_FALSE(b.append(fill.data(), 32, false).failed());
    if (c.consumedFront) {
        ASSERT_FALSE(b.consume(c.consumedFront).failed());
    }
    // With 10 bytes consumed, 22 remain in 32: adding 10 just fits once they move to the front,
    // and adding 11 would need 33.
    const std::string more(static_cast<size_t>(c.add), 'm');
    auto r = b.append(more.data(), c.add, false);
    EXPECT_EQ(!r.failed(), c.ok);
    if (!c.ok) {
        EXPECT_EQ(r.code(), GrowBuffer::kNoRoom);
        return;
    }
    EXPECT_EQ(b.capacity(), c.capacityAfter);
    // A read position of zero shows that the remaining bytes were moved to the front.
    EXPECT_EQ(b.readPos(), 0);
    EXPECT_EQ(readableText(b), std::string(static_cast<size_t>(32 - c.consumedFront), 'f') + more);
}

INSTANTIATE_TEST_SUITE_P(Table, GrowBufferAtMaximumTest,
                         testing::Values(EnsureCase{"TenFreedEightAdded", 10, 8, true, 32},
                                         EnsureCase{"TenFreedTenAdded", 10, 10, true, 32},
                                         EnsureCase{"TenFreedElevenAdded", 10, 11, false, 0},
                                         EnsureCase{"NothingFreed", 0, 8, false, 0}),
                         [](const testing::TestParamInfo<EnsureCase>& i) { return std::string(i.param.name); });

// The maximum is tested before a growth step, not after it: 24 is below 40, so doubling to 48 is
// allowed.
TEST(GrowBufferTest, LastGrowthStepMayPassTheMaximum) {
    GrowBuffer b;
    ASSERT_FALSE(b.init(24, 40, 2.0).failed());
    ASSERT_NE(b.reserve(30), nullptr);
    EXPECT_EQ(b.capacity(), 48);
    // Beyond that step there is no more growth.
    EXPECT_EQ(b.reserve(49), nullptr);
}

TEST(GrowBufferTest, ReserveAndCopyOutLeaveThePositions) {
    GrowBuffer b;
    EXPECT_EQ(b.reserve(4), nullptr);  // not initialised
    ASSERT_FALSE(b.init(8, 8, 2.0).failed());
    EXPECT_EQ(b.reserve(0), nullptr);
    char* at = b.reserve(4);
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(b.writePos(), 0);
    ASSERT_FALSE(b.append("wxyz", 4, false).failed());
    char out[8] = {};
    EXPECT_EQ(b.copyOut(out, 2).count(), 2);
    EXPECT_EQ(std::string(out, 2), "wx");
    // copyOut does not consume, so all four bytes are still readable after two were copied.
    EXPECT_EQ(b.readable(), 4);
    EXPECT_EQ(b.copyOut(nullptr, 2).code(), GrowBuffer::kBadArgument);
    EXPECT_EQ(b.copyOut(out, 0).code(), GrowBuffer::kBadArgument);
}

}  // namespace
