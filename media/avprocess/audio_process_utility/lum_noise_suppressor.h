#pragma once

// Fixed-point single-channel speech denoiser of the audio DSP library. It
// works on 10 ms blocks of 16-bit PCM at 8, 16, 32 or 48 kHz (above 16 kHz
// band 0 carries 0-8 kHz and up to two further 8 kHz bands follow), tracks the
// noise spectrum with interleaved log-quantile estimators and a speech/noise
// classifier, and scales every frequency bin by a Wiener-type filter with an
// overdrive and a floor. The estimation half runs on every second non-silent
// block only; the filter it computes serves that block and the next one.
//
// An instance is plain data used by one thread at a time; nothing is
// allocated after LumNs_Init. The output lags the input by N - block samples
// (48 at 8 kHz, 96 above).

#include <cstddef>
#include <cstdint>

constexpr int kLumNsMaxBins = 129;      // N/2 + 1 at N = 256
constexpr int kLumNsMaxFrame = 256;     // analysis length N
constexpr int kLumNsQuantiles = 3;      // interleaved quantile estimators
constexpr int kLumNsHistogramSize = 1000;
constexpr int kLumNsMaxBands = 3;       // band 0 and two high bands

// What the transforms are taken through: the real-transform order of this instance.
struct LumNsFft {
    int order = 0;
};

struct LumNsInst {
    uint32_t rate = 0;
    size_t blockLen = 0;   // samples per 10 ms block of band 0
    size_t anaLen = 0;     // analysis length N
    size_t anaLen2 = 0;    // N / 2
    size_t magnLen = 0;    // frequency bins N / 2 + 1
    int stages = 0;        // FFT order
    const int16_t* window = nullptr;

    int16_t analysisBuffer[kLumNsMaxFrame];
    int16_t synthesisBuffer[kLumNsMaxFrame];
    int16_t highBandBuffer[kLumNsMaxBands - 1][kLumNsMaxFrame];
    int16_t highBandGain;  // Q14, from the last estimation frame

    // Spectrum of the current frame, Q(normData - stages).
    int16_t real[kLumNsMaxFrame];
    int16_t imag[kLumNsMaxFrame];
    uint16_t magn[kLumNsMaxBins];
    uint32_t magnEnergy;
    uint32_t sumMagn;
    int32_t energyIn;
    int scaleEnergyIn;
    int normData;
    int minNorm;
    int zeroInputSignal;

    // Suppression filter (Q14), overdrive (Q8) and floor (Q14) side by side.
    uint16_t noiseSupFilter[kLumNsMaxBins];
    // The two filters blended into it during the first 50 blocks, as of the
    // last estimation frame (the parametric one only while it is blended in).
    uint16_t wienerFilter[kLumNsMaxBins];
    uint16_t parametricFilter[kLumNsMaxBins];
    int16_t overdrive;
    int16_t denoiseBound;
    int gainMap;
    const int16_t* factor2Table;
    int mode;

    // Quantile noise estimator.
    int16_t noiseEstLogQuantile[kLumNsQuantiles * kLumNsMaxBins];  // Q8
    int16_t noiseEstDensity[kLumNsQuantiles * kLumNsMaxBins];      // Q9
    int16_t noiseEstCounter[kLumNsQuantiles];
    int16_t noiseEstQuantile[kLumNsMaxBins];
    int qNoise;

    uint32_t prevNoiseU32[kLumNsMaxBins];  // Q(prevQNoise + 11)
    uint16_t prevMagnU16[kLumNsMaxBins];   // Q(prevQMagn)
    int prevQNoise;
    int prevQMagn;
    int32_t avgMagnPause[kLumNsMaxBins];   // magnitude tracked in speech pauses

    // Speech features with their self-tuning thresholds and weights.
    int32_t logLrtTimeAvgW32[kLumNsMaxBins];  // Q12
    int32_t featureLogLrt;
    int32_t thresholdLogLrt;
    int16_t weightLogLrt;
    uint32_t featureSpecFlat;   // Q10
    uint32_t thresholdSpecFlat;
    int16_t weightSpecFlat;
    uint32_t featureSpecDiff;
    uint32_t thresholdSpecDiff;
    int16_t weightSpecDiff;
    int32_t maxLrt;
    int32_t minLrt;
    int16_t histLrt[kLumNsHistogramSize];
    int16_t histSpecFlat[kLumNsHistogramSize];
    int16_t histSpecDiff[kLumNsHistogramSize];
    int modelUpdate;
    int cntThresUpdate;
    uint32_t curAvgMagnEnergy;
    uint32_t timeAvgMagnEnergy;
    uint32_t timeAvgMagnEnergyTmp;

    int16_t priorNonSpeechProb;  // Q14
    uint16_t nonSpeechProbFinal[kLumNsMaxBins];  // Q8, of the last estimation frame

    // Start-up statistics of the first 50 blocks.
    uint32_t initMagnEst[kLumNsMaxBins];
    uint32_t whiteNoiseLevel;
    int32_t pinkNoiseNumerator;  // Q11
    int32_t pinkNoiseExp;        // Q14

    int blockIndex;  // -1 after LumNs_Init
    int initFlag;

    int32_t estimationPhase;  // estimation runs while it is 1
    int32_t autoSchedule;     // 1 = on
    int32_t autoScheduleCounter;

    LumNsFft* fft;
};

// Null when memory is short. The instance is unusable until LumNs_Init.
LumNsInst* LumNs_Create();
// 0, or -1 for a null instance, a rate other than 8000, 16000, 32000 or 48000
// (nothing changes), or a failed allocation (the instance is then unusable).
int LumNs_Init(LumNsInst* inst, uint32_t rate);
// Mode 0..3, from mild to aggressive; -1 (nothing changes) outside that.
int LumNs_SetPolicy(LumNsInst* inst, int mode);
// 1 starts the schedule (strong mode for 120 estimation frames, then mode 1);
// any other value stops it. Returns 0.
int LumNs_SetAutoSchedule(LumNsInst* inst, int flag);
// One 10 ms block per band; input and output may be the same buffers. An
// instance that is not initialised, null band arrays or a band count outside
// 1..3 copy the input to the output unchanged.
void LumNs_Process(LumNsInst* inst, const int16_t* const* inBands, int bandCount, int16_t* const* outBands);
void LumNs_Free(LumNsInst* inst);
// Rate of the last successful LumNs_Init, 0 before one.
uint32_t LumNs_SampleRate(const LumNsInst* inst);
// The noise spectrum of the last estimation frame (LumNs_BinCount values) in
// Q(*q); null with *q = 11 for a null or uninitialised instance.
const uint32_t* LumNs_NoiseEstimate(const LumNsInst* inst, int* q);
int LumNs_BinCount();

// The rule-built tables, exposed so that their formulas can be checked.
const int16_t* LumNs_WindowTable(uint32_t rate);  // N entries, Q14
const int16_t* LumNs_Factor1Table();              // 257 entries, Q13
const int16_t* LumNs_Factor2Table(int mode);      // modes 1..3, 257 entries, Q13
