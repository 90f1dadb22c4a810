#pragma once

// Arithmetic over time stamps that come from outside (a stream's or a
// stored file's stamps, a server's times), which may lie anywhere in the
// 64-bit range: it never overflows.

#include <cstdint>

namespace kutil::time {

// a + b and a - b modulo 2^64: exact wherever the result fits.
inline int64_t wrappingAdd(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
inline int64_t wrappingSub(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
// a + b, stopping at the end of the range it runs past.
inline int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
    return sum;
}
// a - b, stopping at the end of the range it runs past.
inline int64_t saturatingSub(int64_t a, int64_t b) {
    int64_t difference = 0;
    if (__builtin_sub_overflow(a, b, &difference)) return b < 0 ? INT64_MAX : INT64_MIN;
    return difference;
}
// value x num / den, truncated toward zero and saturated at the ends of
// int64; den must be positive.
inline int64_t scale(__int128 value, int64_t num, int64_t den) {
    const __int128 r = value * num / den;
    if (r > INT64_MAX) return INT64_MAX;
    if (r < INT64_MIN) return INT64_MIN;
    return static_cast<int64_t>(r);
}

}  // namespace kutil::time
