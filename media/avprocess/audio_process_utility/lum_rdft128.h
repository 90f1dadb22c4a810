#pragma once

// Single-precision 128-point real FFT of the echo canceller, in place.
// Forward layout: a[0] = R(0), a[1] = R(64), a[2k] = R(k), a[2k+1] = I(k) for
// k = 1..63 with R(k) = sum x[j] cos(2 pi j k / 128) and I(k) = sum x[j]
// sin(2 pi j k / 128) (positive sine). The inverse takes the same layout and
// returns 64 times the signal; callers scale by 2/128.
//
// LumRdft128_Init has nothing left to set up (the tables are built with the
// program); callers that call it before the first transform may go on.

constexpr int kLumRdft128Size = 128;

// Instruction sets the transforms can run on; every choice gives the same
// results to the bit. By default the widest this processor has.
enum class LumRdft128Kernels { Plain, Avx2 };
// Runs the transforms on `kernels` from now on (for all threads); false, and
// no change, when this processor lacks them.
bool LumRdft128_SelectKernels(LumRdft128Kernels kernels);

void LumRdft128_Init();
void LumRdft128_Forward(float* a);
void LumRdft128_Inverse(float* a);

// The same transforms between split layouts, for callers that keep their
// spectra as separate real and imaginary arrays: the spectrum as re[k], im[k]
// for k = 0..64 (im[0] and im[64] are zero on output; on input
// their values do not matter, but they must be set),
// the signal as its even samples x[2i] and odd samples x[2i + 1], i = 0..63.
// The results are the bits of the interleaved forms. The forward transform
// works in its input arrays, leaving them changed.
void LumRdft128_ForwardSplit(float* even, float* odd, float* re, float* im);
void LumRdft128_InverseSplit(const float* re, const float* im, float* even, float* odd);
