/*
 * Division, fill and copy helpers for fixed-point code. The signed divisions answer a zero divisor
 * with a fixed value, and the 16-bit result is narrowed from the 32-bit one. The split-denominator
 * division takes its first guess from the same routine and refines it with wrapping 16 x 16 bit
 * products.
 */
#include "media/avprocess/audio_process_utility/lum_spl_div_copy.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr int32_t kMaxInt32 = std::numeric_limits<int32_t>::max();

// Wrapping 32-bit arithmetic as the fixed-point formulas assume it.
inline int32_t wrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wrapSub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t wrapShl(int32_t a, int s) { return static_cast<int32_t>(static_cast<uint32_t>(a) << s); }

// High and low halves of a Q31 value: hi = v >> 16, lo = (v - (hi << 16)) >> 1.
inline void splitHiLow(int32_t v, int16_t* hi, int16_t* lo) {
    *hi = static_cast<int16_t>(v >> 16);
    *lo = static_cast<int16_t>(wrapSub(v, wrapShl(*hi, 16)) >> 1);
}

}  // namespace

void LumSpl_Fill16(int16_t* values, int16_t value, size_t n) { std::fill(values, values + n, value); }

void LumSpl_Zero16(int16_t* values, size_t n) {
    if (n > 0) std::memset(values, 0, n * sizeof(*values));
}

void LumSpl_Zero32(int32_t* values, size_t n) {
    if (n > 0) std::memset(values, 0, n * sizeof(*values));
}

void LumSpl_Zero32Fill(int32_t* values, int32_t /*value*/, size_t n) { LumSpl_Zero32(values, n); }

void LumSpl_CopyReversed16(int16_t* destinationLast, const int16_t* source, size_t n) {
    // Source and destination must not overlap: in an in-place reversal the second half would read
    // values already overwritten.
    for (size_t i = 0; i < n; ++i) *(destinationLast - i) = source[i];
}

void LumSpl_CopyTail16(const int16_t* input, size_t length, size_t n, int16_t* output) {
    // Without this limit length - n would wrap below zero, as both are unsigned.
    n = std::min(n, length);
    if (n > 0) std::memmove(output, input + (length - n), n * sizeof(*input));
}

int32_t LumSpl_DotProduct16Shift4(const int16_t* a, const int16_t* b) {
    int32_t sum = 0;
    // A product is at most 2^30, so a shifted one is at most 2^26 and sixteen of them fit in 32
    // bits.
    for (int i = 0; i < 16; ++i) sum += (int32_t{a[i]} * b[i]) >> 4;
    return sum;
}

uint32_t LumSpl_DivU32ByU16(uint32_t numerator, uint16_t divisor) {
    return divisor == 0 ? std::numeric_limits<uint32_t>::max() : numerator / divisor;
}

int32_t LumSpl_DivI32ByI16(int32_t numerator, int16_t divisor) {
    if (divisor == 0) return kMaxInt32;
    // -2^31 / -1 does not fit (and traps on x86): it saturates.
    if (divisor == -1 && numerator == std::numeric_limits<int32_t>::min()) return kMaxInt32;
    return numerator / divisor;
}

int16_t LumSpl_DivI32ByI16To16(int32_t numerator, int16_t divisor) {
    if (divisor == 0) return 32767;
    return static_cast<int16_t>(LumSpl_DivI32ByI16(numerator, divisor));
}

int32_t LumSpl_DivFractionQ31(int32_t num, int32_t den) {
    if (num == 0) return 0;
    const int64_t r = std::llabs(int64_t{num});
    const int64_t d = std::llabs(int64_t{den});
    // The r >= d case also catches d = 0 before the division. Otherwise r << 31 stays below 2^62
    // and q below 2^31: 1 / 4 gives 536870912, which is 0.25 in Q31.
    const int64_t q = r >= d ? kMaxInt32 : (r << 31) / d;
    const bool negative = (num < 0) != (den < 0);
    return static_cast<int32_t>(negative ? -q : q);
}

int32_t LumSpl_DivByHiLow(int32_t num, int16_t denHi, int16_t denLow) {
    // First guess of 1/den in Q14.
    const int16_t approx = static_cast<int16_t>(LumSpl_DivI32ByI16(536870911, denHi));
    // 2 - den * approx in Q30.
    int32_t t = wrapAdd(wrapShl(int32_t{denHi} * approx, 1), wrapShl((int32_t{denLow} * approx) >> 15, 1));
    t = wrapSub(kMaxInt32, t);
    int16_t hi;
    int16_t lo;
    splitHiLow(t, &hi, &lo);
    // 1/den in Q29.
    t = wrapShl(wrapAdd(int32_t{hi} * approx, (int32_t{lo} * approx) >> 15), 1);
    int16_t rHi;
    int16_t rLow;
    splitHiLow(t, &rHi, &rLow);
    int16_t numHi;
    int16_t numLow;
    splitHiLow(num, &numHi, &numLow);
    t = wrapAdd(wrapAdd(int32_t{numHi} * rHi, (int32_t{numHi} * rLow) >> 15), (int32_t{numLow} * rHi) >> 15);
    // The upper halves are Q15 and Q13, so t is Q28 and three more bits make it Q31. With num =
    // 2^29 and denHi = 2^14 (0.25 / 0.5) the result is 1073741816, just under 0.5.
    return wrapShl(t, 3);
}
