#pragma once

// The digital half of the automatic gain control: the compressor/limiter gain
// table, the activity tracker, and the per-frame gain of quick and slow
// envelope followers with a gate for non-speech and a limiter. 10 ms frames of
// 16-bit PCM at 8000, 16000, 32000 or 48000 Hz; integer arithmetic only.

#include <cstddef>
#include <cstdint>

// Activity tracker over the energy of a 4 kHz high-passed copy of the signal.
struct LumAgcVad {
    int32_t downState[8];
    int16_t hpState;
    int16_t counter;           // at most kLumAgcVadMaxCount
    int16_t logRatio;          // Q10, -2048..2048
    int16_t meanLongTerm;      // Q10
    int32_t varianceLongTerm;  // Q8
    int16_t stdLongTerm;       // Q10
    int16_t meanShortTerm;     // Q10
    int32_t varianceShortTerm; // Q8
    int16_t stdShortTerm;      // Q10
};

constexpr int kLumAgcGainTableSize = 32;

struct LumAgcDigital {
    int32_t capacitorSlow;
    int32_t capacitorFast;
    int32_t gain;  // carried between frames, Q16
    // Q16 gains indexed by the leading zeros of the signal level.
    int32_t gainTable[kLumAgcGainTableSize];
    int16_t gatePrevious;
    int16_t mode;
    LumAgcVad vadNearEnd;
    LumAgcVad vadFarEnd;
};

// round(256 * log2(1 + e^i)) in Q8: the compressor's curve.
constexpr int kLumAgcGeneratorSize = 131;
extern const uint16_t kLumAgcGenerator[kLumAgcGeneratorSize];

void LumAgc_VadReset(LumAgcVad* vad);
// Updates the tracker with a 10 ms frame of 80 or 160 samples; returns the log ratio (Q10).
int16_t LumAgc_VadUpdate(LumAgcVad* vad, const int16_t* samples, size_t count);

void LumAgc_DigitalReset(LumAgcDigital* digital, int16_t mode);
// Builds the 32 Q16 gains for a compression gain (dB), a target level (dB
// below full scale), the limiter switch and the analog target (dB); -1 when
// the gain leaves the generator's range (table unchanged).
int LumAgc_BuildGainTable(int32_t* table32, int16_t compressionGain, int16_t targetLevel, uint8_t limiterOn,
                          int16_t analogTarget);
// Applies the gain to one 10 ms frame of `bands` bands (input copied to output
// first when they differ). 0, or -1 for an unsupported rate.
int LumAgc_ApplyDigitalGain(LumAgcDigital* digital, const int16_t* const* in, size_t bands, int16_t* const* out,
                            uint32_t rate, int16_t lowLevel);
