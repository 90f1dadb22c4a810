#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Conversions between the code pages the program names by their Windows
// numbers and the platform's wide text (std::wstring, UTF-32 on Linux).
//
// The "ANSI" page (and the OEM, Mac and thread pages, which mean the same
// on Linux) is UTF-8; bytes that do not form valid UTF-8 are read as CP936
// (GBK), the page such text most likely came from. Other numbers name the
// page itself: 65001 UTF-8, 936 GBK, 1252 Western, 54936 GB18030 ... .
//
// Conversions are strict: an unknown page, an invalid sequence or a
// character the target page lacks makes the call fail. Safe from any
// thread.

constexpr unsigned kCodePageAnsi = 0;
constexpr unsigned kCodePageOem = 1;
constexpr unsigned kCodePageMac = 2;
constexpr unsigned kCodePageThreadAnsi = 3;
constexpr unsigned kCodePageUtf8 = 65001;
constexpr unsigned kCodePageGbk = 936;

// The converter's name of a page ("CP" and the number unless the page has a
// name of its own; the ANSI-like pages give "UTF-8"). A page the converter
// does not know makes the conversions fail.
std::string codePageCharset(unsigned codePage);

// `length` bytes in `codePage` to wide text. False on failure, with *out
// cleared.
bool multiByteToWideChar(unsigned codePage, const char* data, size_t length, std::wstring* out);

// `length` wide characters to `codePage`. False on failure, with *out
// cleared.
bool wideCharToMultiByte(unsigned codePage, const wchar_t* data, size_t length, std::string* out);

// Whether the narrow file functions take ANSI text (always so here: file
// names are UTF-8).
bool fileApisAreAnsi();

}  // namespace platform
