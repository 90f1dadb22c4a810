#include "util/string/code_page.h"

#include <cstring>
#include <cwchar>

#include "platform/code_page/code_page.h"

namespace kutil::string {
namespace {

std::wstring toWide(unsigned codePage, const char* text) {
    std::wstring out;
    if (text) platform::multiByteToWideChar(codePage, text, std::strlen(text), &out);
    return out;
}

std::string fromWide(unsigned codePage, const wchar_t* text) {
    std::string out;
    if (text) platform::wideCharToMultiByte(codePage, text, std::wcslen(text), &out);
    return out;
}

// How many continuation bytes follow a lead byte; -1 when the byte cannot
// begin a sequence.
int continuationCount(unsigned char lead) {
    if (lead < 0x80) return 0;
    if ((lead & 0xE0) == 0xC0) return 1;
    if ((lead & 0xF0) == 0xE0) return 2;
    if ((lead & 0xF8) == 0xF0) return 3;
    if ((lead & 0xFC) == 0xF8) return 4;
    if ((lead & 0xFE) == 0xFC) return 5;
    return -1;
}

}  // namespace

std::wstring multiByteToWide(unsigned codePage, const char* text) { return toWide(codePage, text); }

std::string ansiToUtf8(const std::string& text) {
    const std::wstring wide = toWide(kCodePageAnsi, text.c_str());
    return fromWide(kCodePageUtf8, wide.c_str());
}

std::string localToUtf8(const char* path) {
    const unsigned page = platform::fileApisAreAnsi() ? kCodePageAnsi : kCodePageOem;
    const std::wstring wide = toWide(page, path);
    return fromWide(kCodePageUtf8, wide.c_str());
}

std::wstring utf8ToWide(const std::string& text) {
    return toWide(isValidUtf8(text.c_str()) ? kCodePageUtf8 : kCodePageAnsi, text.c_str());
}

std::string wideToUtf8(const wchar_t* text) { return fromWide(kCodePageUtf8, text); }

std::string wideToAnsi(const wchar_t* text) { return fromWide(kCodePageAnsi, text); }

std::string utf8ToAnsi(const char* text) {
    const std::wstring wide = toWide(kCodePageUtf8, text);
    return fromWide(kCodePageAnsi, wide.c_str());
}

bool isValidUtf8(const char* text) {
    if (!text) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        const unsigned char lead = *p++;
        int continuations = continuationCount(lead);
        if (continuations < 0) return false;
        for (; continuations > 0 && *p; --continuations, ++p)
            if ((*p & 0xC0) != 0x80) return false;
    }
    return true;
}

}  // namespace kutil::string
