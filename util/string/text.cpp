#include "util/string/text.h"

#include <climits>
#include <cstdlib>

#include "util/string/hex.h"

namespace kutil::string {
namespace {

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::string trimTrailingZeros(const std::string& text) {
    size_t end = text.find_last_not_of('0');
    if (end == std::string::npos) return {};
    if (text[end] == '.') return text.substr(0, end);
    return text.substr(0, end + 1);
}

int parseInt(const char* text) {
    if (!text) return 0;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        unsigned value = 0;  // wraps like the 32-bit accumulation it stands for
        for (const char* p = text + 2; *p; ++p) {
            if (!isHexDigit(*p)) return 0;
            value = value << 4 | hexDigitValue(static_cast<unsigned char>(*p));
        }
        return int(value);
    }
    const long v = std::strtol(text, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return int(v);
}

bool equalsNoCase(std::string a, std::string b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    return true;
}

void split(const std::string& text, char delimiter, std::vector<std::string>& out) {
    size_t start = 0;
    while (start < text.size()) {
        const size_t pos = text.find(delimiter, start);
        if (pos == std::string::npos) {
            out.push_back(text.substr(start));
            return;
        }
        out.push_back(text.substr(start, pos - start));
        start = pos + 1;
    }
}

std::string replaceAll(const std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    std::string out;
    out.reserve(text.size());
    size_t start = 0;
    for (size_t pos; (pos = text.find(from, start)) != std::string::npos;
         start = pos + from.size()) {
        out.append(text, start, pos - start);
        out.append(to);
    }
    out.append(text, start, std::string::npos);
    return out;
}

}  // namespace kutil::string
