/*
 * Checks the conversions between code pages and wide strings: the charset name behind a page
 * number, the number of input units read, and the inputs that are refused. The cases call the
 * functions directly and share nothing with each other. Several build values such as 0x110000 in a
 * single wchar_t, so they count on wchar_t being 32 bits wide.
 */
#include "platform/code_page/code_page.h"

#include <gtest/gtest.h>

namespace {

using namespace platform;

// The symbolic pages all read as UTF-8. Pages 936 and 1252 become "CP" plus their number, while
// 54936, 1200, 28591 and 20127 have charset names of their own.
TEST(CodePageLayerTest, CharsetNames) {
    const struct {
        unsigned page;
        const char* charset;
    } cases[] = {
        {kCodePageAnsi, "UTF-8"}, {kCodePageOem, "UTF-8"},  {kCodePageMac, "UTF-8"},
        {kCodePageThreadAnsi, "UTF-8"}, {kCodePageUtf8, "UTF-8"}, {936, "CP936"},
        {1252, "CP1252"},         {54936, "GB18030"},       {1200, "UTF-16LE"},
        {28591, "ISO-8859-1"},    {20127, "ASCII"},
    };
    for (const auto& c : cases) EXPECT_EQ(codePageCharset(c.page), c.charset) << c.page;
}

TEST(CodePageLayerTest, LengthsAreHonoured) {
    std::wstring wide;
    ASSERT_TRUE(multiByteToWideChar(kCodePageUtf8, "abc\0def", 7, &wide));
    // The expected string needs its explicit count too: built from the pointer alone, it would end
    // after "abc".
    EXPECT_EQ(wide, std::wstring(L"abc\0def", 7)) << "zero bytes inside the length are characters";
    // The same string still holds seven characters from the call above, so this also shows that a
    // result replaces the old content instead of being appended.
    ASSERT_TRUE(multiByteToWideChar(kCodePageUtf8, "abcdef", 2, &wide));
    EXPECT_EQ(wide, L"ab");
    std::string narrow;
    ASSERT_TRUE(wideCharToMultiByte(kCodePageUtf8, L"xyz", 1, &narrow));
    EXPECT_EQ(narrow, "x");
}

TEST(CodePageLayerTest, FailuresClearTheOutput) {
    std::wstring wide = L"stale";
    // 0xFF can begin no UTF-8 sequence. The output is refilled with "stale" before each failure
    // checked for clearing, so an empty string can only come from the call itself.
    EXPECT_FALSE(multiByteToWideChar(kCodePageUtf8, "\xff", 1, &wide));
    EXPECT_EQ(wide, L"");
    wide = L"stale";
    EXPECT_FALSE(multiByteToWideChar(77777, "a", 1, &wide)) << "unknown page";
    EXPECT_EQ(wide, L"");
    wide = L"stale";
    EXPECT_FALSE(multiByteToWideChar(kCodePageUtf8, nullptr, 3, &wide));
    EXPECT_EQ(wide, L"");
    // A null pointer is accepted when the length is zero, since there is nothing to read; with a
    // length of 3 it was refused above.
    EXPECT_TRUE(multiByteToWideChar(kCodePageUtf8, nullptr, 0, &wide));

    // Old five-byte UTF-8 and values past U+10FFFF are no characters.
    EXPECT_FALSE(multiByteToWideChar(kCodePageUtf8, "\xf8\x88\x80\x80\x80", 5, &wide));
    // These bytes decode to 0x110000, exactly one past the last code point.
    EXPECT_FALSE(multiByteToWideChar(kCodePageUtf8, "\xf4\x90\x80\x80", 4, &wide));

    std::string narrow = "stale";
    const wchar_t pastLast[] = {wchar_t(0x110000)};
    EXPECT_FALSE(wideCharToMultiByte(kCodePageUtf8, pastLast, 1, &narrow));
    EXPECT_EQ(narrow, "");
    const wchar_t surrogate[] = {wchar_t(0xDC00)};
    EXPECT_FALSE(wideCharToMultiByte(1200, surrogate, 1, &narrow)) << "not even into UTF-16";
    EXPECT_FALSE(wideCharToMultiByte(1252, L"中", 1, &narrow)) << "no such character in the page";
    EXPECT_EQ(narrow, "");
    EXPECT_FALSE(wideCharToMultiByte(kCodePageUtf8, L"a", 1, nullptr));
}

TEST(CodePageLayerTest, AnsiReadingFallsBackToGbkOnly) {
    std::wstring wide;
    // "中" in GBK is not UTF-8; in the ANSI page it reads as GBK.
    ASSERT_TRUE(multiByteToWideChar(kCodePageAnsi, "\xd6\xd0", 2, &wide));
    EXPECT_EQ(wide, L"中");
    // 0xD6 opens a two-byte UTF-8 sequence, but 0xD0 lies outside the continuation range 0x80 to
    // 0xBF. The explicit UTF-8 page therefore refuses the bytes that the ANSI page has just read
    // as GBK.
    EXPECT_FALSE(multiByteToWideChar(kCodePageUtf8, "\xd6\xd0", 2, &wide));
    // Cut-off GBK is neither.
    EXPECT_FALSE(multiByteToWideChar(kCodePageAnsi, "a\xd6", 2, &wide));
    EXPECT_TRUE(fileApisAreAnsi());
}

}  // namespace
