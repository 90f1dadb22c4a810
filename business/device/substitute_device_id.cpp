#include "business/device/substitute_device_id.h"

#include <array>

namespace kbusiness::device {

namespace {

// Substitution by the upper-case form of a byte; 0 marks "no entry". The
// table is empty: every id is its own key, so no two devices can share a
// row. It must stay empty, since stored rows are found again only through
// the same key.
constexpr std::array<char, 256> kTable{};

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
