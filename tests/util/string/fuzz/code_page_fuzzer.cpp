// libFuzzer entry for the conversions of device and server texts between
// code pages, UTF-8 and wide text (built by run_fuzzers.sh with clang, ASan
// and UBSan). The first byte picks the page; the rest is the text, ending
// at its first zero byte as a caller's C string does. A conversion either
// fails whole (empty result) or gives only characters, and a wide text
// that came out of a page goes back into it unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/code_page/code_page.h"
#include "tests/support/fuzz/fuzz_check.h"
#include "util/log/log.h"
#include "util/string/code_page.h"

namespace {

using namespace kutil::string;

constexpr unsigned kPages[] = {0, 1, 936, 54936, 65001, 1200, 1201, 1252, 20936, 950, 12000, 65000};

// U+0000 is a character too: UTF-7 can carry it inside a text.
bool allCharacters(const std::wstring& w) {
    for (wchar_t c : w) {
        const auto v = static_cast<uint32_t>(c);
        if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvo::fuzz::quietLog();
    if (size < 1 || size > 4096) return 0;
    const unsigned page = kPages[data[0] % (sizeof kPages / sizeof kPages[0])];
    // An exact-size, terminated copy, so a read past the text is caught.
    std::vector<char> bytes(data + 1, data + size);
    bytes.push_back('\0');
    const char* text = bytes.data();
    const size_t length = std::strlen(text);

    const std::wstring wide = multiByteToWide(page, text);
    FUZZ_CHECK(allCharacters(wide));
    FUZZ_CHECK(wide.size() <= length);
    if (!wide.empty()) {
        std::string back;
        FUZZ_CHECK(platform::wideCharToMultiByte(page, wide.data(), wide.size(), &back));
        std::wstring again;
        FUZZ_CHECK(platform::multiByteToWideChar(page, back.data(), back.size(), &again) && again == wide);
        // The wide text as a C string, up to a U+0000 the page may have carried.
        const std::wstring upToZero(wide.c_str());
        const std::string utf8 = wideToUtf8(upToZero.c_str());
        FUZZ_CHECK(upToZero.empty() || (!utf8.empty() && isValidUtf8(utf8.c_str()) && utf8ToWide(utf8) == upToZero));
    }
    if (page == kCodePageUtf8 && !wide.empty()) FUZZ_CHECK(wideToUtf8(wide.c_str()) == std::string(text));

    const bool valid = isValidUtf8(text);
    const std::wstring fromUtf8 = utf8ToWide(text);
    FUZZ_CHECK(allCharacters(fromUtf8));
    if (!multiByteToWide(kCodePageUtf8, text).empty()) FUZZ_CHECK(valid);
    const std::string asUtf8 = ansiToUtf8(text);
    FUZZ_CHECK(asUtf8.empty() || isValidUtf8(asUtf8.c_str()));
    FUZZ_CHECK(localToUtf8(text) == asUtf8);
    const std::string ansi = utf8ToAnsi(text);
    if (!ansi.empty()) FUZZ_CHECK(ansi == std::string(text));

    // The same bytes read as wide characters, the way a wide buffer from a
    // device would arrive.
    std::wstring raw(length / sizeof(wchar_t), L'\0');
    if (!raw.empty()) std::memcpy(raw.data(), text, raw.size() * sizeof(wchar_t));
    raw.resize(std::wcslen(raw.c_str()));
    const std::string rawUtf8 = wideToUtf8(raw.c_str());
    if (!rawUtf8.empty()) FUZZ_CHECK(allCharacters(raw) && utf8ToWide(rawUtf8) == raw);
    else FUZZ_CHECK(raw.empty() || !allCharacters(raw));
    const std::string rawAnsi = wideToAnsi(raw.c_str());
    FUZZ_CHECK(rawAnsi == rawUtf8);
    return 0;
}
