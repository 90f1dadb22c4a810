#include "media/avprocess/audio_process_utility/lum_aec_filter.h"

#include <cmath>
#include <cstring>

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

// One partition's product added to the sums, bin by bin in a loop the
// compiler vectorises; kept out of line so that it does not interleave two
// partitions instead.
__attribute__((noinline)) void multiplyAdd(const float* __restrict xRe, const float* __restrict xIm,
                                           const float* __restrict wRe, const float* __restrict wIm,
                                           float* __restrict sumRe, float* __restrict sumIm) {
    for (int k = 0; k < kLumAecBins; ++k) {
        sumRe[k] += mulRe(xRe[k], xIm[k], wRe[k], wIm[k]);
        sumIm[k] += mulIm(xRe[k], xIm[k], wRe[k], wIm[k]);
    }
}

}  // namespace

void LumAec_FilterFar(LumAecCore* c, float echo[2][kLumAecBins]) {
    // The sums run in local arrays: the compiler cannot tell the caller's
    // from the core's, and would otherwise store every partial sum back.
    float sumRe[kLumAecBins], sumIm[kLumAecBins];
    std::memcpy(sumRe, echo[0], sizeof(sumRe));
    std::memcpy(sumIm, echo[1], sizeof(sumIm));
    for (int p = 0; p < c->partitions; ++p) {
        const int x = historyOffset(c, p);
        const int w = p * kLumAecBins;
        multiplyAdd(&c->farHistory[0][x], &c->farHistory[1][x], &c->filter[0][w], &c->filter[1][w], sumRe, sumIm);
    }
    std::memcpy(echo[0], sumRe, sizeof(sumRe));
    std::memcpy(echo[1], sumIm, sizeof(sumIm));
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

void LumAec_FilterAdapt(LumAecCore* c, float* /*scratch128*/, float error[2][kLumAecBins]) {
    // Each partition's gradient goes to the time domain, keeps its first
    // half and comes back; the transforms work on split arrays, so that the
    // products, the cut and the update need no interleaving.
    const float scale = 2.0f / kLumAecBlock2;
    const float* __restrict errRe = error[0];
    const float* __restrict errIm = error[1];
    for (int p = 0; p < c->partitions; ++p) {
        const int x = historyOffset(c, p);
        const int w = p * kLumAecBins;
        const float* __restrict farRe = &c->farHistory[0][x];
        const float* __restrict farIm = &c->farHistory[1][x];
        alignas(32) float gradRe[kLumAecBins], gradIm[kLumAecBins];
        for (int k = 0; k < kLumAecBins; ++k) {
            const float xr = farRe[k], xi = -farIm[k];
            gradRe[k] = mulRe(xr, xi, errRe[k], errIm[k]);
            gradIm[k] = mulIm(xr, xi, errRe[k], errIm[k]);
        }
        alignas(32) float even[kLumAecBlock], odd[kLumAecBlock];
        LumRdft128_InverseSplit(gradRe, gradIm, even, odd);
        // The first 64 samples are the even and odd samples 0..31.
        for (int i = 0; i < kLumAecBlock / 2; ++i) {
            even[i] *= scale;
            odd[i] *= scale;
            even[kLumAecBlock / 2 + i] = 0.0f;
            odd[kLumAecBlock / 2 + i] = 0.0f;
        }
        LumRdft128_ForwardSplit(even, odd, gradRe, gradIm);
        float* __restrict filterRe = &c->filter[0][w];
        float* __restrict filterIm = &c->filter[1][w];
        filterRe[0] += gradRe[0];
        filterRe[kLumAecBlock] += gradRe[kLumAecBlock];
        for (int k = 1; k < kLumAecBlock; ++k) {
            filterRe[k] += gradRe[k];
            filterIm[k] += gradIm[k];
        }
    }
}
