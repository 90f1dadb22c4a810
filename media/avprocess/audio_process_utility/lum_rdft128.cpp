#include "media/avprocess/audio_process_utility/lum_rdft128.h"

#include <atomic>
#include <cmath>
#include <utility>

namespace {

using Kernel = void (*)(float*);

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
    // Bit-reversed order of the 64 complex elements.
    unsigned char reversed[64];
    Twiddles() {
        c[0] = static_cast<float>(std::cos(M_PI / 4.0));
        for (int j = 1; j < 16; ++j) {
            c[j] = static_cast<float>(0.5 * std::cos(M_PI * j / 64.0));
            c[32 - j] = static_cast<float>(0.5 * std::sin(M_PI * j / 64.0));
        }
        c[16] = static_cast<float>(0.5 * std::cos(M_PI / 4.0));
        for (int i = 0; i < 64; ++i) {
            int r = 0;
            for (int b = 0; b < 6; ++b) r |= ((i >> b) & 1) << (5 - b);
            reversed[i] = static_cast<unsigned char>(r);
        }
    }
};

const Twiddles kTables;

// Radix-2 decimation-in-time stages with half-sizes from..to (inclusive,
// powers of two) over groups of 2 x `to` complex elements, positive exponent.
template <int L>
inline void radix2Stage(float* a) {
    constexpr int step = 32 / L;  // twiddle index stride
    for (int base = 0; base < 64; base += 2 * L) {
        for (int m = 0; m < L; ++m) {
            const float wr = kTwiddles[2 * m * step];
            const float wi = kTwiddles[2 * m * step + 1];
            float* p = a + 2 * (base + m);
            float* q = a + 2 * (base + m + L);
            const float tr = wr * q[0] - wi * q[1];
            const float ti = wr * q[1] + wi * q[0];
            q[0] = p[0] - tr;
            q[1] = p[1] - ti;
            p[0] += tr;
            p[1] += ti;
        }
    }
}

template <int From, int To>
inline void radix2Stages(float* a) {
    radix2Stage<From>(a);
    if constexpr (From < To) radix2Stages<2 * From, To>(a);
}

std::atomic<Kernel> g_bitReverse{&LumRdft128_BitReverse};
std::atomic<Kernel> g_firstStage{&LumRdft128_FirstStage};
std::atomic<Kernel> g_middleStage{&LumRdft128_MiddleStage};
std::atomic<Kernel> g_forwardComplex{&LumRdft128_ForwardComplex};
std::atomic<Kernel> g_backwardComplex{&LumRdft128_BackwardComplex};
std::atomic<Kernel> g_forwardReal{&LumRdft128_ForwardReal};
std::atomic<Kernel> g_backwardReal{&LumRdft128_BackwardReal};

inline void run(const std::atomic<Kernel>& k, float* a) { k.load(std::memory_order_relaxed)(a); }

}  // namespace

void LumRdft128_Init() {
    g_bitReverse.store(&LumRdft128_BitReverse, std::memory_order_relaxed);
    g_firstStage.store(&LumRdft128_FirstStage, std::memory_order_relaxed);
    g_middleStage.store(&LumRdft128_MiddleStage, std::memory_order_relaxed);
    g_forwardComplex.store(&LumRdft128_ForwardComplex, std::memory_order_relaxed);
    g_backwardComplex.store(&LumRdft128_BackwardComplex, std::memory_order_relaxed);
    g_forwardReal.store(&LumRdft128_ForwardReal, std::memory_order_relaxed);
    g_backwardReal.store(&LumRdft128_BackwardReal, std::memory_order_relaxed);
}

void LumRdft128_BitReverse(float* a) {
    for (int i = 0; i < 64; ++i) {
        const int r = kTables.reversed[i];
        if (r > i) {
            std::swap(a[2 * i], a[2 * r]);
            std::swap(a[2 * i + 1], a[2 * r + 1]);
        }
    }
}

// Eight-point transforms (16 floats) of the bit-reversed block. The first
// two radix-2 stages have the factors 1 and i only and run as one radix-4
// butterfly without multiplications.
void LumRdft128_FirstStage(float* a) {
    for (int g = 0; g < 128; g += 8) {
        float* x = a + g;
        const float ar = x[0] + x[2], ai = x[1] + x[3];
        const float br = x[0] - x[2], bi = x[1] - x[3];
        const float cr = x[4] + x[6], ci = x[5] + x[7];
        const float dr = x[4] - x[6], di = x[5] - x[7];
        x[0] = ar + cr;
        x[1] = ai + ci;
        x[4] = ar - cr;
        x[5] = ai - ci;
        // (dr + i di) x i = -di + i dr
        x[2] = br - di;
        x[3] = bi + dr;
        x[6] = br + di;
        x[7] = bi - dr;
    }
    radix2Stages<4, 4>(a);
}

// Combines them into 32-point transforms (64 floats).
void LumRdft128_MiddleStage(float* a) { radix2Stages<8, 16>(a); }

void LumRdft128_ForwardComplex(float* a) {
    run(g_firstStage, a);
    run(g_middleStage, a);
    radix2Stages<32, 32>(a);
}

// The negative-exponent transform of a block handed over conjugated (as the
// backward real pass leaves it): the same stages, output conjugated.
void LumRdft128_BackwardComplex(float* a) {
    run(g_firstStage, a);
    run(g_middleStage, a);
    radix2Stages<32, 32>(a);
    for (int k = 0; k < 64; ++k) a[2 * k + 1] = -a[2 * k + 1];
}

void LumRdft128_ForwardReal(float* a) {
    for (int j = 1; j < 32; ++j) {
        const float wkr = 0.5f - kTables.c[32 - j];
        const float wki = kTables.c[j];
        const float xr = a[2 * j] - a[128 - 2 * j];
        const float xi = a[2 * j + 1] + a[129 - 2 * j];
        const float yr = wkr * xr - wki * xi;
        const float yi = wkr * xi + wki * xr;
        a[2 * j] -= yr;
        a[2 * j + 1] -= yi;
        a[128 - 2 * j] += yr;
        a[129 - 2 * j] -= yi;
    }
}

void LumRdft128_BackwardReal(float* a) {
    a[1] = -a[1];
    for (int j = 1; j < 32; ++j) {
        const float wkr = 0.5f - kTables.c[32 - j];
        const float wki = kTables.c[j];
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
}

void LumRdft128_Forward(float* a) {
    run(g_bitReverse, a);
    run(g_forwardComplex, a);
    run(g_forwardReal, a);
    const float xi = a[0] - a[1];
    a[0] += a[1];
    a[1] = xi;
}

void LumRdft128_Inverse(float* a) {
    a[1] = 0.5f * (a[0] - a[1]);
    a[0] -= a[1];
    run(g_backwardReal, a);
    run(g_bitReverse, a);
    run(g_backwardComplex, a);
}
