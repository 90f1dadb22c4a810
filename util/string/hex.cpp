#include "util/string/hex.h"

namespace kutil::string {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

bool isHexDigit(unsigned ch) {
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

uint8_t pairValue(const char* p) {
    return uint8_t(hexDigitValue(static_cast<unsigned char>(p[0])) << 4 |
                   hexDigitValue(static_cast<unsigned char>(p[1])));
}

void appendHex(const uint8_t* p, int length, std::string* out) {
    out->resize(size_t(length) * 2);
    char* dst = out->data();
    for (int i = 0; i < length; ++i) {
        dst[2 * i] = kDigits[p[i] >> 4];
        dst[2 * i + 1] = kDigits[p[i] & 0x0F];
    }
}

}  // namespace

uint8_t hexDigitValue(unsigned ch) {
    if (ch >= '0' && ch <= '9') return uint8_t(ch - '0');
    if (ch >= 'a' && ch <= 'f') return uint8_t(ch - 'a' + 10);
    if (ch >= 'A' && ch <= 'F') return uint8_t(ch - 'A' + 10);
    return 0;
}

uint8_t hexPairToByte(const char* p) {
    if (!p) return 0;
    if (p[0] == '\0') return 0;
    return pairValue(p);
}

void toHex(const void* data, int length, std::string* out) {
    if (!out) return;
    out->clear();
    if (!data || length <= 0) return;
    appendHex(static_cast<const uint8_t*>(data), length, out);
}

bool bytesToHex(const uint8_t* data, int length, std::string* out) {
    if (!data || !out || length < 0) return false;
    appendHex(data, length, out);
    return true;
}

int fromHex(const std::string& hex, int capacity, void* out) {
    const size_t count = hex.size() / 2;
    if (!out || capacity < 0 || size_t(capacity) < count) return -1;
    auto* dst = static_cast<uint8_t*>(out);
    for (size_t i = 0; i < count; ++i) dst[i] = pairValue(hex.data() + 2 * i);
    return int(count);
}

bool hexToBytes(const std::string& hex, int capacity, char* out) {
    if (!out || capacity < 0 || size_t(capacity) < hex.size() / 2) return false;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const unsigned char high = static_cast<unsigned char>(hex[i]);
        if (high == '\0') break;
        if (i + 1 >= hex.size()) return false;
        const unsigned char low = static_cast<unsigned char>(hex[i + 1]);
        if (!isHexDigit(high) || !isHexDigit(low)) return false;
        out[i / 2] = char(hexDigitValue(high) << 4 | hexDigitValue(low));
    }
    return true;
}

}  // namespace kutil::string
