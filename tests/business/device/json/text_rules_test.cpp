/*
 * Checks the rules that turn a single reply value into text or an integer. Each test walks a table
 * of JSON literals, doubles or plain texts, converts every entry and compares the outcome; where
 * the function returns a status, that is compared too. No state passes between entries or tests,
 * so a new case is just one more table row.
 */
#include "business/device/json/text_rules.h"

#include <gtest/gtest.h>

#include <clocale>
#include <limits>

namespace {

using kbusiness::device::json::formatFixed6;
using kbusiness::device::json::Json;
using kbusiness::device::json::leadingInt;
using kbusiness::device::json::readIntegerBits;
using kbusiness::device::json::ReadStatus;
using kbusiness::device::json::scalarToText;

TEST(TextRules, ScalarsBecomeText) {
    struct Case {
        const char* json;
        ReadStatus status;
        const char* text;
    };
    const Case cases[] = {
        {R"("abc")", ReadStatus::ok, "abc"},
        {"true", ReadStatus::ok, "1"},
        {"false", ReadStatus::ok, "0"},
        {"1", ReadStatus::ok, "1"},
        {"-5", ReadStatus::ok, "-5"},
        {"18446744073709551615", ReadStatus::ok, "18446744073709551615"},
        {"1.0", ReadStatus::ok, "1.000000"},
        {"2.5", ReadStatus::ok, "2.500000"},
        {"-0.0000004", ReadStatus::ok, "-0.000000"},
        {"[1]", ReadStatus::refused, "kept"},
        {"{}", ReadStatus::refused, "kept"},
        {"null", ReadStatus::refused, "kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        // The preset word shows that a refused value leaves the output as it was: an array, an
        // object and null must all end with it still there.
        std::string out = "kept";
        EXPECT_EQ(scalarToText(Json::parse(c.json), out), c.status);
        EXPECT_EQ(out, c.text);
    }
}

TEST(TextRules, FixedFormatMatchesPrintfWithoutTheLocale) {
    const double values[] = {0.0, 1.5, -3.25, 123456.789, 1e20, 1e-7, 0.1, 1e300};
    for (double v : values) {
        // 1e300 prints as 301 digits, a point and six decimals, 308 characters in all, so a much
        // shorter buffer would cut the expected text.
        char buf[400];
        std::snprintf(buf, sizeof buf, "%f", v);
        EXPECT_EQ(formatFixed6(v), buf) << v;
    }
}

TEST(TextRules, IntegerRule) {
    struct Case {
        const char* json;
        bool acceptBool;
        ReadStatus status;
        int32_t asInt32;
    };
    const Case cases[] = {
        {"7", true, ReadStatus::ok, 7},
        {"7.9", true, ReadStatus::ok, 7},
        {"-3.9", true, ReadStatus::ok, -3},
        {"true", true, ReadStatus::ok, 1},
        {"false", true, ReadStatus::ok, 0},
        {"true", false, ReadStatus::refused, 0},
        {"4294967296", true, ReadStatus::ok, 0},   // low 32 bits
        {"4294967297", true, ReadStatus::ok, 1},
        {"-1", true, ReadStatus::ok, -1},
        {"2147483648", true, ReadStatus::ok, std::numeric_limits<int32_t>::min()},
        {"1e300", true, ReadStatus::refused, 0},   // beyond any integer
        {R"("5")", true, ReadStatus::refused, 0},
        {"[5]", true, ReadStatus::refused, 0},
        {"null", true, ReadStatus::refused, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        uint64_t bits = 0;
        EXPECT_EQ(readIntegerBits(Json::parse(c.json), c.acceptBool, bits), c.status);
        // The bits are compared only after ok. 4294967297 is 2^32 + 1, so the cast keeps 1, and
        // 2147483648 sets just the sign bit and reads as the lowest int32_t.
        if (c.status == ReadStatus::ok) {
            EXPECT_EQ(static_cast<int32_t>(bits), c.asInt32);
        }
    }
}

// Leading white space and one sign are passed over, then digits are read up to the first other
// character: "  -12abc" gives -12, while "- 5" gives 0 because no digit follows the sign. Beyond
// the range the value stops at the nearest limit.
TEST(TextRules, LeadingIntReadsLikeAtoiWithoutOverflow) {
    struct Case {
        const char* text;
        int32_t value;
    };
    const Case cases[] = {
        {"16", 16},         {"  -12abc", -12}, {"+7", 7},   {"abc", 0},  {"", 0},
        {"3.9", 3},         {"\t\n5", 5},      {"- 5", 0},  {"99999999999", std::numeric_limits<int32_t>::max()},
        {"-99999999999", std::numeric_limits<int32_t>::min()},
    };
    for (const Case& c : cases) EXPECT_EQ(leadingInt(c.text), c.value) << c.text;
}

}  // namespace
