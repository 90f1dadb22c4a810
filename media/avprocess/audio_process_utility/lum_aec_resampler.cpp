/*
 * Gathers drift readings into one estimate and, separately, stretches or shrinks far-end frames by
 * linear interpolation. The estimate does not reach the resampling by itself: the caller passes a
 * drift with each frame. Init sets the device rate that the readings are judged by and restarts
 * both parts. The sample history and a fractional position carry over between frames.
 */
#include "media/avprocess/audio_process_utility/lum_aec_resampler.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kResamplingDelay = 1;

}  // namespace

LumAecResampler* LumAecResampler_Create() {
    return static_cast<LumAecResampler*>(std::calloc(1, sizeof(LumAecResampler)));
}

int LumAecResampler_Init(LumAecResampler* r, int32_t deviceRate) {
    if (!r) return -1;
    std::memset(r->history, 0, sizeof(r->history));
    r->position = 0.0f;
    r->deviceRate = deviceRate;
    std::memset(r->values, 0, sizeof(r->values));
    r->valueCount = 0;
    r->estimate = 0.0f;
    return 0;
}

void LumAecResampler_Free(LumAecResampler* r) { std::free(r); }

int LumAecResampler_Resample(LumAecResampler* r, const float* frame, int n, float drift, float* output,
                             int* outputLength) {
    if (!r || !frame || !output || !outputLength || n < 0 || n > kLumAecResamplerMaxInput) return -1;
    // A ratio outside [0.5, 2] would overrun the output or never finish.
    if (!(drift >= kLumAecMinDrift)) drift = std::isnan(drift) ? 0.0f : kLumAecMinDrift;
    if (drift > kLumAecMaxDrift) drift = kLumAecMaxDrift;
    // y[0] is the last sample of the previous frame and y[1] the first of this one, so i = n - 1
    // reads up to y[n], the newest sample.
    std::memcpy(&r->history[kLumAecResamplerFrame + kResamplingDelay], frame, sizeof(float) * static_cast<size_t>(n));
    const float ratio = 1.0f + drift;
    const float* y = &r->history[kLumAecResamplerFrame];
    int m = 0;
    for (;;) {
        const float t = ratio * static_cast<float>(m) + r->position;
        // The carried position may round a hair below 0; truncation then
        // reads sample 0, as for t = 0.
        const int i = static_cast<int>(t);
        if (i >= n || m >= kLumAecResamplerMaxOutput) break;
        output[m] = y[i] + (t - static_cast<float>(i)) * (y[i + 1] - y[i]);
        ++m;
    }
    *outputLength = m;
    // The overshoot of the read position is carried on. With n = 80, drift 0.01 and position 0, 80
    // samples come out and 0.8 is kept; the next frame gives 79 and keeps 0.59.
    r->position += static_cast<float>(m) * ratio - static_cast<float>(n);
    std::memmove(r->history, &r->history[n], sizeof(float) * static_cast<size_t>(kLumAecResamplerHistory - n));
    return 0;
}

int LumAecResampler_GetDrift(LumAecResampler* r, int32_t rawDrift, float* estimate) {
    if (!r || !estimate) return -1;
    // While readings are collected, *estimate is left untouched although 0 is returned.
    if (r->valueCount < kLumAecDriftValues) {
        r->values[r->valueCount++] = rawDrift;
        return 0;
    }
    int result = 0;
    if (r->valueCount == kLumAecDriftValues) {
        // A failed estimate leaves 0 stored; only this call reports it.
        result = LumAecResampler_EstimateDrift(r->values, kLumAecDriftValues, r->deviceRate, &r->estimate);
        // Moving the count past 400 makes the estimate run once; later readings, this call's
        // included, are ignored until Init.
        ++r->valueCount;
    }
    *estimate = r->estimate;
    return result;
}

int LumAecResampler_EstimateDrift(const int32_t* v, int count, int32_t deviceRate, float* estimate) {
    if (!v || !estimate || count < 0) return -1;
    const int outer = static_cast<int>(0.04f * static_cast<float>(deviceRate));
    const int inner = static_cast<int>(0.0025f * static_cast<float>(deviceRate));
    *estimate = 0.0f;
    int n = 0;
    double mean = 0.0;
    for (int i = 0; i < count; ++i) {
        if (v[i] < outer && v[i] > -outer) {
            ++n;
            mean += v[i];
        }
    }
    if (n == 0) return -1;
    mean /= n;
    double deviation = 0.0;
    for (int i = 0; i < count; ++i) {
        if (v[i] < outer && v[i] > -outer) deviation += std::fabs(v[i] - mean);
    }
    deviation /= n;
    // The extra 1 lets identical readings through: all 7 gives 6 < v < 8.
    const int upper = static_cast<int>(mean + 5.0 * deviation + 1.0);
    const int lower = static_cast<int>(mean - 5.0 * deviation - 1.0);
    n = 0;
    double cumulative = 0.0, x = 0.0, x2 = 0.0, y = 0.0, xy = 0.0;
    for (int i = 0; i < count; ++i) {
        if ((v[i] < inner && v[i] > -inner) || (v[i] < upper && v[i] > lower)) {
            ++n;
            cumulative += v[i];
            x += n;
            x2 += static_cast<double>(n) * n;
            y += cumulative;
            xy += n * cumulative;
        }
    }
    if (n == 0) return -1;
    // Least-squares slope of the running sum: readings of 3 sum to 3, 6, 9 and give 3. A single
    // kept reading gives denominator 0 and estimate 0.
    const double xm = x / n;
    const double denominator = x2 - xm * x;
    *estimate = denominator != 0.0 ? static_cast<float>((xy - xm * y) / denominator) : 0.0f;
    return 0;
}
