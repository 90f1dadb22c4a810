#pragma once

#include <string>

namespace kutil::string {

// Conversions between code pages, UTF-8 and wide text (std::wstring, the
// platform's wide form). Code pages carry their Windows numbers (0 the ANSI
// page, 1 the OEM page, 936, 1252, 65001 UTF-8, ...); on Linux the ANSI
// page is UTF-8, and bytes that are not valid UTF-8 are read as GBK. Null
// input, an unknown page or a conversion error gives an empty result. Texts
// end at their first zero byte.

// Windows code-page numbers the program passes.
constexpr unsigned kCodePageAnsi = 0;  // CP_ACP
constexpr unsigned kCodePageOem = 1;   // CP_OEMCP
constexpr unsigned kCodePageUtf8 = 65001;

std::wstring multiByteToWide(unsigned codePage, const char* text);
std::string ansiToUtf8(const std::string& text);
// From the page of the narrow file functions (the ANSI page here) to UTF-8.
std::string localToUtf8(const char* path);
// From UTF-8 when `text` passes isValidUtf8, otherwise from the ANSI page.
std::wstring utf8ToWide(const std::string& text);
std::string wideToUtf8(const wchar_t* text);
std::string wideToAnsi(const wchar_t* text);
std::string utf8ToAnsi(const char* text);

// The lead-byte check of UTF-8: false for null, or for a byte that cannot
// begin a sequence (a continuation byte, 0xFE, 0xFF) or a missing
// continuation byte. Sequences of up to six bytes are accepted; a text
// that ends inside a sequence passes; overlong forms and surrogates are not
// examined.
bool isValidUtf8(const char* text);

}  // namespace kutil::string
