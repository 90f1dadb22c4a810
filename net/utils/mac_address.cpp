#include "net/utils/mac_address.h"

#include <cstdio>

namespace knet::utils {

namespace {

constexpr uint64_t kMacLimit = uint64_t{1} << 48;
constexpr int kGroups = 6;

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string macToString(uint64_t mac, char separator) {
    if (mac >= kMacLimit) return {};
    const char* format =
        separator == '-' ? "%.2X-%.2X-%.2X-%.2X-%.2X-%.2X" : "%.2X:%.2X:%.2X:%.2X:%.2X:%.2X";
    char text[18];
    std::snprintf(text, sizeof text, format, unsigned(mac >> 40) & 0xffu,
                  unsigned(mac >> 32) & 0xffu, unsigned(mac >> 24) & 0xffu,
                  unsigned(mac >> 16) & 0xffu, unsigned(mac >> 8) & 0xffu, unsigned(mac) & 0xffu);
    return text;
}

uint64_t macFromString(const std::string& text) {
    uint64_t groups[kGroups] = {};
    int group = 0;
    int digits = 0;
    for (size_t i = 0; i < text.size() && group < kGroups; ++i) {
        const char c = text[i];
        const int value = hexValue(c);
        if (value >= 0) {
            // A third digit makes the group invalid below; stop it growing.
            if (digits < 3) groups[group] = groups[group] * 16 + uint64_t(value);
            ++digits;
        } else if ((c == '-' || c == ':') && digits == 2) {
            ++group;
            digits = 0;
        } else {
            return 0;
        }
    }
    if (group != kGroups - 1 || digits != 2) return 0;
    uint64_t mac = 0;
    for (uint64_t g : groups) mac = (mac << 8) | g;
    return mac;
}

}  // namespace knet::utils
