// libFuzzer target: numbers and names as devices write them in their texts.
// The number readers must agree with the C library's strtoll and strtof in
// the C locale wherever those read a plain decimal, and the UTF-8 check
// with what the JSON library accepts to write.
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "media/transport/decimal_text.h"
#include "tests/support/fuzz/fuzz_check.h"
#include "util/log/log.h"

namespace {

// The text after C-locale blanks and one sign is digits, '.' and an
// exponent only: the form both readers must read alike.
bool plainDecimal(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    // strtof also reads hexadecimal ("0x1p3"), which devices never write.
    if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) return false;
    return i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.');
}

void checkInts(const std::string& s) {
    int64_t v64 = 0;
    size_t end = 0;
    const bool ok64 = kmedia::transport::leadingInt64(s, v64, &end);
    errno = 0;
    char* stop = nullptr;
    const long long ref = std::strtoll(s.c_str(), &stop, 10);
    const bool refOk = stop != s.c_str() && errno != ERANGE;
    if (ok64 != refOk) std::abort();
    if (ok64 && (v64 != ref || end != static_cast<size_t>(stop - s.c_str()) || end > s.size())) std::abort();
    int32_t v32 = 0;
    const bool ok32 = kmedia::transport::leadingInt32(s, v32, &end);
    if (ok32 != (refOk && ref >= INT32_MIN && ref <= INT32_MAX)) std::abort();
    if (ok32 && v32 != ref) std::abort();
}

void checkFloat(const std::string& s) {
    float v = 0;
    const bool ok = kmedia::transport::leadingFloat(s, v);
    if (!plainDecimal(s)) return;
    char* stop = nullptr;
    const float ref = std::strtof(s.c_str(), &stop);
    const bool refOk = stop != s.c_str();
    if (ok != refOk) std::abort();
    if (ok && !(v == ref || (std::isnan(v) && std::isnan(ref)))) std::abort();
}

void checkUtf8(const std::string& s) {
    bool jsonTakes = true;
    try {
        (void)nlohmann::json(s).dump();
    } catch (const nlohmann::json::exception&) {
        jsonTakes = false;
    }
    if (kmedia::transport::isWellFormedUtf8(s) != jsonTakes) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    halvo::fuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    checkUtf8(bytes);
    // The C readers stop at a NUL; a device's text is read up to its first.
    const std::string text = bytes.substr(0, bytes.find('\0'));
    checkInts(text);
    checkFloat(text);
    return 0;
}
