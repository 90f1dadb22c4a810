/*
 * Performs the echo cancellation in the frequency domain, on blocks of 64 samples. Far blocks
 * arrive as spectra in two ring buffers kept in step, one windowed and one not. Near frames are
 * queued in slices; for each slice the far read position is first aligned, by the reported delay
 * or by a signal-based estimate, and then each full near block is paired with one far spectrum.
 * The predicted echo is subtracted, the filter adapts on the error, and suppression fills the
 * output queues. systemDelay counts buffered far samples and is adjusted by buffering, by slices
 * and by moves other than the alignment ones.
 */
#include "media/avprocess/audio_process_utility/lum_aec_core.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "media/avprocess/audio_process_utility/lum_aec_filter.h"
#include "media/avprocess/audio_process_utility/lum_aec_suppress.h"
#include "media/avprocess/audio_process_utility/lum_rdft128.h"

namespace {

constexpr int kSpectrumFloats = 2 * kLumAecBins;
constexpr int kNormalAllowedOffset = 8;
constexpr int kExtendedAllowedOffset = 16;
constexpr float kMaxQualityThreshold = 0.07f;

// Rising half of a square-root Hann window: sin(pi * i / 128), from 0 at i = 0 to 1 at i = 64. The
// falling half is read from the same table backwards, so sample 127 is multiplied by w[1].
struct Window {
    float w[kLumAecBins];
    Window() {
        for (int i = 0; i < kLumAecBins; ++i) w[i] = static_cast<float>(std::sin(M_PI * i / 128.0));
    }
};
const Window kWindow;

// Written once for the whole process: cores are created on several engine
// threads, and rewriting a shared table there would race.
LumAecKernels g_kernels;
std::once_flag g_kernelsOnce;

// Prepares the transform as well as the kernels. LumAec_TimeToFrequency relies on that without
// calling this itself, and the call in LumAec_CreateCore keeps the first fill out of the audio
// path.
void fillKernels() {
    std::call_once(g_kernelsOnce, [] {
        LumRdft128_Init();
        g_kernels.filterFar = &LumAec_FilterFar;
        g_kernels.scaleError = &LumAec_ScaleError;
        g_kernels.filterAdapt = &LumAec_FilterAdapt;
        g_kernels.coherence = &LumAec_Coherence;
        g_kernels.suppress = &LumAec_OverdriveAndSuppress;
        g_kernels.comfortNoise = &LumAec_ComfortNoise;
    });
}

// Both far buffers move together; the moved count is the unwindowed buffer's.
int moveFarWithoutDelayUpdate(LumAecCore* c, int blocks) {
    LumRingBuffer_MoveReadPos(c->farSpectraWindowed, blocks);
    return LumRingBuffer_MoveReadPos(c->farSpectra, blocks);
}

void processBlock(LumAecCore* c) {
    const LumAecKernels& kernels = LumAec_Kernels();
    const int upperBands = c->bandCount - 1;
    float near[kLumAecBlock];
    float* nearPtr = nullptr;
    // The upper bands go first because near and nearPtr are reused: the error computation further
    // down needs nearPtr to still point at the lowest band.
    for (int b = 0; b < upperBands; ++b) {
        LumRingBuffer_Read(c->nearFramesUpper[b], reinterpret_cast<void**>(&nearPtr), near, kLumAecBlock);
        std::memcpy(c->nearTimeUpper[b] + kLumAecBlock, nearPtr, sizeof(near));
    }
    LumRingBuffer_Read(c->nearFrames, reinterpret_cast<void**>(&nearPtr), near, kLumAecBlock);
    std::memcpy(c->nearTime + kLumAecBlock, nearPtr, sizeof(near));

    // The frame loop leaves a far spectrum here in every mode but the one
    // that follows the reported delay, whose moves can empty the buffer;
    // then the last spectrum is taken again.
    if (LumRingBuffer_AvailableRead(c->farSpectra) == 0) moveFarWithoutDelayUpdate(c, -1);
    float farCopy[kSpectrumFloats];
    float* far = nullptr;
    LumRingBuffer_Read(c->farSpectra, reinterpret_cast<void**>(&far), farCopy, 1);

    float fft[kLumAecBlock2];
    float nearSpectrum[2][kLumAecBins];
    std::memcpy(fft, c->nearTime, sizeof(fft));
    LumAec_TimeToFrequency(fft, nearSpectrum, false);

    float farMagnitude[kLumAecBins], nearMagnitude[kLumAecBins];
    for (int k = 0; k < kLumAecBins; ++k) {
        const float farPower = far[k] * far[k] + far[kLumAecBins + k] * far[kLumAecBins + k];
        // Smoothed far power, scaled by the partition count to stand for the whole filter length:
        // for a constant bin power P it settles at partitions * P.
        c->farPower[k] = 0.9f * c->farPower[k] + 0.1f * static_cast<float>(c->partitions) * farPower;
        farMagnitude[k] = std::sqrt(farPower);
        const float nearPower = nearSpectrum[0][k] * nearSpectrum[0][k] + nearSpectrum[1][k] * nearSpectrum[1][k];
        nearMagnitude[k] = std::sqrt(nearPower);
    }
    LumAec_UpdateNoiseFloor(c);

    if (c->delayLogging) {
        if (LumDelayEst_AddFarSpectrumFloat(c->delayFarend, farMagnitude, kLumAecBins) == 0) {
            LumDelayEst_ProcessFloat(c->delayEstimator, nearMagnitude, kLumAecBins);
        }
    }

    // The history is a ring written backwards: the newest spectrum sits at historyPos and older
    // ones follow at rising positions, wrapping at partitions. With 12 partitions, position 0
    // would be followed by 11.
    --c->historyPos;
    if (c->historyPos < 0) c->historyPos = c->partitions - 1;
    const int pos = c->historyPos * kLumAecBins;
    std::memcpy(&c->farHistory[0][pos], far, sizeof(float) * kLumAecBins);
    std::memcpy(&c->farHistory[1][pos], far + kLumAecBins, sizeof(float) * kLumAecBins);

    float echo[2][kLumAecBins];
    std::memset(echo, 0, sizeof(echo));
    kernels.filterFar(c, echo);
    // Packs the half spectrum the way the inverse transform expects it: the purely real first and
    // last bins share the first two slots, then real and imaginary parts alternate.
    fft[0] = echo[0][0];
    fft[1] = echo[0][kLumAecBlock];
    for (int k = 1; k < kLumAecBlock; ++k) {
        fft[2 * k] = echo[0][k];
        fft[2 * k + 1] = echo[1][k];
    }
    LumRdft128_Inverse(fft);
    // The inverse transform is unscaled, hence the factor 2 / 128. The second half of its result
    // is taken as the echo, since the first half carries the wrap-around of circular convolution.
    const float scale = 2.0f / kLumAecBlock2;
    float error[kLumAecBlock];
    for (int i = 0; i < kLumAecBlock; ++i) error[i] = nearPtr[i] - fft[kLumAecBlock + i] * scale;
    std::memcpy(c->errorTime + kLumAecBlock, error, sizeof(error));

    // Zeros in the first half put the error at the same position in the window as the echo samples
    // that were kept above.
    std::memset(fft, 0, sizeof(float) * kLumAecBlock);
    std::memcpy(fft + kLumAecBlock, error, sizeof(error));
    float errorSpectrum[2][kLumAecBins];
    LumAec_TimeToFrequency(fft, errorSpectrum, false);
    kernels.scaleError(c, errorSpectrum);
    kernels.filterAdapt(c, fft, errorSpectrum);

    float output[kLumAecBlock];
    float outputUpper[kLumAecMaxUpperBands][kLumAecBlock];
    LumAec_Suppress(c, output, outputUpper);
    LumRingBuffer_Write(c->outFrames, output, kLumAecBlock);
    for (int b = 0; b < upperBands; ++b) LumRingBuffer_Write(c->outFramesUpper[b], outputUpper[b], kLumAecBlock);
}

}  // namespace

const float* LumAec_SqrtHann() { return kWindow.w; }

const LumAecKernels& LumAec_Kernels() {
    fillKernels();
    return g_kernels;
}

// Overwrites time with the packed transform, so callers that still need the samples pass a copy.
// The last bin's real value comes back in time[1]; it and the first bin have no imaginary part for
// a real signal.
void LumAec_TimeToFrequency(float* time, float spectrum[2][kLumAecBins], bool window) {
    if (window) {
        for (int i = 0; i < kLumAecBlock; ++i) {
            time[i] *= kWindow.w[i];
            time[kLumAecBlock + i] *= kWindow.w[kLumAecBlock - i];
        }
    }
    LumRdft128_Forward(time);
    spectrum[0][0] = time[0];
    spectrum[1][0] = 0.0f;
    spectrum[0][kLumAecBlock] = time[1];
    spectrum[1][kLumAecBlock] = 0.0f;
    for (int k = 1; k < kLumAecBlock; ++k) {
        spectrum[0][k] = time[2 * k];
        spectrum[1][k] = time[2 * k + 1];
    }
}

LumAecCore* LumAec_CreateCore() {
    auto* c = static_cast<LumAecCore*>(std::calloc(1, sizeof(LumAecCore)));
    if (!c) return nullptr;
    // The chain stops at the first failed creation. Memory from calloc leaves the pointers not yet
    // reached null when LumAec_FreeCore goes through them.
    bool ok = (c->nearFrames = LumRingBuffer_Create(kLumAecFrameBufferSize, sizeof(float))) != nullptr &&
              (c->outFrames = LumRingBuffer_Create(kLumAecFrameBufferSize, sizeof(float))) != nullptr;
    for (int b = 0; ok && b < kLumAecMaxUpperBands; ++b) {
        ok = (c->nearFramesUpper[b] = LumRingBuffer_Create(kLumAecFrameBufferSize, sizeof(float))) != nullptr &&
             (c->outFramesUpper[b] = LumRingBuffer_Create(kLumAecFrameBufferSize, sizeof(float))) != nullptr;
    }
    ok = ok && (c->farSpectra = LumRingBuffer_Create(kLumAecFarSpectra, sizeof(float) * kSpectrumFloats)) != nullptr &&
         (c->farSpectraWindowed = LumRingBuffer_Create(kLumAecFarSpectra, sizeof(float) * kSpectrumFloats)) != nullptr &&
         (c->delayFarend = LumDelayEst_CreateFarend()) != nullptr &&
         (c->delayEstimator = LumDelayEst_Create(c->delayFarend)) != nullptr;
    if (!ok) {
        LumAec_FreeCore(c);
        return nullptr;
    }
    c->delayAgnostic = 1;
    LumDelayEst_SetLookahead(c->delayEstimator);
    c->extended = 1;
    c->partitions = kLumAecExtendedPartitions;
    // Points into the structure itself, so a core must not be copied or moved byte by byte.
    c->noisePower = c->startupNoise;
    fillKernels();
    return c;
}

void LumAec_FreeCore(LumAecCore* c) {
    if (!c) return;
    LumRingBuffer_Free(c->nearFrames);
    LumRingBuffer_Free(c->outFrames);
    for (int b = 0; b < kLumAecMaxUpperBands; ++b) {
        LumRingBuffer_Free(c->nearFramesUpper[b]);
        LumRingBuffer_Free(c->outFramesUpper[b]);
    }
    LumRingBuffer_Free(c->farSpectra);
    LumRingBuffer_Free(c->farSpectraWindowed);
    LumDelayEst_Free(c->delayEstimator);
    LumDelayEst_FreeFarend(c->delayFarend);
    std::free(c);
}

int LumAec_InitCore(LumAecCore* c, int32_t sampleRate) {
    if (!c) return -1;
    c->sampleRate = sampleRate;
    if (sampleRate == 8000) {
        c->normalStep = 0.6f;
        c->normalThreshold = 2e-6f;
    } else {
        c->normalStep = 0.5f;
        c->normalThreshold = 1.5e-6f;
    }
    c->bandCount = sampleRate <= 16000 ? 1 : sampleRate / 16000;
    LumRingBuffer_Init(c->nearFrames);
    LumRingBuffer_Init(c->outFrames);
    for (int b = 0; b < kLumAecMaxUpperBands; ++b) {
        LumRingBuffer_Init(c->nearFramesUpper[b]);
        LumRingBuffer_Init(c->outFramesUpper[b]);
    }
    LumRingBuffer_Init(c->farSpectra);
    LumRingBuffer_Init(c->farSpectraWindowed);
    c->systemDelay = 0;
    if (LumDelayEst_InitFarend(c->delayFarend) != 0 || LumDelayEst_Init(c->delayEstimator) != 0) return -1;
    c->delayLogging = 1;
    // Lower than any estimate accepted by LumAec_SignalBasedCorrection, so the first valid one
    // counts as a change.
    c->previousDelay = -2;
    c->correctionCount = 0;
    c->shiftOffset = 5;
    c->qualityThreshold = 0.01f;
    c->partitions = kLumAecNormalPartitions;
    LumDelayEst_SetAllowedOffset(c->delayEstimator, kNormalAllowedOffset);
    LumDelayEst_EnableRobustValidation(c->delayEstimator);

    c->suppressionLevel = 1;
    // Rate of the lowest band in units of 8000 Hz: 1 at 8000, and 2 from 16000 up, where split
    // bands run at 16000. It sizes the reserve of far blocks kept for a slice.
    c->mult = static_cast<int16_t>(c->bandCount > 1 ? 2 : sampleRate / 8000);
    c->knownDelay = 0;
    std::memset(c->nearTime, 0, sizeof(c->nearTime));
    std::memset(c->errorTime, 0, sizeof(c->errorTime));
    std::memset(c->nearTimeUpper, 0, sizeof(c->nearTimeUpper));
    std::memset(c->farPower, 0, sizeof(c->farPower));
    std::memset(c->startupNoise, 0, sizeof(c->startupNoise));
    c->noisePower = c->startupNoise;
    c->noiseBlocks = 0;
    for (float& v : c->nearMinPower) v = kLumAecNoiseFloor;
    c->historyPos = 0;
    std::memset(c->farHistory, 0, sizeof(c->farHistory));
    std::memset(c->filter, 0, sizeof(c->filter));
    std::memset(c->crossNearError, 0, sizeof(c->crossNearError));
    std::memset(c->crossFarNear, 0, sizeof(c->crossFarNear));
    std::memset(c->windowedHistory, 0, sizeof(c->windowedHistory));
    c->windowedNewest = 0;
    std::memset(c->upperNoise, 0, sizeof(c->upperNoise));
    for (int k = 0; k < kLumAecBins; ++k) {
        c->autoError[k] = 0.0f;
        c->autoNear[k] = 1.0f;
        c->autoFar[k] = 1.0f;
    }
    std::memset(c->tail, 0, sizeof(c->tail));

    c->minFeedbackGain = 1.0f;
    c->localMinGain = 1.0f;
    c->minFarCoherenceAvg = 1.0f;
    c->newMinimum = 0;
    c->minCounter = 0;
    c->overdrive = 2.0f;
    c->overdriveSmoothed = 2.0f;
    c->delayPartition = 0;
    c->nearTalk = 0;
    c->echoState = 0;
    c->divergence = 0;
    c->seed = 777;
    c->delayEstCounter = 0;
    c->metricsMode = 0;
    c->farLevel = c->nearLevel = c->outLevel = 0.0f;
    c->frameIndex = 0;
    return 0;
}

// Stores the plain and the windowed spectrum of the same 128 samples, one entry in each buffer, so
// that a common move keeps the pairs together.
void LumAec_BufferFarendBlock(LumAecCore* c, const float* far128) {
    if (!c || !far128) return;
    // A full buffer gives up its oldest block. LumAec_MoveFarReadPos also lowers systemDelay,
    // which keeps the count in line with what remains.
    if (LumRingBuffer_AvailableWrite(c->farSpectra) < 1) LumAec_MoveFarReadPos(c, 1);
    float fft[kLumAecBlock2];
    float spectrum[2][kLumAecBins];
    std::memcpy(fft, far128, sizeof(fft));
    LumAec_TimeToFrequency(fft, spectrum, false);
    LumRingBuffer_Write(c->farSpectra, &spectrum[0][0], 1);
    // The first transform overwrote fft, so the samples are copied again.
    std::memcpy(fft, far128, sizeof(fft));
    LumAec_TimeToFrequency(fft, spectrum, true);
    LumRingBuffer_Write(c->farSpectraWindowed, &spectrum[0][0], 1);
}

// Positive counts skip far blocks, negative ones return to earlier blocks. The count actually
// moved drives systemDelay, not the one asked for: going back 3 blocks adds 192 samples.
int LumAec_MoveFarReadPos(LumAecCore* c, int blocks) {
    if (!c) return 0;
    const int moved = moveFarWithoutDelayUpdate(c, blocks);
    c->systemDelay -= moved * kLumAecBlock;
    return moved;
}

// Derives a far-buffer move from the delay estimator. An estimate counts if it is valid, differs
// from the last one acted on and beats the quality threshold; a delay from 1 to three quarters of
// the partitions needs no move. A delay of -3 gives 3 + 1 = 4 blocks forward. A delay of 30, if
// past the upper limit, gives -30 + 5 = -25 with a shiftOffset of 5.
int LumAec_SignalBasedCorrection(LumAecCore* c) {
    int correction = 0;
    const int last = LumDelayEst_LastDelay(c->delayEstimator);
    const float quality = LumDelayEst_LastDelayQuality(c->delayEstimator);
    if (last >= 0 && last != c->previousDelay && quality > c->qualityThreshold) {
        const int delay = last - LumDelayEst_Lookahead(c->delayEstimator);
        if (delay <= 0 || delay > c->partitions * 3 / 4) {
            correction = -delay + (delay > c->shiftOffset ? c->shiftOffset : 1);
            // Successive corrections leave less margin: the offset goes 5, 4, 3, 2 and then stays
            // at 1.
            c->shiftOffset = c->shiftOffset - 1 < 1 ? 1 : c->shiftOffset - 1;
            const int readable = static_cast<int>(LumRingBuffer_AvailableRead(c->farSpectra));
            // A slice may need mult + 1 far blocks after the move. With mult 2 and 6 readable
            // blocks, a correction of 3 passes and one of 4 is dropped. Dropping leaves
            // previousDelay alone, so the same estimate can be tried again on the next slice.
            if (correction > readable - c->mult - 1) {
                correction = 0;
            } else {
                c->previousDelay = last;
                ++c->correctionCount;
            }
        }
    }
    // After the first correction the threshold follows the quality upwards, to at most 0.07, and
    // does not fall until the next initialisation, so weaker estimates no longer cause moves.
    if (c->correctionCount > 0) {
        const float capped = quality > kMaxQualityThreshold ? kMaxQualityThreshold : quality;
        if (capped > c->qualityThreshold) c->qualityThreshold = capped;
    }
    return correction;
}

// n must be a multiple of kLumAecFrame, and bands must equal bandCount, because processBlock reads
// as many upper queues as bandCount says. Input and output may be the same arrays: each slice is
// queued before its output is written to the same positions.
void LumAec_ProcessFrames(LumAecCore* c, const float* const* nearBands, int bands, int n, int knownDelay,
                          float* const* outBands) {
    const int upperBands = bands - 1;
    for (int j = 0; j < n; j += kLumAecFrame) {
        LumRingBuffer_Write(c->nearFrames, nearBands[0] + j, kLumAecFrame);
        for (int b = 0; b < upperBands; ++b) LumRingBuffer_Write(c->nearFramesUpper[b], nearBands[b + 1] + j, kLumAecFrame);

        // A slice may take up to mult + 1 far blocks; make sure they are there.
        if (c->systemDelay < kLumAecFrame) LumAec_MoveFarReadPos(c, -(c->mult + 1));

        if (!c->delayAgnostic) {
            // Going from 0 to a delay of 160 gives (0 - 160 - 32) / 64 = -3 blocks and a stored
            // knownDelay of 192; the next slice then gives (192 - 160 - 32) / 64 = 0. Storing what
            // was actually moved lets a shortfall be made up later.
            const int move = (c->knownDelay - knownDelay - 32) / kLumAecBlock;
            const int moved = moveFarWithoutDelayUpdate(c, move);
            c->knownDelay -= moved * kLumAecBlock;
        } else {
            const int correction = LumAec_SignalBasedCorrection(c);
            const int moved = moveFarWithoutDelayUpdate(c, correction);
            // Far spectra at hand less the full near blocks waiting. Below zero, the loop that
            // follows would run out of far data, so the read position goes back by the missing
            // number.
            const int difference = static_cast<int>(LumRingBuffer_AvailableRead(c->farSpectra)) -
                                   static_cast<int>(LumRingBuffer_AvailableRead(c->nearFrames)) / kLumAecBlock;
            // The estimator is shifted by the same number of blocks; otherwise its next delays
            // would still refer to the old alignment.
            LumDelayEst_SoftReset(c->delayEstimator, moved);
            LumDelayEst_SoftResetFarend(c->delayFarend, moved);
            if (difference < 0) LumAec_MoveFarReadPos(c, difference);
        }

        while (LumRingBuffer_AvailableRead(c->nearFrames) >= kLumAecBlock) processBlock(c);

        c->systemDelay -= kLumAecFrame;

        const int available = static_cast<int>(LumRingBuffer_AvailableRead(c->outFrames));
        // With slices of 80 and blocks of 64, the first three slices after initialisation yield
        // one block each and come 16 samples short, so the read position goes back 16 each time.
        // The fourth yields two blocks, and from then on the queue keeps up.
        if (available < kLumAecFrame) {
            LumRingBuffer_MoveReadPos(c->outFrames, available - kLumAecFrame);
            for (int b = 0; b < upperBands; ++b) LumRingBuffer_MoveReadPos(c->outFramesUpper[b], available - kLumAecFrame);
        }
        LumRingBuffer_Read(c->outFrames, nullptr, outBands[0] + j, kLumAecFrame);
        for (int b = 0; b < upperBands; ++b) LumRingBuffer_Read(c->outFramesUpper[b], nullptr, outBands[b + 1] + j, kLumAecFrame);
    }
}

int LumAec_SetCoreConfig(LumAecCore* c, int suppressionLevel, int metricsMode, int delayLogging) {
    if (!c) return -1;
    c->suppressionLevel = suppressionLevel;
    // The levels start afresh when metrics go from off to on; repeating the call with metrics
    // already on keeps them.
    if (metricsMode && !c->metricsMode) c->farLevel = c->nearLevel = c->outLevel = 0.0f;
    c->metricsMode = metricsMode;
    // processBlock feeds the delay estimator while delayLogging is set, and
    // LumAec_SignalBasedCorrection depends on those estimates, so delay-agnostic operation forces
    // logging on.
    c->delayLogging = delayLogging || c->delayAgnostic ? 1 : 0;
    return 0;
}

void LumAec_EnableDelayAgnostic(LumAecCore* c, int enable) {
    if (c) c->delayAgnostic = enable ? 1 : 0;
}

int LumAec_DelayAgnosticEnabled(const LumAecCore* c) { return c ? c->delayAgnostic : 0; }

// Changes the filter length and the estimator's allowed offset together. Filter coefficients and
// far history are kept, not cleared.
void LumAec_EnableExtendedFilter(LumAecCore* c, int enable) {
    if (!c) return;
    c->extended = enable ? 1 : 0;
    c->partitions = enable ? kLumAecExtendedPartitions : kLumAecNormalPartitions;
    LumDelayEst_SetAllowedOffset(c->delayEstimator, enable ? kExtendedAllowedOffset : kNormalAllowedOffset);
    // History positions beyond the new count must not be left behind.
    if (c->historyPos >= c->partitions) c->historyPos = c->partitions - 1;
}

int LumAec_ExtendedFilterEnabled(const LumAecCore* c) { return c ? c->extended : 0; }

int LumAec_SystemDelay(const LumAecCore* c) { return c ? c->systemDelay : 0; }

// LumAec_BufferFarend uses this to add the samples it queues; LumAec_ProcessFrames takes
// kLumAecFrame off again for each slice.
void LumAec_SetSystemDelay(LumAecCore* c, int samples) {
    if (c) c->systemDelay = samples;
}

int LumAec_SetFrameIndex(LumAecCore* c, int32_t index) {
    if (!c) return -1;
    c->frameIndex = index;
    return 0;
}
