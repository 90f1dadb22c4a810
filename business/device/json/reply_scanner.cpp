#include "business/device/json/reply_scanner.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

#include "business/device/json/reply_document.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kbusiness::device::json {

namespace {

// Bytes that a string holds as they are: not '"', not '\\', no control
// character and nothing outside ASCII (those take the careful path).
constexpr std::array<bool, 256> makePlainBytes() {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c) plain[size_t(c)] = c != '"' && c != '\\';
    return plain;
}
constexpr std::array<bool, 256> kPlain = makePlainBytes();

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Four hex digits at `p` (the text must hold them), or -1.
int readHex4(const char* p) {
    int value = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hexValue(p[i]);
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

// The length of the well-formed UTF-8 sequence at `p` (before `end`), or 0:
// no overlong forms, no surrogates, nothing past U+10FFFF.
size_t utf8Length(const unsigned char* p, const unsigned char* end) {
    const unsigned char c = p[0];
    size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (size_t(end - p) < n) return 0;
    if (p[1] < lo || p[1] > hi) return 0;
    for (size_t i = 2; i < n; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    return n;
}

}  // namespace

bool ReplyScanner::readString(std::string_view& out, std::string& scratch) {
    const char* start = ++p_;
    const char* q = start;
    bool found = false;
#if defined(__SSE2__)
    // Sixteen bytes at a time to the first byte that is not plain: signed
    // bytes below 0x20 are the control characters and everything past ASCII.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    while (end_ - q >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                             _mm_cmplt_epi8(v, space));
        const int mask = _mm_movemask_epi8(special);
        if (mask != 0) {
            q += __builtin_ctz(unsigned(mask));
            found = true;
            break;
        }
        q += 16;
    }
#endif
    if (!found)
        while (q < end_ && kPlain[static_cast<unsigned char>(*q)]) ++q;
    if (q == end_) return false;
    if (*q == '"') {
        out = std::string_view(start, size_t(q - start));
        p_ = q + 1;
        return true;
    }
    return readSlowString(start, q, out, scratch);
}

// From the first byte that is not plain: escapes decoded and UTF-8 checked
// as the library's parser does both.
bool ReplyScanner::readSlowString(const char* start, const char* stop, std::string_view& out,
                                  std::string& scratch) {
    scratch.assign(start, size_t(stop - start));
    const char* q = stop;
    while (q < end_) {
        const unsigned char c = static_cast<unsigned char>(*q);
        if (c == '"') {
            out = scratch;
            p_ = q + 1;
            return true;
        }
        if (c < 0x20) return false;
        if (c < 0x80 && c != '\\') {
            scratch.push_back(char(c));
            ++q;
            continue;
        }
        if (c >= 0x80) {
            const size_t n = utf8Length(reinterpret_cast<const unsigned char*>(q),
                                        reinterpret_cast<const unsigned char*>(end_));
            if (n == 0) return false;
            scratch.append(q, n);
            q += n;
            continue;
        }
        // An escape.
        if (end_ - q < 2) return false;
        const char e = q[1];
        q += 2;
        switch (e) {
            case '"': scratch.push_back('"'); break;
            case '\\': scratch.push_back('\\'); break;
            case '/': scratch.push_back('/'); break;
            case 'b': scratch.push_back('\b'); break;
            case 'f': scratch.push_back('\f'); break;
            case 'n': scratch.push_back('\n'); break;
            case 'r': scratch.push_back('\r'); break;
            case 't': scratch.push_back('\t'); break;
            case 'u': {
                if (end_ - q < 4) return false;
                int cp = readHex4(q);
                if (cp < 0) return false;
                q += 4;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    // A high surrogate takes the low one of an escape right after it.
                    if (end_ - q < 6 || q[0] != '\\' || q[1] != 'u') return false;
                    const int low = readHex4(q + 2);
                    if (low < 0xDC00 || low > 0xDFFF) return false;
                    q += 6;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    return false;
                }
                appendUtf8(scratch, uint32_t(cp));
                break;
            }
            default:
                return false;
        }
    }
    return false;
}

bool ReplyScanner::literal(std::string_view word) {
    if (size_t(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
}

bool ReplyScanner::readNumber(Json& out) {
    if (p_ == end_) return false;
    const char* start = p_;
    const char* q = p_;
    const bool negative = *q == '-';
    if (negative) ++q;
    if (q == end_ || !isDigit(*q)) return false;
    if (*q == '0') {
        ++q;
    } else {
        while (q < end_ && isDigit(*q)) ++q;
    }
    bool integer = true;
    if (q < end_ && *q == '.') {
        ++q;
        if (q == end_ || !isDigit(*q)) return false;
        while (q < end_ && isDigit(*q)) ++q;
        integer = false;
    }
    if (q < end_ && (*q == 'e' || *q == 'E')) {
        ++q;
        if (q < end_ && (*q == '+' || *q == '-')) ++q;
        if (q == end_ || !isDigit(*q)) return false;
        while (q < end_ && isDigit(*q)) ++q;
        integer = false;
    }
    if (integer) {
        const char* digits = start + (negative ? 1 : 0);
        // 18 digits always fit; longer ones may turn into a double in the
        // library's parser, which is left to it.
        if (q - digits > 18) return false;
        uint64_t value = 0;
        for (const char* d = digits; d < q; ++d) value = value * 10 + uint64_t(*d - '0');
        if (negative)
            out = Json(-static_cast<int64_t>(value));
        else
            out = Json(value);
        p_ = q;
        return true;
    }
    double value = 0;
    const auto res = std::from_chars(start, q, value);
    if (res.ec != std::errc() || res.ptr != q || !std::isfinite(value)) return false;
    out = Json(value);
    p_ = q;
    return true;
}

bool ReplyScanner::readScalar(Json& out) {
    switch (peek()) {
        case '"': {
            std::string_view text;
            if (!readString(text, skipped_)) return false;
            out = Json(std::string(text));
            return true;
        }
        case 't':
            if (!literal("true")) return false;
            out = Json(true);
            return true;
        case 'f':
            if (!literal("false")) return false;
            out = Json(false);
            return true;
        case 'n':
            if (!literal("null")) return false;
            out = Json(nullptr);
            return true;
        case '-':
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9':
            return readNumber(out);
        default:
            return false;
    }
}

bool ReplyScanner::skipValue() {
    switch (peek()) {
        case '{': {
            if (!open()) return false;
            if (closesAt('}')) return true;
            std::string_view name;
            for (;;) {
                if (!readKey(name, skipped_) || !skipValue()) return false;
                const int more = next('}');
                if (more <= 0) return more == 0;
            }
        }
        case '[': {
            if (!open()) return false;
            if (closesAt(']')) return true;
            for (;;) {
                if (!skipValue()) return false;
                const int more = next(']');
                if (more <= 0) return more == 0;
            }
        }
        case '"': {
            std::string_view text;
            return readString(text, skipped_);
        }
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default: {
            Json number;
            return readNumber(number);
        }
    }
}

bool ReplyScanner::readValue(Json& out, const MemberRenamer* renamer) {
    const char c = peek();
    if (c != '{' && c != '[') return readScalar(out);
    // Checked here (with the depth of the whole document), then built by the
    // reply parser itself, so that the value is the one a whole parse makes.
    const char* start = p_;
    if (!skipValue()) return false;
    ReplyDocument document;
    if (!document.parse(std::string_view(start, size_t(p_ - start)), renamer)) return false;
    out = std::move(document.root());
    return true;
}

}  // namespace kbusiness::device::json
