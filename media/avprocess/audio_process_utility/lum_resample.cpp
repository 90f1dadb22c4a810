#include "media/avprocess/audio_process_utility/lum_resample.h"

#include <algorithm>
#include <cstring>

#include "media/avprocess/audio_process_utility/lum_kernel_choice.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// 32-bit arithmetic that wraps as two's complement (the filters rely on it
// for transient overshoot), without undefined overflow.
inline int32_t wadd(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
inline int32_t wsub(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
inline int32_t wmul(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }

// One branch of three first-order all-pass sections (coefficients in Q14),
// its four state words held in locals while a block runs through it.
struct Branch {
    int32_t s0, s1, s2, s3;
    explicit Branch(const int32_t* s) : s0(s[0]), s1(s[1]), s2(s[2]), s3(s[3]) {}
    void store(int32_t* s) const {
        s[0] = s0;
        s[1] = s1;
        s[2] = s2;
        s[3] = s3;
    }
    template <int32_t A0, int32_t A1, int32_t A2>
    int32_t step(int32_t x) {
        int32_t d = wadd(wsub(x, s1), 8192) >> 14;
        const int32_t t1 = wadd(s0, wmul(d, A0));
        s0 = x;
        int32_t diff = wsub(t1, s2);
        d = (diff >> 14) + (diff < 0 ? 1 : 0);
        const int32_t t0 = wadd(s1, wmul(d, A1));
        s1 = t1;
        diff = wsub(t0, s3);
        d = (diff >> 14) + (diff < 0 ? 1 : 0);
        s3 = wadd(s2, wmul(d, A2));
        s2 = t0;
        return s3;
    }
    int32_t a(int32_t x) { return step<3050, 9368, 15063>(x); }  // branch A
    int32_t b(int32_t x) { return step<821, 6110, 12382>(x); }   // branch B
};

inline int32_t toQ15(int16_t v) { return wadd(wmul(v, 32768), 16384); }

// LumSpl_Sat16, here where the compiler can inline it into the per-sample loops.
inline int16_t sat16(int32_t v) { return static_cast<int16_t>(std::min<int32_t>(32767, std::max<int32_t>(-32768, v))); }

// FIR rows in Q15.
constexpr int16_t k48To32[2][8] = {{778, -2050, 1087, 23285, 12903, -3783, 441, 222},
                                   {222, 441, -3783, 12903, 23285, 1087, -2050, 778}};
constexpr int16_t k32To24[3][8] = {{767, -2362, 2434, 24406, 10620, -3838, 721, 90},
                                   {386, -381, -2646, 19062, 19062, -2646, -381, 386},
                                   {90, 721, -3838, 10620, 24406, 2434, -2362, 767}};
constexpr int16_t k44To32[4][9] = {{117, -669, 2245, -6183, 26267, 13529, -3245, 845, -138},
                                   {-101, 612, -2283, 8532, 29790, -5138, 1789, -524, 91},
                                   {50, -292, 1016, -3064, 32010, 3933, -1147, 315, -53},
                                   {-156, 974, -3863, 18603, 21691, -6246, 2353, -712, 126}};

template <int Taps>
inline int32_t dot(const int16_t* c, const int32_t* in) {
    int32_t acc = 16384;
    for (int k = 0; k < Taps; ++k) acc = wadd(acc, wmul(c[k], in[k]));
    return acc;
}

// Q16 all-pass chain of the int16 decimator and interpolator.
constexpr uint32_t kQ16Upper[3] = {3284, 24441, 49528};
constexpr uint32_t kQ16Lower[3] = {12199, 37471, 60255};

// floor(c x d / 65536) without overflow, wrapping like the 32-bit original.
inline int32_t mulQ16(uint32_t c, int32_t d) {
    const uint32_t high = wmul(d >> 16, static_cast<int32_t>(c));
    const uint32_t low = ((static_cast<uint32_t>(d) & 0xFFFFu) * c) >> 16;
    return static_cast<int32_t>(high + low);
}

inline int32_t chainQ16(int32_t x, int32_t* t, const uint32_t* c) {
    const int32_t u1 = wadd(t[0], mulQ16(c[0], wsub(x, t[1])));
    t[0] = x;
    const int32_t u2 = wadd(t[1], mulQ16(c[1], wsub(u1, t[2])));
    t[1] = u1;
    t[3] = wadd(t[2], mulQ16(c[2], wsub(u2, t[3])));
    t[2] = u2;
    return t[3];
}

// Puts the stage's 8 history values in front of `fresh` (count values) and keeps the last 8 for next time.
inline void carryHistory(int32_t* front, int32_t* history, const int32_t* fresh, int count) {
    std::memcpy(front, history, 8 * sizeof(int32_t));
    std::memcpy(history, fresh + count - 8, 8 * sizeof(int32_t));
}

}  // namespace

// The branches of a stage are independent; running them in one loop lets
// their dependency chains overlap.

void LumHalfband_DownShortToInt(const int16_t* in, int n, int32_t* out, int32_t* state8) {
    Branch a(state8), b(state8 + 4);
    for (int i = 0; i < n / 2; ++i) {
        const int32_t even = a.a(toQ15(in[2 * i])) >> 1;
        const int32_t odd = b.b(toQ15(in[2 * i + 1])) >> 1;
        out[i] = wadd(even, odd);
    }
    a.store(state8);
    b.store(state8 + 4);
}

void LumHalfband_DownIntToShort(int32_t* in, int n, int16_t* out, int32_t* state8) {
    Branch a(state8), b(state8 + 4);
    for (int i = 0; i < n / 2; ++i) {
        const int32_t even = a.a(in[2 * i]) >> 1;
        const int32_t odd = b.b(in[2 * i + 1]) >> 1;
        in[2 * i] = even;
        in[2 * i + 1] = odd;
        out[i] = sat16(wadd(even, odd) >> 15);
    }
    a.store(state8);
    b.store(state8 + 4);
}

void LumHalfband_UpShortToInt(const int16_t* in, int n, int32_t* out, int32_t* state8) {
    Branch a(state8), b(state8 + 4);
    for (int i = 0; i < n; ++i) {
        const int32_t x = toQ15(in[i]);
        out[2 * i] = b.b(x) >> 15;
        out[2 * i + 1] = a.a(x) >> 15;
    }
    a.store(state8);
    b.store(state8 + 4);
}

void LumHalfband_UpIntToInt(const int32_t* in, int n, int32_t* out, int32_t* state8) {
    // Output runs ahead of input when both live in one buffer (out < in):
    // each input value is read before either of its outputs is written.
    Branch a(state8), b(state8 + 4);
    for (int i = 0; i < n; ++i) {
        const int32_t x = in[i];
        const int32_t even = b.b(x);
        const int32_t odd = a.a(x);
        out[2 * i] = even;
        out[2 * i + 1] = odd;
    }
    a.store(state8);
    b.store(state8 + 4);
}

void LumHalfband_UpIntToShort(const int32_t* in, int n, int16_t* out, int32_t* state8) {
    Branch a(state8), b(state8 + 4);
    for (int i = 0; i < n; ++i) {
        const int32_t x = in[i];
        out[2 * i] = sat16(b.b(x) >> 15);
        out[2 * i + 1] = sat16(a.a(x) >> 15);
    }
    a.store(state8);
    b.store(state8 + 4);
}

namespace {

// Four lanes of 32-bit words, in the compiler's generic vector type: it maps
// them to the target's vector registers where it has them and to plain
// words where not. Sums and products wrap as the scalar helpers above do.
typedef int32_t Lanes __attribute__((vector_size(16)));
typedef uint32_t ULanes __attribute__((vector_size(16)));

inline Lanes laneAdd(Lanes a, Lanes b) { return reinterpret_cast<Lanes>(reinterpret_cast<ULanes>(a) + reinterpret_cast<ULanes>(b)); }
inline Lanes laneSub(Lanes a, Lanes b) { return reinterpret_cast<Lanes>(reinterpret_cast<ULanes>(a) - reinterpret_cast<ULanes>(b)); }
inline Lanes laneMul(Lanes a, Lanes b) { return reinterpret_cast<Lanes>(reinterpret_cast<ULanes>(a) * reinterpret_cast<ULanes>(b)); }

// The four branches of the lowpass side by side, one lane each, in the
// order even A, even B, odd A, odd B: the same steps as Branch::step, lane
// for lane, so each lane's words are those of its branch run alone.
struct FourBranches {
    Lanes s0, s1, s2, s3;
    explicit FourBranches(const int32_t* s)
        : s0{s[0], s[4], s[8], s[12]}, s1{s[1], s[5], s[9], s[13]}, s2{s[2], s[6], s[10], s[14]}, s3{s[3], s[7], s[11], s[15]} {}
    void store(int32_t* s) const {
        for (int l = 0; l < 4; ++l) {
            s[4 * l] = s0[l];
            s[4 * l + 1] = s1[l];
            s[4 * l + 2] = s2[l];
            s[4 * l + 3] = s3[l];
        }
    }
    Lanes step(Lanes x) {
        const Lanes a0 = {3050, 821, 3050, 821};
        const Lanes a1 = {9368, 6110, 9368, 6110};
        const Lanes a2 = {15063, 12382, 15063, 12382};
        const Lanes round = {8192, 8192, 8192, 8192};
        Lanes d = laneAdd(laneSub(x, s1), round) >> 14;
        const Lanes t1 = laneAdd(s0, laneMul(d, a0));
        s0 = x;
        // (diff >> 14) + (diff < 0 ? 1 : 0), as in Branch::step
        Lanes diff = laneSub(t1, s2);
        d = laneSub(diff >> 14, diff >> 31);
        const Lanes t0 = laneAdd(s1, laneMul(d, a1));
        s1 = t1;
        diff = laneSub(t0, s3);
        d = laneSub(diff >> 14, diff >> 31);
        s3 = laneAdd(s2, laneMul(d, a2));
        s2 = t0;
        return s3;
    }
};

template <typename T, typename Convert>
void lowpass(const T* in, int n, int32_t* out, int32_t* s, Convert q15) {
    // Even outputs: branch A on the odd input one sample late (state word 12
    // holds the last odd input of the previous frame) plus branch B on the
    // even input. Odd outputs: branch A on the even input plus branch B on
    // the odd input. The four branches are independent and run as the lanes
    // of one vector.
    int32_t delayedOdd = s[12];
    FourBranches branches(s);
    for (int i = 0; i < n / 2; ++i) {
        const int32_t even = q15(in[2 * i]);
        const int32_t odd = q15(in[2 * i + 1]);
        const Lanes y = branches.step(Lanes{delayedOdd, even, even, odd}) >> 1;
        delayedOdd = odd;
        out[2 * i] = wadd(y[0], y[1]) >> 15;
        out[2 * i + 1] = wadd(y[2], y[3]) >> 15;
    }
    branches.store(s);
}

}  // namespace

void LumHalfband_LowpassShortToInt(const int16_t* in, int n, int32_t* out, int32_t* state16) {
    lowpass(in, n, out, state16, toQ15);
}

void LumHalfband_LowpassIntToInt(const int32_t* in, int n, int32_t* out, int32_t* state16) {
    lowpass(in, n, out, state16, [](int32_t v) { return v; });
}

void LumResample_48To32(const int32_t* in, int32_t* out, int blocks) {
    for (int m = 0; m < blocks; ++m, in += 3, out += 2) {
        const int32_t o0 = dot<8>(k48To32[0], in);
        const int32_t o1 = dot<8>(k48To32[1], in + 1);
        out[0] = o0;
        out[1] = o1;
    }
}

void LumResample_32To24(const int32_t* in, int32_t* out, int blocks) {
    for (int m = 0; m < blocks; ++m, in += 4, out += 3) {
        const int32_t o0 = dot<8>(k32To24[0], in);
        const int32_t o1 = dot<8>(k32To24[1], in + 1);
        const int32_t o2 = dot<8>(k32To24[2], in + 2);
        out[0] = o0;
        out[1] = o1;
        out[2] = o2;
    }
}

void LumResample_DotPair(const int32_t* in1, const int32_t* in2, const int16_t* row, int32_t* out1, int32_t* out2) {
    int32_t a = 16384, b = 16384;
    for (int k = 0; k < 9; ++k) {
        a = wadd(a, wmul(row[k], in1[k]));
        b = wadd(b, wmul(row[k], in2[-k]));
    }
    *out1 = a;
    *out2 = b;
}

void LumResample_44To32(const int32_t* in, int32_t* out, int blocks) {
    for (int m = 0; m < blocks; ++m, in += 11, out += 8) {
        out[0] = wadd(wmul(in[3], 32768), 16384);
        out[4] = dot<9>(k44To32[3], in + 5);
        LumResample_DotPair(in, in + 17, k44To32[0], &out[1], &out[7]);
        LumResample_DotPair(in + 2, in + 15, k44To32[1], &out[2], &out[6]);
        LumResample_DotPair(in + 3, in + 14, k44To32[2], &out[3], &out[5]);
    }
}

namespace {

// The 3:2 stage and the decimator by two in one loop: each 3:2 block's two
// outputs are the decimator's next input pair, so they stay in registers,
// and the filter's products fill the time the decimator's all-pass chains
// wait on each other. The same steps in the same order as the two stages run
// one after the other, so the samples are the same. `row` gives 3:2 row r's
// dot product (with its rounding) at block m.
template <typename Row>
void decimate32To16(Row row, int16_t* out160, int32_t* state8) {
    Branch a(state8), b(state8 + 4);
    for (int m = 0; m < 160; ++m) {
        const int32_t even = a.a(row(0, m)) >> 1;
        const int32_t odd = b.b(row(1, m)) >> 1;
        out160[m] = sat16(wadd(even, odd) >> 15);
    }
    a.store(state8);
    b.store(state8 + 4);
}

// A row of the 3:2 stage over 16-bit values. Its absolute sum is 44549, so
// the dot product stays below 2^31 and equals the 32-bit one exactly; as a
// plain 16-bit dot product the compiler vectorises it.
inline int32_t dot16(const int16_t* c, const int16_t* in) {
    int32_t acc = 0;
    for (int k = 0; k < 8; ++k) acc += c[k] * in[k];
    return acc;
}

}  // namespace

namespace {

// Kernel choice, as for the fixed-point FFT: the vector forms below take the
// same steps on the same 32-bit words as the plain ones, so the samples are
// the same to the bit.
LumKernelChoice gKernels;

LumResampleKernels activeKernels() { return gKernels.avx2() ? LumResampleKernels::Avx2 : LumResampleKernels::Plain; }

#if defined(__x86_64__)

#define LUM_AVX2 __attribute__((target("avx2")))

// The eight wrapping products of x[0..7] and c.
LUM_AVX2 inline __m256i products(const int32_t* x, __m256i c) {
    return _mm256_mullo_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x)), c);
}

// q[1..n] = toQ15(in[0..n-1]), q[0] = first; n a multiple of 8.
LUM_AVX2 void toQ15Avx2(const int16_t* in, int n, int32_t first, int32_t* q) {
    q[0] = first;
    const __m256i half = _mm256_set1_epi32(16384);
    for (int i = 0; i < n; i += 8) {
        const __m256i v = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + 1 + i), _mm256_add_epi32(_mm256_slli_epi32(v, 15), half));
    }
}

// The 48 to 16 kHz chain after the conversion to q15 words q[0..480] (q[0]
// the odd input before): the lowpass into in[8..487] (in[0..7] holding the
// history), the 3:2 stage and the decimator by two, each stage's words and
// steps those of the plain chain. The lowpass and the decimator are both
// chains of dependent all-pass steps, and the same steps: one register
// holds the lowpass's four branches and the decimator's two, so one step
// advances both. The lowpass takes three steps for the decimator's two
// (six values in, two blocks of the 3:2 stage), so on every third step the
// decimator's lanes keep their words; and the decimator runs kLag groups
// behind, on lowpass values stored long enough before to be read back at
// once. Its last blocks run alone.
class ChainLanes {
public:
    LUM_AVX2 ChainLanes(const int32_t* low, const int32_t* dec)
        : s0_(_mm256_setr_epi32(low[0], low[4], low[8], low[12], dec[0], dec[4], 0, 0)),
          s1_(_mm256_setr_epi32(low[1], low[5], low[9], low[13], dec[1], dec[5], 0, 0)),
          s2_(_mm256_setr_epi32(low[2], low[6], low[10], low[14], dec[2], dec[6], 0, 0)),
          s3_(_mm256_setr_epi32(low[3], low[7], low[11], low[15], dec[3], dec[7], 0, 0)) {}
    LUM_AVX2 void store(int32_t* low, int32_t* dec) const {
        alignas(32) int32_t w[4][8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(w[0]), s0_);
        _mm256_store_si256(reinterpret_cast<__m256i*>(w[1]), s1_);
        _mm256_store_si256(reinterpret_cast<__m256i*>(w[2]), s2_);
        _mm256_store_si256(reinterpret_cast<__m256i*>(w[3]), s3_);
        for (int k = 0; k < 4; ++k) {
            for (int l = 0; l < 4; ++l) low[4 * l + k] = w[k][l];
            dec[k] = w[k][4];
            dec[4 + k] = w[k][5];
        }
    }
    // One step: the lowpass over q[0..2] (the odd input before, the even and
    // the odd input; q[3] is read, not used) with its two values stored at
    // low[0..1]; the decimator, when kDecimate, over the rows in lanes 0 and
    // 1 of `rows`, its sample returned.
    template <bool kDecimate>
    LUM_AVX2 int16_t step(const int32_t* q, __m128i rows, int32_t* low) {
        const __m256i a0 = _mm256_setr_epi32(3050, 821, 3050, 821, 3050, 821, 0, 0);
        const __m256i a1 = _mm256_setr_epi32(9368, 6110, 9368, 6110, 9368, 6110, 0, 0);
        const __m256i a2 = _mm256_setr_epi32(15063, 12382, 15063, 12382, 15063, 12382, 0, 0);
        const __m256i round = _mm256_set1_epi32(8192);
        // delayed odd, even, even, odd; then the two rows
        const __m128i lowIn = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), _MM_SHUFFLE(2, 1, 1, 0));
        const __m256i x = _mm256_inserti128_si256(_mm256_castsi128_si256(lowIn), rows, 1);
        const __m256i t1 = _mm256_add_epi32(s0_, _mm256_mullo_epi32(_mm256_srai_epi32(_mm256_add_epi32(_mm256_sub_epi32(x, s1_), round), 14), a0));
        const __m256i t0 = _mm256_add_epi32(s1_, _mm256_mullo_epi32(shift14(_mm256_sub_epi32(t1, s2_)), a1));
        const __m256i u = _mm256_add_epi32(s2_, _mm256_mullo_epi32(shift14(_mm256_sub_epi32(t0, s3_)), a2));
        if (kDecimate) {
            s0_ = x;
            s1_ = t1;
            s2_ = t0;
            s3_ = u;
        } else {
            s0_ = _mm256_blend_epi32(x, s0_, 0xF0);
            s1_ = _mm256_blend_epi32(t1, s1_, 0xF0);
            s2_ = _mm256_blend_epi32(t0, s2_, 0xF0);
            s3_ = _mm256_blend_epi32(u, s3_, 0xF0);
        }
        // Lanes 0, 2: the lowpass's values; lane 4: the decimator's, unsaturated.
        const __m256i y = _mm256_srai_epi32(u, 1);
        const __m256i sum = _mm256_srai_epi32(_mm256_add_epi32(y, _mm256_shuffle_epi32(y, _MM_SHUFFLE(3, 3, 1, 1))), 15);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(low), _mm_shuffle_epi32(_mm256_castsi256_si128(sum), _MM_SHUFFLE(2, 2, 2, 0)));
        // packssdw saturates as sat16 does, without a branch.
        const __m128i high = _mm256_extracti128_si256(sum, 1);
        return kDecimate ? static_cast<int16_t>(_mm_cvtsi128_si32(_mm_packs_epi32(high, high))) : 0;
    }

private:
    LUM_AVX2 static __m256i shift14(__m256i diff) { return _mm256_sub_epi32(_mm256_srai_epi32(diff, 14), _mm256_srai_epi32(diff, 31)); }
    __m256i s0_, s1_, s2_, s3_;
};

LUM_AVX2 void chain48To16Avx2(const int32_t* q, int32_t* in, int32_t* lowState, int32_t* decState, int16_t* out160) {
    ChainLanes lanes(lowState, decState);
    const __m256i c0 = _mm256_setr_epi32(k48To32[0][0], k48To32[0][1], k48To32[0][2], k48To32[0][3], k48To32[0][4], k48To32[0][5],
                                         k48To32[0][6], k48To32[0][7]);
    const __m256i c1 = _mm256_setr_epi32(k48To32[1][0], k48To32[1][1], k48To32[1][2], k48To32[1][3], k48To32[1][4], k48To32[1][5],
                                         k48To32[1][6], k48To32[1][7]);
    const __m128i rounding = _mm_set1_epi32(16384);
    constexpr int kGroups = 80;  // three lowpass steps (six values), two 3:2 blocks
    constexpr int kLag = 3;
    for (int g = 0; g < kLag; ++g) {
        for (int i = 3 * g; i < 3 * g + 3; ++i) lanes.step<false>(q + 2 * i, rounding, in + 8 + 2 * i);
    }
    for (int g = kLag; g < kGroups; ++g) {
        const int m = 2 * (g - kLag);
        const int32_t* w = in + 3 * m;
        // Rows 0 and 1 of blocks m and m + 1.
        const __m256i h = _mm256_hadd_epi32(_mm256_hadd_epi32(products(w, c0), products(w + 1, c1)),
                                            _mm256_hadd_epi32(products(w + 3, c0), products(w + 4, c1)));
        const __m128i rows = _mm_add_epi32(_mm_add_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1)), rounding);
        const int i = 3 * g;
        out160[m] = lanes.step<true>(q + 2 * i, rows, in + 8 + 2 * i);
        out160[m + 1] = lanes.step<true>(q + 2 * i + 2, _mm_shuffle_epi32(rows, _MM_SHUFFLE(3, 2, 3, 2)), in + 10 + 2 * i);
        lanes.step<false>(q + 2 * i + 4, rows, in + 12 + 2 * i);
    }
    lanes.store(lowState, decState);
    Branch a(decState), b(decState + 4);
    for (int m = 2 * (kGroups - kLag); m < 160; ++m) {
        const int32_t even = a.a(dot<8>(k48To32[0], in + 3 * m)) >> 1;
        const int32_t odd = b.b(dot<8>(k48To32[1], in + 3 * m + 1)) >> 1;
        out160[m] = sat16(wadd(even, odd) >> 15);
    }
    a.store(decState);
    b.store(decState + 4);
}

#undef LUM_AVX2

#endif  // __x86_64__

}  // namespace

bool LumResample_SelectKernels(LumResampleKernels kernels) {
    return gKernels.select(kernels == LumResampleKernels::Avx2);
}

void LumResample_48kTo16k(const int16_t* in480, int16_t* out160, LumResample48kTo16kState* state, int32_t* scratch) {
#if defined(__x86_64__)
    if (activeKernels() == LumResampleKernels::Avx2) {
        alignas(32) int32_t q[480 + 8];
        toQ15Avx2(in480, 480, state->lowpass[12], q);
        std::memset(q + 481, 0, 7 * sizeof(int32_t));  // read by the last step, not used
        int32_t* in = scratch + 8;
        std::memcpy(in, state->history, 8 * sizeof(int32_t));
        chain48To16Avx2(q, in, state->lowpass, state->decimator, out160);
        std::memcpy(state->history, in + 480, 8 * sizeof(int32_t));
        return;
    }
#endif
    LumHalfband_LowpassShortToInt(in480, 480, scratch + 16, state->lowpass);
    carryHistory(scratch + 8, state->history, scratch + 16, 480);
    const int32_t* in = scratch + 8;
    // The lowpass leaves values of up to 17 bits; where the frame's all fit
    // 16 bits, which is but for full-scale overshoot, the 3:2 stage runs on
    // 16-bit copies of them.
    constexpr int kInputs = 8 + 480;
    alignas(16) int16_t narrow[kInputs];
    uint32_t outside = 0;
    for (int i = 0; i < kInputs; ++i) {
        outside |= static_cast<uint32_t>(in[i] + 32768) >> 16;
        narrow[i] = static_cast<int16_t>(in[i]);
    }
    if (outside == 0) {
        decimate32To16([&](int r, int m) { return wadd(dot16(k48To32[r], narrow + 3 * m + r), 16384); }, out160, state->decimator);
    } else {
        decimate32To16([&](int r, int m) { return dot<8>(k48To32[r], in + 3 * m + r); }, out160, state->decimator);
    }
}

void LumResample_16kTo48k(const int16_t* in160, int16_t* out480, LumResample16kTo48kState* state, int32_t* scratch) {
    LumHalfband_UpShortToInt(in160, 160, scratch + 16, state->interpolator);
    carryHistory(scratch + 8, state->history, scratch + 16, 320);
    LumResample_32To24(scratch + 8, scratch, 80);
    LumHalfband_UpIntToShort(scratch, 240, out480, state->interpolator2);
}

void LumResample_48kTo8k(const int16_t* in480, int16_t* out80, LumResample48kTo8kState* state, int32_t* scratch) {
    LumHalfband_DownShortToInt(in480, 480, scratch + 256, state->decimator);
    LumHalfband_LowpassIntToInt(scratch + 256, 240, scratch + 16, state->lowpass);
    carryHistory(scratch + 8, state->history, scratch + 16, 240);
    LumResample_48To32(scratch + 8, scratch, 80);
    LumHalfband_DownIntToShort(scratch, 160, out80, state->decimator2);
}

void LumResample_8kTo48k(const int16_t* in80, int16_t* out480, LumResample8kTo48kState* state, int32_t* scratch) {
    LumHalfband_UpShortToInt(in80, 80, scratch + 264, state->interpolator);
    carryHistory(scratch + 256, state->history, scratch + 264, 160);
    LumResample_32To24(scratch + 256, scratch + 240, 40);
    LumHalfband_UpIntToInt(scratch + 240, 120, scratch, state->interpolator2);
    LumHalfband_UpIntToShort(scratch, 240, out480, state->interpolator3);
}

void LumResample_Reset48kTo16k(LumResample48kTo16kState* state) { std::memset(state, 0, sizeof(*state)); }
void LumResample_Reset16kTo48k(LumResample16kTo48kState* state) { std::memset(state, 0, sizeof(*state)); }
void LumResample_Reset48kTo8k(LumResample48kTo8kState* state) { std::memset(state, 0, sizeof(*state)); }
void LumResample_Reset8kTo48k(LumResample8kTo48kState* state) { std::memset(state, 0, sizeof(*state)); }

void LumResample_DownBy2(const int16_t* in, int n, int16_t* out, int32_t* state8) {
    for (int i = 0; i < n / 2; ++i) {
        const int32_t lower = chainQ16(int32_t{in[2 * i]} * 1024, state8, kQ16Lower);
        const int32_t upper = chainQ16(int32_t{in[2 * i + 1]} * 1024, state8 + 4, kQ16Upper);
        out[i] = sat16(wadd(wadd(lower, upper), 1024) >> 11);
    }
}

void LumResample_UpBy2(const int16_t* in, int n, int16_t* out, int32_t* state8) {
    for (int i = 0; i < n; ++i) {
        const int32_t x = int32_t{in[i]} * 1024;
        out[2 * i] = sat16(wadd(chainQ16(x, state8, kQ16Upper), 512) >> 10);
        out[2 * i + 1] = sat16(wadd(chainQ16(x, state8 + 4, kQ16Lower), 512) >> 10);
    }
}
