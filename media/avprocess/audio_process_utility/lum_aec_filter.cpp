#include "media/avprocess/audio_process_utility/lum_aec_filter.h"

#include <cmath>

#include "media/avprocess/audio_process_utility/lum_rdft128.h"

namespace {

constexpr float kExtendedStep = 0.4f;
constexpr float kExtendedThreshold = 1e-6f;
constexpr int kFastStepFrames = 500;

inline float mulRe(float aRe, float aIm, float bRe, float bIm) { return aRe * bRe - aIm * bIm; }
inline float mulIm(float aRe, float aIm, float bRe, float bIm) { return aRe * bIm + aIm * bRe; }

// Offset of the history entry that partition p pairs with.
inline int historyOffset(const LumAecCore* c, int p) {
    int pos = c->historyPos + p;
    if (pos >= c->partitions) pos -= c->partitions;
    return pos * kLumAecBins;
}

}  // namespace

void LumAec_FilterFar(LumAecCore* c, float echo[2][kLumAecBins]) {
    for (int p = 0; p < c->partitions; ++p) {
        const int x = historyOffset(c, p);
        const int w = p * kLumAecBins;
        for (int k = 0; k < kLumAecBins; ++k) {
            const float xr = c->farHistory[0][x + k], xi = c->farHistory[1][x + k];
            const float wr = c->filter[0][w + k], wi = c->filter[1][w + k];
            echo[0][k] += mulRe(xr, xi, wr, wi);
            echo[1][k] += mulIm(xr, xi, wr, wi);
        }
    }
}

void LumAec_ScaleError(LumAecCore* c, float error[2][kLumAecBins]) {
    const float step = c->extended ? kExtendedStep : c->normalStep;
    const float threshold = c->extended ? kExtendedThreshold : c->normalThreshold;
    // A larger step while the filter first converges.
    const bool narrow = c->sampleRate == 8000;
    if (c->frameIndex < kFastStepFrames) {
        c->normalStep = narrow ? 3.0f : 1.5f;
    } else {
        c->normalStep = narrow ? 0.8f : 0.5f;
    }
    for (int k = 0; k < kLumAecBins; ++k) {
        error[0][k] /= (c->farPower[k] + 1e-10f);
        error[1][k] /= (c->farPower[k] + 1e-10f);
        const float magnitude = std::sqrt(error[0][k] * error[0][k] + error[1][k] * error[1][k]);
        if (magnitude > threshold) {
            const float limit = threshold / (magnitude + 1e-10f);
            error[0][k] *= limit;
            error[1][k] *= limit;
        }
        error[0][k] *= step;
        error[1][k] *= step;
    }
}

void LumAec_FilterAdapt(LumAecCore* c, float* fft, float error[2][kLumAecBins]) {
    const float scale = 2.0f / kLumAecBlock2;
    for (int p = 0; p < c->partitions; ++p) {
        const int x = historyOffset(c, p);
        const int w = p * kLumAecBins;
        for (int k = 0; k < kLumAecBlock; ++k) {
            const float xr = c->farHistory[0][x + k], xi = -c->farHistory[1][x + k];
            fft[2 * k] = mulRe(xr, xi, error[0][k], error[1][k]);
            fft[2 * k + 1] = mulIm(xr, xi, error[0][k], error[1][k]);
        }
        fft[1] = mulRe(c->farHistory[0][x + kLumAecBlock], -c->farHistory[1][x + kLumAecBlock],
                       error[0][kLumAecBlock], error[1][kLumAecBlock]);
        LumRdft128_Inverse(fft);
        for (int i = 0; i < kLumAecBlock; ++i) {
            fft[i] *= scale;
            fft[kLumAecBlock + i] = 0.0f;
        }
        LumRdft128_Forward(fft);
        c->filter[0][w] += fft[0];
        c->filter[0][w + kLumAecBlock] += fft[1];
        for (int k = 1; k < kLumAecBlock; ++k) {
            c->filter[0][w + k] += fft[2 * k];
            c->filter[1][w + k] += fft[2 * k + 1];
        }
    }
}
