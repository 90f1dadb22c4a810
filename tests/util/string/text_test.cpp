#include "util/string/text.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

using namespace kutil::string;

TEST(TextTest, TrimTrailingZeros) {
    const struct {
        const char* text;
        const char* trimmed;
    } cases[] = {
        {"12.5000", "12.5"}, {"3.0000", "3"}, {"0.0000", "0"}, {"100.0000", "100"}, {"0000", ""},
        {"", ""},            {"1.05", "1.05"}, {"2.", "2"},     {".000", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(trimTrailingZeros(c.text), c.trimmed) << c.text;
}

TEST(TextTest, ParseInt) {
    const struct {
        const char* text;
        int value;
    } cases[] = {
        {"0x1A", 26},   {"0X1a", 26},      {"0x1G", 0},          {"0x", 0},
        {"42", 42},     {"-42", -42},      {"  7abc", 7},        {"abc", 0},
        {"", 0},        {"0", 0},          {"0xffffffff", -1},   {"0x7fffffff", INT_MAX},
        {"99999999999", INT_MAX},          {"-99999999999", INT_MIN},
        {"x1A", 0},     {"00x1A", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(parseInt(c.text), c.value) << c.text;
    EXPECT_EQ(parseInt(nullptr), 0);
}

TEST(TextTest, EqualsNoCase) {
    EXPECT_TRUE(equalsNoCase("Content-Length", "content-LENGTH"));
    EXPECT_TRUE(equalsNoCase("", ""));
    EXPECT_FALSE(equalsNoCase("abc", "abcd"));
    EXPECT_FALSE(equalsNoCase("abc", "abd"));
    // Bytes outside ASCII are compared as they are.
    EXPECT_FALSE(equalsNoCase("\xc3\x84", "\xc3\xa4"));
    EXPECT_TRUE(equalsNoCase(std::string("a\0B", 3), std::string("A\0b", 3)));
    EXPECT_FALSE(equalsNoCase(std::string("a\0b", 3), std::string("a\0c", 3)));
}

TEST(TextTest, Split) {
    const struct {
        const char* text;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a,,b,", {"a", "", "b"}},
        {"", {}},
        {",", {""}},
        {",,", {"", ""}},
        {"abc", {"abc"}},
        {",a", {"", "a"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> out;
        split(c.text, ',', out);
        EXPECT_EQ(out, c.pieces) << c.text;
    }
    std::vector<std::string> out = {"kept"};
    split("x;y", ';', out);
    EXPECT_EQ(out, (std::vector<std::string>{"kept", "x", "y"})) << "appends without clearing";
}

TEST(TextTest, ReplaceAll) {
    const struct {
        const char* text;
        const char* from;
        const char* to;
        const char* result;
    } cases[] = {
        {"aaa", "a", "aa", "aaaaaa"},
        {"aaaa", "aa", "a", "aa"},
        {"abcabc", "bc", "", "aa"},
        {"abc", "", "x", "abc"},
        {"", "a", "b", ""},
        {"a.b.c", ".", "\\.", "a\\.b\\.c"},
        {"xyz", "xyzw", "q", "xyz"},
    };
    for (const auto& c : cases) EXPECT_EQ(replaceAll(c.text, c.from, c.to), c.result) << c.text << " " << c.from;
}

}  // namespace
