#pragma once

// Automatic gain control of the audio DSP library: brings 16-bit speech to a
// steady level without clipping. A digital compressor/limiter (lum_agc_digital.h)
// runs on every 10 ms frame; in the analog modes a level-adaptation loop
// (lum_agc_level.h) also proposes a new microphone level per frame.
// Plain C-style records: integer results (0 or -1) with a last-error code; one
// instance per user, one thread at a time.

#include <cstddef>
#include <cstdint>

#include "media/avprocess/audio_process_utility/lum_agc_digital.h"

// Modes.
constexpr int16_t kLumAgcModeAnalog = 0;           // analog adaptation without the start-up raise
constexpr int16_t kLumAgcModeAnalogRaise = 1;      // analog adaptation; a low first level is raised
constexpr int16_t kLumAgcModeAdaptiveDigital = 2;  // level range 0..255, starting at 127
constexpr int16_t kLumAgcModeFixedDigital = 3;     // compressor only

// Last-error codes.
constexpr int16_t kLumAgcErrorInit = 18000;          // the default configuration could not be applied
constexpr int16_t kLumAgcErrorNotInitialised = 18002;  // init flag is not kLumAgcInitFlag
constexpr int16_t kLumAgcErrorNullPointer = 18003;   // a null output pointer
constexpr int16_t kLumAgcErrorBadParameter = 18004;  // a configuration value out of range

constexpr int16_t kLumAgcInitFlag = 42;
// Largest band count a frame may carry (three bands of a 48 kHz split).
constexpr size_t kLumAgcMaxBands = 3;

struct LumAgcConfig {
    int16_t targetLevel;      // dB below full scale, 0..31
    int16_t compressionGain;  // dB
    uint8_t limiterOn;        // 0 or 1
};

struct LumAgcInst {
    uint32_t rate;
    int16_t compressionGain;
    int16_t targetLevel;
    int16_t mode;
    uint8_t limiterOn;
    LumAgcConfig defaultConfig;
    LumAgcConfig usedConfig;
    int16_t initFlag;
    int16_t lastError;

    // Analog thresholds (energy of 10 ms in the ring's scale).
    int32_t targetEnergy;
    int32_t startUpperLimit;
    int32_t startLowerLimit;
    int32_t primaryUpperLimit;
    int32_t primaryLowerLimit;
    int32_t secondaryUpperLimit;
    int32_t secondaryLowerLimit;
    uint16_t targetIndex;
    int16_t analogTarget;  // dB in envelope scale

    int32_t downState[8];
    int32_t upperLimit;
    int32_t lowerLimit;
    int32_t frameEnergy;            // sum over the ring, scaled
    int32_t shortTermEnergy;        // low-passed 2 ms energy
    int32_t longTermEnergy;         // low-passed frame energy
    int32_t maxShortTermEnergy;
    int32_t ringEnergies[10];
    int16_t ringPosition;
    int32_t queueEnergies[2][5];    // 2 ms energies of the capture queue
    int32_t queueEnvelopes[2][10];  // 1 ms peak squares of the capture queue

    int16_t envelopeSum;
    int16_t activityThreshold;
    int16_t inactiveTime;
    int16_t msTooLow;
    int16_t msTooHigh;
    int16_t slowModeCounter;
    int16_t firstCall;
    int16_t msZero;
    int16_t outerChangePeriod;
    int16_t innerChangePeriod;
    int16_t activeSpeech;
    int16_t muteGuardMs;
    int16_t queueFill;

    int32_t referenceLevel;
    uint16_t gainTableIndex;
    int32_t gainIndex;
    int32_t currentLevel;
    int32_t maxLevel;
    int32_t maxAnalog;
    int32_t initialMax;
    int32_t minLevel;
    int32_t minOutput;
    int32_t zeroControlMax;
    int32_t lastInLevel;
    int16_t scale;

    LumAgcVad captureVad;
    LumAgcDigital digital;
    int16_t lowLevel;
};

// An instance with init flag 0, or null when memory is short.
LumAgcInst* LumAgc_Create();
void LumAgc_Free(LumAgcInst* inst);
// Resets everything; -1 for a mode outside 0..3, when the default
// configuration fails (18000), or when minLevel >= maxLevel or maxLevel is
// negative or at least 2^26 (after everything else is set).
int LumAgc_Init(LumAgcInst* inst, int32_t minLevel, int32_t maxLevel, int16_t mode, uint32_t rate);
int LumAgc_SetConfig(LumAgcInst* inst, LumAgcConfig config);
int LumAgc_GetConfig(LumAgcInst* inst, LumAgcConfig* config);
// One 10 ms frame: 80 samples at 8000 Hz, 160 at 16000, 32000 and 48000 Hz,
// 1..kLumAgcMaxBands bands; input and output may be the same buffers.
int LumAgc_Process(LumAgcInst* inst, const int16_t* const* inBands, size_t bandCount, size_t samples,
                   int16_t* const* outBands, int32_t inLevel, int32_t* outLevel, int16_t echo, uint8_t* saturation);
uint32_t LumAgc_SampleRate(const LumAgcInst* inst);
