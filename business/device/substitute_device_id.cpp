#include "business/device/substitute_device_id.h"

#include <array>

namespace kbusiness::device {

namespace {

// Substitution by the upper-case form of a byte; 0 marks "no entry". Built
// at compile time, so every start and every build computes the same keys.
constexpr std::array<char, 256> makeTable() {
    std::array<char, 256> table{};
    for (char c = 'A'; c <= 'Z'; ++c) table[static_cast<unsigned char>(c)] = c;
    return table;
}

constexpr std::array<char, 256> kTable = makeTable();

}  // namespace

std::string substituteDeviceId(const std::string& deviceId) {
    std::string key;
    key.reserve(deviceId.size());
    for (char c : deviceId) {
        const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        const char entry = kTable[static_cast<unsigned char>(upper)];
        key.push_back(entry != 0 ? entry : c);
    }
    return key;
}

}  // namespace kbusiness::device
