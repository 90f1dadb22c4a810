#include "media/avprocess/audio_process_utility/lumcomplexfft.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "media/avprocess/audio_process_utility/lum_kernel_choice.h"
#include "media/avprocess/audio_process_utility/lum_spl.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr int kTableSize = 1024;
// Complex buffer of the real transforms: 1024 int16 pairs on the stack.
constexpr int kRealBufferValues = 2 * 1024;

// 32-bit products and sums that wrap as two's complement, without undefined overflow.
inline int32_t wmul(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }
inline int32_t wadd(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
inline int32_t wsub(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }

struct SineTable {
    int16_t v[kTableSize];
    SineTable() {
        for (int i = 0; i < kTableSize; ++i) {
            v[i] = static_cast<int16_t>(std::trunc(32767.0 * std::sin(2.0 * M_PI * i / kTableSize)));
        }
    }
};

struct WindowTable {
    int16_t v[256];
    WindowTable() {
        for (int i = 0; i <= 96; ++i) v[i] = static_cast<int16_t>(std::lround(16384.0 * std::sin(M_PI * i / 192.0)));
        for (int i = 96; i <= 160; ++i) v[i] = 16384;
        for (int i = 1; i <= 95; ++i) v[256 - i] = v[i];
    }
};

const SineTable kSine;
const WindowTable kWindow;

// Twiddles of the forward butterflies laid out per stage: the stage of
// half-size l = 2^s reads entries l..2l-1 in order (wr = cos, wi = -sin of
// 2 pi m / 2l from the sine table), so its inner loops run over contiguous
// arrays instead of striding through the sine table.
struct StageTwiddles {
    int16_t wr[kTableSize];
    int16_t wi[kTableSize];
    StageTwiddles() {
        for (int s = 0; s < kLumFftMaxOrder; ++s) {
            const int l = 1 << s;
            for (int m = 0; m < l; ++m) {
                const int tw = m << (9 - s);
                wr[l + m] = kSine.v[tw + 256];
                wi[l + m] = static_cast<int16_t>(-kSine.v[tw]);
            }
        }
    }
};

const StageTwiddles kStageTwiddles;

// Reverses the low `bits` bits of v.
inline int reverseBits(int v, int bits) {
    int r = 0;
    for (int b = 0; b < bits; ++b) r |= ((v >> b) & 1) << (bits - 1 - b);
    return r;
}

// The forward butterfly over `count` pairs (a[i], b[i]) of split complex
// values, with one twiddle for all of them (kPerPair false: wrs[0], wis[0])
// or a twiddle per pair. In range: |w x| < 2^30, so the sums below stay
// inside int32 and need no wrapping.
template <bool kPerPair>
void butterflyRun(int16_t* __restrict ar, int16_t* __restrict ai, int16_t* __restrict br, int16_t* __restrict bi,
                  int count, const int16_t* __restrict wrs, const int16_t* __restrict wis, int32_t bias) {
    for (int i = 0; i < count; ++i) {
        const int32_t wr = wrs[kPerPair ? i : 0], wi = wis[kPerPair ? i : 0];
        const int32_t xr = br[i], xi = bi[i];
        const int32_t tr = (wr * xr - wi * xi + 1) >> 1;
        const int32_t ti = (wr * xi + wi * xr + 1) >> 1;
        const int32_t qr = ar[i] * 16384, qi = ai[i] * 16384;
        br[i] = static_cast<int16_t>((qr - tr + bias) >> 15);
        bi[i] = static_cast<int16_t>((qi - ti + bias) >> 15);
        ar[i] = static_cast<int16_t>((qr + tr + bias) >> 15);
        ai[i] = static_cast<int16_t>((qi + ti + bias) >> 15);
    }
}

void splitBitReverse(int16_t* re, int16_t* im, int stages);

// The radix-2 decimation-in-time forward transform of 2^stages points, given
// in natural order as split real and imaginary parts; leaves bin k at index
// k. `bias` is the rounding added before the final shift (0 for the real
// core, which keeps only the +1 of the twiddle product).
//
// It does the butterflies of the textbook form (bit-reverse, then the stages
// of half-size 1, 2, 4, ...), each on the same values, so the results are
// the same to the bit; only where the values sit differs. The early stages
// run on the natural order, where the partners of the stage of half-size 2^s
// lie 2^(stages-1-s) apart in runs that share one twiddle; then the block is
// bit-reversed and the late stages run where partners lie 2^s apart. Every
// inner loop walks contiguous runs of at least 2^(stages/2) values.
void forwardSplit(int16_t* re, int16_t* im, int stages, int32_t bias) {
    const int n = 1 << stages;
    const int early = (stages + 1) / 2;
    for (int s = 0; s < early; ++s) {
        const int half = 1 << (stages - 1 - s);
        for (int g = 0; g < (1 << s); ++g) {
            const int tw = reverseBits(g, s) << (9 - s);
            const int base = g * 2 * half;
            const int16_t wr = kSine.v[tw + 256];
            const auto wi = static_cast<int16_t>(-kSine.v[tw]);
            butterflyRun<false>(re + base, im + base, re + base + half, im + base + half, half, &wr, &wi, bias);
        }
    }
    splitBitReverse(re, im, stages);
    for (int s = early; s < stages; ++s) {
        const int l = 1 << s;
        for (int base = 0; base < n; base += 2 * l) {
            butterflyRun<true>(re + base, im + base, re + base + l, im + base + l, l, kStageTwiddles.wr + l,
                               kStageTwiddles.wi + l, bias);
        }
    }
}

// Interleaved (real, imaginary) pairs to split arrays and back.
void deinterleave(const int16_t* __restrict d, int n, int16_t* __restrict re, int16_t* __restrict im) {
    for (int i = 0; i < n; ++i) {
        re[i] = d[2 * i];
        im[i] = d[2 * i + 1];
    }
}

void interleave(const int16_t* __restrict re, const int16_t* __restrict im, int n, int16_t* __restrict d) {
    for (int i = 0; i < n; ++i) {
        d[2 * i] = re[i];
        d[2 * i + 1] = im[i];
    }
}

// The real core's recombination of the half-length transform (bins in order
// in re/im, m of them) into bins 0..m of the real transform, interleaved into
// out (2m + 2 values). Bins k and m - k are made from the same four values;
// the loop takes k ascending with the mirrored values read from reversed
// copies, so it runs on contiguous arrays. The products may wrap, as the
// 32-bit original did, so they are taken modulo 2^32.
struct RecombineTwiddles {
    // Order o (n = 2^o reals): cos and sin of 2 pi k / n for k = 1..n/4 at
    // n/4 + k - 1.
    int16_t cs[kTableSize / 2];
    int16_t sn[kTableSize / 2];
    RecombineTwiddles() {
        for (int order = 2; order <= kLumFftMaxOrder; ++order) {
            const int n = 1 << order;
            const int step = kTableSize / n;
            for (int k = 1; k <= n / 4; ++k) {
                cs[n / 4 + k - 1] = kSine.v[k * step + 256];
                sn[n / 4 + k - 1] = kSine.v[k * step];
            }
        }
    }
};

const RecombineTwiddles kRecombine;

// One bin pair (k, m - k) of the recombination; a, b are bin k and cc, dd
// bin m - k of the half-length transform.
struct BinPair {
    int16_t lowRe, lowIm, highRe, highIm;
};

// cs (dd + b) is spread over two 16 x 16-bit products, and so on: the sums
// are taken modulo 2^32 either way, so they come out the same.
inline BinPair recombinePair(int16_t a, int16_t b, int16_t cc, int16_t dd, int16_t cs, int16_t sn) {
    auto product = [](int16_t x, int16_t y) { return static_cast<uint32_t>(int32_t{x} * int32_t{y}); };
    const uint32_t t = static_cast<uint32_t>(
        static_cast<int32_t>(product(cs, dd) + product(cs, b) - product(sn, a) + product(sn, cc) + 2u) >> 2);
    const uint32_t u = static_cast<uint32_t>(
        static_cast<int32_t>(2u - product(cs, a) + product(cs, cc) - product(sn, dd) - product(sn, b)) >> 2);
    const uint32_t sum = static_cast<uint32_t>(cc + a) * 8192u, diff = static_cast<uint32_t>(b - dd) * 8192u;
    return {static_cast<int16_t>(static_cast<int32_t>(t + sum) >> 15), static_cast<int16_t>(static_cast<int32_t>(diff + u) >> 15),
            static_cast<int16_t>(static_cast<int32_t>(sum - t) >> 15), static_cast<int16_t>(static_cast<int32_t>(u - diff) >> 15)};
}

// Bins k = 1..quarter-1 from bin k (re, im) and bin m - k (the reversed
// copies rre, rim); bin k goes to low, bin m - k to high, both at index k.
void recombineRun(const int16_t* __restrict re, const int16_t* __restrict im, const int16_t* __restrict rre,
                  const int16_t* __restrict rim, const int16_t* __restrict cs, const int16_t* __restrict sn,
                  int16_t* __restrict lowRe, int16_t* __restrict lowIm, int16_t* __restrict highRe, int16_t* __restrict highIm,
                  int quarter) {
    for (int k = 1; k < quarter; ++k) {
        const BinPair r = recombinePair(re[k], im[k], rre[k], rim[k], cs[k], sn[k]);
        lowRe[k] = r.lowRe;
        lowIm[k] = r.lowIm;
        highRe[k] = r.highRe;
        highIm[k] = r.highIm;
    }
}

// to[k] = from[m - k] for k = 1..count-1.
void reverseCopy(const int16_t* __restrict from, int m, int count, int16_t* __restrict to) {
    for (int k = 1; k < count; ++k) to[k] = from[m - k];
}

void realRecombine(const int16_t* re, const int16_t* im, int order, int16_t* out) {
    const int m = 1 << (order - 1);
    const int quarter = m / 2;
    const int32_t c = re[0];
    const int32_t d = im[0];
    out[0] = static_cast<int16_t>((c + d) >> 1);
    out[1] = 0;
    out[2 * m] = static_cast<int16_t>((c - d) >> 1);
    out[2 * m + 1] = 0;
    if (quarter == 0) return;
    const int16_t* cs = kRecombine.cs + quarter - 1;  // cs[k], sn[k] for k >= 1
    const int16_t* sn = kRecombine.sn + quarter - 1;
    constexpr int kMax = kTableSize / 4;
    alignas(32) int16_t rre[kMax], rim[kMax], lowRe[kMax], lowIm[kMax], highRe[kMax], highIm[kMax];
    reverseCopy(re, m, quarter, rre);
    reverseCopy(im, m, quarter, rim);
    recombineRun(re, im, rre, rim, cs, sn, lowRe, lowIm, highRe, highIm, quarter);
    for (int k = 1; k < quarter; ++k) {
        out[2 * k] = lowRe[k];
        out[2 * k + 1] = lowIm[k];
    }
    // The middle bin is its own mirror: the second of the two results made
    // from it is the one kept.
    const BinPair r = recombinePair(re[quarter], im[quarter], re[quarter], im[quarter], cs[quarter], sn[quarter]);
    out[2 * quarter] = r.highRe;
    out[2 * quarter + 1] = r.highIm;
    int16_t* mirrored = out + 2 * m;  // bin m - k at mirrored[-2k]
    for (int k = 1; k < quarter; ++k) {
        mirrored[-2 * k] = highRe[k];
        mirrored[-2 * k + 1] = highIm[k];
    }
}

// An inverse stage's scaling, by the largest magnitude of its input: no
// shift up to 13573, one above it, two above 27146, each with the rounding
// bias of its shift. The plain and the vector butterflies share it.
struct InverseStageShift {
    int shift;
    int32_t bias;
};

inline InverseStageShift inverseStageShift(int32_t mx) {
    if (mx > 27146) return {2, 32768};
    if (mx > 13573) return {1, 16384};
    return {0, 8192};
}

int inverseButterflies(int16_t* d, int stages) {
    const int n = 1 << stages;
    const int16_t* table = kSine.v;
    int scale = 0;
    int k = 9;
    for (int l = 1; l < n; l <<= 1, --k) {
        // Scale the stage down when its input could overflow the butterflies.
        const InverseStageShift stage = inverseStageShift(LumFft_MaxAbs(d, 2 * n));
        const int shift = stage.shift;
        const int32_t bias = stage.bias;
        scale += shift;
        const int istep = l << 1;
        for (int m = 0; m < l; ++m) {
            const int tw = m << k;
            const int32_t wr = table[tw + 256];
            const int32_t wi = table[tw];
            for (int i = m; i < n; i += istep) {
                const int j = i + l;
                const int32_t tr = wadd(wsub(wmul(wr, d[2 * j]), wmul(wi, d[2 * j + 1])), 1) >> 1;
                const int32_t ti = wadd(wadd(wmul(wr, d[2 * j + 1]), wmul(wi, d[2 * j])), 1) >> 1;
                const int32_t qr = wmul(d[2 * i], 16384);
                const int32_t qi = wmul(d[2 * i + 1], 16384);
                d[2 * j] = static_cast<int16_t>(wadd(wsub(qr, tr), bias) >> (14 + shift));
                d[2 * j + 1] = static_cast<int16_t>(wadd(wsub(qi, ti), bias) >> (14 + shift));
                d[2 * i] = static_cast<int16_t>(wadd(wadd(qr, tr), bias) >> (14 + shift));
                d[2 * i + 1] = static_cast<int16_t>(wadd(wadd(qi, ti), bias) >> (14 + shift));
            }
        }
    }
    return scale;
}

bool validRealOrder(int order) { return order >= 1 && order <= kLumFftMaxOrder; }

}  // namespace

const int16_t* LumFft_SineTable() { return kSine.v; }
const int16_t* LumFft_WindowTable() { return kWindow.v; }

namespace {

// Index pairs (i, reverse(i)) with i < reverse(i), in increasing i, per
// number of stages; the running reversed index of the plain loop makes them once.
struct ReversalPairs {
    std::vector<std::pair<uint16_t, uint16_t>> pairs[kLumFftMaxOrder + 1];
    ReversalPairs() {
        for (int stages = 0; stages <= kLumFftMaxOrder; ++stages) {
            const int n = 1 << stages;
            const int nn = n - 1;
            int mr = 0;
            for (int m = 1; m <= nn; ++m) {
                int l = n;
                do {
                    l >>= 1;
                } while (l > nn - mr);
                mr = (mr & (l - 1)) + l;
                if (mr > m) pairs[stages].emplace_back(static_cast<uint16_t>(m), static_cast<uint16_t>(mr));
            }
        }
    }
};

const ReversalPairs kReversal;

}  // namespace

namespace {

void splitBitReverse(int16_t* re, int16_t* im, int stages) {
    for (const auto& [a, b] : kReversal.pairs[stages]) {
        std::swap(re[a], re[b]);
        std::swap(im[a], im[b]);
    }
}

// Kernel choice. The vector forms below run the same butterflies and the
// same recombination on the interleaved (real, imaginary) pairs, one pair
// per 32-bit lane: pmaddwd gives wr xr - wi xi and wr xi + wi xr of a whole
// lane at once (exact: no twiddle is -32768), and a 16-bit blend of the low
// halves of one result and the high halves of another gives the truncating
// narrowing of the plain casts, so every bit matches the plain form.
LumKernelChoice gKernels;

LumFftKernels activeKernels() { return gKernels.avx2() ? LumFftKernels::Avx2 : LumFftKernels::Plain; }

#if defined(__x86_64__)

// A 32-bit lane of the interleaved layout: low half `lo`, high half `hi`.
constexpr uint32_t lanePair(int lo, int hi) { return static_cast<uint16_t>(lo) | (static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16); }

// The late stages' twiddles as lanes: (wr, -wi) and (wi, wr), at the same
// places as in StageTwiddles.
struct LaneTwiddles {
    alignas(32) uint32_t w1[kTableSize];
    alignas(32) uint32_t w2[kTableSize];
    LaneTwiddles() {
        for (int i = 1; i < kTableSize; ++i) {
            w1[i] = lanePair(kStageTwiddles.wr[i], -kStageTwiddles.wi[i]);
            w2[i] = lanePair(kStageTwiddles.wi[i], kStageTwiddles.wr[i]);
        }
        w1[0] = w2[0] = 0;
    }
};

const LaneTwiddles kLaneTwiddles;

// The recombination's factors as lanes over a bin (a, b) or its mirror
// (cc, dd): t = madd(bin, r1) + madd(mirror, r2), u = madd(bin, r3) +
// madd(mirror, r4), at the places of RecombineTwiddles.
struct LaneRecombine {
    alignas(32) uint32_t r1[kTableSize / 2];
    alignas(32) uint32_t r2[kTableSize / 2];
    alignas(32) uint32_t r3[kTableSize / 2];
    alignas(32) uint32_t r4[kTableSize / 2];
    LaneRecombine() {
        for (int i = 0; i < kTableSize / 2; ++i) {
            const int cs = kRecombine.cs[i], sn = kRecombine.sn[i];
            r1[i] = lanePair(-sn, cs);
            r2[i] = lanePair(sn, cs);
            r3[i] = lanePair(-cs, -sn);
            r4[i] = lanePair(cs, -sn);
        }
    }
};

const LaneRecombine kLaneRecombine;

#define LUM_AVX2 __attribute__((target("avx2")))

LUM_AVX2 inline __m256i laneLoad(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }

// Low halves of `lo` and high halves of `hi`, lane by lane.
LUM_AVX2 inline __m256i joinHalves(__m256i lo, __m256i hi) { return _mm256_blend_epi16(lo, hi, 0xAA); }

// Eight butterflies of butterflyRun on interleaved pairs a[0..7], b[0..7]
// with twiddle lanes w1, w2.
template <bool kBias>
LUM_AVX2 inline void butterfly8(int16_t* a, int16_t* b, __m256i w1, __m256i w2, __m256i bias) {
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
    const __m256i tr = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(x, w1), one), 1);
    const __m256i ti = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(x, w2), one), 1);
    __m256i qr = _mm256_srai_epi32(_mm256_slli_epi32(y, 16), 2);
    __m256i qi = _mm256_srai_epi32(_mm256_and_si256(y, _mm256_set1_epi32(static_cast<int>(0xFFFF0000u))), 2);
    if (kBias) {
        qr = _mm256_add_epi32(qr, bias);
        qi = _mm256_add_epi32(qi, bias);
    }
    // (v >> 15) narrowed: bits 15..30 of v, in the low half by a right
    // shift, in the high half by a left shift of one.
    const __m256i lowOut = joinHalves(_mm256_srli_epi32(_mm256_sub_epi32(qr, tr), 15), _mm256_slli_epi32(_mm256_sub_epi32(qi, ti), 1));
    const __m256i highOut = joinHalves(_mm256_srli_epi32(_mm256_add_epi32(qr, tr), 15), _mm256_slli_epi32(_mm256_add_epi32(qi, ti), 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(b), lowOut);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(a), highOut);
}

// Bit reversal of interleaved pairs as whole 32-bit lanes.
inline void laneBitReverse(int16_t* d, int stages) {
    for (const auto& [a, b] : kReversal.pairs[stages]) {
        uint32_t x, y;
        std::memcpy(&x, d + 2 * a, 4);
        std::memcpy(&y, d + 2 * b, 4);
        std::memcpy(d + 2 * a, &y, 4);
        std::memcpy(d + 2 * b, &x, 4);
    }
}

// forwardSplit on interleaved pairs, for stages >= kAvx2MinStages, where
// every run holds a multiple of eight pairs.
constexpr int kAvx2MinStages = 6;

template <bool kBias>
LUM_AVX2 void forwardAvx2(int16_t* d, int stages, int32_t biasValue) {
    const int n = 1 << stages;
    const int early = (stages + 1) / 2;
    const __m256i bias = _mm256_set1_epi32(biasValue);
    for (int s = 0; s < early; ++s) {
        const int half = 1 << (stages - 1 - s);
        for (int g = 0; g < (1 << s); ++g) {
            const int tw = reverseBits(g, s) << (9 - s);
            const int wr = kSine.v[tw + 256];
            const int wi = -kSine.v[tw];
            const __m256i w1 = _mm256_set1_epi32(static_cast<int>(lanePair(wr, -wi)));
            const __m256i w2 = _mm256_set1_epi32(static_cast<int>(lanePair(wi, wr)));
            int16_t* a = d + 2 * (g * 2 * half);
            int16_t* b = a + 2 * half;
            for (int i = 0; i < half; i += 8) butterfly8<kBias>(a + 2 * i, b + 2 * i, w1, w2, bias);
        }
    }
    laneBitReverse(d, stages);
    for (int s = early; s < stages; ++s) {
        const int l = 1 << s;
        for (int base = 0; base < n; base += 2 * l) {
            int16_t* a = d + 2 * base;
            int16_t* b = a + 2 * l;
            for (int i = 0; i < l; i += 8) {
                const __m256i w1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(kLaneTwiddles.w1 + l + i));
                const __m256i w2 = _mm256_load_si256(reinterpret_cast<const __m256i*>(kLaneTwiddles.w2 + l + i));
                butterfly8<kBias>(a + 2 * i, b + 2 * i, w1, w2, bias);
            }
        }
    }
}

// Bins k0..k0+7 and their mirrors m-k0-7..m-k0 of realRecombine.
LUM_AVX2 inline void recombine8(const int16_t* d, int m, int k0, const int tableBase, int16_t* out) {
    const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + 2 * k0));
    const __m256i y = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + 2 * (m - k0 - 7))), reverse);
    const __m256i two = _mm256_set1_epi32(2);
    const __m256i t = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(x, laneLoad(kLaneRecombine.r1 + tableBase + k0)), _mm256_madd_epi16(y, laneLoad(kLaneRecombine.r2 + tableBase + k0))), two), 2);
    const __m256i u = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(x, laneLoad(kLaneRecombine.r3 + tableBase + k0)), _mm256_madd_epi16(y, laneLoad(kLaneRecombine.r4 + tableBase + k0))), two), 2);
    // (cc + a) 8192 and (b - dd) 8192.
    const __m256i sum = _mm256_slli_epi32(_mm256_add_epi32(_mm256_srai_epi32(_mm256_slli_epi32(x, 16), 16), _mm256_srai_epi32(_mm256_slli_epi32(y, 16), 16)), 13);
    const __m256i diff = _mm256_slli_epi32(_mm256_sub_epi32(_mm256_srai_epi32(x, 16), _mm256_srai_epi32(y, 16)), 13);
    const __m256i low = joinHalves(_mm256_srli_epi32(_mm256_add_epi32(t, sum), 15), _mm256_slli_epi32(_mm256_add_epi32(diff, u), 1));
    const __m256i high = joinHalves(_mm256_srli_epi32(_mm256_sub_epi32(sum, t), 15), _mm256_slli_epi32(_mm256_sub_epi32(u, diff), 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * k0), low);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * (m - k0 - 7)), _mm256_permutevar8x32_epi32(high, reverse));
}

// realRecombine from the half-length transform as interleaved bins in d
// (not out), for orders whose quarter exceeds eight bins.
LUM_AVX2 void recombineAvx2(const int16_t* d, int order, int16_t* out) {
    const int m = 1 << (order - 1);
    const int quarter = m / 2;
    const int32_t c = d[0];
    const int32_t e = d[1];
    out[0] = static_cast<int16_t>((c + e) >> 1);
    out[1] = 0;
    out[2 * m] = static_cast<int16_t>((c - e) >> 1);
    out[2 * m + 1] = 0;
    const int tableBase = quarter - 1;
    // Bins 1..quarter-1 by eights; the last eight overlap the one before
    // where the count is no multiple of eight (they only read d).
    for (int k0 = 1;; k0 += 8) {
        if (k0 + 8 > quarter) k0 = quarter - 8;
        recombine8(d, m, k0, tableBase, out);
        if (k0 + 8 >= quarter) break;
    }
    const BinPair r = recombinePair(d[2 * quarter], d[2 * quarter + 1], d[2 * quarter], d[2 * quarter + 1],
                                    kRecombine.cs[tableBase + quarter], kRecombine.sn[tableBase + quarter]);
    out[2 * quarter] = r.highRe;
    out[2 * quarter + 1] = r.highIm;
}

// The inverse butterflies on interleaved pairs. Stage by stage they take
// the plain form's steps on the same values: madd gives wr xr - wi xi and
// wr xi + wi xr exactly (no twiddle is -32768), and no sum of a stage can
// leave int32, so the plain form's wrapping arithmetic never wraps and
// plain 32-bit lanes give its values. The largest magnitude that picks a
// stage's scale is taken from the previous stage's outputs as they are
// stored, instead of in a pass of its own.
constexpr int kAvx2InverseMinStages = 3;

// A stage's outputs (v >> (14 + shift)) narrowed as the plain casts narrow:
// the low half by a right shift, the high half by a left shift of 2 - shift.
LUM_AVX2 inline __m256i inverseNarrow(__m256i re, __m256i im, __m128i right, __m128i left) {
    return joinHalves(_mm256_srl_epi32(re, right), _mm256_sll_epi32(im, left));
}

struct InverseScale {
    int shift;
    __m256i bias;
    __m128i right, left;
};

LUM_AVX2 inline InverseScale inverseScale(int32_t mx) {
    const InverseStageShift stage = inverseStageShift(mx);
    return {stage.shift, _mm256_set1_epi32(stage.bias), _mm_cvtsi32_si128(14 + stage.shift),
            _mm_cvtsi32_si128(2 - stage.shift)};
}

// The twiddles of the inverse stages as lanes, per stage of half-size l at
// l..2l-1 (m = 0..l-1): (wr, -wi) and (wi, wr) with wi = +sin.
struct InverseLaneTwiddles {
    alignas(32) uint32_t w1[kTableSize];
    alignas(32) uint32_t w2[kTableSize];
    InverseLaneTwiddles() {
        for (int s = 0; s < kLumFftMaxOrder; ++s) {
            const int l = 1 << s;
            for (int m = 0; m < l; ++m) {
                const int tw = m << (9 - s);
                const int wr = kSine.v[tw + 256], wi = kSine.v[tw];
                w1[l + m] = lanePair(wr, -wi);
                w2[l + m] = lanePair(wi, wr);
            }
        }
        w1[0] = w2[0] = 0;
    }
};

const InverseLaneTwiddles kInverseLanes;

// The running extremes of the stored outputs, as 16-bit lanes.
struct Extremes {
    __m256i hi, lo;
};

LUM_AVX2 inline void track(Extremes& e, __m256i v) {
    e.hi = _mm256_max_epi16(e.hi, v);
    e.lo = _mm256_min_epi16(e.lo, v);
}

LUM_AVX2 inline int32_t largest(const Extremes& e) {
    alignas(32) int16_t hi[16], lo[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(hi), e.hi);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lo), e.lo);
    int32_t mx = 0;
    for (int i = 0; i < 16; ++i) mx = std::max(mx, std::max<int32_t>(hi[i], -int32_t{lo[i]}));
    return std::min(mx, 32767);
}

// One stage of half-size 1, 2 or 4: both partners of every butterfly lie in
// one register. Each lane takes its butterfly's upper value and the
// partner's, and keeps the sum (upper lanes) or the difference (lower
// lanes) by the sign of its twiddle product.
LUM_AVX2 void inverseStageInLanes(int16_t* d, int n, int l, const InverseScale& sc, Extremes& next) {
    int upper[8], partner[8], sign[8];
    for (int lane = 0; lane < 8; ++lane) {
        upper[lane] = lane & ~l;
        partner[lane] = lane | l;
        sign[lane] = (lane & l) ? -1 : 1;
    }
    const __m256i up = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper));
    const __m256i pa = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(partner));
    const __m256i sg = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sign));
    // The twiddle of lane L is that of m = L mod l.
    alignas(32) uint32_t t1[8], t2[8];
    for (int lane = 0; lane < 8; ++lane) {
        t1[lane] = kInverseLanes.w1[l + (lane & (l - 1))];
        t2[lane] = kInverseLanes.w2[l + (lane & (l - 1))];
    }
    const __m256i w1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(t1));
    const __m256i w2 = _mm256_load_si256(reinterpret_cast<const __m256i*>(t2));
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i highMask = _mm256_set1_epi32(static_cast<int>(0xFFFF0000u));
    for (int i = 0; i < n; i += 8) {
        const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + 2 * i));
        const __m256i x = _mm256_permutevar8x32_epi32(r, pa);
        const __m256i y = _mm256_permutevar8x32_epi32(r, up);
        const __m256i tr = _mm256_sign_epi32(_mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(x, w1), one), 1), sg);
        const __m256i ti = _mm256_sign_epi32(_mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(x, w2), one), 1), sg);
        const __m256i qr = _mm256_srai_epi32(_mm256_slli_epi32(y, 16), 2);
        const __m256i qi = _mm256_srai_epi32(_mm256_and_si256(y, highMask), 2);
        const __m256i out = inverseNarrow(_mm256_add_epi32(_mm256_add_epi32(qr, tr), sc.bias),
                                          _mm256_add_epi32(_mm256_add_epi32(qi, ti), sc.bias), sc.right, sc.left);
        track(next, out);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 2 * i), out);
    }
}

// One stage of half-size l >= 8: partners lie l pairs apart, eight
// butterflies of consecutive m at a time.
LUM_AVX2 void inverseStageAcross(int16_t* d, int n, int l, const InverseScale& sc, Extremes& next) {
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i highMask = _mm256_set1_epi32(static_cast<int>(0xFFFF0000u));
    for (int base = 0; base < n; base += 2 * l) {
        int16_t* a = d + 2 * base;
        int16_t* b = a + 2 * l;
        for (int i = 0; i < l; i += 8) {
            const __m256i w1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(kInverseLanes.w1 + l + i));
            const __m256i w2 = _mm256_load_si256(reinterpret_cast<const __m256i*>(kInverseLanes.w2 + l + i));
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 2 * i));
            const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 2 * i));
            const __m256i tr = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(x, w1), one), 1);
            const __m256i ti = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(x, w2), one), 1);
            const __m256i qr = _mm256_add_epi32(_mm256_srai_epi32(_mm256_slli_epi32(y, 16), 2), sc.bias);
            const __m256i qi = _mm256_add_epi32(_mm256_srai_epi32(_mm256_and_si256(y, highMask), 2), sc.bias);
            const __m256i lower = inverseNarrow(_mm256_sub_epi32(qr, tr), _mm256_sub_epi32(qi, ti), sc.right, sc.left);
            const __m256i upper = inverseNarrow(_mm256_add_epi32(qr, tr), _mm256_add_epi32(qi, ti), sc.right, sc.left);
            track(next, lower);
            track(next, upper);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(b + 2 * i), lower);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(a + 2 * i), upper);
        }
    }
}

// The real inverse core's first pass over bins k = first .. first + 7 and
// their mirrors m - k, in place (32-bit lanes of (real, imaginary) pairs,
// wrapping products as in the plain pass), for bins below the middle one.
LUM_AVX2 inline void unpackAvx2(int16_t* buffer, int m, int first, const int16_t* cs, const int16_t* sn) {
    const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    int16_t* lowBins = buffer + 2 * first;
    int16_t* highBins = buffer + 2 * (m - first - 7);
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lowBins));
    const __m256i y = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(highBins)), reverse);
    const __m256i e = _mm256_srai_epi32(_mm256_slli_epi32(x, 16), 16), g = _mm256_srai_epi32(x, 16);
    const __m256i d2 = _mm256_srai_epi32(_mm256_slli_epi32(y, 16), 16), f = _mm256_srai_epi32(y, 16);
    const __m256i c = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cs + first)));
    const __m256i s = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sn + first)));
    const __m256i fg = _mm256_add_epi32(f, g), ed = _mm256_sub_epi32(e, d2);
    const __m256i one = _mm256_set1_epi32(1), round = _mm256_set1_epi32(8192);
    const __m256i mm = _mm256_srai_epi32(_mm256_sub_epi32(_mm256_sub_epi32(one, _mm256_mullo_epi32(fg, c)), _mm256_mullo_epi32(s, ed)), 1);
    const __m256i ll = _mm256_srai_epi32(_mm256_add_epi32(_mm256_sub_epi32(_mm256_mullo_epi32(c, ed), _mm256_mullo_epi32(fg, s)), one), 1);
    const __m256i sum = _mm256_add_epi32(_mm256_slli_epi32(_mm256_add_epi32(d2, e), 14), round);
    const __m256i diff = _mm256_slli_epi32(_mm256_sub_epi32(g, f), 14);
    const __m256i llr = _mm256_add_epi32(ll, round);
    // (v >> 14) narrowed: bits 14..29, by a right shift into the low half
    // and a left shift of two into the high half.
    const __m256i low = joinHalves(_mm256_srli_epi32(_mm256_add_epi32(mm, sum), 14), _mm256_slli_epi32(_mm256_add_epi32(llr, diff), 2));
    const __m256i high = joinHalves(_mm256_srli_epi32(_mm256_sub_epi32(sum, mm), 14), _mm256_slli_epi32(_mm256_sub_epi32(llr, diff), 2));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lowBins), low);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(highBins), _mm256_permutevar8x32_epi32(high, reverse));
}

// unpackAvx2 over bins 1 .. up to the middle by eights; returns the first
// bin left for the plain pass.
LUM_AVX2 int unpackRunAvx2(int16_t* buffer, int m) {
    const int quarter = m / 2;
    const int16_t* cs = kRecombine.cs + quarter - 1;  // cs[k], sn[k] for k >= 1
    const int16_t* sn = kRecombine.sn + quarter - 1;
    int k = 1;
    for (; k + 8 <= quarter; k += 8) unpackAvx2(buffer, m, k, cs, sn);
    return k;
}

// inverseButterflies for stages >= kAvx2InverseMinStages.
LUM_AVX2 int inverseAvx2(int16_t* d, int stages) {
    const int n = 1 << stages;
    int32_t mx = LumFft_MaxAbs(d, 2 * n);
    int scale = 0;
    for (int l = 1; l < n; l <<= 1) {
        const InverseScale sc = inverseScale(mx);
        scale += sc.shift;
        Extremes next{_mm256_setzero_si256(), _mm256_setzero_si256()};
        if (l < 8)
            inverseStageInLanes(d, n, l, sc, next);
        else
            inverseStageAcross(d, n, l, sc, next);
        mx = largest(next);
    }
    return scale;
}

#undef LUM_AVX2

#endif  // __x86_64__

}  // namespace

namespace {

int inverseStages(int16_t* d, int stages) {
#if defined(__x86_64__)
    if (stages >= kAvx2InverseMinStages && activeKernels() == LumFftKernels::Avx2) return inverseAvx2(d, stages);
#endif
    return inverseButterflies(d, stages);
}

}  // namespace

bool LumFft_SelectKernels(LumFftKernels kernels) {
    return gKernels.select(kernels == LumFftKernels::Avx2);
}

int LumFft_BitReverse(int16_t* complexData, int stages) {
    if (!complexData || stages < 0 || stages > kLumFftMaxOrder) return -1;
    // Whole (real, imaginary) pairs move together, as one 32-bit word each.
    for (const auto& [a, b] : kReversal.pairs[stages]) {
        uint32_t x, y;
        std::memcpy(&x, complexData + 2 * a, 4);
        std::memcpy(&y, complexData + 2 * b, 4);
        std::memcpy(complexData + 2 * a, &y, 4);
        std::memcpy(complexData + 2 * b, &x, 4);
    }
    return 0;
}

int LumFft_Forward(int16_t* complexData, int stages) {
    if (!complexData || stages < 0 || stages > kLumFftMaxOrder) return -1;
#if defined(__x86_64__)
    if (stages >= kAvx2MinStages && activeKernels() == LumFftKernels::Avx2) {
        // Back to natural order, where the transform starts.
        laneBitReverse(complexData, stages);
        forwardAvx2<true>(complexData, stages, 16384);
        return 0;
    }
#endif
    const int n = 1 << stages;
    alignas(32) int16_t re[kTableSize];
    alignas(32) int16_t im[kTableSize];
    deinterleave(complexData, n, re, im);
    // Back to natural order, where the transform starts.
    splitBitReverse(re, im, stages);
    forwardSplit(re, im, stages, 16384);
    interleave(re, im, n, complexData);
    return 0;
}

int LumFft_Inverse(int16_t* complexData, int stages) {
    if (!complexData || stages < 0 || stages > kLumFftMaxOrder) return -1;
    return inverseStages(complexData, stages);
}

int16_t LumFft_MaxAbs(const int16_t* values, int length) {
    if (!values || length <= 0) return 0;
    return LumSpl_MaxAbs16(values, static_cast<size_t>(length));
}

int LumFft_RealForwardCore(int16_t* buffer, int order, int half) {
    if (!buffer || !validRealOrder(order) || half != (1 << (order - 1))) return -1;
#if defined(__x86_64__)
    if (order - 1 >= kAvx2MinStages && activeKernels() == LumFftKernels::Avx2) {
        alignas(32) int16_t work[kTableSize];
        std::memcpy(work, buffer, sizeof(int16_t) * 2 * static_cast<size_t>(half));
        laneBitReverse(work, order - 1);
        forwardAvx2<false>(work, order - 1, 0);
        recombineAvx2(work, order, buffer);
        return 0;
    }
#endif
    alignas(32) int16_t re[kTableSize / 2];
    alignas(32) int16_t im[kTableSize / 2];
    deinterleave(buffer, half, re, im);
    splitBitReverse(re, im, order - 1);
    forwardSplit(re, im, order - 1, 0);
    realRecombine(re, im, order, buffer);
    return 0;
}

int LumFft_RealInverseCore(int16_t* buffer, int order, int half) {
    if (!buffer || !validRealOrder(order) || half <= 0 || half != (1 << (order - 1))) return -1;
    const int n = 1 << order;
    const int m = half;
    const int32_t b0 = buffer[0];
    const int32_t c0 = buffer[2 * m];
    buffer[0] = static_cast<int16_t>(b0 + c0);
    buffer[1] = static_cast<int16_t>(b0 - c0);
    buffer[2 * m] = 0;
    buffer[2 * m + 1] = 0;

    const int step = kTableSize / n;
    int k = 1;
#if defined(__x86_64__)
    if (order - 1 >= kAvx2InverseMinStages && activeKernels() == LumFftKernels::Avx2) k = unpackRunAvx2(buffer, m);
#endif
    for (; k <= m / 2; ++k) {
        const int32_t e = buffer[2 * k];
        const int32_t g = buffer[2 * k + 1];
        const int32_t d2 = buffer[2 * (m - k)];
        const int32_t f = buffer[2 * (m - k) + 1];
        const int32_t sn = kSine.v[k * step];
        const int32_t cs = kSine.v[k * step + 256];
        const int32_t mm = wsub(wsub(1, wmul(f + g, cs)), wmul(sn, e - d2)) >> 1;
        const int32_t ll = wadd(wsub(wmul(cs, e - d2), wmul(f + g, sn)), 1) >> 1;
        const int32_t sum = wmul(d2 + e, 16384);
        const int32_t diff = wmul(g - f, 16384);
        buffer[2 * k] = static_cast<int16_t>(wadd(wadd(mm, sum), 8192) >> 14);
        buffer[2 * k + 1] = static_cast<int16_t>(wadd(wadd(ll, diff), 8192) >> 14);
        buffer[2 * (m - k)] = static_cast<int16_t>(wadd(wsub(sum, mm), 8192) >> 14);
        buffer[2 * (m - k) + 1] = static_cast<int16_t>(wadd(wsub(ll, diff), 8192) >> 14);
    }
    LumFft_BitReverse(buffer, order - 1);
    return inverseStages(buffer, order - 1);
}

int LumFft_RealForward(int order, const int16_t* in, int16_t* out) {
    if (!in || !out || !validRealOrder(order)) return -1;
    // The n reals as n/2 complex values, already in the natural order the
    // split transform starts from.
    const int half = 1 << (order - 1);
#if defined(__x86_64__)
    if (order - 1 >= kAvx2MinStages && activeKernels() == LumFftKernels::Avx2) {
        alignas(32) int16_t work[kTableSize];
        std::memcpy(work, in, sizeof(int16_t) * 2 * static_cast<size_t>(half));
        forwardAvx2<false>(work, order - 1, 0);
        recombineAvx2(work, order, out);
        return 0;
    }
#endif
    alignas(32) int16_t re[kTableSize / 2];
    alignas(32) int16_t im[kTableSize / 2];
    deinterleave(in, half, re, im);
    forwardSplit(re, im, order - 1, 0);
    realRecombine(re, im, order, out);
    return 0;
}

int LumFft_RealInverse(int order, const int16_t* spectrum, int16_t* out) {
    if (!spectrum || !out || !validRealOrder(order)) return -1;
    const int n = 1 << order;
    int16_t buffer[kRealBufferValues];
    std::memcpy(buffer, spectrum, sizeof(int16_t) * static_cast<size_t>(n + 2));
    const int scale = LumFft_RealInverseCore(buffer, order, n / 2);
    std::memcpy(out, buffer, sizeof(int16_t) * static_cast<size_t>(n));
    return scale;
}

int LumFft_RealForwardNorm(int count, const int16_t* in, int16_t* out) {
    if (count <= 0 || !in || !out) return -1;
    const int order = LumFft_CeilLog2(count);
    if (!validRealOrder(order)) return -1;
    const int padded = std::max(count, 1 << order);
    auto* buffer = static_cast<int16_t*>(std::calloc(static_cast<size_t>(padded), sizeof(int16_t)));
    if (!buffer) return -1;
    std::memcpy(buffer, in, sizeof(int16_t) * static_cast<size_t>(count));
    const int16_t peak = LumFft_MaxAbs(buffer, count);
    const int shift = peak == 0 ? 0 : LumSpl_Norm16(peak);
    LumFft_ShiftLeft(buffer, buffer, count, shift);
    const int rc = LumFft_RealForward(order, buffer, out);
    std::free(buffer);
    return rc < 0 ? -1 : shift;
}

int LumFft_RealInverseNorm(int count, int shift, const int16_t* spectrum, int16_t* out) {
    if (count <= 0 || !spectrum || !out) return -1;
    const int order = LumFft_CeilLog2(count);
    int16_t samples[1 << kLumFftMaxOrder];
    const int scale = LumFft_RealInverse(order, spectrum, samples);
    if (scale < 0) return -1;
    std::memcpy(out, samples, sizeof(int16_t) * static_cast<size_t>(count));
    LumFft_Rescale(out, count, scale, shift);
    return 0;
}

int LumFft_RealForwardFull(int order, const int16_t* in, int16_t* out) {
    if (!in || !out || !validRealOrder(order)) return -1;
    const int n = 1 << order;
    int16_t buffer[kRealBufferValues];
    for (int i = 0; i < n; ++i) {
        buffer[2 * i] = in[i];
        buffer[2 * i + 1] = 0;
    }
    LumFft_BitReverse(buffer, order);
    LumFft_Forward(buffer, order);
    std::memcpy(out, buffer, sizeof(int16_t) * static_cast<size_t>(n + 2));
    return 0;
}

int LumFft_RealInverseFull(int order, const int16_t* spectrum, int16_t* out) {
    if (!spectrum || !out || !validRealOrder(order)) return -1;
    const int n = 1 << order;
    int16_t buffer[kRealBufferValues];
    std::memcpy(buffer, spectrum, sizeof(int16_t) * static_cast<size_t>(n + 2));
    for (int k = n / 2 + 1; k < n; ++k) {
        buffer[2 * k] = buffer[2 * (n - k)];
        buffer[2 * k + 1] = static_cast<int16_t>(-buffer[2 * (n - k) + 1]);
    }
    LumFft_BitReverse(buffer, order);
    const int scale = LumFft_Inverse(buffer, order);
    for (int i = 0; i < n; ++i) out[i] = buffer[2 * i];
    return scale;
}

int LumFft_ShiftLeft(const int16_t* in, int16_t* out, int n, int s) {
    if (s & 0x8000) return -1;
    if (!in || !out) return -1;
    if (s >= 16) {
        for (int i = 0; i < n; ++i) out[i] = 0;
        return 0;
    }
    for (int i = 0; i < n; ++i) out[i] = static_cast<int16_t>(static_cast<uint32_t>(int32_t{in[i]}) << s);
    return 0;
}

// The shift is picked once: up to 15 places left a sample fits 32 bits; at
// 16 or more any sample but 0 saturates; 15 or more places right leave its
// sign alone, as any longer shift of a 16-bit value does.
void LumFft_Rescale(int16_t* x, int n, int a, int b) {
    if (!x) return;
    if (a >= b) {
        const int s = a - b;
        if (s >= 16) {
            for (int i = 0; i < n; ++i) x[i] = static_cast<int16_t>(x[i] > 0 ? 32767 : x[i] < 0 ? -32768 : 0);
            return;
        }
        const int32_t factor = int32_t{1} << s;
        for (int i = 0; i < n; ++i) x[i] = static_cast<int16_t>(std::min(32767, std::max(-32768, x[i] * factor)));
        return;
    }
    const int s = std::min(b - a, 15);
    for (int i = 0; i < n; ++i) x[i] = static_cast<int16_t>(x[i] >> s);
}

int LumFft_CeilLog2(int32_t v) {
    uint32_t u = static_cast<uint32_t>(v < 0 ? ~v : v);
    int n = 0;
    while (n < 32 && (uint64_t{1} << n) < u) ++n;
    return n;
}

int LumFft_PowerSpectrum(const int16_t* spectrum, int n, int64_t* power) {
    if (!spectrum || !power || n < 2) return -1;
    const int half = n / 2;
    power[0] = int64_t{spectrum[0]} * spectrum[0];
    for (int k = 1; k < half; ++k) {
        power[k] = int64_t{spectrum[2 * k]} * spectrum[2 * k] + int64_t{spectrum[2 * k + 1]} * spectrum[2 * k + 1];
    }
    power[half] = int64_t{spectrum[2 * half]} * spectrum[2 * half];
    return 0;
}

int LumFft_Window(const int16_t* in, int16_t* out) {
    if (!in || !out) return -1;
    for (int i = 0; i < 256; ++i) out[i] = static_cast<int16_t>((int32_t{in[i]} * kWindow.v[i] + 8192) >> 14);
    return 0;
}
