/*
 * Holds the state of one gain control and sequences its parts. Initialisation resets the trackers,
 * derives the level range and applies a default configuration, which in turn builds the digital
 * gain table; the configuration, query and frame calls refuse an instance whose init flag is not
 * set. Each frame gets the digital gain first; then, in the modes that adapt, a new level is
 * worked out from energies queued earlier by the capture calls. The queue then moves on by one
 * frame, so a capture frame has to be fed before it is processed.
 */
#include "media/avprocess/audio_process_utility/lum_agc.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

#include "media/avprocess/audio_process_utility/lum_agc_level.h"

namespace {

// 10 x round(32767^2 10^(-k/10) / 8) for k = 20 (target), 19/21 (start),
// 18/22 (primary) and 15/25 (secondary); the target index is always 20.
constexpr uint16_t kTargetIndex = 20;
constexpr int32_t kTargetEnergy = 13420950;
constexpr int32_t kStartUpper = 16895980;
constexpr int32_t kStartLower = 10660640;
constexpr int32_t kPrimaryUpper = 21270780;
constexpr int32_t kPrimaryLower = 8468050;
constexpr int32_t kSecondaryUpper = 42440780;
constexpr int32_t kSecondaryLower = 4244080;

constexpr int16_t kDefaultTarget = 3;
constexpr int16_t kDefaultGain = 9;
constexpr int32_t kLevelLimit = 1 << 26;

// The count is for one band: frames at 32000 and 48000 Hz arrive split, so each band still holds
// 160 samples.
bool frameFits(uint32_t rate, size_t samples) {
    if (rate == 8000) return samples == 80;
    if (rate == 16000 || rate == 32000 || rate == 48000) return samples == 160;
    return false;
}

void updateThresholds(LumAgcInst* inst) {
    // A compression gain of 9 gives 4 + 50 / 11 = 8. The floor of 4 matters only for negative
    // gains, and fixed digital mode replaces the result with the compression gain itself.
    int32_t analog = 4 + (5 * int32_t{inst->compressionGain} + 5) / 11;
    analog = std::max<int32_t>(analog, 4);
    if (inst->mode == kLumAgcModeFixedDigital) analog = inst->compressionGain;
    inst->analogTarget = static_cast<int16_t>(analog);
    inst->targetIndex = kTargetIndex;
    inst->targetEnergy = kTargetEnergy;
    inst->startUpperLimit = kStartUpper;
    inst->startLowerLimit = kStartLower;
    inst->primaryUpperLimit = kPrimaryUpper;
    inst->primaryLowerLimit = kPrimaryLower;
    inst->secondaryUpperLimit = kSecondaryUpper;
    inst->secondaryLowerLimit = kSecondaryLower;
    // A new configuration puts the working band back to the start limits, even if trackEnergy had
    // switched to the wider primary ones.
    inst->upperLimit = kStartUpper;
    inst->lowerLimit = kStartLower;
}

}  // namespace

LumAgcInst* LumAgc_Create() {
    auto* inst = new (std::nothrow) LumAgcInst;
    if (inst == nullptr) return nullptr;
    // Zeroing leaves the init flag at 0, so the configuration and frame calls refuse the instance
    // until LumAgc_Init has run.
    std::memset(inst, 0, sizeof(*inst));
    return inst;
}

void LumAgc_Free(LumAgcInst* inst) { delete inst; }

int LumAgc_Init(LumAgcInst* inst, int32_t minLevel, int32_t maxLevel, int16_t mode, uint32_t rate) {
    if (inst == nullptr) return -1;
    LumAgc_DigitalReset(&inst->digital, mode);
    inst->envelopeSum = 0;
    if (mode < kLumAgcModeAnalog || mode > kLumAgcModeFixedDigital) return -1;
    inst->mode = mode;
    inst->rate = rate;
    LumAgc_VadReset(&inst->captureVad);
    inst->scale = 0;

    if (mode == kLumAgcModeAdaptiveDigital) {
        minLevel = 0;
        maxLevel = 255;
    }
    // 64-bit sums: the range is checked only at the end, so any int32 pair must pass here.
    const int64_t maxAdd = (int64_t{maxLevel} - minLevel) / 4;
    const auto clamp32 = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    inst->minLevel = minLevel;
    inst->maxAnalog = maxLevel;
    // The working maximum lies a quarter of the range above the device maximum; LumAgc_FeedCapture
    // applies the excess as digital gain. For 0..255 this gives 255 + 63 = 318, and the lowest
    // output below becomes 3180 >> 8 = 12.
    inst->maxLevel = clamp32(maxLevel + maxAdd);
    inst->initialMax = inst->maxLevel;
    inst->zeroControlMax = maxLevel;
    inst->lastInLevel = 0;
    inst->currentLevel = mode == kLumAgcModeAdaptiveDigital ? 127 : maxLevel;
    inst->referenceLevel = inst->currentLevel;
    inst->gainIndex = 127;
    inst->minOutput = clamp32(minLevel + (((int64_t{inst->maxLevel} - minLevel) * 10) >> 8));

    inst->msTooLow = 0;
    inst->msTooHigh = 0;
    inst->slowModeCounter = 0;
    inst->firstCall = 0;
    inst->msZero = 0;
    inst->activeSpeech = 0;
    inst->muteGuardMs = 0;
    inst->gainTableIndex = 0;
    inst->innerChangePeriod = 520;
    inst->outerChangePeriod = 340;
    inst->maxShortTermEnergy = 0;
    inst->activityThreshold = 400;
    inst->inactiveTime = 0;
    std::fill(std::begin(inst->ringEnergies), std::end(inst->ringEnergies), 1000);
    // Matches the ring just filled: ten energies of 1000, divided by 8. trackEnergy only adds
    // differences, so a mismatch here would stay in the sum.
    inst->frameEnergy = 1250;
    inst->ringPosition = 0;
    inst->shortTermEnergy = 16284;
    std::fill(std::begin(inst->queueEnergies[0]), std::end(inst->queueEnergies[0]), 0);
    std::memset(inst->queueEnvelopes, 0, sizeof(inst->queueEnvelopes));
    inst->queueFill = 0;
    std::memset(inst->downState, 0, sizeof(inst->downState));

    // Must be set before LumAgc_SetConfig, which refuses an instance without the flag.
    inst->initFlag = kLumAgcInitFlag;
    inst->defaultConfig = LumAgcConfig{kDefaultTarget, kDefaultGain, 1};
    if (LumAgc_SetConfig(inst, inst->defaultConfig) == -1) {
        inst->lastError = kLumAgcErrorInit;
        return -1;
    }
    // Read only now because LumAgc_SetConfig fills in the target energy. Starting on target,
    // between the lower and upper limits, keeps the first frames from moving the level.
    inst->longTermEnergy = inst->targetEnergy;
    inst->lowLevel = 0;

    if (minLevel >= maxLevel || maxLevel < 0 || maxLevel >= kLevelLimit) return -1;
    return 0;
}

int LumAgc_SetConfig(LumAgcInst* inst, LumAgcConfig config) {
    if (inst == nullptr) return -1;
    if (inst->initFlag != kLumAgcInitFlag) {
        inst->lastError = kLumAgcErrorNotInitialised;
        return -1;
    }
    if (config.limiterOn != 0 && config.limiterOn != 1) {
        inst->lastError = kLumAgcErrorBadParameter;
        return -1;
    }
    inst->limiterOn = config.limiterOn;
    inst->compressionGain = config.compressionGain;
    if (config.targetLevel < 0 || config.targetLevel > 31) {
        inst->lastError = kLumAgcErrorBadParameter;
        return -1;
    }
    inst->targetLevel = config.targetLevel;
    // With gain 9 and target 3 the table is built for 12, while usedConfig keeps the caller's 9.
    if (inst->mode == kLumAgcModeFixedDigital) {
        inst->compressionGain = static_cast<int16_t>(inst->compressionGain + config.targetLevel);
    }
    // The thresholds come first: the table needs the analog target derived there from the
    // compression gain.
    updateThresholds(inst);
    if (LumAgc_BuildGainTable(inst->digital.gainTable, inst->compressionGain, inst->targetLevel, inst->limiterOn,
                              inst->analogTarget) == -1) {
        return -1;
    }
    // Stored only after the table is built, so LumAgc_GetConfig reports the last configuration
    // accepted as a whole.
    inst->usedConfig = config;
    return 0;
}

int LumAgc_GetConfig(LumAgcInst* inst, LumAgcConfig* config) {
    if (inst == nullptr) return -1;
    if (config == nullptr) {
        inst->lastError = kLumAgcErrorNullPointer;
        return -1;
    }
    if (inst->initFlag != kLumAgcInitFlag) {
        inst->lastError = kLumAgcErrorNotInitialised;
        return -1;
    }
    *config = inst->usedConfig;
    return 0;
}

int LumAgc_Process(LumAgcInst* inst, const int16_t* const* inBands, size_t bandCount, size_t samples,
                   int16_t* const* outBands, int32_t inLevel, int32_t* outLevel, int16_t echo, uint8_t* saturation) {
    if (inst == nullptr) return -1;
    // An instance that was never initialised has no gain table to apply.
    if (inst->initFlag != kLumAgcInitFlag) {
        inst->lastError = kLumAgcErrorNotInitialised;
        return -1;
    }
    if (!frameFits(inst->rate, samples)) return -1;
    if (inBands == nullptr || outBands == nullptr || bandCount < 1 || bandCount > kLumAgcMaxBands) return -1;
    for (size_t b = 0; b < bandCount; ++b) {
        if (inBands[b] == nullptr || outBands[b] == nullptr) return -1;
    }
    if (outLevel == nullptr || saturation == nullptr) {
        inst->lastError = kLumAgcErrorNullPointer;
        return -1;
    }
    *saturation = 0;
    *outLevel = inLevel;

    if (LumAgc_ApplyDigitalGain(&inst->digital, inBands, bandCount, outBands, inst->rate, inst->lowLevel) == -1) {
        return -1;
    }
    // Fixed digital mode never adapts, adaptive digital mode skips frames that LumAgc_VirtualMic
    // marked as low level, and the analog modes adapt on every frame. Where this is skipped,
    // outLevel keeps the incoming level.
    if (inst->mode < kLumAgcModeFixedDigital && (inst->lowLevel == 0 || inst->mode != kLumAgcModeAdaptiveDigital)) {
        if (LumAgc_AdaptAnalogLevel(inst, inLevel, outLevel, inst->captureVad.logRatio, echo, saturation) == -1) {
            return -1;
        }
    }
    // The adaptation reads row 0 only. With two frames queued, the second moves down before the
    // count drops to 1, and the next capture frame is written to row 1 again.
    if (inst->queueFill > 1) {
        std::memcpy(inst->queueEnvelopes[0], inst->queueEnvelopes[1], sizeof(inst->queueEnvelopes[0]));
        std::memcpy(inst->queueEnergies[0], inst->queueEnergies[1], sizeof(inst->queueEnergies[0]));
    }
    if (inst->queueFill > 0) --inst->queueFill;
    return 0;
}

uint32_t LumAgc_SampleRate(const LumAgcInst* inst) { return inst == nullptr ? 0 : inst->rate; }
