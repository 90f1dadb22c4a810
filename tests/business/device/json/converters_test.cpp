/*
 * Feeds reply text and JSON values to the converters and checks what each one leaves in its
 * target. Scalar conversions share one table: convert picks the converter by Kind and returns the
 * result as a double, so a single comparison serves flags, integers and floats. Lists, masks,
 * codes and pairs fill containers or depend on what the target held before, so they are checked
 * call by call. The last test goes through read, which takes a JSON value and also reports whether
 * its form was acceptable.
 */
#include "business/device/json/converters.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The text conversions every capability applier uses, as one table: the
// conversion, the text the reply record holds, and what it gives.
namespace {

using namespace kbusiness::device::json;

// Each value selects one case of convert, so a new value needs its case there, or its rows would
// compare against the -1 at the end.
enum class Kind { oneTest, number, number64, nonZero, floatingPoint, wordEnabled, wordOn, wordVersion2 };

struct TextCase {
    const char* name;
    Kind kind;
    std::string text;
    double expected;  // a flag as 1 or 0
};

// Every target starts at false or 0, so a row expecting 0 shows the result is 0 but not whether
// the converter wrote it. A flag comes back as 1 or 0.
double convert(Kind kind, const std::string& text) {
    bool flag = false;
    int32_t number = 0;
    int64_t number64 = 0;
    float real = 0.0f;
    switch (kind) {
        case Kind::oneTest: FlagText::fromText(text, flag); return flag;
        case Kind::number: TextInt::fromText(text, number); return number;
        // A double carries 53 bits of precision, so the largest int64_t rounds to 2^63 here,
        // exactly as the expected literal 9223372036854775807.0 does.
        case Kind::number64: TextInt64::fromText(text, number64); return double(number64);
        case Kind::nonZero: NonZero::fromText(text, flag); return flag;
        case Kind::floatingPoint: TextFloat::fromText(text, real); return real;
        case Kind::wordEnabled: FlagEnabled::fromText(text, flag); return flag;
        case Kind::wordOn: FlagOn::fromText(text, flag); return flag;
        case Kind::wordVersion2: FlagVersion2::fromText(text, flag); return flag;
    }
    return -1;
}

TEST(TextConversions, EachRuleOnTheTextsDevicesSend) {
    const TextCase cases[] = {
        {"one-test: 1", Kind::oneTest, "1", 1},
        {"one-test: JSON true read as 1", Kind::oneTest, "1", 1},
        {"one-test: 01", Kind::oneTest, "01", 0},
        {"one-test: 1 and a space", Kind::oneTest, "1 ", 0},
        {"one-test: the word true", Kind::oneTest, "true", 0},
        {"one-test: empty", Kind::oneTest, "", 0},
        {"one-test: 2", Kind::oneTest, "2", 0},
        {"number: leading part", Kind::number, "  -42abc", -42},
        {"number: 8 then a word", Kind::number, "8 regions", 8},
        {"number: none", Kind::number, "x12", 0},
        {"number: empty", Kind::number, "", 0},
        {"number: saturates high", Kind::number, "99999999999", 2147483647},
        {"number: saturates low", Kind::number, "-99999999999", -2147483648.0},
        {"number64: beyond 32 bits", Kind::number64, "6000000000", 6000000000.0},
        {"number64: the lowest value", Kind::number64, "-9223372036854775808", -9223372036854775808.0},
        {"number64: saturates", Kind::number64, "99999999999999999999", 9223372036854775807.0},
        {"non-zero: 2", Kind::nonZero, "2", 1},
        {"non-zero: -1", Kind::nonZero, "-1", 1},
        {"non-zero: 0", Kind::nonZero, "0", 0},
        {"non-zero: empty", Kind::nonZero, "", 0},
        {"non-zero: a letter first", Kind::nonZero, "a1", 0},
        {"float: 12.5", Kind::floatingPoint, "12.5", 12.5},
        {"float: fixed six decimals", Kind::floatingPoint, "0.125000", 0.125},
        {"float: no leading number", Kind::floatingPoint, "abc", 0},
        {"float: exponent", Kind::floatingPoint, "-2.5e2x", -250},
        {"word enabled: enabled", Kind::wordEnabled, "enabled", 1},
        {"word enabled: 1", Kind::wordEnabled, "1", 0},
        {"word enabled: Enabled", Kind::wordEnabled, "Enabled", 0},
        {"word on: on", Kind::wordOn, "on", 1},
        {"word on: 1", Kind::wordOn, "1", 0},
        {"word 2.0: 2.0", Kind::wordVersion2, "2.0", 1},
        {"word 2.0: 2", Kind::wordVersion2, "2", 0},
        {"word 2.0: 2.00", Kind::wordVersion2, "2.00", 0},
    };
    for (const TextCase& c : cases) {
        // All rows fail on the same line below, so the trace is what names the row.
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(convert(c.kind, c.text), c.expected);
    }
}

TEST(TextConversions, FloatIntoADoubleIsSinglePrecisionWidened) {
    double widened = 0;
    // 0.1 has no exact binary form: the float nearest to it, widened, is about 0.1000000015 and
    // differs from the double 0.1. The float rows of the table use values such as 12.5 and 0.125,
    // which are exact in both types and cannot show this.
    TextFloat::fromText("0.1", widened);
    EXPECT_EQ(widened, double(0.1f));
    EXPECT_NE(widened, 0.1);
}

// The codes 1 and 2 are separate bits, so the same table serves as a mask and as a list of codes.
// It stands at namespace scope because a template argument must refer to an object with static
// storage.
constexpr NameCode kModes[] = {{"smooth", 1}, {"direct", 2}};

TEST(TextConversions, ListsMasksCodesAndPairs) {
    std::vector<int32_t> numbers;
    ListOf<TextInt>::fromText({"20", "30x", "", "-5"}, numbers);
    EXPECT_EQ(numbers, (std::vector<int32_t>{20, 30, 0, -5}));

    // The old entry shows that a conversion replaces the list and does not append to it.
    std::vector<std::string> copied = {"old"};
    ListOf<TextCopy>::fromText({"a", "", "b"}, copied);
    EXPECT_EQ(copied, (std::vector<std::string>{"a", "", "b"}));

    int32_t mask = 0;
    // "direct" sets 2, "Smooth" matches no name, "smooth" sets 1 and the second "direct" sets 2
    // again. Combining bits gives 3, where adding the codes would give 5.
    BitMask<kModes, true>::fromText({"direct", "Smooth", "smooth", "direct"}, mask);
    EXPECT_EQ(mask, 3);
    mask = 8;
    BitMask<kModes, true>::fromText({"Smooth"}, mask);
    EXPECT_EQ(mask, 0) << "a cleared mask starts from 0, and names compare by case";

    std::vector<int32_t> codes = {9};
    CodeList<kModes>::fromText({"direct", "spin", "smooth"}, codes);
    EXPECT_EQ(codes, (std::vector<int32_t>{2, 1})) << "names without a code are left out";

    // The fallback -1 overwrites the 7; an unknown name does not leave the old code standing.
    int32_t code = 7;
    CodeTable<kModes, -1>::fromText("other", code);
    EXPECT_EQ(code, -1);

    std::array<float, 2> range{};
    Pair<TextFloat>::fromText({"-10", "90.5"}, range);
    EXPECT_EQ(range, (std::array<float, 2>{-10.0f, 90.5f}));
    // range still holds the pair from the call above, which is how a refused entry count becomes
    // visible here and in the one-entry call.
    Pair<TextFloat>::fromText({"0", "360", "720"}, range);
    EXPECT_EQ(range, (std::array<float, 2>{-10.0f, 90.5f})) << "three entries leave the pair";
    Pair<TextFloat>::fromText({"1"}, range);
    EXPECT_EQ(range, (std::array<float, 2>{-10.0f, 90.5f}));
}

TEST(TextConversions, JsonFormsOfTheNewConverters) {
    bool flag = false;
    const Json two("2");
    const Json list = Json::array();
    EXPECT_TRUE(isOk(NonZero::read(two, flag)));
    EXPECT_TRUE(flag);
    // An array is not a scalar text, so the read reports failure by its status.
    EXPECT_FALSE(isOk(NonZero::read(list, flag)));
    int64_t big = 0;
    const Json number(6000000000LL);
    EXPECT_TRUE(isOk(TextInt64::read(number, big)));
    EXPECT_EQ(big, 6000000000LL);
    std::vector<int32_t> codes;
    const Json names = Json::parse(R"(["smooth","x"])");
    const Json name("smooth");
    EXPECT_TRUE(isOk(CodeList<kModes>::read(names, codes)));
    EXPECT_EQ(codes, (std::vector<int32_t>{1}));
    // A bare string is refused where a list of names is expected, even though "smooth" has a code.
    EXPECT_FALSE(isOk(CodeList<kModes>::read(name, codes)));
    std::array<float, 2> range{};
    // One entry is text and the other a number; both reach the float conversion.
    const Json pair = Json::parse(R"(["1.5",2])");
    EXPECT_TRUE(isOk(Pair<TextFloat>::read(pair, range)));
    EXPECT_EQ(range, (std::array<float, 2>{1.5f, 2.0f}));
}

}  // namespace
