#include "media/avprocess/audio_process_utility/lum_rdft128.h"

#include <cmath>

#include "media/avprocess/audio_process_utility/lum_kernel_choice.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace {

// Twiddles e^{+i pi m / 32}, m = 0..31, as (cos, sin) pairs: every radix-2
// stage of the 64-point complex transform takes its factors from here. A
// constant table lets the unrolled stages fold them in.
constexpr float kTwiddles[64] = {
    1.000000000e+00f, 0.000000000e+00f, 9.951847267e-01f, 9.801714033e-02f,
    9.807852804e-01f, 1.950903220e-01f, 9.569403357e-01f, 2.902846773e-01f,
    9.238795325e-01f, 3.826834324e-01f, 8.819212643e-01f, 4.713967368e-01f,
    8.314696123e-01f, 5.555702330e-01f, 7.730104534e-01f, 6.343932842e-01f,
    7.071067812e-01f, 7.071067812e-01f, 6.343932842e-01f, 7.730104534e-01f,
    5.555702330e-01f, 8.314696123e-01f, 4.713967368e-01f, 8.819212643e-01f,
    3.826834324e-01f, 9.238795325e-01f, 2.902846773e-01f, 9.569403357e-01f,
    1.950903220e-01f, 9.807852804e-01f, 9.801714033e-02f, 9.951847267e-01f,
    6.123233996e-17f, 1.000000000e+00f, -9.801714033e-02f, 9.951847267e-01f,
    -1.950903220e-01f, 9.807852804e-01f, -2.902846773e-01f, 9.569403357e-01f,
    -3.826834324e-01f, 9.238795325e-01f, -4.713967368e-01f, 8.819212643e-01f,
    -5.555702330e-01f, 8.314696123e-01f, -6.343932842e-01f, 7.730104534e-01f,
    -7.071067812e-01f, 7.071067812e-01f, -7.730104534e-01f, 6.343932842e-01f,
    -8.314696123e-01f, 5.555702330e-01f, -8.819212643e-01f, 4.713967368e-01f,
    -9.238795325e-01f, 3.826834324e-01f, -9.569403357e-01f, 2.902846773e-01f,
    -9.807852804e-01f, 1.950903220e-01f, -9.951847267e-01f, 9.801714033e-02f,
};

struct Twiddles {
    // Real-pass factors: c[0] = cos(pi/4), c[j] = 0.5 cos(pi j / 64) and
    // c[32 - j] = 0.5 sin(pi j / 64) for j = 1..15, c[16] = 0.5 cos(pi/4).
    float c[32];
    // The real pass's two factors per j = 1..31, in order.
    float wkr[32];
    float wki[32];
    // The factors of the radix-2 stage of half-size L at L..2L-1 (L = 4..32),
    // in the order the stage's inner loop takes them; the same values as
    // kTwiddles.
    float stageR[64];
    float stageI[64];
    Twiddles() {
        c[0] = static_cast<float>(std::cos(M_PI / 4.0));
        for (int j = 1; j < 16; ++j) {
            c[j] = static_cast<float>(0.5 * std::cos(M_PI * j / 64.0));
            c[32 - j] = static_cast<float>(0.5 * std::sin(M_PI * j / 64.0));
        }
        c[16] = static_cast<float>(0.5 * std::cos(M_PI / 4.0));
        wkr[0] = wki[0] = 0.0f;
        for (int j = 1; j < 32; ++j) {
            wkr[j] = 0.5f - c[32 - j];
            wki[j] = c[j];
        }
        stageR[0] = stageR[1] = stageR[2] = stageR[3] = 0.0f;
        stageI[0] = stageI[1] = stageI[2] = stageI[3] = 0.0f;
        for (int l = 4; l <= 32; l *= 2) {
            for (int m = 0; m < l; ++m) {
                stageR[l + m] = kTwiddles[2 * m * (32 / l)];
                stageI[l + m] = kTwiddles[2 * m * (32 / l) + 1];
            }
        }
    }
};

const Twiddles kTables;

// Bit-reversed order of the 64 complex elements, for processors without
// the 4 x 4 transposes below.
struct Reversal {
    unsigned char index[64];
};
constexpr Reversal makeReversal() {
    Reversal r{};
    for (int i = 0; i < 64; ++i) {
        int v = 0;
        for (int b = 0; b < 6; ++b) v |= ((i >> b) & 1) << (5 - b);
        r.index[i] = static_cast<unsigned char>(v);
    }
    return r;
}
constexpr Reversal kReversal = makeReversal();

// Every step of the transform is inlined into each instruction-set variant
// below, so that each is compiled whole for its target.
#define LUM_RDFT_INLINE inline __attribute__((always_inline))

// The radix-2 butterfly of the decimation-in-time stages, positive exponent:
// t = w q; q = p - t; p = p + t.
LUM_RDFT_INLINE void butterfly(float& pr, float& pi, float& qr, float& qi, float wr, float wi) {
    const float tr = wr * qr - wi * qi;
    const float ti = wr * qi + wi * qr;
    qr = pr - tr;
    qi = pi - ti;
    pr += tr;
    pi += ti;
}

// One stage of half-size L over split arrays in bit-reversed order: partners
// L apart, factors per position in the group.
template <int L>
LUM_RDFT_INLINE void splitStage(float* __restrict re, float* __restrict im) {
    const float* wr = kTables.stageR + L;
    const float* wi = kTables.stageI + L;
    for (int base = 0; base < 64; base += 2 * L) {
        for (int m = 0; m < L; ++m) butterfly(re[base + m], im[base + m], re[base + m + L], im[base + m + L], wr[m], wi[m]);
    }
}

// out[p] = in[reverse6(p)]. With p = 8a + b, reverse6(p) = 8 reverse3(b) +
// reverse3(a): seen as 8 x 8 matrices, out is in transposed, its rows and
// columns taken in reversed order, which four 4 x 4 transposes of whole
// rows do without a load per element.
LUM_RDFT_INLINE void bitReverse(const float* __restrict in, float* __restrict out) {
#if defined(__SSE__)
    constexpr int kReverse3[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (int rowBlock = 0; rowBlock < 2; ++rowBlock) {
        for (int colBlock = 0; colBlock < 2; ++colBlock) {
            __m128 v0 = _mm_loadu_ps(in + 8 * kReverse3[4 * rowBlock] + 4 * colBlock);
            __m128 v1 = _mm_loadu_ps(in + 8 * kReverse3[4 * rowBlock + 1] + 4 * colBlock);
            __m128 v2 = _mm_loadu_ps(in + 8 * kReverse3[4 * rowBlock + 2] + 4 * colBlock);
            __m128 v3 = _mm_loadu_ps(in + 8 * kReverse3[4 * rowBlock + 3] + 4 * colBlock);
            _MM_TRANSPOSE4_PS(v0, v1, v2, v3);
            _mm_storeu_ps(out + 8 * kReverse3[4 * colBlock] + 4 * rowBlock, v0);
            _mm_storeu_ps(out + 8 * kReverse3[4 * colBlock + 1] + 4 * rowBlock, v1);
            _mm_storeu_ps(out + 8 * kReverse3[4 * colBlock + 2] + 4 * rowBlock, v2);
            _mm_storeu_ps(out + 8 * kReverse3[4 * colBlock + 3] + 4 * rowBlock, v3);
        }
    }
#else
    for (int p = 0; p < 64; ++p) out[p] = in[kReversal.index[p]];
#endif
}

// The 64-point complex transform of split arrays in natural order (re, im),
// leaving bin k at index k of outRe, outIm. These are the butterflies of the
// textbook form (bit reversal; one radix-4 pass without multiplications for
// the half-sizes 1 and 2; radix-2 stages of half-size 4 to 32), each on the
// same values, so the results are the same to the bit; only where the values
// sit while they are worked on differs. The first two passes run on the
// natural order, where their partners lie 16, 32 and 8 apart in runs that
// share one factor; the bit reversal comes after them, and the later stages
// find their partners 8, 16 and 32 apart. Every inner loop walks contiguous
// runs, which the compiler vectorises.
LUM_RDFT_INLINE void complex64(float* __restrict re, float* __restrict im, float* __restrict outRe, float* __restrict outIm) {
    // Radix-4 pass: the group at bit-reversed positions 4g..4g+3 holds the
    // natural elements r, r + 32, r + 16, r + 48 with r = reverse4(g).
    for (int r = 0; r < 16; ++r) {
        const float x0r = re[r], x0i = im[r];
        const float x1r = re[r + 32], x1i = im[r + 32];
        const float x2r = re[r + 16], x2i = im[r + 16];
        const float x3r = re[r + 48], x3i = im[r + 48];
        const float ar = x0r + x1r, ai = x0i + x1i;
        const float br = x0r - x1r, bi = x0i - x1i;
        const float cr = x2r + x3r, ci = x2i + x3i;
        const float dr = x2r - x3r, di = x2i - x3i;
        re[r] = ar + cr;
        im[r] = ai + ci;
        re[r + 16] = ar - cr;
        im[r + 16] = ai - ci;
        // (dr + i di) x i = -di + i dr
        re[r + 32] = br - di;
        im[r + 32] = bi + dr;
        re[r + 48] = br + di;
        im[r + 48] = bi - dr;
    }
    // Half-size 4: partners n and n + 8; the factor's index m takes the
    // natural index's bits 5 and 4 reversed, fixed over each run of 8.
    for (int k = 0; k < 4; ++k) {
        const int m = (k >> 1) | ((k & 1) << 1);
        const float wr = kTwiddles[16 * m], wi = kTwiddles[16 * m + 1];
        float* pr = re + 16 * k;
        float* pi = im + 16 * k;
        for (int i = 0; i < 8; ++i) butterfly(pr[i], pi[i], pr[i + 8], pi[i + 8], wr, wi);
    }
    bitReverse(re, outRe);
    bitReverse(im, outIm);
    splitStage<8>(outRe, outIm);
    splitStage<16>(outRe, outIm);
    splitStage<32>(outRe, outIm);
}

LUM_RDFT_INLINE void deinterleave(const float* __restrict a, float* __restrict re, float* __restrict im) {
    for (int k = 0; k < 64; ++k) {
        re[k] = a[2 * k];
        im[k] = a[2 * k + 1];
    }
}

LUM_RDFT_INLINE void forwardBody(float* a) {
    alignas(32) float re[64], im[64], binRe[64], binIm[64];
    deinterleave(a, re, im);
    complex64(re, im, binRe, binIm);
    // The real pass makes bins j and 64 - j from the same four values; bin
    // 64 - j goes to index j of the mirrored arrays, so that every loop runs
    // forward over whole arrays.
    alignas(32) float mirRe[32], mirIm[32], lowRe[32], lowIm[32], highRe[32], highIm[32];
    // Entry 0 is worked on too, and thrown away: whole runs of 32 need no
    // remainder loop.
    mirRe[0] = mirIm[0] = 0.0f;
    for (int j = 1; j < 32; ++j) {
        mirRe[j] = binRe[64 - j];
        mirIm[j] = binIm[64 - j];
    }
    for (int j = 0; j < 32; ++j) {
        const float wkr = kTables.wkr[j];
        const float wki = kTables.wki[j];
        const float xr = binRe[j] - mirRe[j];
        const float xi = binIm[j] + mirIm[j];
        const float yr = wkr * xr - wki * xi;
        const float yi = wkr * xi + wki * xr;
        lowRe[j] = binRe[j] - yr;
        lowIm[j] = binIm[j] - yi;
        highRe[j] = mirRe[j] + yr;
        highIm[j] = mirIm[j] - yi;
    }
    for (int j = 1; j < 32; ++j) {
        a[2 * j] = lowRe[j];
        a[2 * j + 1] = lowIm[j];
        a[128 - 2 * j] = highRe[j];
        a[129 - 2 * j] = highIm[j];
    }
    a[64] = binRe[32];
    a[65] = binIm[32];
    a[0] = binRe[0] + binIm[0];
    a[1] = binRe[0] - binIm[0];
}

LUM_RDFT_INLINE void inverseBody(float* a) {
    a[1] = 0.5f * (a[0] - a[1]);
    a[0] -= a[1];
    a[1] = -a[1];
    for (int j = 1; j < 32; ++j) {
        const float wkr = kTables.wkr[j];
        const float wki = kTables.wki[j];
        const float xr = a[2 * j] - a[128 - 2 * j];
        const float xi = a[2 * j + 1] + a[129 - 2 * j];
        const float yr = wkr * xr + wki * xi;
        const float yi = wkr * xi - wki * xr;
        a[2 * j] -= yr;
        a[2 * j + 1] = yi - a[2 * j + 1];
        a[128 - 2 * j] += yr;
        a[129 - 2 * j] = yi - a[129 - 2 * j];
    }
    a[65] = -a[65];
    // The negative-exponent transform of the block as the real pass leaves
    // it (conjugated): the same stages, output conjugated.
    alignas(32) float re[64], im[64], binRe[64], binIm[64];
    deinterleave(a, re, im);
    complex64(re, im, binRe, binIm);
    for (int k = 0; k < 64; ++k) {
        a[2 * k] = binRe[k];
        a[2 * k + 1] = -binIm[k];
    }
}

LUM_RDFT_INLINE void forwardSplitBody(float* even, float* odd, float* re, float* im) {
    alignas(32) float binRe[64], binIm[64];
    complex64(even, odd, binRe, binIm);
    // The real pass of LumRdft128_Forward, with bin 64 - j reached through
    // the mirrored arrays and stored back in reverse.
    alignas(32) float mirRe[32], mirIm[32], highRe[32], highIm[32];
    // Entry 0 is worked on too, and thrown away: whole runs of 32 need no
    // remainder loop.
    mirRe[0] = mirIm[0] = 0.0f;
    for (int j = 1; j < 32; ++j) {
        mirRe[j] = binRe[64 - j];
        mirIm[j] = binIm[64 - j];
    }
    for (int j = 0; j < 32; ++j) {
        const float wkr = kTables.wkr[j];
        const float wki = kTables.wki[j];
        const float xr = binRe[j] - mirRe[j];
        const float xi = binIm[j] + mirIm[j];
        const float yr = wkr * xr - wki * xi;
        const float yi = wkr * xi + wki * xr;
        re[j] = binRe[j] - yr;
        im[j] = binIm[j] - yi;
        highRe[j] = mirRe[j] + yr;
        highIm[j] = mirIm[j] - yi;
    }
    for (int j = 1; j < 32; ++j) {
        re[64 - j] = highRe[j];
        im[64 - j] = highIm[j];
    }
    re[32] = binRe[32];
    im[32] = binIm[32];
    re[0] = binRe[0] + binIm[0];
    re[64] = binRe[0] - binIm[0];
    im[0] = 0.0f;
    im[64] = 0.0f;
}

LUM_RDFT_INLINE void inverseSplitBody(const float* re, const float* im, float* even, float* odd) {
    alignas(32) float inRe[64], inIm[64], mirRe[32], mirIm[32], highRe[32], highIm[32];
    mirRe[0] = mirIm[0] = 0.0f;
    for (int j = 1; j < 32; ++j) {
        mirRe[j] = re[64 - j];
        mirIm[j] = im[64 - j];
    }
    for (int j = 0; j < 32; ++j) {
        const float wkr = kTables.wkr[j];
        const float wki = kTables.wki[j];
        const float xr = re[j] - mirRe[j];
        const float xi = im[j] + mirIm[j];
        const float yr = wkr * xr + wki * xi;
        const float yi = wkr * xi - wki * xr;
        inRe[j] = re[j] - yr;
        inIm[j] = yi - im[j];
        highRe[j] = mirRe[j] + yr;
        highIm[j] = yi - mirIm[j];
    }
    for (int j = 1; j < 32; ++j) {
        inRe[64 - j] = highRe[j];
        inIm[64 - j] = highIm[j];
    }
    inRe[32] = re[32];
    inIm[32] = -im[32];
    const float half = 0.5f * (re[0] - re[64]);
    inRe[0] = re[0] - half;
    inIm[0] = -half;
    alignas(32) float binRe[64], binIm[64];
    complex64(inRe, inIm, binRe, binIm);
    for (int k = 0; k < 64; ++k) {
        even[k] = binRe[k];
        odd[k] = -binIm[k];
    }
}

// The plain build and an AVX2 build of the same bodies. AVX2 brings no fused
// multiply-add (that is a target of its own), so both make the same
// roundings on the same values, and the wider vectors only take more lanes
// at once: the bits are those of the plain form.
void forwardPlain(float* a) { forwardBody(a); }
void inversePlain(float* a) { inverseBody(a); }
void forwardSplitPlain(float* even, float* odd, float* re, float* im) { forwardSplitBody(even, odd, re, im); }
void inverseSplitPlain(const float* re, const float* im, float* even, float* odd) {
    inverseSplitBody(re, im, even, odd);
}

#if defined(__x86_64__)
#define LUM_RDFT_AVX2 __attribute__((target("avx2")))
LUM_RDFT_AVX2 void forwardAvx2(float* a) { forwardBody(a); }
LUM_RDFT_AVX2 void inverseAvx2(float* a) { inverseBody(a); }
LUM_RDFT_AVX2 void forwardSplitAvx2(float* even, float* odd, float* re, float* im) {
    forwardSplitBody(even, odd, re, im);
}
LUM_RDFT_AVX2 void inverseSplitAvx2(const float* re, const float* im, float* even, float* odd) {
    inverseSplitBody(re, im, even, odd);
}
#endif

LumKernelChoice gKernels;

bool useAvx2() { return gKernels.avx2(); }

}  // namespace

bool LumRdft128_SelectKernels(LumRdft128Kernels kernels) {
    return gKernels.select(kernels == LumRdft128Kernels::Avx2);
}

void LumRdft128_Init() {}

#if defined(__x86_64__)
void LumRdft128_Forward(float* a) { useAvx2() ? forwardAvx2(a) : forwardPlain(a); }
void LumRdft128_Inverse(float* a) { useAvx2() ? inverseAvx2(a) : inversePlain(a); }
void LumRdft128_ForwardSplit(float* even, float* odd, float* re, float* im) {
    useAvx2() ? forwardSplitAvx2(even, odd, re, im) : forwardSplitPlain(even, odd, re, im);
}
void LumRdft128_InverseSplit(const float* re, const float* im, float* even, float* odd) {
    useAvx2() ? inverseSplitAvx2(re, im, even, odd) : inverseSplitPlain(re, im, even, odd);
}
#else
void LumRdft128_Forward(float* a) { forwardPlain(a); }
void LumRdft128_Inverse(float* a) { inversePlain(a); }
void LumRdft128_ForwardSplit(float* even, float* odd, float* re, float* im) { forwardSplitPlain(even, odd, re, im); }
void LumRdft128_InverseSplit(const float* re, const float* im, float* even, float* odd) {
    inverseSplitPlain(re, im, even, odd);
}
#endif
