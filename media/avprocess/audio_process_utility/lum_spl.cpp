/*
 * Supplies the integer arithmetic that other audio code builds on, mostly as independent functions
 * over caller-owned arrays. Extrema and energy go through one eight-lane reduction, and shifts and
 * gains through a matching eight-lane map, each finishing leftover elements one by one. Sums are
 * gathered in unsigned variables so that overflow wraps instead of being undefined. Energy first
 * asks the scaling search for a shift, then applies it to each square before adding. The noise
 * functions advance a seed held by the caller, while the kernel pointers, set once, are the shared
 * state.
 */
#include "media/avprocess/audio_process_utility/lum_spl.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <mutex>

namespace {

// Lanes of the unrolled loops: the vector width the compiler maps them to.
constexpr size_t kLanes = 8;

// Reduction over kLanes independent accumulators and a scalar tail. `f` folds
// one element into an accumulator, `join` two accumulators; both must be
// associative and commutative (max, min, wrapping sum) so the result equals
// the plain left-to-right loop.
template <typename Acc, typename T, typename F, typename J>
Acc reduceLanes(const T* v, size_t n, Acc init, F f, J join) {
    // Every lane starts from init and init is folded in again at the join, so it must be neutral
    // for the operation: 0 for a sum, the lowest value for a maximum. With n = 20, two rounds fill
    // the lanes and the last 4 elements are folded singly. With n = 0 the result is init.
    Acc lane[kLanes];
    std::fill(lane, lane + kLanes, init);
    size_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        for (size_t k = 0; k < kLanes; ++k) lane[k] = f(lane[k], v[i + k]);
    }
    Acc r = init;
    for (size_t k = 0; k < kLanes; ++k) r = join(r, lane[k]);
    for (; i < n; ++i) r = f(r, v[i]);
    return r;
}

// Reductions whose element and accumulator types agree (max, min).
template <typename Acc, typename T, typename F>
Acc reduceLanes(const T* v, size_t n, Acc init, F f) {
    return reduceLanes<Acc>(v, n, init, f, f);
}

template <typename T>
T maxOf(T a, T b) { return std::max(a, b); }

// Element-wise map with the same lane split.
template <typename In, typename Out, typename F>
void mapLanes(const In* in, Out* out, size_t n, F f) {
    // Each output depends only on the input of the same index, so in and out may be the same
    // array.
    size_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        for (size_t k = 0; k < kLanes; ++k) out[i + k] = f(in[i + k]);
    }
    for (; i < n; ++i) out[i] = f(in[i]);
}

// `better` must be strict: equal elements then leave best alone and the first one wins. Empty
// input returns 0 without reading v, so a caller must check n before using the index.
template <typename T, typename Better>
size_t firstExtremeIndex(const T* v, size_t n, Better better) {
    size_t best = 0;
    for (size_t i = 1; i < n; ++i) {
        if (better(v[i], v[best])) best = i;
    }
    return best;
}

// Arithmetic shifts of signed values without undefined left shifts.
inline int32_t shiftLeft32(int32_t v, int s) { return static_cast<int32_t>(static_cast<uint32_t>(v) << s); }
// The sign of s picks the direction: 3 divides by 8 rounding down, -2 multiplies by 4. The
// magnitude must stay below 32.
inline int32_t shift32(int32_t v, int s) { return s > 0 ? (v >> s) : shiftLeft32(v, -s); }

const int16_t kRandNTable[256] = {
    9178, -7260, 40, 10189, 4894, -3531, -13779, 14764,
    -4008, -8884, -8990, 1008, 7368, 5184, 3251, -5817,
    -9786, 5963, 1770, 8066, -7135, 10772, -2298, 1361,
    6484, 2241, -8633, 792, 199, -3344, 6553, -10079,
    -15040, 95, 11608, -12469, 14161, -4176, 2476, 6403,
    13685, -16005, 6646, 2239, 10916, -3004, -602, -3141,
    2142, 14144, -5829, 5305, 8209, 4713, 2697, -5112,
    16092, -1210, -2891, -6631, -5360, -11878, -6781, -2739,
    -6392, 536, 10923, 10872, 5059, -4748, -7770, 5477,
    38, -1025, -2892, 1638, 6304, 14375, -11028, 1553,
    -1565, 10762, -393, 4040, 5257, 12310, 6554, -4799,
    4899, -6354, 1603, -1048, -2220, 8247, -186, -8944,
    -12004, 2332, 4801, -4933, 6371, 131, 8614, -5927,
    -8287, -22760, 4033, -15162, 3385, 3246, 3153, -5250,
    3766, 784, 6494, -62, 3531, -1582, 15572, 662,
    -3952, -330, -3196, 669, 7236, -2678, -6569, 23319,
    -8645, -741, 14830, -15976, 4903, 315, -11342, 10311,
    1858, -7777, 2145, 5436, 5677, -113, -10033, 826,
    -1353, 17210, 7768, 986, -1471, 8291, -4982, 8207,
    -14911, -6255, -2449, -11881, -7059, -11703, -4338, 8025,
    7538, -2823, -12490, 9470, -1613, -2529, -10092, -7807,
    9480, 6970, -12844, 5123, 3532, 4816, 4803, -8455,
    -5045, 14032, -4378, -1643, 5756, -11041, -2732, -16618,
    -6430, -18375, -3320, 6098, 5131, -4269, -8840, 2482,
    -7048, 1547, -21890, -6505, -7414, -424, -11722, 7955,
    1653, -17299, 1823, 473, -9232, 3337, 1111, 873,
    4018, -8982, 9889, 3531, -11763, -3799, 7373, -4539,
    3231, 7054, -8537, 7616, 6244, 16635, 447, -2915,
    13967, 705, -2669, -1520, -1771, -16188, 5956, 5117,
    6371, -9936, -1448, 2480, 5128, 7550, -8130, 5236,
    8213, -6443, 7707, -1950, -13811, 7218, 7031, -3883,
    67, 5731, -2874, 13480, -3743, 9298, -3280, 3552,
};

// The flag guards the stores to both pointers. They are atomic as well because the getters read
// them without going through the flag.
std::once_flag g_kernelsOnce;
std::atomic<LumSpl_MaxAbs16Fn> g_maxAbs16Kernel{nullptr};
std::atomic<LumSpl_Max16Fn> g_max16Kernel{nullptr};
std::atomic<int> g_kernelInstalls{0};

}  // namespace

int16_t LumSpl_Sat16(int32_t v) {
    return static_cast<int16_t>(std::min<int32_t>(32767, std::max<int32_t>(-32768, v)));
}

// Finds the root bit by bit from the top. root holds twice the root found so far, so t << n is
// exactly what the square grows by when bit n is added. For 10: bit 1 costs 4 and leaves 6, bit 0
// costs 5 and leaves 1, root is 6 and the result 3. Negative input gives 0.
int32_t LumSpl_SqrtFloor(int32_t v) {
    if (v <= 0) return 0;
    uint32_t value = static_cast<uint32_t>(v);
    uint32_t root = 0;
    for (int n = 15; n >= 0; --n) {
        uint32_t t = root + (1u << n);
        if (value >= (t << n)) {
            value -= t << n;
            root |= 2u << n;
        }
    }
    return static_cast<int32_t>(root >> 1);
}

// Approximates the root of the magnitude of v, so -16 and 16 both give 4. The value is shifted up
// until bit 30 is set, a polynomial takes the root there, and half the shift is undone at the end.
int32_t LumSpl_Sqrt(int32_t v) {
    if (v == 0) return 0;
    // The lowest 32-bit value has no positive counterpart in 32 bits and becomes 2147483647.
    int64_t a = v < 0 ? (v == std::numeric_limits<int32_t>::min() ? 2147483647 : -static_cast<int64_t>(v)) : v;
    const int s = LumSpl_Norm32(static_cast<int32_t>(a));
    a <<= s;
    // Rounds for the 16 low bits masked off next; the cap keeps the sum within 31 bits.
    a = a + 32768 <= 2147483647 ? a + 32768 : 2147483647;

    // Polynomial 1 + x/2 - (x/2)^2/2 + (x/2)^3/2 - 0.625 (x/2)^4 + 0.875 (x/2)^5 in Q31.
    const int64_t x = (a & ~int64_t{0xFFFF}) / 2;
    const int64_t h = static_cast<int16_t>((x - 1073741824) >> 16);
    const int64_t q = h * h * 2;
    int64_t b = x + 1073741824 + ((-q) >> 1);
    int64_t p = (-q) >> 16;
    p = p * p * 2;
    int64_t t = static_cast<int16_t>(p >> 16);
    b -= 40960 * t;
    p = h * t * 2;
    t = static_cast<int16_t>(p >> 16);
    b += 57344 * t;
    t = static_cast<int16_t>(q >> 16);
    b += (h * t * 2) >> 1;
    b += 32768;

    int32_t r = static_cast<int32_t>(b >> 16);
    // With an even s the halved shift leaves a factor sqrt(2) over; multiplying by 1/sqrt(2) and
    // doubling supplies it. For 16, s is 26 and r is 23188, which becomes 32792, and shifting by
    // 13 gives 4.
    if (s % 2 == 0) r = 2 * (((23170 * r * 2 + 32768) >> 16) & 32767);  // times 1/sqrt(2)
    return (r & 0xFFFF) >> (s / 2);
}

int16_t LumSpl_MaxAbs16(const int16_t* v, size_t n) {
    // The largest magnitude is the larger of the maximum and the negated
    // minimum: both searches stay in 16-bit lanes, twice as many per vector
    // as magnitudes widened to 32 bits, in one pass (the inverse FFT asks for
    // every stage).
    int16_t hi = 0, lo = 0;
    for (size_t i = 0; i < n; ++i) {
        hi = std::max(hi, v[i]);
        lo = std::min(lo, v[i]);
    }
    // -32768 negates to 32768, which is clipped to 32767. Empty input gives 0.
    return static_cast<int16_t>(std::min<int32_t>(std::max<int32_t>(hi, -int32_t{lo}), 32767));
}

int32_t LumSpl_MaxAbs32(const int32_t* v, size_t n) {
    // Magnitudes are compared unsigned, where that of the lowest value, 2147483648, still fits;
    // only the final result is clipped to 2147483647.
    uint32_t m = reduceLanes<uint32_t>(v, n, 0u, [](uint32_t acc, int32_t x) {
        uint32_t a = x < 0 ? 0u - static_cast<uint32_t>(x) : static_cast<uint32_t>(x);
        return std::max(acc, a);
    }, maxOf<uint32_t>);
    return static_cast<int32_t>(std::min<uint32_t>(m, 2147483647u));
}

int16_t LumSpl_Max16(const int16_t* v, size_t n) {
    return reduceLanes<int16_t>(v, n, int16_t{-32768}, [](int16_t a, int16_t b) { return std::max(a, b); });
}

int32_t LumSpl_Max32(const int32_t* v, size_t n) {
    return reduceLanes<int32_t>(v, n, std::numeric_limits<int32_t>::min(), [](int32_t a, int32_t b) { return std::max(a, b); });
}

int16_t LumSpl_Min16(const int16_t* v, size_t n) {
    return reduceLanes<int16_t>(v, n, int16_t{32767}, [](int16_t a, int16_t b) { return std::min(a, b); });
}

int32_t LumSpl_Min32(const int32_t* v, size_t n) {
    return reduceLanes<int32_t>(v, n, std::numeric_limits<int32_t>::max(), [](int32_t a, int32_t b) { return std::min(a, b); });
}

// Widening before abs lets -32768 count as 32768 and beat 32767, although LumSpl_MaxAbs16 reports
// 32767 for both.
size_t LumSpl_MaxAbsIndex16(const int16_t* v, size_t n) {
    return firstExtremeIndex(v, n, [](int16_t a, int16_t b) { return std::abs(int32_t{a}) > std::abs(int32_t{b}); });
}

size_t LumSpl_MaxIndex16(const int16_t* v, size_t n) { return firstExtremeIndex(v, n, std::greater<int16_t>()); }
size_t LumSpl_MaxIndex32(const int32_t* v, size_t n) { return firstExtremeIndex(v, n, std::greater<int32_t>()); }
size_t LumSpl_MinIndex16(const int16_t* v, size_t n) { return firstExtremeIndex(v, n, std::less<int16_t>()); }
size_t LumSpl_MinIndex32(const int32_t* v, size_t n) { return firstExtremeIndex(v, n, std::less<int32_t>()); }

// Left shifts keep the low 16 bits without saturating: 20000 with s = -1 becomes -25536.
// LumSpl_ShiftVector32To16 gives 32767 for the same input.
void LumSpl_ShiftVector16(int16_t* out, size_t n, const int16_t* in, int s) {
    mapLanes(in, out, n, [s](int16_t x) { return static_cast<int16_t>(shift32(x, s)); });
}

void LumSpl_ShiftVector32(int32_t* out, size_t n, const int32_t* in, int s) {
    mapLanes(in, out, n, [s](int32_t x) { return shift32(x, s); });
}

void LumSpl_ShiftVector32To16(int16_t* out, size_t n, const int32_t* in, int s) {
    mapLanes(in, out, n, [s](int32_t x) {
        int64_t v = s >= 0 ? (int64_t{x} >> s) : static_cast<int64_t>(static_cast<uint64_t>(int64_t{x}) << -s);
        return static_cast<int16_t>(std::min<int64_t>(32767, std::max<int64_t>(-32768, v)));
    });
}

// The scaled value wraps when it leaves 16 bits. Gain 24576 with s = 14 is 1.5, so 30000 becomes
// 45000 and is stored as -20536; LumSpl_ScaleVectorSat stores 32767.
void LumSpl_ScaleVector(const int16_t* in, int16_t* out, int16_t gain, size_t n, int s) {
    mapLanes(in, out, n, [gain, s](int16_t x) { return static_cast<int16_t>((int32_t{x} * gain) >> s); });
}

void LumSpl_ScaleVectorSat(const int16_t* in, int16_t* out, int16_t gain, size_t n, int s) {
    mapLanes(in, out, n, [gain, s](int16_t x) { return LumSpl_Sat16((int32_t{gain} * x) >> s); });
}

// Each product is shifted down on its own, so both fractions are lost: two products of 1 with
// shifts of 1 add to 0. LumSpl_ScaleAndAddRound adds first and shifts once with rounding, giving
// 1.
void LumSpl_ScaleAndAdd(const int16_t* a, int16_t g1, int s1, const int16_t* b, int16_t g2, int s2,
                        int16_t* out, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        out[i] = static_cast<int16_t>(((int32_t{g1} * a[i]) >> s1) + ((int32_t{g2} * b[i]) >> s2));
    }
}

int LumSpl_ScaleAndAddRound(const int16_t* a, int16_t g1, const int16_t* b, int16_t g2, int s,
                            int16_t* out, size_t n) {
    if (!a || !b || !out || n == 0 || s < 0) return -1;
    // Capping keeps the 64-bit shift defined and changes no result, since the two products
    // together stay within 2^31 and any shift this large rounds to 0. For shift 0 the rounding
    // term is 0.
    const int shift = std::min(s, 62);
    const int64_t round = (int64_t{1} << shift) / 2;
    for (size_t i = 0; i < n; ++i) {
        out[i] = static_cast<int16_t>((int64_t{g1} * a[i] + int64_t{g2} * b[i] + round) >> shift);
    }
    return 0;
}

int16_t LumSpl_ScalingSquare(const int16_t* v, size_t n, size_t times) {
    // -32768 has no positive 16-bit magnitude and is left out of the search
    // (it cannot raise the maximum, and stands in the minimum's search as 0).
    const int16_t hi = reduceLanes<int16_t>(v, n, int16_t{0}, [](int16_t a, int16_t b) { return std::max(a, b); });
    const int16_t lo = reduceLanes<int16_t>(v, n, int16_t{0}, [](int16_t a, int16_t b) {
        return std::min(a, b == -32768 ? int16_t{0} : b);
    }, [](int16_t a, int16_t b) { return std::min(a, b); });
    // Both searches stop at magnitude 32767, so m * m fits in 32 bits.
    const int32_t m = std::max<int32_t>(hi, -int32_t{lo});
    if (m == 0) return 0;
    // The shift is the bits needed to count the terms less the headroom of the largest square. A
    // peak of 20000 squares to 400000000 with 2 spare bits; 160 terms need 8 bits, so each square
    // is shifted by 6.
    const int bits = LumSpl_SizeInBits(static_cast<uint32_t>(times));
    return static_cast<int16_t>(std::max(0, bits - LumSpl_Norm32(m * m)));
}

// The sum is scaled down by the shift stored in shiftOut, so two energies compare only after their
// shifts are brought into line. Shifting each square before adding, not the total after, is what
// leaves room for the sum.
int32_t LumSpl_Energy(const int16_t* v, size_t n, int* shiftOut) {
    const int s = LumSpl_ScalingSquare(v, n, n);
    uint32_t sum = reduceLanes<uint32_t>(v, n, 0u, [s](uint32_t acc, int16_t x) {
        return acc + static_cast<uint32_t>((int32_t{x} * x) >> s);
    }, [](uint32_t a, uint32_t b) { return a + b; });
    if (shiftOut) *shiftOut = s;
    return static_cast<int32_t>(sum);
}

void LumSpl_CrossCorrelation(int32_t* out, const int16_t* x, const int16_t* y, size_t len,
                             size_t count, int s, int step) {
    for (size_t k = 0; k < count; ++k) {
        // The cast keeps the product signed, so a negative step moves back through y: step -1 with
        // count 3 starts at y, y - 1 and y - 2. All len samples from each start must be readable.
        const int16_t* yk = y + static_cast<ptrdiff_t>(k) * step;
        uint32_t sum = 0;
        for (size_t i = 0; i < len; ++i) sum += static_cast<uint32_t>((int32_t{x[i]} * yk[i]) >> s);
        out[k] = static_cast<int32_t>(sum);
    }
}

int LumSpl_DownsampleFir(const int16_t* in, size_t inLen, int16_t* out, size_t outLen,
                         const int16_t* taps, size_t tapLen, size_t factor, size_t delay) {
    if (!in || !out || !taps || outLen == 0 || tapLen == 0 || factor == 0) return -1;
    // Every tap must land inside the block: the first output reads back tapLen - 1 samples.
    if (delay + 1 < tapLen) return -1;
    // One past the newest sample read. Delay 3, factor 2 and 4 outputs use positions 3, 5, 7 and
    // 9, so end is 10; each output runs back from its position through the taps.
    const size_t end = delay + factor * (outLen - 1) + 1;
    if (inLen < end) return -1;
    for (size_t i = delay; i < end; i += factor) {
        uint32_t acc = 2048;  // half of Q12
        for (size_t j = 0; j < tapLen; ++j) acc += static_cast<uint32_t>(int32_t{taps[j]} * in[i - j]);
        *out++ = LumSpl_Sat16(static_cast<int32_t>(acc) >> 12);
    }
    return 0;
}

// Every draw both returns and stores the new seed, so sharing one between threads needs outside
// locking. A seed of 0 is usable, as it steps to 1.
uint32_t LumSpl_NextSeed(uint32_t* seed) {
    *seed = (*seed * 69069u + 1u) & 0x7FFFFFFFu;
    return *seed;
}

// Dropping 16 of the seed's 31 bits leaves 0 to 32767, so the result is never negative.
int16_t LumSpl_RandU(uint32_t* seed) { return static_cast<int16_t>(LumSpl_NextSeed(seed) >> 16); }

// The top 8 of the seed's 31 bits form the index, 0 to 255, which is exactly the table's size.
int16_t LumSpl_RandN(uint32_t* seed) { return kRandNTable[LumSpl_NextSeed(seed) >> 23]; }

int LumSpl_RandUArray(int16_t* out64, uint32_t* seed) {
    for (int i = 0; i < 64; ++i) out64[i] = LumSpl_RandU(seed);
    return 64;
}

int LumSpl_Int32Q7ToInt16(const int32_t* in, int16_t* out, int n) {
    if (!in || !out || n <= 0) return -1;
    for (int i = 0; i < n; ++i) {
        const int32_t v = in[i];
        // The limits are 32768 * 128, tested before narrowing so the cast sees only values that
        // fit. The shift rounds down: -1 becomes -1, not 0.
        out[i] = v >= 4194304 ? 32767 : v < -4194304 ? -32768 : static_cast<int16_t>(v >> 7);
    }
    return 0;
}

int LumSpl_Int16ToInt32Q7(const int16_t* in, int32_t* out, int n) {
    if (!in || !out || n <= 0) return -1;
    for (int i = 0; i < n; ++i) out[i] = int32_t{in[i]} * 128;
    return 0;
}

int LumSpl_Int16ToFloat(const int16_t* in, float* out, int n) {
    if (!in || !out || n <= 0) return -1;
    for (int i = 0; i < n; ++i) out[i] = in[i] * (1.0f / 32768.0f);
    return 0;
}

// Going through 16 bits saturates the range and drops the 7 fraction bits, so an input of 64, half
// a step, comes out as 0.
int LumSpl_Int32Q7ToFloat(const int32_t* in, float* out, int n) {
    if (!in || !out || n <= 0) return -1;
    auto* tmp = static_cast<int16_t*>(std::malloc(sizeof(int16_t) * static_cast<size_t>(n)));
    if (!tmp) return -1;
    LumSpl_Int32Q7ToInt16(in, tmp, n);
    LumSpl_Int16ToFloat(tmp, out, n);
    std::free(tmp);
    return 0;
}

int LumSpl_FloatToInt16Trunc(const float* in, int16_t* out, int n) {
    if (!in || !out || n <= 0) return -1;
    for (int i = 0; i < n; ++i) {
        // Out-of-range and NaN inputs saturate instead of converting undefinedly.
        const float v = in[i] * 32768.0f;
        // NaN is tested first because it fails both range comparisons and would reach the cast.
        // Values in range truncate towards zero.
        out[i] = std::isnan(v) ? 0 : v >= 32767.0f ? 32767 : v <= -32768.0f ? -32768 : static_cast<int16_t>(v);
    }
    return 0;
}

int LumSpl_Int16ToFloatSym(const int16_t* in, float* out, int n) {
    if (!in || !out || n <= 0) return -1;
    for (int i = 0; i < n; ++i) {
        const int32_t v = in[i];
        // Positive values are scaled by 32769 / 2^30, almost exactly 1 / 32767, so 32767 maps to
        // 1.0 just as -32768 maps to -1.0.
        out[i] = v <= 0 ? v * (1.0f / 32768.0f) : static_cast<float>(v * 32769) * (1.0f / 1073741824.0f);
    }
    return 0;
}

int LumSpl_FloatToInt16Sym(const float* in, int16_t* out, int n) {
    if (!in || !out || n <= 0) return -1;
    for (int i = 0; i < n; ++i) {
        // Each sign has its own full scale, 32767 or 32768, and half a step is added away from
        // zero before truncation: 0.5 gives 16384 and -0.5 gives -16384.
        const float v = in[i];
        if (std::isnan(v)) out[i] = 0;
        else if (v > 0) out[i] = v >= 1.0f ? 32767 : static_cast<int16_t>(v * 32767.0f + 0.5f);
        else out[i] = v <= -1.0f ? -32768 : static_cast<int16_t>(v * 32768.0f - 0.5f);
    }
    return 0;
}

namespace {
// Returns -1 for a null array, no match or n <= 0. Floats must match exactly, so a NaN is never
// found.
template <typename T>
int findFirst(const T* v, T x, int n) {
    if (!v) return -1;
    for (int i = 0; i < n; ++i) {
        if (v[i] == x) return i;
    }
    return -1;
}
}  // namespace

int LumSpl_FindInt16(const int16_t* v, int16_t value, int n) { return findFirst(v, value, n); }
int LumSpl_FindFloat(const float* v, float x, int n) { return findFirst(v, x, n); }
int LumSpl_FindInt32(const int32_t* v, int32_t x, int n) { return findFirst(v, x, n); }

// Marks each pick by negating it in place, so values is altered on return and picked entries stay
// negative. Ties go to the lower index: {5, 9, 9} with k = 4 writes 1, 2, 0, 0 and leaves {-5, -9,
// -9}.
int LumSpl_TopIndexes(int k, int n, int64_t* values, int32_t* out) {
    if (!values || !out) return -1;
    for (int r = 0; r < k; ++r) {
        int best = -1;
        for (int i = 0; i < n; ++i) {
            if (values[i] > 0 && (best < 0 || values[i] > values[best])) best = i;
        }
        if (best < 0) {
            // Nothing positive is left: index 0, and no value is touched (negating
            // a non-positive one would bring it back into the search).
            out[r] = 0;
            continue;
        }
        out[r] = best;
        values[best] = -values[best];
    }
    return 0;
}

// Sorts ascending with last included, hence the + 1 for the end iterator. The range must hold no
// NaN, which would break the ordering std::sort relies on.
void LumSpl_SortFloat(float* v, int first, int last) {
    if (!v || first < 0 || last <= first) return;
    std::sort(v + first, v + last + 1);
}

void LumSpl_SortInt32Desc(int32_t* v, int n) {
    if (!v || n <= 1) return;
    std::sort(v, v + n, std::greater<int32_t>());
}

void LumSpl_InstallKernels() {
    // Callers arriving during the first installation wait for it, so on return both pointers are
    // set for everyone.
    std::call_once(g_kernelsOnce, [] {
        g_maxAbs16Kernel.store(&LumSpl_MaxAbs16, std::memory_order_release);
        g_max16Kernel.store(&LumSpl_Max16, std::memory_order_release);
        g_kernelInstalls.fetch_add(1, std::memory_order_relaxed);
    });
}

// The acquire load pairs with the release store. The pointers are stored one after the other, so a
// reader that has not called the installer must check each for null.
LumSpl_MaxAbs16Fn LumSpl_MaxAbs16Kernel() { return g_maxAbs16Kernel.load(std::memory_order_acquire); }
LumSpl_Max16Fn LumSpl_Max16Kernel() { return g_max16Kernel.load(std::memory_order_acquire); }
int LumSpl_KernelInstallCount() { return g_kernelInstalls.load(std::memory_order_relaxed); }
