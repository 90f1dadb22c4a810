#include "util/crypto/digest.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "util/crypto/crc16.h"
#include "util/crypto/md5.h"
#include "util/string/hex.h"

namespace kutil::crypto {
namespace {

// Slice-by-8 tables: kCrc32[0] is the classic byte table, kCrc32[k][i] the
// CRC of byte i followed by k zero bytes.
using Crc32Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Crc32Tables makeCrc32Tables() {
    Crc32Tables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i;
        for (int bit = 0; bit < 8; ++bit) r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
        t[0][i] = r;
    }
    for (uint32_t i = 0; i < 256; ++i)
        for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}

constexpr Crc32Tables kCrc32 = makeCrc32Tables();

// md5Update counts in unsigned: a longer text goes in pieces of this many
// bytes (whole blocks, so no piece waits in the context's block buffer).
constexpr size_t kMd5PieceBytes = size_t{1} << 30;

}  // namespace

void md5(const std::string& text, uint8_t digest[16]) {
    if (!digest) return;
    Md5Context ctx;
    md5Init(ctx);
    const char* at = text.data();
    for (size_t left = text.size(); left > 0;) {
        const size_t n = std::min(left, kMd5PieceBytes);
        md5Update(ctx, at, unsigned(n));
        at += n;
        left -= n;
    }
    md5Final(digest, ctx);
}

void md5Hex(const std::string& text, std::string* out) {
    if (!out) return;
    uint8_t digest[16];
    md5(text, digest);
    kutil::string::bytesToHex(digest, 16, out);
}

uint16_t crc16(const uint8_t* data, int length) {
    uint16_t reg;
    crc16Init(reg);
    crc16Update(reg, data, length);
    return crc16Value(reg);
}

uint32_t crc32(const uint8_t* data, int length) {
    if (!data || length <= 0) return 0;
    uint32_t crc = 0xFFFFFFFFu;
    size_t n = size_t(length);
    const uint8_t* p = data;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    while (n >= 8) {
        uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + 4, 4);
        lo ^= crc;
        crc = kCrc32[7][lo & 0xFF] ^ kCrc32[6][(lo >> 8) & 0xFF] ^ kCrc32[5][(lo >> 16) & 0xFF] ^
              kCrc32[4][lo >> 24] ^ kCrc32[3][hi & 0xFF] ^ kCrc32[2][(hi >> 8) & 0xFF] ^
              kCrc32[1][(hi >> 16) & 0xFF] ^ kCrc32[0][hi >> 24];
        p += 8;
        n -= 8;
    }
#endif
    while (n--) crc = (crc >> 8) ^ kCrc32[0][(crc ^ *p++) & 0xFF];
    return crc ^ 0xFFFFFFFFu;
}

}  // namespace kutil::crypto
