#include "media/codec/bit_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using kmedia::codec::BitReader;

TEST(BitReaderTest, ReadsAcrossTheCachedWord) {
    const uint8_t data[] = {0x80, 0x00, 0x00, 0x01, 0xFF};
    BitReader r(data, sizeof data);
    EXPECT_EQ(r.readBit(), 1);
    EXPECT_EQ(r.readBits(30), 0u);
    // The last bit of the first word and the top three of the next.
    EXPECT_EQ(r.readBits(4), 15u);
    EXPECT_EQ(r.bitsLeft(), 5);
    EXPECT_EQ(r.readBits(5), 31u);
    EXPECT_FALSE(r.overrun());
}

TEST(BitReaderTest, WholeWordsAndZeroWidth) {
    const uint8_t data[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    BitReader r(data, sizeof data);
    EXPECT_EQ(r.readBits(0), 0u);
    EXPECT_EQ(r.peekBits(32), 0x12345678u);
    EXPECT_EQ(r.readBits(32), 0x12345678u);
    EXPECT_EQ(r.readBits(4), 0x9u);
    EXPECT_EQ(r.readBits(32), 0xABCDEF00u);  // the last four bits are past the end
    EXPECT_TRUE(r.overrun());
}

TEST(BitReaderTest, ByteAlignAndSkip) {
    const uint8_t data[] = {0xFF, 0x0F, 0xAA, 0x55, 0x81};
    BitReader r(data, sizeof data);
    r.skipBits(3);
    r.byteAlign();
    EXPECT_EQ(r.bitsLeft(), 32);  // 24 in the cache and one byte behind it
    EXPECT_EQ(r.readBits(8), 0x0Fu);
    r.byteAlign();  // already aligned: nothing dropped
    EXPECT_EQ(r.readBits(8), 0xAAu);
    r.skipBits(12);
    EXPECT_EQ(r.readBits(4), 0x1u);
    EXPECT_EQ(r.bitsLeft(), 0);
}

TEST(BitReaderTest, PastTheEndReadsZeroWithoutLoadingOutside) {
    // Exactly four bytes on the heap, so a load beyond them would show under ASan.
    std::vector<uint8_t> data = {0xFF, 0xFF, 0xFF, 0xFF};
    BitReader r(data.data(), 4);
    EXPECT_EQ(r.readBits(32), 0xFFFFFFFFu);
    EXPECT_EQ(r.readBits(8), 0u);
    EXPECT_TRUE(r.overrun());

    std::vector<uint8_t> odd = {0xC0};
    BitReader s(odd.data(), 1);
    EXPECT_EQ(s.readBits(3), 6u);
    EXPECT_EQ(s.readBits(32), 0u);
}

TEST(BitReaderTest, EmptyReader) {
    BitReader r(nullptr, 16);
    EXPECT_TRUE(r.empty());
    EXPECT_EQ(r.readBits(8), 0u);
    EXPECT_EQ(r.bitsLeft(), 0);
    const uint8_t one = 1;
    BitReader s(&one, 1);
    s.clear();
    EXPECT_TRUE(s.empty());
}

}  // namespace
