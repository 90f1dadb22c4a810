/*
 * Removes steady noise from 10 ms blocks by weighting the spectrum of overlapping frames in fixed
 * point. LumNs_Process windows and transforms the lowest band, has the noise model updated on
 * every second non-silent block, applies the resulting filter and overlap-adds the frame; higher
 * bands are only delayed and scaled by one gain. All state sits in the instance, while the tables
 * and the kernel set are shared by the whole process. LumNs_Init must succeed before any filtering
 * happens, and until then blocks are copied through.
 */
#include "media/avprocess/audio_process_utility/lum_noise_suppressor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "media/avprocess/audio_process_utility/lum_noise_suppressor_internal.h"
#include "media/avprocess/audio_process_utility/lum_spl.h"
#include "media/avprocess/audio_process_utility/lumcomplexfft.h"

namespace lum_ns {

namespace {

// Computes the fixed-point tables once from their formulas. Windows are Q14 (16384 is 1.0), the
// gain factors Q13 (8192 is 1.0), logFrac Q8 and logIndex Q12.
Tables buildTables() {
    Tables t{};
    const auto window = [](int16_t* w, int n, int rise, int flat) {
        const double pi = std::acos(-1.0);
        for (int i = 0; i < n; ++i) {
            double v = 16384.0;
            if (i <= rise) v = std::round(16384.0 * std::sin(pi * i / (2.0 * rise)));
            else if (i >= rise + flat) v = std::round(16384.0 * std::sin(pi * (n - i) / (2.0 * rise)));
            w[i] = static_cast<int16_t>(v);
        }
    };
    // Rise plus flat equals the block length (48 + 32 = 80, 96 + 64 = 160), so the fall of one
    // frame lies over the rise of the next. The window is applied before the transform and again
    // after it, and there sine squared plus cosine squared gives 1, which makes an unfiltered
    // signal come back at its own level.
    window(t.window128, 128, 48, 32);
    window(t.window256, 256, 96, 64);
    const double bounds[3] = {0.25, 0.125, 0.09};
    for (int i = 0; i <= 256; ++i) {
        // The index is an output to input energy ratio in Q8, and g is the matching amplitude
        // ratio: i = 64 gives g = 0.5.
        const double g = std::sqrt(i / 256.0);
        double f1 = 1.0;
        if (g > 0.5) {
            f1 = 1.0 + 1.3 * (g - 0.5);
            // Caps the boost so that g times the factor never exceeds 1. At i = 100, g is 0.625
            // and the factor 1.1625, stored as 9523; at i = 256 the cap brings it back to 1.0.
            if (g * f1 > 1.0) f1 = 1.0 / g;
        }
        t.factor1[i] = static_cast<int16_t>(std::floor(8192.0 * f1));
        for (int m = 0; m < 3; ++m) {
            // The three bounds match the Q14 floors of modes 1 to 3 in applyMode (4096 / 16384 =
            // 0.25), so attenuation stops growing once g falls below the floor. For mode 1 the
            // smallest factor is 1 - 0.3 * 0.25 = 0.925.
            const double f2 = g >= 0.5 ? 1.0 : 1.0 - 0.3 * (0.5 - std::max(g, bounds[m]));
            t.factor2[m][i] = static_cast<int16_t>(std::floor(8192.0 * f2));
        }
    }
    for (int i = 0; i < 256; ++i) t.logFrac[i] = static_cast<int16_t>(std::lround(256.0 * std::log2(1.0 + i / 256.0)));
    // The logarithm of 0 does not exist, so bin 0 gets a plain 0 and the loop starts at 1.
    t.logIndex[0] = 0;
    for (int i = 1; i < kLumNsMaxBins; ++i) t.logIndex[i] = static_cast<int16_t>(std::lround(4096.0 * std::log2(i)));
    for (int i = 0; i <= 200; ++i)
        t.counterDiv[i] = static_cast<int16_t>(std::min<long>(32767, std::lround(32768.0 / (i + 1))));
    return t;
}

// Written once for the whole process: every instance uses the same kernels.
Kernels g_kernels;
std::once_flag g_kernelsOnce;

// Fills the shared set exactly once, even when several threads initialise instances together.
// Nothing else writes it, so readers need no lock afterwards.
void installKernels() {
    std::call_once(g_kernelsOnce, [] {
        g_kernels.windowInput = &windowInput;
        g_kernels.scaleInput = &scaleInput;
        g_kernels.filterSpectrum = &filterSpectrum;
        g_kernels.rescaleOutput = &rescaleOutput;
        g_kernels.overlapAdd = &overlapAdd;
        g_kernels.quantileNoise = &quantileNoise;
    });
}

// Fallback for blocks that cannot be processed: copies each usable band undelayed, skips null
// pointers and leaves a band processed in place as it is.
void copyBands(const LumNsInst* inst, const int16_t* const* in, int bandCount, int16_t* const* out) {
    if (!inst || !in || !out) return;
    for (int b = 0; b < bandCount; ++b) {
        if (in[b] && out[b] && in[b] != out[b]) std::memmove(out[b], in[b], inst->blockLen * sizeof(int16_t));
    }
}

// Pushes one block into a band's history; returns the history's first block.
const int16_t* pushBlock(int16_t* buffer, size_t anaLen, size_t blockLen, const int16_t* block) {
    std::memmove(buffer, buffer + blockLen, (anaLen - blockLen) * sizeof(int16_t));
    std::memcpy(buffer + anaLen - blockLen, block, blockLen * sizeof(int16_t));
    return buffer;
}

// Delays the higher bands like the low band and applies one Q14 gain to them. The output is the
// oldest block of the history, anaLen - blockLen samples behind the input (96 for 256 and 160),
// which is also the delay of the overlap-add. All inputs are stored before an output is written,
// so a band may be processed in place. Between estimates the previous gain is kept.
void processHighBands(LumNsInst* inst, const int16_t* const* in, int bandCount, int16_t* const* out, bool estimated) {
    for (int b = 1; b < bandCount; ++b) {
        pushBlock(inst->highBandBuffer[b - 1], inst->anaLen, inst->blockLen, in[b]);
    }
    if (estimated) inst->highBandGain = highBandGain(inst);
    for (int b = 1; b < bandCount; ++b) {
        const int16_t* buf = inst->highBandBuffer[b - 1];
        for (size_t j = 0; j < inst->blockLen; ++j)
            out[b][j] = static_cast<int16_t>((int32_t{inst->highBandGain} * buf[j]) >> 14);
    }
}

}  // namespace

// Built on first use and never changed or released, so instances and callers may keep pointers
// into it.
const Tables& tables() {
    static const Tables t = buildTables();
    return t;
}

// Valid only after installKernels has run; LumNs_Process relies on initFlag for that.
const Kernels& kernels() { return g_kernels; }

// The mode indexes both arrays, so it must already be 0 to 3. Mode 0 turns the output gain
// correction off and leaves factor2Table alone, because that table is read only when gainMap is 1.
void applyMode(LumNsInst* inst, int mode) {
    static const int16_t kOverdrive[4] = {256, 256, 282, 320};
    static const int16_t kFloor[4] = {8192, 4096, 2048, 1475};
    inst->overdrive = kOverdrive[mode];
    inst->denoiseBound = kFloor[mode];
    inst->gainMap = mode == 0 ? 0 : 1;
    if (mode > 0) inst->factor2Table = tables().factor2[mode - 1];
    inst->mode = mode;
}

int32_t log2Q8(uint32_t v) { return log2Q8(tables(), v); }


// Shifts the block into the history and windows the whole history with rounding. The window never
// exceeds 1.0, so no saturation is needed.
void windowInput(LumNsInst* inst, const int16_t* block, int16_t* out) {
    pushBlock(inst->analysisBuffer, inst->anaLen, inst->blockLen, block);
    for (size_t i = 0; i < inst->anaLen; ++i)
        out[i] = static_cast<int16_t>((int32_t{inst->window[i]} * inst->analysisBuffer[i] + 8192) >> 14);
}

// The shift is done unsigned because samples may be negative. normData comes from the largest
// windowed sample, and the two arrays may be the same, as analyzeFrame uses them.
void scaleInput(const LumNsInst* inst, const int16_t* in, int16_t* out) {
    for (size_t i = 0; i < inst->anaLen; ++i)
        out[i] = static_cast<int16_t>(static_cast<uint32_t>(in[i]) << inst->normData);
}

// Applies the Q14 filter to each bin, then packs real and imaginary parts in turn for the inverse
// transform. The imaginary sign is flipped back here because analyzeFrame stored it negated.
void filterSpectrum(LumNsInst* inst, int16_t* freq) {
    for (size_t i = 0; i < inst->magnLen; ++i) {
        const int32_t f = inst->noiseSupFilter[i];
        inst->real[i] = static_cast<int16_t>((inst->real[i] * f) >> 14);
        inst->imag[i] = static_cast<int16_t>((inst->imag[i] * f) >> 14);
    }
    for (size_t i = 0; i <= inst->anaLen2; ++i) {
        freq[2 * i] = inst->real[i];
        freq[2 * i + 1] = static_cast<int16_t>(-inst->imag[i]);
    }
}

// Undoes the input normalisation and the inverse transform's own scaling in one shift: scale 5
// with normData 3 means two bits left. The result goes into inst->real, so from here on that array
// holds time samples and the spectrum is gone.
void rescaleOutput(LumNsInst* inst, const int16_t* in, int scale) {
    const int s = scale - inst->normData;
    int16_t* out = inst->real;
    const size_t n = inst->anaLen;
    // The shift is the same for every sample, so it is chosen once and the
    // loops stay in 32 bits: a left shift past 15 saturates every non-zero
    // sample as 15 does, and a right shift past 15 leaves 0 or -1 as 15 does.
    if (s >= 0) {
        const int k = std::min(s, 15);
        for (size_t i = 0; i < n; ++i)
            out[i] = static_cast<int16_t>(std::clamp<int32_t>(int32_t{in[i]} * (1 << k), -32768, 32767));
    } else {
        const int k = std::min(-s, 15);
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<int16_t>(in[i] >> k);
    }
}

// Windows the frame again, applies the Q13 gain and adds it to the tail of earlier frames,
// saturating at both steps. The first blockLen samples are then complete, since later frames no
// longer reach them.
void overlapAdd(LumNsInst* inst, int16_t* out, int16_t gain) {
    const auto sat16 = [](int32_t v) { return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767)); };
    for (size_t i = 0; i < inst->anaLen; ++i) {
        const int16_t a = static_cast<int16_t>((int32_t{inst->window[i]} * inst->real[i] + 8192) >> 14);
        const int16_t b = sat16((int32_t{a} * gain + 4096) >> 13);
        inst->synthesisBuffer[i] = sat16(int32_t{inst->synthesisBuffer[i]} + b);
    }
    std::memcpy(out, inst->synthesisBuffer, inst->blockLen * sizeof(int16_t));
    std::memmove(inst->synthesisBuffer, inst->synthesisBuffer + inst->blockLen,
                 (inst->anaLen - inst->blockLen) * sizeof(int16_t));
    // The next frame adds to this part, so it has to start from zero.
    std::memset(inst->synthesisBuffer + inst->anaLen - inst->blockLen, 0, inst->blockLen * sizeof(int16_t));
}

// Turns one block into the spectrum, magnitudes and energy sums that estimation and synthesis
// read. Must run before synthesizeFrame, which depends on normData and zeroInputSignal from the
// same block.
void analyzeFrame(LumNsInst* inst, const int16_t* block) {
    alignas(32) int16_t winData[kLumNsMaxFrame];
    alignas(32) int16_t spectrum[kLumNsMaxFrame + 2];
    kernels().windowInput(inst, block, winData);
    inst->energyIn = LumSpl_Energy(winData, inst->anaLen, &inst->scaleEnergyIn);
    inst->zeroInputSignal = 0;
    const int16_t maxWin = LumSpl_MaxAbs16Kernel()(winData, inst->anaLen);
    inst->normData = LumSpl_Norm16(maxWin);
    // Silence ends the analysis here: spectrum, magnitudes and minNorm keep the values of the last
    // non-silent frame.
    if (maxWin == 0) {
        inst->zeroInputSignal = 1;
        return;
    }
    StartupShifts shifts;
    shifts.netNorm = inst->stages - inst->normData;
    // minNorm tracks the smallest normalisation so far. r2 is how far it just dropped, r1 how far
    // this frame lies above it, and at most one of them is non-zero. From 15, a frame with
    // normData 4 gives r2 = 11 and minNorm 4; a following 6 gives r1 = 2.
    int r1 = inst->normData - inst->minNorm;
    shifts.r2 = std::max(-r1, 0);
    inst->minNorm -= shifts.r2;
    shifts.r1 = std::max(r1, 0);

    kernels().scaleInput(inst, winData, winData);
    LumFft_RealForwardFull(inst->fft->order, winData, spectrum);

    // The first and last bins of a real signal's spectrum have no imaginary part, so they are
    // handled outside the loop.
    const size_t half = inst->anaLen2;
    inst->real[0] = spectrum[0];
    inst->imag[0] = 0;
    inst->real[half] = spectrum[2 * half];
    inst->imag[half] = 0;
    inst->magnEnergy = static_cast<uint32_t>(int32_t{inst->real[0]} * inst->real[0]) +
                       static_cast<uint32_t>(int32_t{inst->real[half]} * inst->real[half]);
    inst->magn[0] = static_cast<uint16_t>(std::abs(int32_t{inst->real[0]}));
    inst->magn[half] = static_cast<uint16_t>(std::abs(int32_t{inst->real[half]}));
    inst->sumMagn = uint32_t{inst->magn[0]} + inst->magn[half];
    // Sums in locals and the arrays through their own pointers: stores into
    // the record would otherwise alias the sums and keep the loop scalar.
    int16_t* re = inst->real;
    int16_t* im = inst->imag;
    uint16_t* magn = inst->magn;
    uint32_t energy = inst->magnEnergy, sum = inst->sumMagn;
    for (size_t i = 1; i < half; ++i) {
        const int16_t r = spectrum[2 * i];
        const int16_t m = static_cast<int16_t>(-spectrum[2 * i + 1]);
        re[i] = r;
        im[i] = m;
        // Each square can reach 2^30 and their sum 2^31, which fits only the unsigned type.
        const uint32_t e = static_cast<uint32_t>(int32_t{r} * r) + static_cast<uint32_t>(int32_t{m} * m);
        energy += e;
        magn[i] = sqrtFloor(e);
        sum += magn[i];
    }
    inst->magnEnergy = energy;
    inst->sumMagn = sum;
    if (inst->blockIndex < kStartupShort) gatherStartupStatistics(inst, shifts);
}

// Filters the spectrum, returns it to the time domain and emits one block, with a level correction
// once the start-up is over.
void synthesizeFrame(LumNsInst* inst, int16_t* out) {
    // A silent frame adds nothing, but the tail of earlier frames still has to be played out and
    // the buffer moved on.
    if (inst->zeroInputSignal) {
        std::memcpy(out, inst->synthesisBuffer, inst->blockLen * sizeof(int16_t));
        std::memmove(inst->synthesisBuffer, inst->synthesisBuffer + inst->blockLen,
                     (inst->anaLen - inst->blockLen) * sizeof(int16_t));
        std::memset(inst->synthesisBuffer + inst->anaLen - inst->blockLen, 0, inst->blockLen * sizeof(int16_t));
        return;
    }
    alignas(32) int16_t freq[kLumNsMaxFrame + 2];
    alignas(32) int16_t timeData[kLumNsMaxFrame];
    kernels().filterSpectrum(inst, freq);
    const int scale = LumFft_RealInverseFull(inst->fft->order, freq, timeData);
    kernels().rescaleOutput(inst, timeData, scale);

    int16_t gain = 8192;
    if (inst->gainMap == 1 && inst->blockIndex > kStartupLong && inst->energyIn > 0) {
        int scaleOut = 0;
        // inst->real now holds the filtered time signal, so this is the energy after suppression,
        // before the synthesis window.
        int32_t energyOut = LumSpl_Energy(inst->real, inst->anaLen, &scaleOut);
        int64_t energyIn = inst->energyIn;
        // Both branches bring the energies to one scale so that the quotient is in Q8. A small
        // output energy is shifted up, which fits below 2^23 because 8 more bits stay under 2^31;
        // otherwise the input energy is shifted down instead.
        if (scaleOut == 0 && static_cast<uint32_t>(energyOut) < (1u << 23)) {
            const int s = 8 - inst->scaleEnergyIn;
            energyOut = static_cast<int32_t>(s >= 0 ? shiftLeftU32(static_cast<uint32_t>(energyOut), s)
                                                    : static_cast<uint32_t>(energyOut) >> -s);
        } else {
            const int s = 8 + scaleOut - inst->scaleEnergyIn;
            energyIn = s >= 0 ? (s >= 63 ? 0 : energyIn >> s) : energyIn << std::min(-s, 31);
        }
        // A ratio needs a non-zero input energy once both are in the same domain.
        if (energyIn > 0) {
            // Rounded and limited to 256, the last table index. Output 1000 against input 4000 at
            // equal scales gives (256000 + 2000) / 4000 = 64.
            const int64_t ratio = std::clamp<int64_t>((int64_t{energyOut} + energyIn / 2) / energyIn, 0, 256);
            const int32_t prior = inst->priorNonSpeechProb;
            // Blends the two factors with prior as a Q14 weight. With ratio 100 and prior 8192, g1
            // is 4761 and g2 is 4096, so the gain is 8857, about 1.08.
            const int16_t g1 = static_cast<int16_t>(((16384 - prior) * tables().factor1[ratio]) >> 14);
            const int16_t g2 = static_cast<int16_t>((prior * inst->factor2Table[ratio]) >> 14);
            gain = static_cast<int16_t>(g1 + g2);
        }
    }
    kernels().overlapAdd(inst, out, gain);
}

// Derives the gain of the higher bands from the top quarter of the low band's bins, 96 to 127 for
// a 256-sample frame. The shifts by stages match the number of bins summed: 32 at 8 stages, 16 at
// 7.
int16_t highBandGain(const LumNsInst* inst) {
    uint16_t probSum = 0;
    uint32_t filterSum = 0;
    for (size_t i = inst->anaLen2 - (inst->anaLen2 >> 2); i < inst->anaLen2; ++i) {
        probSum = static_cast<uint16_t>(probSum + inst->nonSpeechProbFinal[i]);
        filterSum += inst->noiseSupFilter[i];
    }
    const int32_t speech = 4096 - (probSum >> (inst->stages - 7));
    const int32_t filterAvg = static_cast<int32_t>(filterSum >> (inst->stages - 3));
    const int32_t shaped = std::min<int32_t>(speech, 3607);
    // speech is in Q12 and the filter mean in Q14, so below 2048 the two count half each, and from
    // there on a quarter and three quarters. Speech 0 with a mean of 8192 gives 4096, then limited
    // by the mode's floor.
    const int32_t gain = speech < 2048 ? 2 * shaped + (filterAvg >> 1) : shaped + ((3 * filterAvg) >> 2);
    return static_cast<int16_t>(std::clamp<int32_t>(gain, inst->denoiseBound, 16384));
}

}  // namespace lum_ns

using namespace lum_ns;

// fft is null and initFlag 0 from the start, so the instance can be freed, or passed to
// LumNs_Init, right away. Null when memory runs out.
LumNsInst* LumNs_Create() {
    LumSpl_InstallKernels();
    LumNsInst* inst = new (std::nothrow) LumNsInst();
    if (!inst) return nullptr;
    inst->fft = nullptr;
    inst->initFlag = 0;
    inst->autoSchedule = 0;
    inst->autoScheduleCounter = 0;
    return inst;
}

// Sets every rate-dependent size and clears the signal history; it may be called again to restart.
// A bad rate is refused before anything changes. The mode returns to 0, so LumNs_SetPolicy has to
// follow this call.
int LumNs_Init(LumNsInst* inst, uint32_t rate) {
    if (!inst) return -1;
    if (rate != 8000 && rate != 16000 && rate != 32000 && rate != 48000) return -1;
    inst->estimationPhase = 1;
    const bool narrow = rate == 8000;
    delete inst->fft;
    inst->fft = new (std::nothrow) LumNsFft();
    if (!inst->fft) {
        inst->initFlag = 0;
        return -1;
    }
    inst->rate = rate;
    // The three higher rates share one frame layout, since the transform only sees the lowest
    // band.
    inst->blockLen = narrow ? 80 : 160;
    inst->anaLen = narrow ? 128 : 256;
    inst->anaLen2 = inst->anaLen / 2;
    inst->magnLen = inst->anaLen2 + 1;
    inst->stages = narrow ? 7 : 8;
    inst->fft->order = inst->stages;
    inst->window = narrow ? tables().window128 : tables().window256;
    inst->thresholdLogLrt = narrow ? 131072 : 212644;
    inst->maxLrt = narrow ? 262144 : 524288;
    inst->minLrt = narrow ? 52429 : 104858;

    std::memset(inst->analysisBuffer, 0, sizeof inst->analysisBuffer);
    std::memset(inst->synthesisBuffer, 0, sizeof inst->synthesisBuffer);
    std::memset(inst->highBandBuffer, 0, sizeof inst->highBandBuffer);
    inst->highBandGain = 16384;
    std::memset(inst->real, 0, sizeof inst->real);
    std::memset(inst->imag, 0, sizeof inst->imag);
    std::memset(inst->magn, 0, sizeof inst->magn);
    std::memset(inst->noiseEstQuantile, 0, sizeof inst->noiseEstQuantile);
    std::fill(std::begin(inst->noiseEstLogQuantile), std::end(inst->noiseEstLogQuantile), int16_t{2048});
    std::fill(std::begin(inst->noiseEstDensity), std::end(inst->noiseEstDensity), int16_t{153});
    inst->noiseEstCounter[0] = 66;
    inst->noiseEstCounter[1] = 133;
    inst->noiseEstCounter[2] = 200;
    // 16384 is 1.0 in Q14, so the filter passes the spectrum unchanged until an estimate replaces
    // it.
    std::fill(std::begin(inst->noiseSupFilter), std::end(inst->noiseSupFilter), uint16_t{16384});
    std::fill(std::begin(inst->wienerFilter), std::end(inst->wienerFilter), uint16_t{16384});
    std::fill(std::begin(inst->parametricFilter), std::end(inst->parametricFilter), uint16_t{16384});
    // Set before applyMode because mode 0 does not touch this pointer.
    inst->factor2Table = tables().factor2[0];
    applyMode(inst, 0);
    inst->priorNonSpeechProb = 8192;
    std::memset(inst->nonSpeechProbFinal, 0, sizeof inst->nonSpeechProbFinal);
    std::memset(inst->prevMagnU16, 0, sizeof inst->prevMagnU16);
    std::memset(inst->prevNoiseU32, 0, sizeof inst->prevNoiseU32);
    std::memset(inst->logLrtTimeAvgW32, 0, sizeof inst->logLrtTimeAvgW32);
    std::memset(inst->avgMagnPause, 0, sizeof inst->avgMagnPause);
    std::memset(inst->initMagnEst, 0, sizeof inst->initMagnEst);
    inst->thresholdSpecDiff = 50;
    inst->featureSpecDiff = 50;
    inst->thresholdSpecFlat = 20480;
    inst->featureSpecFlat = 20480;
    inst->featureLogLrt = inst->thresholdLogLrt;
    inst->weightLogLrt = 6;
    inst->weightSpecFlat = 0;
    inst->weightSpecDiff = 0;
    inst->curAvgMagnEnergy = 0;
    inst->timeAvgMagnEnergy = 0;
    inst->timeAvgMagnEnergyTmp = 0;
    std::memset(inst->histLrt, 0, sizeof inst->histLrt);
    std::memset(inst->histSpecFlat, 0, sizeof inst->histSpecFlat);
    std::memset(inst->histSpecDiff, 0, sizeof inst->histSpecDiff);
    // The first non-silent block raises this to 0.
    inst->blockIndex = -1;
    inst->modelUpdate = 512;
    inst->cntThresUpdate = 0;
    inst->sumMagn = 0;
    inst->magnEnergy = 0;
    inst->prevQNoise = 0;
    inst->prevQMagn = 0;
    inst->qNoise = 0;
    inst->energyIn = 0;
    inst->scaleEnergyIn = 0;
    inst->whiteNoiseLevel = 0;
    inst->pinkNoiseNumerator = 0;
    inst->pinkNoiseExp = 0;
    inst->minNorm = 15;
    inst->normData = 0;
    inst->zeroInputSignal = 0;
    // The kernels must be in place before initFlag opens the processing path.
    installKernels();
    inst->initFlag = 1;
    return 0;
}

int LumNs_SetPolicy(LumNsInst* inst, int mode) {
    if (!inst || mode < 0 || mode > 3) return -1;
    applyMode(inst, mode);
    return 0;
}

// The counter restarts only when the flag changes to 1; repeating the current value leaves it
// running. Returns 0 for null too.
int LumNs_SetAutoSchedule(LumNsInst* inst, int flag) {
    if (!inst) return 0;
    if (flag != inst->autoSchedule) {
        inst->autoSchedule = flag;
        if (flag == 1) inst->autoScheduleCounter = 0;
    }
    return 0;
}

// Processes one block of each band. Null pointers or a band count out of range lead to a plain
// copy, without the usual delay.
void LumNs_Process(LumNsInst* inst, const int16_t* const* inBands, int bandCount, int16_t* const* outBands) {
    if (!inst) return;
    const bool bandsValid = inBands && outBands && bandCount >= 1 && bandCount <= kLumNsMaxBands &&
                            std::all_of(inBands, inBands + bandCount, [](const int16_t* p) { return p; }) &&
                            std::all_of(outBands, outBands + bandCount, [](const int16_t* p) { return p; });
    if (inst->initFlag != 1 || !inst->fft || !bandsValid) {
        copyBands(inst, inBands, bandCount, outBands);
        return;
    }
    analyzeFrame(inst, inBands[0]);
    // Silence in the lowest band leaves the block count and the estimation phase untouched. Higher
    // bands come out delayed but without the gain.
    if (inst->zeroInputSignal) {
        synthesizeFrame(inst, outBands[0]);
        for (int b = 1; b < bandCount; ++b) {
            const int16_t* first = pushBlock(inst->highBandBuffer[b - 1], inst->anaLen, inst->blockLen, inBands[b]);
            std::memmove(outBands[b], first, inst->blockLen * sizeof(int16_t));
        }
        return;
    }
    ++inst->blockIndex;
    const bool estimate = inst->estimationPhase == 1;
    if (estimate) estimateFrame(inst);
    synthesizeFrame(inst, outBands[0]);
    // Makes estimation run on every second non-silent block: phase 1 estimates and goes through -1
    // to 0, the next block skips and raises 0 to 1.
    if (estimate) inst->estimationPhase = -1;
    if (bandCount > 1) processHighBands(inst, inBands, bandCount, outBands, estimate);
    ++inst->estimationPhase;
}

void LumNs_Free(LumNsInst* inst) {
    if (!inst) return;
    delete inst->fft;
    delete inst;
}

uint32_t LumNs_SampleRate(const LumNsInst* inst) { return inst ? inst->rate : 0; }

// The array belongs to the instance and is valid until it is freed. q receives the number of
// fractional bits, and 11 when null is returned.
const uint32_t* LumNs_NoiseEstimate(const LumNsInst* inst, int* q) {
    if (q) *q = 11;
    if (!inst || inst->initFlag != 1) return nullptr;
    if (q) *q = 11 + inst->prevQNoise;
    return inst->prevNoiseU32;
}

int LumNs_BinCount() { return kLumNsMaxBins; }

const int16_t* LumNs_WindowTable(uint32_t rate) {
    if (rate == 8000) return tables().window128;
    if (rate == 16000 || rate == 32000 || rate == 48000) return tables().window256;
    return nullptr;
}

const int16_t* LumNs_Factor1Table() { return tables().factor1; }

// Mode 0 has no table of its own, as it never applies the correction.
const int16_t* LumNs_Factor2Table(int mode) { return mode >= 1 && mode <= 3 ? tables().factor2[mode - 1] : nullptr; }
