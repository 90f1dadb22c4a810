#include "util/crypto/crc16.h"

#include <gtest/gtest.h>

#include "util/crypto/digest.h"

namespace {

using namespace kutil::crypto;

TEST(Crc16Test, StepsGiveTheCheckValue) {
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
    for (int split : {0, 1, 150, 299, 300}) {
        uint16_t reg;
        crc16Init(reg);
        crc16Update(reg, bytes, split);
        crc16Update(reg, bytes + split, int(data.size()) - split);
        EXPECT_EQ(crc16Value(reg), crc16(bytes, int(data.size()))) << split;
    }
}

}  // namespace
