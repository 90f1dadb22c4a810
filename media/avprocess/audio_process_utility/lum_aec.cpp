/*
 * Puts argument checks, error codes and playback-delay handling around the echo canceller core.
 * Far-end frames pass through a pre-buffer that cuts them into half-overlapping 128-sample blocks,
 * while near-end frames take an extended or a normal path, chosen by a flag in the core. Either
 * path smooths the reported delay into knownDelay and hands it to the core with the frame. The two
 * directions meet in the core's system delay, the count of buffered far samples: buffering raises
 * it and processing lowers it. Configuration, buffering and processing fail until the instance is
 * initialised.
 */
#include "media/avprocess/audio_process_utility/lum_aec.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kMaxTrustedDelayMs = 500;
constexpr int kMinTrustedDelayMs = 20;
constexpr int kFixedDelayMs = 50;
constexpr int kStableToleranceMs = 8;
constexpr int kMaxStartBufferSize = 62;
constexpr int kDriftFramesBeforeEstimate = 25;
constexpr float kDriftDeadZone = 0.001f;

// The filtered delay is kept in 16 bits; values past its range saturate.
int16_t saturate16(double v) {
    if (v >= 32767.0) return 32767;
    if (v <= -32768.0) return -32768;
    return static_cast<int16_t>(v);
}

int fail(LumAecInst* inst, int32_t code) {
    inst->lastError = code;
    return -1;
}

bool validFrameLength(int n) { return n == 80 || n == 160; }

int expectedBands(int32_t rate) { return rate <= 16000 ? 1 : rate / 16000; }

void copyThrough(const float* const* near, int bands, float* const* out, int n) {
    for (int b = 0; b < bands; ++b) {
        // In-place calls pass the same pointer for input and output, and memcpy on overlapping
        // memory is undefined, so such a band is left alone.
        if (near[b] != out[b]) std::memcpy(out[b], near[b], sizeof(float) * static_cast<size_t>(n));
    }
}

// Tuning of filterReportedDelay, in samples except for weight and guardBlocks. offset lies between
// low and high, so a fresh known delay lands inside the accepted band and does not trigger the
// next change at once.
struct DelayFilter {
    float weight;  // of the previous filtered value
    int high;
    int low;
    int offset;    // subtracted from the filtered delay for the new known delay
    int guardBlocks;
};
constexpr DelayFilter kNormalFilter{0.8f, 224, 96, 160, 1};
constexpr DelayFilter kExtendedFilter{0.95f, 384, 128, 256, 2};

// Smooths the delay and changes knownDelay with hysteresis. With the normal filter, a
// filteredDelay of 400 and a knownDelay of 0, the gap of 400 exceeds 224; once more than 25 frames
// in a row are counted, knownDelay becomes 400 - 160 = 240 and the gap 160, between 96 and 224.
void filterReportedDelay(LumAecInst* inst, const DelayFilter& f, bool extended) {
    // The reported delay in samples, less the far samples already buffered. At rateFactor 2 a
    // report of 50 ms gives (50 + 10) * 16 = 960, and a system delay of 320 leaves 640.
    int current = (inst->reportedDelayMs + 10) * inst->rateFactor * 8 - LumAec_SystemDelay(inst->core);
    if (inst->driftCompensation && inst->resample) current -= 1;
    if (current < kLumAecBlock) current += LumAec_MoveFarReadPos(inst->core, f.guardBlocks) * kLumAecBlock;
    if (extended && inst->filteredDelay == -1) {
        inst->filteredDelay = saturate16(std::max(0.0, 0.5 * current));
    } else {
        // The -1 marker of an unused filter must not enter the average. With weight 0.8, a
        // previous value of 100 and a current one of 200 give about 120.
        const double previous = std::max<int16_t>(inst->filteredDelay, 0);
        inst->filteredDelay = std::max<int16_t>(0, saturate16(f.weight * previous + (1.0 - f.weight) * current));
    }
    const int difference = inst->filteredDelay - inst->knownDelay;
    if (difference > f.high) {
        // A jump from one side of the band straight to the other restarts the count, so the frames
        // counted all lie on the same side.
        inst->framesForChange = inst->lastDifference < f.low ? 0 : inst->framesForChange + 1;
    } else if (difference < f.low && inst->knownDelay > 0) {
        inst->framesForChange = inst->lastDifference > f.high ? 0 : inst->framesForChange + 1;
    } else {
        inst->framesForChange = 0;
    }
    inst->lastDifference = difference;
    if (inst->framesForChange > 25) inst->knownDelay = std::max(inst->filteredDelay - f.offset, 0);
}

void processExtended(LumAecInst* inst, const float* const* near, int bands, float* const* out, int n, int delayMs) {
    // Reports below 20 ms rise to 20 and those from 500 ms up are replaced by 50, so 5 becomes 20
    // and 700 becomes 50.
    int reported = std::max(delayMs, kMinTrustedDelayMs);
    if (reported >= kMaxTrustedDelayMs) reported = kFixedDelayMs;
    inst->reportedDelayMs = static_cast<int16_t>(reported);
    // Without a far frame there is no echo to remove and no buffer to align, so the frame is
    // copied and startup stays set for a later call.
    if (!inst->farendStarted) {
        copyThrough(near, bands, out, n);
        return;
    }
    if (inst->startup) {
        // The first alignment aims at 50 ms or more. At rateFactor 2 a 20 ms report gives a target
        // of 50 * 16 = 800 samples; a system delay of 160 then yields (160 - 800) / 64 = -10, a
        // step back of ten blocks.
        const int startMs = std::max(reported, kFixedDelayMs);
        const int overhead = (LumAec_SystemDelay(inst->core) - startMs * inst->rateFactor * 8) / kLumAecBlock;
        const int moved = LumAec_MoveFarReadPos(inst->core, overhead);
        if (LumAec_DelayAgnosticEnabled(inst->core)) {
            // Like every other move of the far buffers, the start-up move
            // shifts the delay estimator with it. After a rewind the
            // estimator thus looks ahead by what was rewound, and still sees
            // an echo that comes back sooner than the reported delay.
            LumDelayEst_SoftReset(inst->core->delayEstimator, moved);
            LumDelayEst_SoftResetFarend(inst->core->delayFarend, moved);
        }
        inst->startup = 0;
    }
    filterReportedDelay(inst, kExtendedFilter, true);
    LumAec_ProcessFrames(inst->core, near, bands, n, std::max(0, inst->knownDelay), out);
}

// Estimates clock drift if asked, waits in start-up until the far buffer has a suitable size, then
// cancels. It returns -1 when the drift estimate failed, though the output frame is still written.
int processNormal(LumAecInst* inst, const float* const* near, int bands, float* const* out, int n, int delayMs,
                  int32_t rawDrift) {
    int result = 0;
    inst->reportedDelayMs = static_cast<int16_t>(std::min(delayMs, kMaxTrustedDelayMs) + 10);
    if (inst->driftCompensation) {
        if (inst->driftCounter < kDriftFramesBeforeEstimate) {
            ++inst->driftCounter;
        } else {
            if (LumAecResampler_GetDrift(inst->resampler, rawDrift, &inst->drift) != 0) {
                inst->drift = 0.0f;
                inst->lastError = kLumAecBadParameterWarning;
                result = -1;
            }
            // Turns a sample count per frame into a ratio. With a 48000 Hz sound card and a
            // splitRate of 16000, driftFactor is 3, so a 160-sample frame divides by 480.
            inst->drift /= inst->driftFactor * static_cast<float>(n);
            inst->resample = (inst->drift > -kDriftDeadZone && inst->drift < kDriftDeadZone) ? 0 : 1;
            inst->drift = std::min(kLumAecMaxDrift, std::max(kLumAecMinDrift, inst->drift));
        }
    }
    const int blocksPerFrame = n / (kLumAecFrame * inst->rateFactor);
    if (inst->startup) {
        copyThrough(near, bands, out, n);
        if (inst->checkBufferSize) {
            ++inst->checkCounter;
            if (inst->stableFrames == 0) {
                inst->firstDelay = inst->reportedDelayMs;
                inst->stableSum = 0;
            }
            // A fifth of the report, but at least 8 ms: a report of 100 accepts deviations below
            // 20, a report of 20 those below 8.
            const int tolerance = std::max(static_cast<int>(0.2 * inst->reportedDelayMs), kStableToleranceMs);
            if (std::abs(inst->firstDelay - inst->reportedDelayMs) < tolerance) {
                inst->stableSum += inst->reportedDelayMs;
                ++inst->stableFrames;
            } else {
                inst->stableFrames = 0;
            }
            if (inst->stableFrames * blocksPerFrame >= 6) {
                // Three quarters of the mean steady delay, in blocks. Six frames at 110 ms and
                // rateFactor 2 give 3 * 660 * 16 / (4 * 6 * 64) = 31680 / 1536, cut to 20.
                inst->startBufferSize = std::min(
                    (3 * inst->stableSum * inst->rateFactor * 8) / (4 * inst->stableFrames * kLumAecBlock),
                    kMaxStartBufferSize);
                inst->checkBufferSize = 0;
            }
            if (inst->checkCounter * blocksPerFrame > 50) {
                // When the wait has lasted too long, the latest report alone sets the size: 110 ms
                // at rateFactor 2 gives 660 / 40, cut to 16.
                inst->startBufferSize =
                    std::min((inst->reportedDelayMs * inst->rateFactor * 3) / 40, kMaxStartBufferSize);
                inst->checkBufferSize = 0;
            }
        }
        if (!inst->checkBufferSize) {
            // A surplus is dropped by moving the read position forward. If the buffer is still too
            // short, startup stays set and later frames check again as far data comes in. The
            // current frame has already been copied through.
            const int overhead = LumAec_SystemDelay(inst->core) / kLumAecBlock - inst->startBufferSize;
            if (overhead == 0) {
                inst->startup = 0;
            } else if (overhead > 0) {
                LumAec_MoveFarReadPos(inst->core, overhead);
                inst->startup = 0;
            }
        }
        return result;
    }
    filterReportedDelay(inst, kNormalFilter, false);
    LumAec_ProcessFrames(inst->core, near, bands, n, inst->knownDelay, out);
    return result;
}

}  // namespace

// All three parts are tried before the check, so a single LumAec_Free cleans up after a failure of
// any of them. The new instance is not usable until LumAec_Init sets initFlag.
LumAecInst* LumAec_Create() {
    auto* inst = static_cast<LumAecInst*>(std::calloc(1, sizeof(LumAecInst)));
    if (!inst) return nullptr;
    inst->farPreBuffer = LumRingBuffer_Create(kLumAecFarPreBuffer, sizeof(float));
    inst->core = LumAec_CreateCore();
    inst->resampler = LumAecResampler_Create();
    if (!inst->farPreBuffer || !inst->core || !inst->resampler) {
        LumAec_Free(inst);
        return nullptr;
    }
    inst->initFlag = 0;
    inst->lastError = 0;
    return inst;
}

void LumAec_Free(LumAecInst* inst) {
    if (!inst) return;
    LumRingBuffer_Free(inst->farPreBuffer);
    LumAec_FreeCore(inst->core);
    LumAecResampler_Free(inst->resampler);
    std::free(inst);
}

// Resets the stream state, so it also serves as a restart. It turns drift compensation off and
// puts the core back on default settings, which is why LumAec_SetConfig has to be called again
// afterwards.
int LumAec_Init(LumAecInst* inst, int32_t sampleRate, int32_t soundCardRate) {
    if (!inst) return -1;
    if (sampleRate != 8000 && sampleRate != 16000 && sampleRate != 32000 && sampleRate != 48000) {
        return fail(inst, kLumAecBadParameter);
    }
    if (soundCardRate < 1 || soundCardRate > 96000) return fail(inst, kLumAecBadParameter);
    if (LumAec_InitCore(inst->core, sampleRate) != 0) return fail(inst, kLumAecUnspecifiedError);
    inst->sampleRate = sampleRate;
    inst->soundCardRate = soundCardRate;
    LumAecResampler_Init(inst->resampler, soundCardRate);
    LumRingBuffer_Init(inst->farPreBuffer);
    // The first far block starts with 64 zero samples of overlap.
    LumRingBuffer_MoveReadPos(inst->farPreBuffer, -kLumAecBlock);
    inst->initFlag = kLumAecInitialized;
    inst->splitRate = sampleRate > 16000 ? 16000 : sampleRate;
    inst->driftFactor = static_cast<float>(soundCardRate) / static_cast<float>(inst->splitRate);
    inst->rateFactor = inst->splitRate / 8000;
    inst->stableFrames = 0;
    inst->stableSum = 0;
    inst->firstDelay = 0;
    inst->checkCounter = 0;
    inst->reportedDelayMs = 0;
    inst->knownDelay = 0;
    inst->startBufferSize = 0;
    inst->framesForChange = 0;
    inst->lastDifference = 0;
    inst->driftCounter = 0;
    inst->drift = 0.0f;
    inst->resample = 0;
    inst->farendStarted = 0;
    inst->checkBufferSize = 1;
    inst->filteredDelay = -1;
    // Delay-agnostic operation without the extended filter aligns by the signal itself and needs
    // no start-up measurement of reported delays.
    inst->startup = (LumAec_ExtendedFilterEnabled(inst->core) || !LumAec_DelayAgnosticEnabled(inst->core)) ? 1 : 0;
    inst->driftCompensation = 0;
    LumAec_SetCoreConfig(inst->core, 1, 0, LumAec_DelayAgnosticEnabled(inst->core));
    return 0;
}

int LumAec_SetConfig(LumAecInst* inst, LumAecConfig config) {
    if (!inst) return -1;
    if (inst->initFlag != kLumAecInitialized) return fail(inst, kLumAecUninitialized);
    if (config.driftCompensation != 0 && config.driftCompensation != 1) return fail(inst, kLumAecBadParameter);
    inst->driftCompensation = config.driftCompensation;
    if (config.suppressionLevel < 0 || config.suppressionLevel > 2 || (config.metricsMode != 0 && config.metricsMode != 1) ||
        (config.delayLogging != 0 && config.delayLogging != 1)) {
        return fail(inst, kLumAecBadParameter);
    }
    LumAec_SetCoreConfig(inst->core, config.suppressionLevel, config.metricsMode, config.delayLogging);
    return 0;
}

int LumAec_BufferFarend(LumAecInst* inst, const float* far, int n) {
    if (!inst) return -1;
    if (!far) return fail(inst, kLumAecNullPointer);
    if (inst->initFlag != kLumAecInitialized) return fail(inst, kLumAecUninitialized);
    if (!validFrameLength(n)) return fail(inst, kLumAecBadParameter);
    float resampled[kLumAecResamplerMaxOutput];
    const float* samples = far;
    if (inst->driftCompensation && inst->resample) {
        int length = 0;
        LumAecResampler_Resample(inst->resampler, far, n, inst->drift, resampled, &length);
        samples = resampled;
        n = length;
    }
    inst->farendStarted = 1;
    // n is the length after resampling here, so the system delay matches the samples actually
    // queued.
    LumAec_SetSystemDelay(inst->core, LumAec_SystemDelay(inst->core) + n);
    LumRingBuffer_Write(inst->farPreBuffer, samples, static_cast<size_t>(n));
    // After initialisation 64 zeros are readable. A first frame of 160 samples makes 224, which
    // yields two blocks and leaves 96: 64 of overlap and 32 not yet used.
    while (LumRingBuffer_AvailableRead(inst->farPreBuffer) >= kLumAecBlock2) {
        float copy[kLumAecBlock2];
        float* block = nullptr;
        LumRingBuffer_Read(inst->farPreBuffer, reinterpret_cast<void**>(&block), copy, kLumAecBlock2);
        LumAec_BufferFarendBlock(inst->core, block);
        // Consecutive far blocks overlap by half.
        LumRingBuffer_MoveReadPos(inst->farPreBuffer, -kLumAecBlock);
    }
    return 0;
}

// A delay outside 0 to 500 ms is a warning: the call returns -1 and sets lastError, yet the output
// frame is written. Failed argument checks return before any output is touched. A good frame does
// not clear lastError.
int LumAec_Process(LumAecInst* inst, const float* const* nearBands, int bands, float* const* outBands, int n,
                   int16_t delayMs, int32_t drift, int32_t frameIndex) {
    if (!inst) return -1;
    if (!outBands || !nearBands) return fail(inst, kLumAecNullPointer);
    if (inst->initFlag != kLumAecInitialized) return fail(inst, kLumAecUninitialized);
    if (!validFrameLength(n)) return fail(inst, kLumAecBadParameter);
    // A count that does not match the rate would run past the core's band buffers.
    if (bands != expectedBands(inst->sampleRate)) return fail(inst, kLumAecBadParameter);
    for (int b = 0; b < bands; ++b) {
        if (!nearBands[b] || !outBands[b]) return fail(inst, kLumAecNullPointer);
    }
    int result = 0;
    int delay = delayMs;
    if (delay < 0) {
        delay = 0;
        inst->lastError = kLumAecBadParameterWarning;
        result = -1;
    } else if (delay > kMaxTrustedDelayMs) {
        inst->lastError = kLumAecBadParameterWarning;
        result = -1;
    }
    if (LumAec_ExtendedFilterEnabled(inst->core)) {
        processExtended(inst, nearBands, bands, outBands, n, delay);
    } else if (processNormal(inst, nearBands, bands, outBands, n, delay, drift) != 0) {
        result = -1;
    }
    LumAec_SetFrameIndex(inst->core, frameIndex);
    return result;
}

LumAecCore* LumAec_GetCore(LumAecInst* inst) { return inst ? inst->core : nullptr; }
