#pragma once

// Echo canceller of the audio DSP library: removes from each near-end frame
// (the microphone) the echo of the far end (what the loudspeaker plays).
// Samples are float on the 16-bit scale. One instance per stream, used by
// one thread at a time; no threads, no locks, no allocation after creation.
//
// Calling order: Create, Init (again at any time to restart), optionally
// SetConfig, then per frame BufferFarend and Process, Free. Near and output
// arrays may be the same (in-place processing).

#include <cstdint>

#include "media/avprocess/audio_process_utility/lum_aec_core.h"
#include "media/avprocess/audio_process_utility/lum_aec_resampler.h"
#include "media/avprocess/audio_process_utility/lum_ring_buffer.h"

// Error codes kept in the instance's last error; every failing entry point returns -1.
enum LumAecError : int32_t {
    kLumAecUnspecifiedError = 12000,    // core initialisation failed
    kLumAecUninitialized = 12002,       // instance not initialised
    kLumAecNullPointer = 12003,         // null pointer argument
    kLumAecBadParameter = 12004,        // bad parameter; nothing done
    kLumAecBadParameterWarning = 12050  // bad parameter; the frame was still processed
};

constexpr int16_t kLumAecInitialized = 42;
constexpr int kLumAecFarPreBuffer = 128 + 320;

struct LumAecConfig {
    int16_t suppressionLevel;   // 0 conservative, 1 moderate, 2 aggressive
    int16_t driftCompensation;  // 0, 1 (normal mode only)
    int16_t metricsMode;        // 0, 1
    int32_t delayLogging;       // 0, 1; forced on while delay-agnostic mode is on
};

struct LumAecInst {
    int32_t sampleRate;
    int32_t splitRate;
    int32_t soundCardRate;
    float driftFactor;
    int32_t rateFactor;
    int16_t initFlag;
    int16_t driftCompensation;

    LumRingBuffer* farPreBuffer;
    LumAecResampler* resampler;
    int32_t driftCounter;
    float drift;
    int32_t resample;
    int32_t farendStarted;

    int32_t startup;
    int32_t checkBufferSize;
    int16_t checkCounter;
    int16_t stableFrames;
    int32_t stableSum;
    int16_t firstDelay;
    int32_t startBufferSize;

    int16_t reportedDelayMs;
    int16_t filteredDelay;  // samples, -1 while not yet filtered
    int32_t knownDelay;
    int32_t framesForChange;
    int32_t lastDifference;

    int32_t lastError;
    LumAecCore* core;
};

LumAecInst* LumAec_Create();
void LumAec_Free(LumAecInst* inst);
int LumAec_Init(LumAecInst* inst, int32_t sampleRate, int32_t soundCardRate);
int LumAec_SetConfig(LumAecInst* inst, LumAecConfig config);
int LumAec_BufferFarend(LumAecInst* inst, const float* far, int n);
// `bands` is 1 at 8000 and 16000 Hz, 2 at 32000 Hz, 3 at 48000 Hz.
int LumAec_Process(LumAecInst* inst, const float* const* nearBands, int bands, float* const* outBands, int n,
                   int16_t delayMs, int32_t drift, int32_t frameIndex);
LumAecCore* LumAec_GetCore(LumAecInst* inst);
