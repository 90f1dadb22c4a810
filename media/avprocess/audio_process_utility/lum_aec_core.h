#pragma once

// Signal engine of the echo canceller: keeps the far end as a history of
// block spectra, lines it up with the near end (by the reported delay or by
// the signal-based delay estimate), cuts the near end into 64-sample blocks
// with 50 % overlap, runs each through the adaptive filter and the
// suppression stage, and reassembles 80-sample output frames.
// One thread at a time per core; no allocation after creation.

#include <cstdint>

#include "media/avprocess/audio_process_utility/lum_delay_estimator.h"
#include "media/avprocess/audio_process_utility/lum_ring_buffer.h"

constexpr int kLumAecBlock = 64;
constexpr int kLumAecBlock2 = 128;
constexpr int kLumAecBins = 65;
constexpr int kLumAecFrame = 80;
constexpr int kLumAecMaxUpperBands = 2;
constexpr int kLumAecNormalPartitions = 16;
constexpr int kLumAecExtendedPartitions = 32;
constexpr int kLumAecFarSpectra = 250;
constexpr int kLumAecFrameBufferSize = kLumAecFrame + kLumAecBlock;
constexpr float kLumAecNoiseFloor = 700000.0f;

struct LumAecCore {
    // Rates.
    int32_t sampleRate;
    int32_t bandCount;
    int16_t mult;

    // Frame buffers of the lower band and of each upper band.
    LumRingBuffer* nearFrames;
    LumRingBuffer* outFrames;
    LumRingBuffer* nearFramesUpper[kLumAecMaxUpperBands];
    LumRingBuffer* outFramesUpper[kLumAecMaxUpperBands];
    // Far spectra (65 real parts then 65 imaginary parts), plain and windowed.
    LumRingBuffer* farSpectra;
    LumRingBuffer* farSpectraWindowed;

    int32_t systemDelay;
    int32_t knownDelay;

    // Time buffers: previous block, current block.
    float nearTime[kLumAecBlock2];
    float errorTime[kLumAecBlock2];
    float nearTimeUpper[kLumAecMaxUpperBands][kLumAecBlock2];

    float farPower[kLumAecBins];
    float nearMinPower[kLumAecBins];
    float startupNoise[kLumAecBins];
    const float* noisePower;  // nearMinPower or startupNoise
    int32_t noiseBlocks;

    // History of far spectra for the filter, and the filter: [re/im][partition * 65 + bin].
    float farHistory[2][kLumAecExtendedPartitions * kLumAecBins];
    float filter[2][kLumAecExtendedPartitions * kLumAecBins];
    int32_t historyPos;

    // Windowed far spectra for the suppression stage, a ring: the one of
    // `age` blocks ago is entry (windowedNewest + age) % kLumAecExtendedPartitions.
    float windowedHistory[kLumAecExtendedPartitions][2 * kLumAecBins];
    int32_t windowedNewest;
    float crossNearError[kLumAecBins][2];
    float crossFarNear[kLumAecBins][2];
    float autoFar[kLumAecBins];
    float autoNear[kLumAecBins];
    float autoError[kLumAecBins];

    // Suppression state.
    float minFeedbackGain;
    float localMinGain;
    float minFarCoherenceAvg;
    int32_t newMinimum;
    int32_t minCounter;
    float overdrive;
    float overdriveSmoothed;
    int32_t suppressionLevel;
    float tail[kLumAecBlock];
    int32_t delayPartition;
    int16_t nearTalk;
    int16_t echoState;
    int16_t divergence;
    int32_t delayEstCounter;
    uint32_t seed;
    // Comfort noise of the upper bands for the current block.
    float upperNoise[2][kLumAecBins];

    // Filter parameters.
    float normalStep;
    float normalThreshold;
    int32_t partitions;
    int32_t extended;
    int32_t delayAgnostic;

    // Delay estimation.
    LumDelayEstFarend* delayFarend;
    LumDelayEst* delayEstimator;
    int32_t delayLogging;
    int32_t previousDelay;
    int32_t correctionCount;
    int32_t shiftOffset;
    float qualityThreshold;

    int32_t frameIndex;

    // Echo power statistics; nothing reads them back and they do not touch the audio.
    int32_t metricsMode;
    float farLevel;
    float nearLevel;
    float outLevel;
};

LumAecCore* LumAec_CreateCore();
void LumAec_FreeCore(LumAecCore* core);
int LumAec_InitCore(LumAecCore* core, int32_t sampleRate);
void LumAec_BufferFarendBlock(LumAecCore* core, const float* far128);
int LumAec_MoveFarReadPos(LumAecCore* core, int blocks);
// Writes n (80 or 160) samples of every band; `bands` must match the rate.
void LumAec_ProcessFrames(LumAecCore* core, const float* const* nearBands, int bands, int n, int knownDelay,
                          float* const* outBands);
int LumAec_SetCoreConfig(LumAecCore* core, int suppressionLevel, int metricsMode, int delayLogging);
void LumAec_EnableDelayAgnostic(LumAecCore* core, int enable);
int LumAec_DelayAgnosticEnabled(const LumAecCore* core);
void LumAec_EnableExtendedFilter(LumAecCore* core, int enable);
int LumAec_ExtendedFilterEnabled(const LumAecCore* core);
int LumAec_SystemDelay(const LumAecCore* core);
void LumAec_SetSystemDelay(LumAecCore* core, int samples);
int LumAec_SetFrameIndex(LumAecCore* core, int32_t index);

// The signal-based far-end correction in blocks (delay-agnostic mode).
int LumAec_SignalBasedCorrection(LumAecCore* core);

// Square-root Hann window w[i] = sin(pi i / 128), i = 0..64.
const float* LumAec_SqrtHann();

// The per-block kernels, reached through a process-wide table that is
// filled once.
struct LumAecKernels {
    void (*filterFar)(LumAecCore* core, float echo[2][kLumAecBins]);
    void (*scaleError)(LumAecCore* core, float error[2][kLumAecBins]);
    void (*filterAdapt)(LumAecCore* core, float* scratch128, float error[2][kLumAecBins]);
    void (*coherence)(LumAecCore* core, float errorW[2][kLumAecBins], float farW[2][kLumAecBins], float* scratch128,
                      float nearCoh[kLumAecBins], float farCoh[kLumAecBins]);
    void (*suppress)(LumAecCore* core, float gains[kLumAecBins], float feedbackGain, float errorW[2][kLumAecBins]);
    void (*comfortNoise)(LumAecCore* core, float errorW[2][kLumAecBins]);
};
const LumAecKernels& LumAec_Kernels();

// Spectrum of 128 samples in the 65-bin split layout, with or without the window.
void LumAec_TimeToFrequency(float* time128, float spectrum[2][kLumAecBins], bool window);
