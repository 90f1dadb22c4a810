#pragma once

// Linear sample-rate conversion of 16-bit mono audio: one-shot, and a
// streaming form over a 2048-sample history. Converting down (or at equal
// rates) converts each call's own block; converting up needs one sample of the
// next block, so it converts the previous call's block (the first call gives 0).

#include <cstdint>

constexpr int kLumLinearHistorySamples = 2048;

struct LumLinearConverter {
    int inRate;
    int outRate;
    int up;  // 1 when inRate < outRate
    int16_t history[kLumLinearHistorySamples];
    int readPosition;
    int fill;
    int initialised;
};

// m = n x outRate / inRate samples interpolated from n, rounded to nearest;
// 0 for rates <= 0, n <= 0 or m = 0.
int LumLinear_Convert(int16_t* out, const int16_t* in, int n, int inRate, int outRate);

int LumLinearConverter_Init(int inRate, int outRate, LumLinearConverter* converter);
int LumLinearConverter_Clear(LumLinearConverter* converter);
// Samples written (0 or m); -1 for null arguments, n < 0, a converter that is
// not initialised, or a block larger than the history can take.
int LumLinearConverter_Process(int16_t* out, const int16_t* in, int n, LumLinearConverter* converter);

// x[i] = saturate(x[i] shifted left by a - b (right by b - a), plus add[i] for i < addCount).
void LumSpl_ScaleAdd(int16_t* x, int n, int a, int b, const int16_t* add, int addCount);
