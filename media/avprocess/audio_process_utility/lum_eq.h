#pragma once

// Fixed speech band-pass of the audio DSP library: a first-order high-pass
// and a first-order low-pass section in Q7, each with an input gain of
// 170/128. The overall response is (170/128)^2 (1 - z^-2) / (1 - 0.19140625 z^-2):
// zeros at 0 Hz and half the rate, +9.4 dB at a quarter of the rate,
// whatever the rate.

#include <cstdint>

struct LumEqHandle;

// Null when an allocation fails.
LumEqHandle* LumEq_Create();
// 0; null is ignored.
int LumEq_Free(LumEqHandle* handle);
// Stores the rate and the mode (the filter does not depend on either); -1 for null.
int LumEq_Init(int rate, int mode, LumEqHandle* handle);
// The stored rate, -1 for null.
int LumEq_SampleRate(const LumEqHandle* handle);
// Filters n samples into out (in and out may be the same block); the
// section states carry over between calls. -1 for null blocks or n < 0.
int LumEq_Process(const int16_t* in, int16_t* out, int n, LumEqHandle* handle);
