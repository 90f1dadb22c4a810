/*
 * Checks the readers that take a number from the start of a text, and the UTF-8 check, mostly
 * through tables of input and expected result. A reader returns whether it succeeded and hands the
 * number back through its second argument, so the tests look at both.
 */
#include "media/transport/decimal_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace kmedia::transport {
namespace {

TEST(DecimalTextTest, Int32Bounds) {
    // "0x10" gives 0 because reading stops at the x. 4294967296 is 2^32, which would pass as 0 if
    // it were cut to 32 bits before the range check.
    const std::vector<std::tuple<std::string, bool, int32_t>> cases = {
        {"12ab", true, 12},          {" \t-7", true, -7},         {"+8", true, 8},
        {"2147483647", true, 2147483647}, {"-2147483648", true, -2147483647 - 1},
        {"2147483648", false, 0},    {"-2147483649", false, 0},   {"4294967296", false, 0},
        {"", false, 0},              {"abc", false, 0},           {"+", false, 0},
        {"+-5", false, 0},           {"- 5", false, 0},           {"0x10", true, 0}};
    for (const auto& [text, ok, value] : cases) {
        // No row expects 99, so finding it afterwards shows that a failed read left the output
        // untouched.
        int32_t out = 99;
        EXPECT_EQ(leadingInt32(text, out), ok) << text;
        EXPECT_EQ(out, ok ? value : 99) << text;
    }
    int64_t big = 0;
    EXPECT_TRUE(leadingInt64("9223372036854775807", big));
    EXPECT_EQ(big, INT64_MAX);
    EXPECT_FALSE(leadingInt64("9223372036854775808", big));
}

TEST(DecimalTextTest, FloatIgnoresTheUserLocale) {
    // A decimal-comma locale must not change how "44.1" reads.
    const char* saved = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the text behind the returned pointer.
    const std::string restore = saved ? saved : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    float v = 0;
    EXPECT_TRUE(leadingFloat(" 44.1kHz", v));
    EXPECT_FLOAT_EQ(v, 44.1f);
    std::setlocale(LC_NUMERIC, restore.c_str());
    EXPECT_TRUE(leadingFloat("+8", v));
    EXPECT_FLOAT_EQ(v, 8.0f);
    EXPECT_TRUE(leadingFloat("1e50", v));
    EXPECT_TRUE(std::isinf(v));
    EXPECT_FALSE(leadingFloat("", v));
    EXPECT_FALSE(leadingFloat("x1", v));
    EXPECT_FALSE(leadingFloat("+-1", v));
}

TEST(DecimalTextTest, FloatOutOfRangeReadsAsStrtofDoes) {
    // Too large reads as infinity, too small as zero of its sign; a number
    // just inside the range at either end reads as itself.
    const std::vector<std::pair<std::string, float>> cases = {
        {"1e50", HUGE_VALF},
        {"-1e50", -HUGE_VALF},
        {"0.5e39", HUGE_VALF},
        {"1000000000000000000000000000000000000000", HUGE_VALF},
        {"1e-50", 0.0f},
        {"-1e-50", -0.0f},
        {"0.001e-47", 0.0f},
        {"." + std::string(45, '0') + "5", 0.0f},
        {"1e-40", std::strtof("1e-40", nullptr)},
        {"3e38", 3e38f},
    };
    for (const auto& [text, expected] : cases) {
        // No case expects 1, so a read that returns true without storing anything fails.
        float v = 1;
        EXPECT_TRUE(leadingFloat(text, v)) << text;
        EXPECT_EQ(v, expected) << text;
        // -0.0f compares equal to 0.0f, so only the sign bit tells "-1e-50" from "1e-50".
        EXPECT_EQ(std::signbit(v), std::signbit(expected)) << text;
    }
}

TEST(DecimalTextTest, WellFormedUtf8) {
    // The malformed cases include an overlong form (c0 af), a surrogate (ed a0 80) and a value
    // just past U+10FFFF (f4 90 80 80). The last text is built with its length so that its zero
    // byte is kept.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},           {"abc", true},           {"\xc3\xa9", true},         {"\xe5\xbc\xa0", true},
        {"\xf0\x9f\x98\x80", true}, {"\xf4\x8f\xbf\xbf", true}, {"\xff", false},     {"\xc3", false},
        {"\xc0\xaf", false},  {"\xe0\x80\xaf", false}, {"\xed\xa0\x80", false},    {"\xf4\x90\x80\x80", false},
        {"\x80", false},      {"a\xe5\xbc", false},    {std::string("a\0b", 3), true}};
    for (const auto& [text, ok] : cases) EXPECT_EQ(isWellFormedUtf8(text), ok) << text;
}

}  // namespace
}  // namespace kmedia::transport
