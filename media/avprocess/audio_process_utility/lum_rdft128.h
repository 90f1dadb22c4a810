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

void LumRdft128_Init();
void LumRdft128_Forward(float* a);
void LumRdft128_Inverse(float* a);
