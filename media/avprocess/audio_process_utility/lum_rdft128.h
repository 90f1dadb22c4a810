#pragma once

// Single-precision 128-point real FFT of the echo canceller, in place.
// Forward layout: a[0] = R(0), a[1] = R(64), a[2k] = R(k), a[2k+1] = I(k) for
// k = 1..63 with R(k) = sum x[j] cos(2 pi j k / 128) and I(k) = sum x[j]
// sin(2 pi j k / 128) (positive sine). The inverse takes the same layout and
// returns 64 times the signal; callers scale by 2/128.
//
// The stages are reached through process-wide kernel pointers so that another
// kernel set could replace the plain one without touching callers; they start
// out holding the plain kernels, and LumRdft128_Init stores them again.

constexpr int kLumRdft128Size = 128;

void LumRdft128_Init();
void LumRdft128_Forward(float* a);
void LumRdft128_Inverse(float* a);

// The plain kernels; each works on the 128-float block in place.
void LumRdft128_BitReverse(float* a);
void LumRdft128_FirstStage(float* a);
void LumRdft128_MiddleStage(float* a);
void LumRdft128_ForwardComplex(float* a);
void LumRdft128_BackwardComplex(float* a);
void LumRdft128_ForwardReal(float* a);
void LumRdft128_BackwardReal(float* a);
