#pragma once

// Clock-drift compensation of the echo canceller's far end: collects the
// caller's raw drift readings, estimates the drift once by a robust
// regression, and resamples far-end frames linearly by 1 + drift.

#include <cstdint>

constexpr int kLumAecResamplerFrame = 80;
constexpr int kLumAecResamplerHistory = 4 * kLumAecResamplerFrame;
constexpr int kLumAecResamplerMaxInput = 160;
// A frame of n samples resampled with the lowest ratio (drift -0.5) gives
// up to 2n outputs, one more when the carried position rounds just below 0.
constexpr int kLumAecResamplerMaxOutput = 2 * kLumAecResamplerMaxInput + 1;
constexpr int kLumAecDriftValues = 400;
constexpr float kLumAecMinDrift = -0.5f;
constexpr float kLumAecMaxDrift = 1.0f;

struct LumAecResampler {
    // 80 samples of the previous frame, one of resampling delay, then the new frame.
    float history[kLumAecResamplerHistory];
    float position;
    int32_t deviceRate;
    int32_t values[kLumAecDriftValues];
    int32_t valueCount;
    float estimate;
};

LumAecResampler* LumAecResampler_Create();
int LumAecResampler_Init(LumAecResampler* resampler, int32_t deviceRate);
void LumAecResampler_Free(LumAecResampler* resampler);
// Resamples n (0..160) samples by 1 + drift (drift held to [-0.5, 1]) into
// `output`, which has room for kLumAecResamplerMaxOutput samples; the count
// written goes to *outputLength. -1 for null pointers or a bad n.
int LumAecResampler_Resample(LumAecResampler* resampler, const float* frame, int n, float drift, float* output,
                             int* outputLength);
// Stores raw readings until 400 are held, estimates on the 401st call, then
// answers the stored estimate; -1 from the call whose estimate failed.
int LumAecResampler_GetDrift(LumAecResampler* resampler, int32_t rawDrift, float* estimate);
int LumAecResampler_EstimateDrift(const int32_t* values, int count, int32_t deviceRate, float* estimate);
