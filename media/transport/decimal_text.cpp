#include "media/transport/decimal_text.h"

#include <charconv>
#include <cmath>

namespace kmedia::transport {

namespace {

// The blanks of the C locale's isspace.
bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view skipBlanks(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    return text.substr(i);
}

template <class Int>
bool leadingInt(std::string_view whole, Int& out, size_t* endOffset) {
    std::string_view text = skipBlanks(whole);
    // from_chars takes '-' but not '+'; a '+' must be followed by a digit.
    if (!text.empty() && text[0] == '+') {
        if (text.size() < 2 || text[1] < '0' || text[1] > '9') return false;
        text.remove_prefix(1);
    }
    Int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (ec != std::errc()) return false;
    if (endOffset) *endOffset = static_cast<size_t>(end - whole.data());
    out = value;
    return true;
}

// For a number from_chars found out of range: true when it is too large,
// false when it is too small (it then reads as zero, as strtof answers).
// The place of its first non-zero digit and its exponent tell which.
bool beyondLargest(std::string_view number) {
    size_t i = number.empty() || number[0] != '-' ? 0 : 1;
    int64_t place = 0;  // the power of ten of the first non-zero digit, plus one
    bool seen = false;
    for (; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i) {
        seen = seen || number[i] != '0';
        if (seen) ++place;
    }
    if (!seen && i < number.size() && number[i] == '.') {
        for (++i; i < number.size() && number[i] == '0'; ++i) --place;
    }
    while (i < number.size() && number[i] != 'e' && number[i] != 'E') ++i;
    int64_t exponent = 0;
    if (i + 1 < number.size()) {
        const bool negative = number[i + 1] == '-';
        for (i += number[i + 1] == '-' || number[i + 1] == '+' ? 2 : 1;
             i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i) {
            if (exponent < 100000) exponent = exponent * 10 + (number[i] - '0');
        }
        if (negative) exponent = -exponent;
    }
    return place + exponent > 0;
}

}  // namespace

bool leadingInt32(std::string_view text, int32_t& out, size_t* end) { return leadingInt(text, out, end); }

bool leadingInt64(std::string_view text, int64_t& out, size_t* end) { return leadingInt(text, out, end); }

bool leadingFloat(std::string_view text, float& out) {
    text = skipBlanks(text);
    // from_chars takes '-' but not '+'; a '+' must not be followed by a second sign.
    if (!text.empty() && text[0] == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text[0] == '-') return false;
    }
    float value = 0;
    const auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // Out of range still read a number (strtof answers HUGE_VAL or 0 then).
    if (end == text.data()) return false;
    if (ec == std::errc::result_out_of_range) {
        const float magnitude = beyondLargest(std::string_view(text.data(), end - text.data())) ? HUGE_VALF : 0.0f;
        value = (text[0] == '-') ? -magnitude : magnitude;
    } else if (ec != std::errc()) {
        return false;
    }
    out = value;
    return true;
}

bool isWellFormedUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (n - i < len) return false;
        if (p[i + 1] < lo || p[i + 1] > hi) return false;
        for (size_t k = 2; k < len; ++k) {
            if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
        }
        i += len;
    }
    return true;
}

}  // namespace kmedia::transport
