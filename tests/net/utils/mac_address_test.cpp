#include "net/utils/mac_address.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/support/fixed_seed.h"

namespace {

using knet::utils::macFromString;
using knet::utils::macToString;

constexpr uint64_t kSample = 0x001122aabbccull;

TEST(MacToStringTest, UpperCaseHexWithTheChosenSeparator) {
    struct {
        uint64_t mac;
        char separator;
        const char* text;
    } const cases[] = {
        {kSample, '-', "00-11-22-AA-BB-CC"}, {kSample, ':', "00:11:22:AA:BB:CC"},
        {kSample, '.', "00:11:22:AA:BB:CC"}, {kSample, '\0', "00:11:22:AA:BB:CC"},
        {0, '-', "00-00-00-00-00-00"},       {(uint64_t{1} << 48) - 1, ':', "FF:FF:FF:FF:FF:FF"},
        {uint64_t{1} << 48, ':', ""},        {~uint64_t{0}, '-', ""},
    };
    for (const auto& c : cases) EXPECT_EQ(macToString(c.mac, c.separator), c.text);
}

TEST(MacFromStringTest, AcceptsExactlySixTwoDigitGroups) {
    struct {
        const char* text;
        uint64_t mac;
    } const cases[] = {
        {"00:11:22:aa:BB:cc", kSample},
        {"00-11:22-aa:bb-cc", kSample},
        {"00-11-22-AA-BB-CC", kSample},
        {"ff:ff:ff:ff:ff:ff", (uint64_t{1} << 48) - 1},
        {"00:00:00:00:00:00", 0},
        {"0:11:22:aa:bb:cc", 0},
        {"000:11:22:aa:bb:cc", 0},
        {"00:11:22:aa:bb", 0},
        {"00:11:22:aa:bb:cc:", 0},
        {"00:11:22:aa:bb:cc:dd", 0},
        {"00:11:22:aa:bb:c", 0},
        {"00:11:22:aa:bb:ccc", 0},
        {"001122aabbcc", 0},
        {"00::11:22:aa:bb", 0},
        {":00:11:22:aa:bb", 0},
        {"00.11.22.aa.bb.cc", 0},
        {"00:11:22:aa:bb:cg", 0},
        {" 00:11:22:aa:bb:cc", 0},
        {"00:11:22:aa:bb:cc ", 0},
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(macFromString(c.text), c.mac) << '"' << c.text << '"';

    // A text with a NUL inside is refused, not cut short.
    EXPECT_EQ(macFromString(std::string("00:11:22:aa:bb:cc\0", 18)), 0u);
}

TEST(MacFromStringTest, ReadsBackEveryTextMacToStringWrites) {
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    for (int i = 0; i < 1000; ++i) {
        const uint64_t mac = rng() & ((uint64_t{1} << 48) - 1);
        ASSERT_EQ(macFromString(macToString(mac, '-')), mac);
        ASSERT_EQ(macFromString(macToString(mac, ':')), mac);
    }
}

}  // namespace
