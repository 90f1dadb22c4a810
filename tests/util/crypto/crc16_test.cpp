/*
 * Runs a CRC-16 register through crc16Init, crc16Update and crc16Value and compares the result
 * with a known check value, with the one-call crc16 and with a bit-by-bit reference. The caller
 * owns the register, a plain uint16_t, so a message may be fed in several updates as long as init
 * comes first and the pieces follow in order.
 */
#include "util/crypto/crc16.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "util/crypto/digest.h"

namespace {

using namespace kutil::crypto;

TEST(Crc16Test, StepsGiveTheCheckValue) {
    // Start from a nonzero register, so that reading 0 after crc16Init shows that init cleared it.
    uint16_t reg = 0x1234;
    crc16Init(reg);
    EXPECT_EQ(crc16Value(reg), 0);
    crc16Update(reg, "1234", 4);
    crc16Update(reg, "56789", 5);
    EXPECT_EQ(crc16Value(reg), 0xBB3D);
}

TEST(Crc16Test, IgnoresNullDataAndNonPositiveLengths) {
    uint16_t reg;
    crc16Init(reg);
    crc16Update(reg, "12", 2);
    const uint16_t before = crc16Value(reg);
    crc16Update(reg, nullptr, 5);
    crc16Update(reg, "3", 0);
    crc16Update(reg, "3", -1);
    EXPECT_EQ(crc16Value(reg), before);
}

TEST(Crc16Test, StepsAgreeWithTheOneCallForm) {
    std::string data;
    for (int i = 0; i < 300; ++i) data.push_back(char(i * 31 + 5));
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    // Splits 0 and 300 leave one of the two updates with no bytes, which must not disturb the
    // register.
    for (int split : {0, 1, 150, 299, 300}) {
        uint16_t reg;
        crc16Init(reg);
        crc16Update(reg, bytes, split);
        crc16Update(reg, bytes + split, int(data.size()) - split);
        EXPECT_EQ(crc16Value(reg), crc16(bytes, int(data.size()))) << split;
    }
}

// CRC-16/ARC one bit at a time, as its definition reads.
uint16_t bitwiseCrc(const uint8_t* p, int n) {
    uint16_t r = 0;
    for (int i = 0; i < n; ++i) {
        // Bits go in lowest first, so the register shifts right: r = 1 steps to 0xA001, r = 2
        // steps to 1.
        r ^= p[i];
        for (int bit = 0; bit < 8; ++bit) r = (r & 1) ? uint16_t((r >> 1) ^ 0xA001) : uint16_t(r >> 1);
    }
    return r;
}

// Long buffers take the folding path: every length around its 16- and
// 64-byte steps, at every alignment, in one call and in two from a
// register that is not zero.
TEST(Crc16Test, LongBuffersAgreeWithTheBitwiseDefinition) {
    std::mt19937 rng(20261219);
    std::string data(4200, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    for (int length : {63, 64, 65, 79, 80, 127, 128, 129, 143, 191, 255, 256, 257, 1000, 4096}) {
        for (int offset = 0; offset < 16; ++offset) {
            const uint8_t* p = bytes + offset;
            uint16_t reg;
            crc16Init(reg);
            crc16Update(reg, p, length);
            ASSERT_EQ(crc16Value(reg), bitwiseCrc(p, length)) << length << " at " << offset;
            // The remainder is 0 to length - 2, so the split is 1 to length - 1 and neither piece
            // is empty.
            const int split = 1 + static_cast<int>(rng() % (length - 1));
            crc16Init(reg);
            crc16Update(reg, p, split);
            crc16Update(reg, p + split, length - split);
            ASSERT_EQ(crc16Value(reg), bitwiseCrc(p, length)) << length << " split " << split;
        }
    }
}

}  // namespace
