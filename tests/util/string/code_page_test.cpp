#include "util/string/code_page.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "platform/code_page/code_page.h"
#include "tests/support/child_process.h"
#include "tests/support/fixed_seed.h"
#include "tests/support/random_data.h"

namespace {

using namespace kutil::string;

// "中文" in UTF-8 and in GBK.
const std::string kChineseUtf8 = "\xe4\xb8\xad\xe6\x96\x87";
const std::string kChineseGbk = "\xd6\xd0\xce\xc4";

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

enum class Repertoire { Gbk, Any };

// Random text of ASCII and CJK characters (all in GBK), and for Any also
// Latin letters and characters above U+FFFF; no line ends or zero bytes.
std::string randomText(std::mt19937& rng, Repertoire repertoire) {
    std::string out;
    const int n = int(rng() % 40);
    for (int i = 0; i < n; ++i) {
        switch (rng() % (repertoire == Repertoire::Any ? 4 : 2)) {
            case 0: appendUtf8(out, char32_t(0x20 + rng() % 95)); break;
            case 1: appendUtf8(out, char32_t(0x4E00 + rng() % (0x9FA5 - 0x4E00 + 1))); break;
            case 2: appendUtf8(out, char32_t(0xA0 + rng() % 0x60)); break;
            default: appendUtf8(out, char32_t(0x1F300 + rng() % 0x300)); break;
        }
    }
    return out;
}

std::string join(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

TEST(CodePageTest, KnownTexts) {
    EXPECT_EQ(multiByteToWide(936, kChineseGbk.c_str()), L"中文");
    EXPECT_EQ(multiByteToWide(kCodePageUtf8, kChineseUtf8.c_str()), L"中文");
    EXPECT_EQ(multiByteToWide(1252, "\x80\xe9"), L"€é");
    EXPECT_EQ(multiByteToWide(kCodePageAnsi, kChineseUtf8.c_str()), L"中文");
    EXPECT_EQ(multiByteToWide(kCodePageAnsi, kChineseGbk.c_str()), L"中文") << "GBK is the fallback reading";
    EXPECT_EQ(multiByteToWide(kCodePageOem, kChineseGbk.c_str()), L"中文");
    EXPECT_EQ(multiByteToWide(kCodePageUtf8, kChineseGbk.c_str()), L"") << "not UTF-8";
    EXPECT_EQ(multiByteToWide(4242, "abc"), L"") << "no such page";
    EXPECT_EQ(multiByteToWide(936, nullptr), L"");
    EXPECT_EQ(multiByteToWide(936, ""), L"");
    EXPECT_EQ(multiByteToWide(936, "ab\0cd"), L"ab") << "texts end at the zero byte";
}

TEST(CodePageTest, ConversionsThroughTheAnsiPage) {
    EXPECT_EQ(ansiToUtf8(kChineseGbk), kChineseUtf8);
    EXPECT_EQ(ansiToUtf8(kChineseUtf8), kChineseUtf8);
    EXPECT_EQ(localToUtf8(kChineseGbk.c_str()), kChineseUtf8);
    EXPECT_EQ(localToUtf8(nullptr), "");
    EXPECT_EQ(utf8ToAnsi(kChineseUtf8.c_str()), kChineseUtf8) << "the ANSI page is UTF-8";
    EXPECT_EQ(utf8ToAnsi(kChineseGbk.c_str()), "") << "not UTF-8";
    EXPECT_EQ(wideToAnsi(L"中文"), kChineseUtf8);
    // Bytes that are neither UTF-8 nor GBK.
    EXPECT_EQ(ansiToUtf8("\x81"), "");
}

TEST(CodePageTest, Utf8ToWideFallsBackToTheAnsiReading) {
    EXPECT_EQ(utf8ToWide(kChineseUtf8), L"中文");
    EXPECT_EQ(utf8ToWide(kChineseGbk), L"中文");
    EXPECT_EQ(utf8ToWide("plain"), L"plain");
    EXPECT_EQ(utf8ToWide(""), L"");
    // Passes the lead-byte check but is cut off: not convertible as UTF-8.
    EXPECT_EQ(utf8ToWide("a\xe4\xb8"), L"");
}

TEST(CodePageTest, WideToUtf8) {
    EXPECT_EQ(wideToUtf8(L"中文"), kChineseUtf8);
    EXPECT_EQ(wideToUtf8(L"\U0001F600"), "\xf0\x9f\x98\x80");
    EXPECT_EQ(wideToUtf8(nullptr), "");
    const wchar_t surrogate[] = {L'a', wchar_t(0xD800), 0};
    EXPECT_EQ(wideToUtf8(surrogate), "") << "a lone surrogate is no character";
    const wchar_t tooLarge[] = {wchar_t(0x110000), 0};
    EXPECT_EQ(wideToUtf8(tooLarge), "");
}

TEST(CodePageTest, IsValidUtf8) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"", true},
        {"ascii", true},
        {"\xc3\xa9", true},
        {"\xe4\xb8\xad", true},
        {"\xf0\x9f\x98\x80", true},
        {"\xf8\x88\x80\x80\x80", true},      // five-byte form
        {"\xfc\x84\x80\x80\x80\x80", true},  // six-byte form
        {"\xc0\x80", true},                  // overlong: not examined
        {"\xed\xa0\x80", true},              // surrogate: not examined
        {"a\xe4\xb8", true},                 // ends inside a sequence
        {"\x80", false},                     // continuation byte as lead
        {"\xfe", false},
        {"\xff", false},
        {"\xc3\x41", false},                 // continuation missing
        {"\xe4\xb8\x41", false},
        {"\xd6\xd0\xce\xc4", false},         // GBK
    };
    for (const auto& c : cases) EXPECT_EQ(isValidUtf8(c.text), c.valid) << testing::PrintToString(c.text);
    EXPECT_FALSE(isValidUtf8(nullptr));
}

// UTF-8 -> GBK with iconv, then back through our conversions.
TEST(CodePageTest, GbkRoundTripsAgreeWithIconv) {
    if (!halvo::test::haveProgram("iconv")) GTEST_SKIP() << "iconv not installed";
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::vector<std::string> lines;
    // Each text starts with U+4E02, GBK 81 40: so the GBK form never
    // happens to be valid UTF-8 and the ANSI reading must fall back.
    for (int i = 0; i < 300; ++i) lines.push_back("\xe4\xb8\x82" + randomText(rng, Repertoire::Gbk));
    const auto gbk = halvo::test::runCommand({"iconv", "-f", "UTF-8", "-t", "GBK"}, join(lines));
    ASSERT_EQ(gbk.exitCode, 0) << gbk.err;
    const auto gbkLines = halvo::test::outputLines(gbk.out);
    ASSERT_EQ(gbkLines.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::wstring wide = multiByteToWide(936, gbkLines[i].c_str());
        EXPECT_EQ(wideToUtf8(wide.c_str()), lines[i]) << "line " << i;
        EXPECT_EQ(ansiToUtf8(gbkLines[i]), lines[i]) << "line " << i;
        EXPECT_EQ(utf8ToWide(gbkLines[i]), wide) << "line " << i;
        std::string back;
        EXPECT_TRUE(platform::wideCharToMultiByte(936, wide.data(), wide.size(), &back));
        EXPECT_EQ(back, gbkLines[i]) << "line " << i;
    }
}

// Our wide text holds the same code points iconv gives as UTF-32.
TEST(CodePageTest, WideTextAgreesWithIconvUtf32) {
    if (!halvo::test::haveProgram("iconv")) GTEST_SKIP() << "iconv not installed";
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed + 1);
    std::vector<std::string> lines;
    for (int i = 0; i < 300; ++i) lines.push_back(randomText(rng, Repertoire::Any));
    const auto utf32 = halvo::test::runCommand({"iconv", "-f", "UTF-8", "-t", "UTF-32LE"}, join(lines));
    ASSERT_EQ(utf32.exitCode, 0) << utf32.err;
    ASSERT_EQ(utf32.out.size() % 4, 0u);
    std::vector<std::wstring> expected(1);
    for (size_t at = 0; at < utf32.out.size(); at += 4) {
        const auto* b = reinterpret_cast<const unsigned char*>(utf32.out.data() + at);
        const uint32_t c = b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
        if (c == '\n') expected.emplace_back();
        else expected.back().push_back(wchar_t(c));
    }
    expected.pop_back();
    ASSERT_EQ(expected.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(utf8ToWide(lines[i]), expected[i]) << "line " << i;
        EXPECT_EQ(multiByteToWide(kCodePageAnsi, lines[i].c_str()), expected[i]) << "line " << i;
        EXPECT_EQ(wideToUtf8(expected[i].c_str()), lines[i]) << "line " << i;
        EXPECT_EQ(utf8ToAnsi(lines[i].c_str()), lines[i]) << "line " << i;
    }
}

// Western text: random bytes of the defined CP1252 characters.
TEST(CodePageTest, Cp1252AgreesWithIconv) {
    if (!halvo::test::haveProgram("iconv")) GTEST_SKIP() << "iconv not installed";
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed + 2);
    std::vector<std::string> lines;
    for (int i = 0; i < 300; ++i) {
        std::string line;
        for (int n = int(rng() % 50); n > 0; --n) {
            const unsigned char b = static_cast<unsigned char>(0x20 + rng() % 0xE0);
            if (b == 0x7F || b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D) continue;
            line += char(b);
        }
        lines.push_back(line);
    }
    const auto utf8 = halvo::test::runCommand({"iconv", "-f", "CP1252", "-t", "UTF-8"}, join(lines));
    ASSERT_EQ(utf8.exitCode, 0) << utf8.err;
    const auto utf8Lines = halvo::test::outputLines(utf8.out);
    ASSERT_EQ(utf8Lines.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::wstring wide = multiByteToWide(1252, lines[i].c_str());
        EXPECT_EQ(wideToUtf8(wide.c_str()), utf8Lines[i]) << "line " << i;
        std::string back;
        EXPECT_TRUE(platform::wideCharToMultiByte(1252, wide.data(), wide.size(), &back));
        EXPECT_EQ(back, lines[i]) << "line " << i;
    }
}

// Byte strings that iconv refuses as UTF-8 give an empty result here too.
TEST(CodePageTest, InvalidUtf8IsRefusedLikeIconv) {
    if (!halvo::test::haveProgram("iconv")) GTEST_SKIP() << "iconv not installed";
    const char* cases[] = {"\xc0\x80", "\xed\xa0\x80", "a\xe4\xb8", "\xf8\x88\x80\x80\x80", "\xf4\x90\x80\x80"};
    for (const char* bytes : cases) {
        const auto tool = halvo::test::runCommand({"iconv", "-f", "UTF-8", "-t", "UTF-32LE"}, bytes);
        EXPECT_NE(tool.exitCode, 0) << testing::PrintToString(bytes);
        EXPECT_EQ(multiByteToWide(kCodePageUtf8, bytes), L"") << testing::PrintToString(bytes);
    }
}

}  // namespace
