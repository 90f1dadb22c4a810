#include "util/crypto/crc16.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kutil::crypto {
namespace {

constexpr std::array<uint16_t, 256> makeTable() {
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t r = uint16_t(i);
        for (int bit = 0; bit < 8; ++bit)
            r = (r & 1) ? uint16_t((r >> 1) ^ 0xA001) : uint16_t(r >> 1);
        table[i] = r;
    }
    return table;
}

constexpr std::array<uint16_t, 256> kTable = makeTable();

uint16_t updateBytes(uint16_t r, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) r = uint16_t((r >> 8) ^ kTable[(r ^ p[i]) & 0xFF]);
    return r;
}

#if defined(__x86_64__)

// x^n mod P for P = x^16 + x^15 + x^2 + 1, as the bit-reflected 64-bit
// multiplier of a carry-less multiply (coefficient j at bit 63 - j).
constexpr uint64_t reflectedPower(int n) {
    uint32_t r = 1;
    for (int i = 0; i < n; ++i) {
        r <<= 1;
        if (r & 0x10000) r ^= 0x18005;
    }
    uint64_t out = 0;
    for (int j = 0; j < 16; ++j) {
        if (r & (1u << j)) out |= uint64_t(1) << (63 - j);
    }
    return out;
}

// Folding a 16-byte block forward by 128 or 512 bits keeps it congruent
// to the bytes it stands for; the low half of a block holds its higher
// coefficients, hence the x^(N + 63) and x^(N - 1) pairs.
const __m128i kFold128 = _mm_set_epi64x(static_cast<long long>(reflectedPower(127)),
                                         static_cast<long long>(reflectedPower(191)));
const __m128i kFold512 = _mm_set_epi64x(static_cast<long long>(reflectedPower(511)),
                                         static_cast<long long>(reflectedPower(575)));

__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i acc, __m128i k, __m128i next) {
    const __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
    const __m128i hi = _mm_clmulepi64_si128(acc, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

__attribute__((target("pclmul,sse2"))) inline __m128i load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// At least 64 bytes: the data folded down to one block, whose table CRC
// from 0 is the CRC of everything folded (the register enters as the
// first two bytes).
__attribute__((target("pclmul,sse2"))) uint16_t updateFolded(uint16_t r, const uint8_t* p, size_t n) {
    __m128i a0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(r));
    __m128i a1 = load(p + 16);
    __m128i a2 = load(p + 32);
    __m128i a3 = load(p + 48);
    p += 64;
    n -= 64;
    for (; n >= 64; p += 64, n -= 64) {
        a0 = fold(a0, kFold512, load(p));
        a1 = fold(a1, kFold512, load(p + 16));
        a2 = fold(a2, kFold512, load(p + 32));
        a3 = fold(a3, kFold512, load(p + 48));
    }
    __m128i acc = fold(a0, kFold128, a1);
    acc = fold(acc, kFold128, a2);
    acc = fold(acc, kFold128, a3);
    for (; n >= 16; p += 16, n -= 16) acc = fold(acc, kFold128, load(p));
    uint8_t block[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block), acc);
    return updateBytes(updateBytes(0, block, sizeof block), p, n);
}

bool haveClmul() {
    static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
    return have;
}

#endif

}  // namespace

void crc16Init(uint16_t& reg) { reg = 0; }

void crc16Update(uint16_t& reg, const void* data, int len) {
    if (!data || len <= 0) return;
    const auto* p = static_cast<const uint8_t*>(data);
#if defined(__x86_64__)
    // Frames and payloads of media run to megabytes: carry-less
    // multiplication folds 64 bytes a step instead of one.
    if (len >= 64 && haveClmul()) {
        reg = updateFolded(reg, p, static_cast<size_t>(len));
        return;
    }
#endif
    reg = updateBytes(reg, p, static_cast<size_t>(len));
}

uint16_t crc16Value(uint16_t reg) { return reg; }

}  // namespace kutil::crypto
