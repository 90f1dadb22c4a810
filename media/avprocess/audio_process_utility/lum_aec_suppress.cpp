/*
 * Removes the echo that the adaptive filter leaves behind, one 64-sample block at a time.
 * LumAec_Suppress drives the block: coherences between near end, error and far end become one gain
 * per bin, the gains are sharpened and applied, comfort noise is added, and overlap-add returns to
 * samples. The coherence, gain and noise steps share one error spectrum that each changes in
 * place, so their order matters. Averages, minima, overdrive and the overlap tail live in the core
 * and carry over from block to block.
 */
#include "media/avprocess/audio_process_utility/lum_aec_suppress.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "media/avprocess/audio_process_utility/lum_rdft128.h"
#include "media/avprocess/audio_process_utility/lum_spl.h"

namespace {

constexpr float kMinOverdriveNormal[3] = {1.0f, 2.0f, 5.0f};
constexpr float kMinOverdriveExtended[3] = {3.0f, 6.0f, 15.0f};
constexpr float kTargetSuppression[3] = {-6.9f, -11.5f, -18.4f};

// Near-talk thresholds: {on near, on far, off near, off far} per level.
constexpr float kNearTalkNarrow[3][4] = {
    {0.95f, 0.9f, 0.95f, 0.3f}, {0.95f, 0.9f, 0.9f, 0.3f}, {0.95f, 0.9f, 0.85f, 0.3f}};
constexpr float kNearTalkWide[3][4] = {
    {0.92f, 0.8f, 0.9f, 0.32f}, {0.93f, 0.83f, 0.85f, 0.35f}, {0.95f, 0.85f, 0.85f, 0.365f}};

// Smoothing (a, b) by mult 1, 2.
constexpr float kSmoothNormal[2][2] = {{0.9f, 0.1f}, {0.93f, 0.07f}};
constexpr float kSmoothExtended[2][2] = {{0.9f, 0.1f}, {0.92f, 0.08f}};
// Floor of the far power that enters the average. With a silent far end it keeps the denominator
// of the far coherence up, so that tiny spectra do not look like echo.
constexpr float kMinFarPower = 15.0f;

// Divided by mult, as is the first bin: mult 1 uses bins 4..27, mult 2 bins 2..13.
constexpr int kPrefBandSize = 24;
constexpr int kWideAvgFirst = 2;
constexpr int kWideAvgCount = 18;
constexpr int kStartupNoiseBlocks = 20;
constexpr int kOverdriveHoldFrames = 200;
constexpr float kStartupOverdrive = 80.0f;
constexpr float kComfortWeight = 0.25f;
constexpr float kUpperComfortScale = 0.4f;

// Per-bin tables, filled once by the constructor. The weight is 0 at bin 0 and climbs from 0.1 at
// bin 1 to 0.4 at bin 64; the overdrive climbs from 1 to 2, so high bins are suppressed harder.
struct Curves {
    float weight[kLumAecBins];
    float overdrive[kLumAecBins];
    Curves() {
        weight[0] = 0.0f;
        for (int k = 1; k < kLumAecBins; ++k) {
            weight[k] = static_cast<float>(0.1 + 0.3 * std::sqrt((k - 1) / 63.0));
        }
        for (int k = 0; k < kLumAecBins; ++k) overdrive[k] = static_cast<float>(1.0 + std::sqrt(k / 64.0));
    }
};
const Curves kCurves;

// The table holds only the rising half with its peak at index 64; the second half of the block
// reads it backwards from there.
void windowed(float* out, const float* in) {
    const float* w = LumAec_SqrtHann();
    for (int i = 0; i < kLumAecBlock; ++i) {
        out[i] = in[i] * w[i];
        out[kLumAecBlock + i] = in[kLumAecBlock + i] * w[kLumAecBlock - i];
    }
}

// The packed transform keeps the real part of bin 64 in fft[1], because bins 0 and 64 have no
// imaginary part.
void toSplit(const float* fft, float spectrum[2][kLumAecBins]) {
    spectrum[0][0] = fft[0];
    spectrum[1][0] = 0.0f;
    spectrum[0][kLumAecBlock] = fft[1];
    spectrum[1][kLumAecBlock] = 0.0f;
    for (int k = 1; k < kLumAecBlock; ++k) {
        spectrum[0][k] = fft[2 * k];
        spectrum[1][k] = fft[2 * k + 1];
    }
}

// The partition with the most filter energy marks the echo delay in blocks. An all-zero filter
// gives 0, and on a tie the earlier partition wins.
int delayPartition(const LumAecCore* c) {
    float best = 0.0f;
    int partition = 0;
    for (int p = 0; p < c->partitions; ++p) {
        float energy = 0.0f;
        const int w = p * kLumAecBins;
        for (int k = 0; k < kLumAecBins; ++k) {
            energy += c->filter[0][w + k] * c->filter[0][w + k] + c->filter[1][w + k] * c->filter[1][w + k];
        }
        if (energy > best) {
            best = energy;
            partition = p;
        }
    }
    return partition;
}

void smoothSpectra(LumAecCore* c, float e[2][kLumAecBins], float d[2][kLumAecBins], float x[2][kLumAecBins]) {
    const float* s = c->extended ? kSmoothExtended[c->mult - 1] : kSmoothNormal[c->mult - 1];
    const float a = s[0], b = s[1];
    float sumNear = 0.0f, sumError = 0.0f;
    for (int k = 0; k < kLumAecBins; ++k) {
        const float dr = d[0][k], di = d[1][k], er = e[0][k], ei = e[1][k], xr = x[0][k], xi = x[1][k];
        c->autoNear[k] = a * c->autoNear[k] + b * (dr * dr + di * di);
        c->autoError[k] = a * c->autoError[k] + b * (er * er + ei * ei);
        c->autoFar[k] = a * c->autoFar[k] + b * std::max(xr * xr + xi * xi, kMinFarPower);
        c->crossNearError[k][0] = a * c->crossNearError[k][0] + b * (dr * er + di * ei);
        c->crossNearError[k][1] = a * c->crossNearError[k][1] + b * (dr * ei - di * er);
        c->crossFarNear[k][0] = a * c->crossFarNear[k][0] + b * (dr * xr + di * xi);
        c->crossFarNear[k][1] = a * c->crossFarNear[k][1] + b * (dr * xi - di * xr);
        sumNear += c->autoNear[k];
        sumError += c->autoError[k];
    }
    // A filter whose error outgrows the near end has diverged: pass the near
    // end on for this block, and outside extended mode start the filter over.
    c->divergence = ((c->divergence ? 1.05f : 1.0f) * sumError > sumNear) ? 1 : 0;
    // The averages above already hold the real error; only the spectrum handed on to the gains and
    // the synthesis is replaced.
    if (c->divergence) std::memcpy(e, d, sizeof(float) * 2 * kLumAecBins);
    if (!c->extended && sumError > 19.95f * sumNear) std::memset(c->filter, 0, sizeof(c->filter));
}

float clampSample(float v) { return std::min(32767.0f, std::max(-32768.0f, v)); }

}  // namespace

float LumAec_MinOverdrive(int extended, int level) {
    return extended ? kMinOverdriveExtended[level] : kMinOverdriveNormal[level];
}

// Chooses the noise estimate for the comfort noise. For the first 20 * mult calls it is a copy
// that moves 0.1 % per call towards the tracked minimum, so after 40 calls about 96 % of its
// starting value remains. noisePower points into the core itself, so a bytewise copy of a core
// would still refer to the old one.
void LumAec_UpdateNoiseFloor(LumAecCore* c) {
    if (c->noiseBlocks < kStartupNoiseBlocks * c->mult) {
        ++c->noiseBlocks;
        for (int k = 0; k < kLumAecBins; ++k) {
            c->startupNoise[k] = 0.999f * c->startupNoise[k] + 0.001f * c->nearMinPower[k];
        }
        c->noisePower = c->startupNoise;
    } else {
        c->noisePower = c->nearMinPower;
    }
}

// Fills errorW and farW as well as the coherences; after divergence errorW holds the near-end
// spectrum. The scratch buffer serves both transforms, so the near spectrum must be split out
// before the error is windowed.
void LumAec_Coherence(LumAecCore* c, float errorW[2][kLumAecBins], float farW[2][kLumAecBins], float* fft,
                      float nearCoh[kLumAecBins], float farCoh[kLumAecBins]) {
    float nearW[2][kLumAecBins];
    if (c->delayEstCounter == 0) c->delayPartition = delayPartition(c);
    // Picks the far spectrum as old as the echo delay: newest 30 and partition 3 give 33 % 32 =
    // entry 1.
    const int entry = (c->windowedNewest + c->delayPartition) % kLumAecExtendedPartitions;
    std::memcpy(farW, c->windowedHistory[entry], sizeof(float) * 2 * kLumAecBins);
    windowed(fft, c->nearTime);
    LumRdft128_Forward(fft);
    toSplit(fft, nearW);
    windowed(fft, c->errorTime);
    LumRdft128_Forward(fft);
    toSplit(fft, errorW);
    smoothSpectra(c, errorW, nearW, farW);
    for (int k = 0; k < kLumAecBins; ++k) {
        const float de = c->crossNearError[k][0] * c->crossNearError[k][0] +
                         c->crossNearError[k][1] * c->crossNearError[k][1];
        const float xd = c->crossFarNear[k][0] * c->crossFarNear[k][0] + c->crossFarNear[k][1] * c->crossFarNear[k][1];
        // Near 1, the error still resembles the near end and little echo was taken out; farCoh
        // near 1 means the near end is mostly echo. The small constant turns silence into 0
        // instead of 0 / 0.
        nearCoh[k] = de / (c->autoNear[k] * c->autoError[k] + 1e-10f);
        farCoh[k] = xd / (c->autoFar[k] * c->autoNear[k] + 1e-10f);
    }
}

void LumAec_OverdriveAndSuppress(LumAecCore* c, float g[kLumAecBins], float feedbackGain, float e[2][kLumAecBins]) {
    for (int k = 0; k < kLumAecBins; ++k) {
        // Pulls gains above the feedback gain towards it. With feedback 0.2 and g = 1, bin 64
        // becomes 0.4 * 0.2 + 0.6 = 0.68; a smoothed overdrive of 2 then raises that to the power
        // 4, about 0.21.
        if (g[k] > feedbackGain) g[k] = kCurves.weight[k] * feedbackGain + (1.0f - kCurves.weight[k]) * g[k];
        g[k] = std::pow(g[k], c->overdriveSmoothed * kCurves.overdrive[k]);
        e[0][k] *= g[k];
        e[1][k] *= g[k];
        // The transform's imaginary parts carry the opposite sign; fix it
        // before the comfort noise is added.
        e[1][k] = -e[1][k];
    }
}

// Adds noise of the estimated level with random phases, in addition to whatever passed the gains.
// The 64 phases serve bins 1..64, bin 0 gets none, and bin 64 stays real as the inverse transform
// needs. The upper-band noise reuses the phases at one flat level, the mean over bins 32..64.
void LumAec_ComfortNoise(LumAecCore* c, float e[2][kLumAecBins]) {
    int16_t random[kLumAecBlock];
    LumSpl_RandUArray(random, &c->seed);
    float phase[kLumAecBlock];
    constexpr float kTwoPi = 6.28318530717959f;
    for (int i = 0; i < kLumAecBlock; ++i) phase[i] = kTwoPi * (static_cast<float>(random[i]) / 32768.0f);
    float u[2][kLumAecBins];
    u[0][0] = 0.0f;
    u[1][0] = 0.0f;
    for (int k = 1; k < kLumAecBins; ++k) {
        const float noise = std::sqrt(c->noisePower[k]);
        u[0][k] = noise * std::cos(phase[k - 1]);
        u[1][k] = -noise * std::sin(phase[k - 1]);
    }
    u[1][kLumAecBlock] = 0.0f;
    for (int k = 0; k < kLumAecBins; ++k) {
        e[0][k] += kComfortWeight * u[0][k];
        e[1][k] += kComfortWeight * u[1][k];
    }
    if (c->bandCount > 1) {
        float level = 0.0f;
        for (int k = 32; k < kLumAecBins; ++k) level += std::sqrt(c->noisePower[k]);
        level /= 33.0f;
        c->upperNoise[0][0] = 0.0f;
        c->upperNoise[1][0] = 0.0f;
        for (int k = 1; k < kLumAecBins; ++k) {
            c->upperNoise[0][k] = kComfortWeight * level * std::cos(phase[k - 1]);
            c->upperNoise[1][k] = -kComfortWeight * level * std::sin(phase[k - 1]);
        }
        c->upperNoise[1][kLumAecBlock] = 0.0f;
    } else {
        std::memset(c->upperNoise, 0, sizeof(c->upperNoise));
    }
}

// Writes the raw gains to g, updates the overdrive for this block and returns the feedback gain;
// LumAec_OverdriveAndSuppress must apply both. The level indexes the tables unchecked and must be
// 0..2.
float LumAec_SuppressionGains(LumAecCore* c, const float nearCoh[kLumAecBins], const float farCoh[kLumAecBins],
                              float g[kLumAecBins]) {
    const int mult = c->mult;
    const int level = c->suppressionLevel;
    const int prefSize = kPrefBandSize / mult;
    const int minPref = 4 / mult;
    const float minOverdrive = LumAec_MinOverdrive(c->extended, level);
    const bool narrow = c->sampleRate == 8000;
    const int avgFirst = narrow ? minPref : kWideAvgFirst;
    const int avgCount = narrow ? prefSize : kWideAvgCount;
    float avgFar = 0.0f, avgNear = 0.0f;
    for (int k = avgFirst; k < avgFirst + avgCount; ++k) {
        avgFar += farCoh[k];
        avgNear += nearCoh[k];
    }
    // Inverted, so that a high avgFar means little echo, just as a high avgNear does.
    avgFar = 1.0f - avgFar / static_cast<float>(avgCount);
    avgNear /= static_cast<float>(avgCount);

    if (avgFar < 0.75f && avgFar < c->minFarCoherenceAvg) c->minFarCoherenceAvg = avgFar;
    const float* t = narrow ? kNearTalkNarrow[level] : kNearTalkWide[level];
    // Separate on and off thresholds hold the state in between: wide at level 1, near talk starts
    // above 0.93 and 0.83, and an avgNear of 0.9 neither starts it nor ends it.
    if (avgNear > t[0] && avgFar > t[1]) {
        c->nearTalk = 1;
    } else if (avgNear < t[2] || avgFar < t[3]) {
        c->nearTalk = 0;
    }

    float feedback, low;
    if (c->minFarCoherenceAvg == 1.0f) {
        // No echo seen recently.
        c->echoState = 0;
        c->overdrive = minOverdrive;
        if (c->nearTalk) {
            std::memcpy(g, nearCoh, sizeof(float) * kLumAecBins);
            feedback = low = avgNear;
        } else {
            for (int k = 0; k < kLumAecBins; ++k) g[k] = 1.0f - farCoh[k];
            feedback = low = avgFar;
        }
    } else if (c->nearTalk) {
        c->echoState = 0;
        std::memcpy(g, nearCoh, sizeof(float) * kLumAecBins);
        // Near talk implies an avgNear of at least 0.85 by the off thresholds, so this branch
        // cannot set a new minimum below.
        feedback = low = avgNear;
    } else {
        c->echoState = 1;
        for (int k = 0; k < kLumAecBins; ++k) g[k] = std::min(nearCoh[k], 1.0f - farCoh[k]);
        float sorted[kPrefBandSize];
        std::memcpy(sorted, &g[minPref], sizeof(float) * static_cast<size_t>(prefSize));
        std::sort(sorted, sorted + prefSize);
        // For 24 sorted gains these are entries 17 and 11, for 12 gains entries 8 and 5.
        feedback = sorted[static_cast<int>(std::floor(0.75f * static_cast<float>(prefSize - 1)))];
        low = sorted[static_cast<int>(std::floor(0.5f * static_cast<float>(prefSize - 1)))];
    }

    // The local minimum of the feedback gain sets how hard to suppress.
    if (low < 0.6f && low < c->localMinGain) {
        c->localMinGain = low;
        c->minFeedbackGain = low;
        c->newMinimum = 1;
        c->minCounter = 0;
    }
    c->localMinGain = std::min(c->localMinGain + 0.0008f / static_cast<float>(mult), 1.0f);
    // Creeps back so that an old echo is forgotten: from 0.4 at mult 1 this takes about 1000
    // blocks. The cap sets exactly 1.0f, which the equality test for the no-echo state relies on.
    c->minFarCoherenceAvg = std::min(c->minFarCoherenceAvg + 0.0006f / static_cast<float>(mult), 1.0f);
    if (c->newMinimum) ++c->minCounter;
    // The count reaches 2 in the block after a new minimum, unless a still lower one restarts it,
    // so the overdrive follows the bottom of a dip.
    if (c->minCounter == 2) {
        c->newMinimum = 0;
        c->minCounter = 0;
        // Chosen so that the minimum gain raised to the overdrive meets the target: at level 1 a
        // minimum of 0.5 gives -11.5 / -0.693 = 16.6. A minimum near 0 gives a small quotient, and
        // the lower bound takes over.
        c->overdrive = std::max(kTargetSuppression[level] / (std::log(c->minFeedbackGain + 1e-10f) + 1e-10f),
                                minOverdrive);
    }
    if (c->frameIndex < kOverdriveHoldFrames) c->overdrive = kStartupOverdrive;
    // Rises quickly and falls slowly: from 3 towards 80 the next value is 10.7, from 80 towards 3
    // it is 79.23.
    if (c->overdriveSmoothed > c->overdrive) {
        c->overdriveSmoothed = 0.99f * c->overdriveSmoothed + 0.01f * c->overdrive;
    } else {
        c->overdriveSmoothed = 0.9f * c->overdriveSmoothed + 0.1f * c->overdrive;
    }
    return feedback;
}

namespace {

// Windowed overlap-add of the lower band; the upper bands get the near end
// at the mean gain of bins 32..63 and, the first of them, comfort noise.
void synthesize(LumAecCore* c, float errorW[2][kLumAecBins], const float g[kLumAecBins], float* output,
                float outputUpper[kLumAecMaxUpperBands][kLumAecBlock]) {
    float fft[kLumAecBlock2];
    fft[0] = errorW[0][0];
    fft[1] = errorW[0][kLumAecBlock];
    for (int k = 1; k < kLumAecBlock; ++k) {
        fft[2 * k] = errorW[0][k];
        // Undoes the sign change made in LumAec_OverdriveAndSuppress, as the inverse expects the
        // sign of the forward transform.
        fft[2 * k + 1] = -errorW[1][k];
    }
    LumRdft128_Inverse(fft);
    const float scale = 2.0f / kLumAecBlock2;
    const float* w = LumAec_SqrtHann();
    for (int i = 0; i < kLumAecBlock; ++i) {
        // The window was already applied before the transform, so the overlapping halves add up
        // with sin² + cos² = 1. The old tail must be read before the next line replaces it.
        const float v = fft[i] * scale * w[i] + c->tail[i];
        c->tail[i] = fft[kLumAecBlock + i] * scale * w[kLumAecBlock - i];
        output[i] = clampSample(v);
    }
    const int upperBands = c->bandCount - 1;
    if (upperBands <= 0) return;
    float gain = 0.0f;
    // The gains were sharpened in place by now, so the upper bands follow the suppression really
    // applied.
    for (int k = 32; k < 64; ++k) gain += g[k];
    gain /= 32.0f;
    fft[0] = c->upperNoise[0][0];
    fft[1] = c->upperNoise[0][kLumAecBlock];
    for (int k = 1; k < kLumAecBlock; ++k) {
        fft[2 * k] = c->upperNoise[0][k];
        fft[2 * k + 1] = c->upperNoise[1][k];
    }
    LumRdft128_Inverse(fft);
    for (int b = 0; b < upperBands; ++b) {
        for (int i = 0; i < kLumAecBlock; ++i) {
            // The first half is the previous block, which matches the one-block lag of the
            // overlap-add in the lower band.
            float v = c->nearTimeUpper[b][i] * gain;
            if (b == 0) v += kUpperComfortScale * fft[i] * scale;
            outputUpper[b][i] = clampSample(v);
        }
    }
}

void updateLevels(LumAecCore* c, float farW[2][kLumAecBins], float errorW[2][kLumAecBins]) {
    float farSum = 0.0f, outSum = 0.0f;
    for (int k = 0; k < kLumAecBins; ++k) {
        farSum += farW[0][k] * farW[0][k] + farW[1][k] * farW[1][k];
        outSum += errorW[0][k] * errorW[0][k] + errorW[1][k] * errorW[1][k];
    }
    c->farLevel = 0.9f * c->farLevel + 0.1f * farSum;
    c->outLevel = 0.9f * c->outLevel + 0.1f * outSum;
}

}  // namespace

// Expects the current block in the second halves of the time buffers and one unread windowed far
// spectrum in the ring buffer.
void LumAec_Suppress(LumAecCore* c, float* output, float outputUpper[kLumAecMaxUpperBands][kLumAecBlock]) {
    const LumAecKernels& kernels = LumAec_Kernels();
    ++c->delayEstCounter;
    // The wrap to 0 triggers a new search for the delay partition, once per 10 * mult blocks.
    if (c->delayEstCounter == 10 * c->mult) c->delayEstCounter = 0;

    // The newest windowed far spectrum goes in at the head of the ring.
    float* newest = nullptr;
    float scratch[2 * kLumAecBins];
    LumRingBuffer_Read(c->farSpectraWindowed, reinterpret_cast<void**>(&newest), scratch, 1);
    // Must come before the coherence step, which reads this very entry when the delay partition is
    // 0.
    std::memcpy(c->windowedHistory[c->windowedNewest], newest, sizeof(float) * 2 * kLumAecBins);

    float fft[kLumAecBlock2];
    float errorW[2][kLumAecBins], farW[2][kLumAecBins];
    float nearCoh[kLumAecBins], farCoh[kLumAecBins];
    kernels.coherence(c, errorW, farW, fft, nearCoh, farCoh);

    float g[kLumAecBins];
    const float feedback = LumAec_SuppressionGains(c, nearCoh, farCoh, g);
    kernels.suppress(c, g, feedback, errorW);
    kernels.comfortNoise(c, errorW);
    if (c->metricsMode) updateLevels(c, farW, errorW);
    synthesize(c, errorW, g, output, outputUpper);

    // Shifted only after synthesis, which still needs the previous block of the upper bands.
    std::memcpy(c->nearTime, c->nearTime + kLumAecBlock, sizeof(float) * kLumAecBlock);
    std::memcpy(c->errorTime, c->errorTime + kLumAecBlock, sizeof(float) * kLumAecBlock);
    for (int b = 0; b < c->bandCount - 1; ++b) {
        std::memcpy(c->nearTimeUpper[b], c->nearTimeUpper[b] + kLumAecBlock, sizeof(float) * kLumAecBlock);
    }
    // Every spectrum grows a block older; the oldest entry takes the next one.
    c->windowedNewest = (c->windowedNewest + kLumAecExtendedPartitions - 1) % kLumAecExtendedPartitions;
}
