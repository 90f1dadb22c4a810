#include "util/string/size_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace kutil::string {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool inSet(char c, const char* set) { return c != '\0' && std::strchr(set, c) != nullptr; }

// Whole-text match of ^((\-|\+)?\d+(\.\d+)?)([B|b|K|k|M|m|G|g]|[K|k|M|m|G|g][B|b])
// (the "|" inside the brackets is a literal member of each class). On a
// match *numberEnd is the end of the number group.
bool matchSizeForm(const std::string& s, size_t* numberEnd) {
    size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    const size_t digitsStart = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    if (i == digitsStart) return false;
    if (i < s.size() && s[i] == '.') {
        const size_t fractionStart = ++i;
        while (i < s.size() && isDigit(s[i])) ++i;
        // "." is no unit, so a point without digits cannot match at all.
        if (i == fractionStart) return false;
    }
    *numberEnd = i;
    const size_t rest = s.size() - i;
    if (rest == 1) return inSet(s[i], "B|bK|kM|mG|g");
    if (rest == 2) return inSet(s[i], "K|kM|mG|g") && inSet(s[i + 1], "B|b");
    return false;
}

// The unit is the first of these letters found anywhere in the text.
struct Unit {
    char letter;
    double factor;
};
constexpr Unit kUnits[] = {{'G', 1073741824.0}, {'g', 1073741824.0}, {'M', 1048576.0},
                           {'m', 1048576.0},    {'K', 1024.0},       {'k', 1024.0},
                           {'B', 1.0},          {'b', 1.0}};

}  // namespace

std::string formatSize(int64_t bytes) {
    if (bytes < 0) bytes = 0;
    char buf[32];
    if (bytes < 1024) {
        auto r = std::to_chars(buf, buf + sizeof buf, bytes);
        return std::string(buf, r.ptr) + "B";
    }
    const float value = float(bytes);
    float scaled;
    const char* unit;
    if (bytes < 1048576) {
        scaled = value / 1024;
        unit = "KB";
    } else if (bytes < 1073741824) {
        scaled = value / 1048576;
        unit = "MB";
    } else {
        scaled = value / 1073741824;
        unit = "GB";
    }
    auto r = std::to_chars(buf, buf + sizeof buf, double(scaled), std::chars_format::fixed, 2);
    return std::string(buf, r.ptr) + unit;
}

int64_t parseSize(const std::string& text) {
    size_t numberEnd = 0;
    if (text.empty() || !matchSizeForm(text, &numberEnd)) return -1;

    double multiplier = 1;
    for (const auto& unit : kUnits) {
        if (text.find(unit.letter) != std::string::npos) {
            multiplier = unit.factor;
            break;
        }
    }

    // The unit letter always follows the number group, so the number is
    // exactly that group.
    const char* first = text.data();
    const char* last = text.data() + numberEnd;
    bool negative = false;
    if (*first == '+' || *first == '-') negative = *first++ == '-';
    double number = 0;
    auto r = std::from_chars(first, last, number, std::chars_format::fixed);
    if (r.ec != std::errc() || r.ptr != last) return -1;
    if (negative && number != 0) return -1;

    const double bytes = std::trunc(multiplier * number);
    if (!(bytes < 9223372036854775808.0)) return -1;
    return int64_t(bytes);
}

}  // namespace kutil::string
