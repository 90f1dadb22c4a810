#pragma once

// Steps shared by the frame flow and the estimation of the noise suppressor.
// Not for callers of the suppressor: lum_noise_suppressor.h is its interface.

#include <algorithm>
#include <cstdint>

#include "media/avprocess/audio_process_utility/lum_noise_suppressor.h"

namespace lum_ns {

constexpr int kStartupShort = 50;  // blocks with the parametric noise model blended in
constexpr int kStartupLong = 200;  // blocks of quantile start-up, energy averaging and no gain map

struct Tables {
    int16_t window128[128];
    int16_t window256[256];
    int16_t factor1[257];
    int16_t factor2[3][257];  // bounds 0.25, 0.125, 0.09
    int16_t logFrac[256];     // round(256 log2(1 + i/256))
    int16_t logIndex[kLumNsMaxBins];  // Q12 log2(i)
    int16_t counterDiv[201];  // Q15 1/(i+1)
};
const Tables& tables();

// The processing kernels, installed once for the process.
struct Kernels {
    void (*windowInput)(LumNsInst*, const int16_t*, int16_t*) = nullptr;
    void (*scaleInput)(const LumNsInst*, const int16_t*, int16_t*) = nullptr;
    void (*filterSpectrum)(LumNsInst*, int16_t*) = nullptr;
    void (*rescaleOutput)(LumNsInst*, const int16_t*, int) = nullptr;
    void (*overlapAdd)(LumNsInst*, int16_t*, int16_t) = nullptr;
    void (*quantileNoise)(LumNsInst*, uint32_t*, int*) = nullptr;
};
const Kernels& kernels();

// Shifts of the analysis that rescale the start-up accumulators.
struct StartupShifts {
    int r1 = 0;       // right shift of new magnitudes
    int r2 = 0;       // right shift of the accumulators
    int netNorm = 0;  // order - normalisation shift
};

inline uint32_t shiftLeftU32(uint32_t v, int s) { return s >= 32 ? 0 : v << s; }
inline uint32_t shiftRightU32(uint32_t v, int s) { return s >= 32 ? 0 : v >> s; }
// s > 0 shifts left, s < 0 right; bits leave as in a 32-bit register.
inline uint32_t shiftU32(uint32_t v, int s) { return s >= 0 ? shiftLeftU32(v, s) : shiftRightU32(v, -s); }
inline int32_t shiftS32(int32_t v, int s) {
    if (s >= 0) return static_cast<int32_t>(shiftLeftU32(static_cast<uint32_t>(v), s));
    return v >> std::min(-s, 31);
}

// floor(sqrt(e)) for the whole unsigned range: a bin whose energy reaches
// 2^31 (both parts at -32768) keeps its magnitude. The double root is exact
// here: below 2^52 no root lands close enough to an integer to round across it.
inline uint16_t sqrtFloor(uint32_t e) { return static_cast<uint16_t>(__builtin_sqrt(static_cast<double>(e))); }
// Q8 log2 of v, 0 for 0.
int32_t log2Q8(uint32_t v);
// The same with the tables at hand, for the per-bin loops.
inline int32_t log2Q8(const Tables& t, uint32_t v) {
    if (v == 0) return 0;
    const int z = __builtin_clz(v);
    const uint32_t f = ((v << z) & 0x7FFFFFFFu) >> 23;
    return ((31 - z) << 8) + t.logFrac[f];
}

void windowInput(LumNsInst* inst, const int16_t* block, int16_t* out);
void scaleInput(const LumNsInst* inst, const int16_t* in, int16_t* out);
void filterSpectrum(LumNsInst* inst, int16_t* freq);
void rescaleOutput(LumNsInst* inst, const int16_t* in, int scale);
void overlapAdd(LumNsInst* inst, int16_t* out, int16_t gain);
void quantileNoise(LumNsInst* inst, uint32_t* noise, int* qNoise);

void analyzeFrame(LumNsInst* inst, const int16_t* block);
void synthesizeFrame(LumNsInst* inst, int16_t* out);
void gatherStartupStatistics(LumNsInst* inst, const StartupShifts& shifts);
void estimateFrame(LumNsInst* inst);
int16_t highBandGain(const LumNsInst* inst);
// Overdrive, floor, gain map and factor-2 table of mode 0..3.
void applyMode(LumNsInst* inst, int mode);

}  // namespace lum_ns
