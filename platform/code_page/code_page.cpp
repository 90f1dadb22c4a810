/*
 * Maps a page number to an iconv charset name and converts through a converter opened for that one
 * attempt, so calls share no state. Both directions apply the same character check, after decoding
 * and before encoding. Only decoding has a second attempt. Running out of memory is caught and
 * reported as false.
 */
#include "platform/code_page/code_page.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "platform/code_page/iconv_converter.h"

namespace platform {
namespace {

constexpr const char* kWide = "WCHAR_T";

bool isAnsiLike(unsigned codePage) {
    return codePage == kCodePageAnsi || codePage == kCodePageOem || codePage == kCodePageMac ||
           codePage == kCodePageThreadAnsi;
}

struct NamedPage {
    unsigned number;
    const char* charset;
};

// Pages whose converter name is not "CP" and the number.
constexpr NamedPage kNamedPages[] = {
    {65001, "UTF-8"},       {65000, "UTF-7"},       {1200, "UTF-16LE"},    {1201, "UTF-16BE"},
    {12000, "UTF-32LE"},    {12001, "UTF-32BE"},    {20127, "ASCII"},      {20866, "KOI8-R"},
    {21866, "KOI8-U"},      {20936, "GB2312"},      {54936, "GB18030"},    {51932, "EUC-JP"},
    {51949, "EUC-KR"},      {50220, "ISO-2022-JP"}, {10000, "MACINTOSH"},  {28591, "ISO-8859-1"},
    {28592, "ISO-8859-2"},  {28593, "ISO-8859-3"},  {28594, "ISO-8859-4"}, {28595, "ISO-8859-5"},
    {28596, "ISO-8859-6"},  {28597, "ISO-8859-7"},  {28598, "ISO-8859-8"}, {28599, "ISO-8859-9"},
    {28603, "ISO-8859-13"}, {28605, "ISO-8859-15"},
};

// The converter's wide form also carries values past U+10FFFF (old
// five- and six-byte UTF-8); those are no characters, and neither are
// surrogates in UTF-32.
bool allCharacters(const wchar_t* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        // Where wchar_t is signed, a negative value becomes a huge unsigned one here and fails the
        // range test.
        const auto c = static_cast<uint32_t>(text[i]);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    }
    return true;
}

bool bytesToWide(const char* charset, const char* data, size_t length, std::wstring* out) {
    IconvConverter converter(kWide, charset);
    std::string bytes;
    if (!converter.convert(data, length, &bytes) || bytes.size() % sizeof(wchar_t) != 0)
        return false;
    // Resizing discards what an earlier attempt left in *out. With a 4-byte wchar_t, 12 bytes
    // become 3 characters.
    out->resize(bytes.size() / sizeof(wchar_t));
    if (!bytes.empty()) std::memcpy(out->data(), bytes.data(), bytes.size());
    return allCharacters(out->data(), out->size());
}

}  // namespace

std::string codePageCharset(unsigned codePage) {
    if (isAnsiLike(codePage)) return "UTF-8";
    for (const auto& page : kNamedPages)
        if (page.number == codePage) return page.charset;
    // 1252 gives "CP1252". An unknown number also gets a name; the failure appears only when the
    // converter cannot open it.
    return "CP" + std::to_string(codePage);
}

bool multiByteToWideChar(unsigned codePage, const char* data, size_t length, std::wstring* out) {
    if (!out) return false;
    out->clear();
    if (!data && length) return false;
    // Null with zero length is empty text and succeeds before the page is looked at.
    if (!data) return true;
    try {
        if (bytesToWide(codePageCharset(codePage).c_str(), data, length, out)) return true;
        // The whole text is read again, not just the bad part: C4 E3 is invalid UTF-8 but gives
        // U+4F60 in CP936. An explicit 65001 gets no such retry.
        if (isAnsiLike(codePage) && bytesToWide("CP936", data, length, out)) return true;
    } catch (const std::bad_alloc&) {
        // Reported like any other failed conversion.
    }
    out->clear();
    return false;
}

bool wideCharToMultiByte(unsigned codePage, const wchar_t* data, size_t length, std::string* out) {
    if (!out) return false;
    out->clear();
    if (!data && length) return false;
    if (!data) return true;
    if (!allCharacters(data, length)) return false;
    try {
        IconvConverter converter(codePageCharset(codePage).c_str(), kWide);
        if (converter.convert(reinterpret_cast<const char*>(data), length * sizeof(wchar_t), out))
            return true;
    } catch (const std::bad_alloc&) {
        // Reported like any other failed conversion.
    }
    // The converter appends as it goes, so a failure midway can leave partial output to remove.
    out->clear();
    return false;
}

bool fileApisAreAnsi() { return true; }

}  // namespace platform
