#include "util/string/base64.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace kutil::string {
namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

using DecodeTable = std::array<uint8_t, 256>;

// Characters outside the alphabet decode as 0, like "=".
constexpr DecodeTable makeDecodeTable(const char* alphabet) {
    DecodeTable t{};
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = uint8_t(i);
    return t;
}

constexpr DecodeTable kStandardDecode = makeDecodeTable(kStandard);
constexpr DecodeTable kUrlSafeDecode = makeDecodeTable(kUrlSafe);

void encode(const uint8_t* in, size_t length, const char* alphabet, bool pad, std::string* out) {
    out->clear();
    if (!in || length == 0) return;
    out->reserve((length + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
        out->push_back(alphabet[v >> 18]);
        out->push_back(alphabet[(v >> 12) & 0x3F]);
        out->push_back(alphabet[(v >> 6) & 0x3F]);
        out->push_back(alphabet[v & 0x3F]);
    }
    const size_t rest = length - i;
    if (rest == 0) return;
    const uint32_t v = uint32_t(in[i]) << 16 | (rest == 2 ? uint32_t(in[i + 1]) << 8 : 0);
    out->push_back(alphabet[v >> 18]);
    out->push_back(alphabet[(v >> 12) & 0x3F]);
    if (rest == 2) out->push_back(alphabet[(v >> 6) & 0x3F]);
    if (pad) out->append(rest == 1 ? "==" : "=");
}

int decode(const std::string& text, char* out, int capacity, const DecodeTable& table) {
    if (!out || capacity < 0 || size_t(capacity) < text.size() / 4 * 3) return -1;
    std::memset(out, 0, size_t(capacity));
    const size_t cap = size_t(capacity);
    size_t count = 0;
    for (size_t g = 0; g < text.size(); g += 4) {
        char c[4] = {'=', '=', '=', '='};
        for (size_t k = 0; k < 4 && g + k < text.size(); ++k) c[k] = text[g + k];
        const uint32_t v = uint32_t(table[static_cast<unsigned char>(c[0])]) << 18 |
                           uint32_t(table[static_cast<unsigned char>(c[1])]) << 12 |
                           uint32_t(table[static_cast<unsigned char>(c[2])]) << 6 |
                           uint32_t(table[static_cast<unsigned char>(c[3])]);
        const uint8_t bytes[3] = {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        // A group writes its three bytes at the current count; only the
        // part that fits in the caller's buffer is written and counted.
        const size_t room = cap - count;
        const size_t write = room < 3 ? room : 3;
        std::memcpy(out + count, bytes, write);
        const size_t advance = c[2] == '=' ? 1 : c[3] == '=' ? 2 : 3;
        count += advance < room ? advance : room;
    }
    return int(count);
}

}  // namespace

void base64Encode(const void* data, size_t length, std::string* out) {
    if (!out) return;
    encode(static_cast<const uint8_t*>(data), length, kStandard, true, out);
}

void base64EncodeUrlSafe(const char* data, int length, bool pad, std::string* out) {
    if (!out) return;
    encode(reinterpret_cast<const uint8_t*>(data), length > 0 ? size_t(length) : 0, kUrlSafe, pad,
           out);
}

int base64Decode(const std::string& text, char* out, int capacity) {
    return decode(text, out, capacity, kStandardDecode);
}

int base64DecodeUrlSafe(const std::string& text, char* out, int capacity) {
    return decode(text, out, capacity, kUrlSafeDecode);
}

}  // namespace kutil::string
