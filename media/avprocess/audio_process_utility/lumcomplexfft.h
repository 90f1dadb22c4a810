#pragma once

// 16-bit fixed-point FFT family of the audio DSP library: an in-place radix-2
// complex FFT and inverse over interleaved (real, imaginary) int16 pairs with
// a 1024-entry Q15 sine table, the bit-reversal permutation, and real-input
// transforms of 2 to 1024 samples built on them. A packed real spectrum of N
// samples is N + 2 values: bins 0..N/2 as (real, imaginary) pairs.

#include <cstdint>

// Largest real-transform order (1024 samples) and complex length.
constexpr int kLumFftMaxOrder = 10;

// Instruction sets the transforms can run on; every choice gives the
// same results to the bit. By default the widest this processor has.
enum class LumFftKernels { Plain, Avx2 };
// Runs the transforms on `kernels` from now on (for all threads); false, and
// no change, when this processor lacks them.
bool LumFft_SelectKernels(LumFftKernels kernels);

// The Q15 sine table: entry i = trunc(32767 sin(2 pi i / 1024)).
const int16_t* LumFft_SineTable();

// Permutes 2^stages complex elements into bit-reversed order; -1 for null or stages outside 0..10.
int LumFft_BitReverse(int16_t* complexData, int stages);
// In-place forward FFT of 2^stages bit-reversed points; output = DFT / n. 0, or -1.
int LumFft_Forward(int16_t* complexData, int stages);
// In-place inverse FFT (positive exponent, no 1/n) with data-dependent
// per-stage scaling; returns the total scale (output = IDFT / 2^scale), or -1.
int LumFft_Inverse(int16_t* complexData, int stages);
// Largest |x|, 32767 at most; 0 for a null block or a length <= 0.
int16_t LumFft_MaxAbs(const int16_t* values, int length);

// Core of the real transforms over N = 2^order reals held as N/2 complex values.
int LumFft_RealForwardCore(int16_t* buffer, int order, int half);
int LumFft_RealInverseCore(int16_t* buffer, int order, int half);

// Real forward (output N + 2 values, each bin DFT / N) and inverse (scale returned).
int LumFft_RealForward(int order, const int16_t* in, int16_t* out);
int LumFft_RealInverse(int order, const int16_t* spectrum, int16_t* out);
// Forward of count samples shifted up to full scale and zero-padded to the
// next power of two; returns the shift used (0-14), or -1.
int LumFft_RealForwardNorm(int count, const int16_t* in, int16_t* out);
// Inverse of LumFft_RealForwardNorm, rescaled back to the forward input's level.
int LumFft_RealInverseNorm(int count, int shift, const int16_t* spectrum, int16_t* out);
// The same transforms through a full N-point complex FFT.
int LumFft_RealForwardFull(int order, const int16_t* in, int16_t* out);
int LumFft_RealInverseFull(int order, const int16_t* spectrum, int16_t* out);

// out[i] = int16(in[i] << s); -1 when s has bit 15 set.
int LumFft_ShiftLeft(const int16_t* in, int16_t* out, int n, int s);
// x << (a - b) or x >> (b - a), saturated, in place.
void LumFft_Rescale(int16_t* x, int n, int a, int b);
// Smallest n with 2^n >= v (v < 0 uses ~v); 0 for 0.
int LumFft_CeilLog2(int32_t v);
// Power of each bin of a packed spectrum of n reals (n/2 + 1 values); -1 for null.
int LumFft_PowerSpectrum(const int16_t* spectrum, int n, int64_t* power);
// 256 samples times the Q14 analysis window; -1 for null.
int LumFft_Window(const int16_t* in, int16_t* out);
const int16_t* LumFft_WindowTable();
