/*
 * Measures captured audio and steers the microphone level so that speech energy stays inside a
 * target band. The capture calls scale the samples where needed, then queue peak squares and 2 ms
 * energies and update the activity tracker. The adaptation, run from LumAgc_Process, first
 * reconciles its own level with the one the device reports, then reacts to saturation, to near
 * silence and finally to the long-term energy. Its level may exceed the device maximum, and the
 * next capture frame receives that excess as digital gain. Far-end frames only feed a second
 * tracker, which the digital stage reads.
 */
#include "media/avprocess/audio_process_utility/lum_agc_level.h"

#include <algorithm>
#include <cstring>

#include "media/avprocess/audio_process_utility/lum_resample.h"
#include "media/avprocess/audio_process_utility/lum_spl.h"
#include "media/avprocess/audio_process_utility/lum_spl_div_copy.h"

// Gains in Q12 for the part of the level above the analog maximum, from unity up to about 3.16.
const uint16_t kLumAgcAnalogGain[32] = {
    4096, 4251, 4412, 4579, 4752, 4932, 5118, 5312, 5513, 5722, 5938, 6163,
    6396, 6638, 6889, 7150, 7420, 7701, 7992, 8295, 8609, 8934, 9273, 9623,
    9987, 10365, 10758, 11165, 11587, 12025, 12480, 12953,
};

// Gains in Q10 for emulated levels 128 to 255, the lowest first.
const uint16_t kLumAgcVirtualGain[128] = {
    1052, 1081, 1110, 1141, 1172, 1204, 1237, 1271, 1305, 1341, 1378, 1416,
    1454, 1494, 1535, 1577, 1620, 1664, 1710, 1757, 1805, 1854, 1905, 1957,
    2010, 2065, 2122, 2180, 2239, 2301, 2364, 2428, 2495, 2563, 2633, 2705,
    2779, 2855, 2933, 3013, 3096, 3180, 3267, 3357, 3449, 3543, 3640, 3739,
    3842, 3947, 4055, 4166, 4280, 4397, 4517, 4640, 4767, 4898, 5032, 5169,
    5311, 5456, 5605, 5758, 5916, 6078, 6244, 6415, 6590, 6770, 6956, 7146,
    7341, 7542, 7748, 7960, 8178, 8402, 8631, 8867, 9110, 9359, 9615, 9878,
    10148, 10426, 10711, 11004, 11305, 11614, 11932, 12258, 12593, 12938, 13292, 13655,
    14029, 14412, 14807, 15212, 15628, 16055, 16494, 16945, 17409, 17885, 18374, 18877,
    19393, 19923, 20468, 21028, 21603, 22194, 22801, 23425, 24065, 24724, 25400, 26095,
    26808, 27541, 28295, 29069, 29864, 30681, 31520, 32382,
};

// Gains in Q10 for emulated levels 127 down to 0: the first entry is unity and belongs to level
// 127.
const uint16_t kLumAgcSuppression[128] = {
    1024, 1006, 988, 970, 952, 935, 918, 902, 886, 870, 854, 839,
    824, 809, 794, 780, 766, 752, 739, 726, 713, 700, 687, 675,
    663, 651, 639, 628, 616, 605, 594, 584, 573, 563, 553, 543,
    533, 524, 514, 505, 496, 487, 478, 470, 461, 453, 445, 437,
    429, 421, 414, 406, 399, 392, 385, 378, 371, 364, 358, 351,
    345, 339, 333, 327, 321, 315, 309, 304, 298, 293, 288, 283,
    278, 273, 268, 263, 258, 254, 249, 244, 240, 236, 232, 227,
    223, 219, 215, 211, 208, 204, 200, 197, 193, 190, 186, 183,
    180, 176, 173, 170, 167, 164, 161, 158, 155, 153, 150, 147,
    145, 142, 139, 137, 134, 132, 130, 127, 125, 123, 121, 118,
    116, 114, 112, 110, 108, 106, 104, 102,
};

namespace {

constexpr int16_t kMuteGuardMs = 8000;
constexpr int16_t kInnerChangeMs = 520;
constexpr int16_t kOuterChangeMs = 340;
constexpr int16_t kSlowInnerChangeMs = 1000;
constexpr int16_t kSlowOuterChangeMs = 500;
constexpr int16_t kSlowModeAfterMs = 4000;
constexpr int16_t kNormalActivityThreshold = 400;
constexpr int16_t kInactiveActivityThreshold = 1500;
// A full-scale sample gives 1023 on this scale, so only peaks above roughly 30300 count towards
// saturation.
constexpr int32_t kSaturationEnvelope = 875;  // envelope >> 20
constexpr int32_t kSaturationSum = 25000;
constexpr int64_t kZeroEnvelopeSum = 500;
constexpr int16_t kZeroInputMs = 500;

// Two sets of straight-line pieces for raising the level: the first for energy far below the band,
// the second, gentler one for energy just below it. LumAgc_CurveIndex picks the piece.
constexpr int16_t kOffset1[8] = {25395, 23911, 22206, 20737, 19612, 18805, 17951, 17367};
constexpr int16_t kSlope1[8] = {21793, 12517, 7189, 4129, 2372, 1362, 472, 78};
constexpr int16_t kOffset2[8] = {18432, 18379, 18290, 18177, 18052, 17920, 17670, 17286};
constexpr int16_t kSlope2[8] = {2063, 1731, 1452, 1218, 1021, 857, 597, 337};

bool captureFrameFits(uint32_t rate, size_t samples) { return samples == (rate == 8000 ? 80u : 160u); }

bool bandsUsable(int16_t* const* bands, size_t bandCount) {
    if (bands == nullptr || bandCount < 1 || bandCount > kLumAgcMaxBands) return false;
    for (size_t b = 0; b < bandCount; ++b) {
        if (bands[b] == nullptr) return false;
    }
    return true;
}

// Levels are below 2^26 and their range below 2^27, so 64-bit products are exact.
int32_t scaleAboveMin(const LumAgcInst* inst, int32_t v, int64_t factorQ15) {
    // Scales the distance from the minimum, not the level itself. With a minimum of 0, level 200
    // and factor 31130 give 190.
    return static_cast<int32_t>(inst->minLevel + (((int64_t{v} - inst->minLevel) * factorQ15) >> 15));
}

int32_t startLevel(const LumAgcInst* inst) {
    // About a tenth of the way up the range: 31 for 0..318.
    return static_cast<int32_t>(inst->minLevel + (((int64_t{inst->maxLevel} - inst->minLevel) * 51) >> 9));
}

bool LumAgc_CheckSaturation(LumAgcInst* inst) {
    const int32_t* env = inst->queueEnvelopes[0];
    int32_t sum = inst->envelopeSum;
    for (int i = 0; i < 10; ++i) {
        const int32_t e = env[i] >> 20;
        if (e > kSaturationEnvelope) sum += e;
    }
    // Summed in 32 bits: ten full-scale sub-frames on top of a sum near the
    // threshold would not fit the 16-bit sum and must still count.
    bool saturated = false;
    // With every sub-frame at 32767 a frame adds 10230. After decay the sums run 10127 and 20153,
    // and the third such frame reaches 30383 and triggers.
    if (sum > kSaturationSum) {
        saturated = true;
        sum = 0;
    }
    // Old peaks fade by about 1 percent per frame. The sum is at most 25000 here, so it fits the
    // 16-bit field.
    inst->envelopeSum = static_cast<int16_t>((sum * 32440) >> 15);
    return saturated;
}

void LumAgc_CheckZeroInput(LumAgcInst* inst, int32_t* v) {
    int64_t sum = 0;
    // Ten peak squares can exceed 32 bits, hence the 64-bit sum.
    for (int32_t e : inst->queueEnvelopes[0]) sum += e;
    if (sum < kZeroEnvelopeSum) {
        inst->msZero = static_cast<int16_t>(inst->msZero + 10);
    } else {
        inst->msZero = 0;
    }
    if (inst->muteGuardMs > 0) inst->muteGuardMs = static_cast<int16_t>(inst->muteGuardMs - 10);
    // Each call stands for 10 ms, so the 51st nearly silent frame in a row gets past this test. A
    // level in the lower half is then raised by about a tenth, 100 becoming 109, but not beyond
    // zeroControlMax.
    if (inst->msZero <= kZeroInputMs) return;
    inst->msZero = 0;
    const int64_t middle = (int64_t{inst->maxAnalog} + inst->minLevel + 1) / 2;
    if (*v < middle) {
        *v = static_cast<int32_t>(std::min<int64_t>((int64_t{*v} * 1126) >> 10, inst->zeroControlMax));
        inst->currentLevel = *v;
    }
    inst->activeSpeech = 0;
    inst->maxShortTermEnergy = 0;
    // Set after the countdown above, so it still reads 8000 when LumAgc_AdaptAnalogLevel tests for
    // less than that. The raise made here therefore survives this frame, and later raises are held
    // back from the next frame on.
    inst->muteGuardMs = kMuteGuardMs;
}

// After a long silence the tracker grows sensitive to any sound: ask more of it.
void LumAgc_CheckInactive(LumAgcInst* inst) {
    const int32_t deviation = inst->captureVad.stdLongTerm;
    // A small long-term deviation means the sound has been even for a while, and the threshold
    // jumps to 1500 at once.
    if (deviation < 2500) {
        inst->activityThreshold = kInactiveActivityThreshold;
        return;
    }
    int32_t t = kNormalActivityThreshold;
    // A deviation of 3500 aims at 900. The threshold moves only 1/32 of the way per frame, so it
    // relaxes slowly.
    if (deviation < 4500) t += (4500 - deviation) / 2;
    inst->activityThreshold = static_cast<int16_t>((31 * int32_t{inst->activityThreshold} + t) >> 5);
}

void lowerLevel(LumAgcInst* inst, int32_t* v, int32_t lastLevel, int64_t factorQ15) {
    inst->msTooHigh = 0;
    // Scales the average to 53/64 ahead of the lower level; otherwise it would stay too high for
    // long and trigger further cuts.
    inst->longTermEnergy = (inst->longTermEnergy >> 6) * 53;
    inst->maxLevel = static_cast<int32_t>(
        std::max<int64_t>((15 * int64_t{inst->maxLevel} + inst->currentLevel) / 16, inst->maxAnalog));
    // Taken before the cut: this level proved too loud, so the raise after silence must not go
    // beyond it.
    inst->zeroControlMax = inst->currentLevel;
    // Goes at least one step below the level at the start of the frame, even if scaling rounds
    // back to the same value. The final clamp of the adaptation restores the lower bound.
    inst->currentLevel = static_cast<int32_t>(std::min<int64_t>(scaleAboveMin(inst, *v, factorQ15), int64_t{lastLevel} - 1));
    *v = inst->currentLevel;
}

void raiseLevel(LumAgcInst* inst, int32_t* v, int32_t lastLevel, const int16_t* offset, const int16_t* slope,
                int32_t minStep) {
    inst->msTooLow = 0;
    // The position in the range in Q14. Full scale is the value for an empty range, which would
    // otherwise divide by zero.
    int64_t normalised = 16384;
    if (inst->initialMax != inst->minLevel) {
        normalised = ((int64_t{*v} - inst->minLevel) << 14) / (int64_t{inst->initialMax} - inst->minLevel);
    }
    const int c = LumAgc_CurveIndex(static_cast<int32_t>(normalised));
    // For level 100 in 0..318 the position is 5152 and the piece is 3. The gentle set gives 18177
    // - 766 = 17411, and the level becomes 106; the steep set would give 110.
    const auto weight = static_cast<int16_t>(offset[c] - static_cast<int16_t>((slope[c] * normalised) >> 13));
    inst->longTermEnergy = (inst->longTermEnergy / 64) * 67;
    const int64_t raised = inst->minLevel + ((int64_t{weight} * (int64_t{*v} - inst->minLevel)) >> 14);
    // Low levels could round back to where they were, so the smallest step is enforced against the
    // level at the start of the frame.
    inst->currentLevel = static_cast<int32_t>(std::max<int64_t>(raised, int64_t{lastLevel} + minStep));
    *v = inst->currentLevel;
}

// One 2 ms energy of the capture queue through the level trackers and, in
// speech, the comparison against the target band.
void trackEnergy(LumAgcInst* inst, int32_t energy, int16_t logRatio, int32_t* v, int32_t lastLevel) {
    int32_t& ring = inst->ringEnergies[inst->ringPosition];
    // A running sum over ten 2 ms energies, or 20 ms, divided by 8; only the difference from the
    // value being replaced is added.
    inst->frameEnergy += (energy - ring) >> 3;
    ring = energy;
    inst->ringPosition = static_cast<int16_t>((inst->ringPosition + 1) % 10);
    inst->shortTermEnergy += (energy - inst->shortTermEnergy) >> 6;
    // Without speech the long-term energy and all time counters stand still, so pauses neither
    // raise nor lower the level.
    if (logRatio <= inst->activityThreshold) return;

    // The first 250 ms of speech collect the highest short-term energy. The long-term average then
    // jumps to it, and the factor 10/8 converts one 2 ms energy to the scale of the ring sum. The
    // step to 252 makes this happen only once per run.
    if (inst->activeSpeech < 250) {
        inst->activeSpeech = static_cast<int16_t>(inst->activeSpeech + 2);
        inst->maxShortTermEnergy = std::max(inst->maxShortTermEnergy, inst->shortTermEnergy);
    } else if (inst->activeSpeech == 250) {
        inst->activeSpeech = static_cast<int16_t>(inst->activeSpeech + 2);
        inst->longTermEnergy = (inst->maxShortTermEnergy >> 3) * 10;
    }
    inst->longTermEnergy += (inst->frameEnergy - inst->longTermEnergy) >> 10;

    const int32_t e = inst->longTermEnergy;
    if (e > inst->secondaryUpperLimit) {
        inst->msTooHigh = static_cast<int16_t>(inst->msTooHigh + 2);
        inst->msTooLow = 0;
        inst->slowModeCounter = 0;
        // Time counts in steps of 2 ms of speech, so a limit of 340 is passed after 342 ms. This
        // far outside the band the cut is about 5 percent and the speech peak is learned afresh;
        // the inner band below waits longer and cuts about 3.5 percent.
        if (inst->msTooHigh > inst->outerChangePeriod) {
            lowerLevel(inst, v, lastLevel, 31130);
            inst->activeSpeech = 0;
            inst->maxShortTermEnergy = 0;
        }
    } else if (e > inst->upperLimit) {
        inst->msTooHigh = static_cast<int16_t>(inst->msTooHigh + 2);
        inst->msTooLow = 0;
        inst->slowModeCounter = 0;
        if (inst->msTooHigh > inst->innerChangePeriod) lowerLevel(inst, v, lastLevel, 31621);
    } else if (e < inst->secondaryLowerLimit) {
        inst->msTooHigh = 0;
        inst->slowModeCounter = 0;
        inst->msTooLow = static_cast<int16_t>(inst->msTooLow + 2);
        if (inst->msTooLow > inst->outerChangePeriod) raiseLevel(inst, v, lastLevel, kOffset1, kSlope1, 2);
    } else if (e < inst->lowerLimit) {
        inst->msTooHigh = 0;
        inst->slowModeCounter = 0;
        inst->msTooLow = static_cast<int16_t>(inst->msTooLow + 2);
        if (inst->msTooLow > inst->innerChangePeriod) raiseLevel(inst, v, lastLevel, kOffset2, kSlope2, 1);
    } else {
        // Inside the band: after a while adapt more slowly, within narrower limits.
        if (inst->slowModeCounter > kSlowModeAfterMs) {
            // The primary limits span 8468050 to 21270780 against 10660640 to 16895980 at the
            // start, so the energy must stray further and for longer before the level moves.
            // Saturation brings the quick settings back.
            inst->innerChangePeriod = kSlowInnerChangeMs;
            inst->outerChangePeriod = kSlowOuterChangeMs;
            inst->upperLimit = inst->primaryUpperLimit;
            inst->lowerLimit = inst->primaryLowerLimit;
        } else {
            inst->slowModeCounter = static_cast<int16_t>(inst->slowModeCounter + 2);
        }
        inst->msTooLow = 0;
        inst->msTooHigh = 0;
        inst->currentLevel = *v;
    }
}

}  // namespace

int LumAgc_CurveIndex(int32_t n) {
    static constexpr int32_t kBounds[7] = {1311, 2621, 3932, 5243, 6554, 7864, 12124};
    for (int c = 0; c < 7; ++c) {
        // Bounds are inclusive: 1311 is still piece 0 and 1312 is piece 1. Anything above 12124
        // falls to piece 7.
        if (n <= kBounds[c]) return c;
    }
    return 7;
}

int LumAgc_AdaptAnalogLevel(LumAgcInst* inst, int32_t inLevel, int32_t* outLevel, int16_t logRatio, int16_t echo,
                            uint8_t* saturation) {
    if (inst == nullptr || outLevel == nullptr || saturation == nullptr) return -1;
    int32_t v = inLevel;  // scale is always 0
    // A level outside the device range is refused before any state changes.
    if (v > inst->maxAnalog || v < inst->minLevel) return -1;

    const int32_t start = startLevel(inst);
    if (inst->firstCall == 0) {
        // Only this mode lifts a low first level; the others start from what the device reports.
        if (inst->mode == kLumAgcModeAnalogRaise && v < start) v = start;
        inst->currentLevel = v;
        inst->firstCall = 1;
    }
    // A digital gain above the analog maximum shows as the maximum on the device.
    if (v == inst->maxAnalog && inst->currentLevel > inst->maxAnalog) v = inst->currentLevel;
    // A level turned down by hand to almost nothing is raised back.
    if (v != inst->currentLevel && v < inst->minOutput) {
        v = start;
        inst->currentLevel = start;
    }
    if (v != inst->currentLevel) {
        // The device did not take the proposed level (a coarse slider): keep proposing it.
        if (inLevel == inst->lastInLevel) {
            // Suppose 105 was proposed and the device still reports 100 as before: 105 stays in
            // force. A report of 90 is a change from outside and is adopted.
            v = inst->currentLevel;
        } else {
            inst->currentLevel = v;
        }
    }
    if (v > inst->maxLevel) inst->maxLevel = v;
    inst->lastInLevel = inLevel;
    // Taken after the reconciliation and kept for the whole frame; each cut, raise and hold below
    // is measured against it.
    const int32_t lastLevel = inst->currentLevel;

    if (LumAgc_CheckSaturation(inst)) {
        inst->longTermEnergy = (inst->longTermEnergy / 8) * 7;
        inst->zeroControlMax = inst->currentLevel;
        // Keeps about 90 percent of the distance from the minimum and drops by at least 2: level
        // 200 becomes 180.
        inst->currentLevel = static_cast<int32_t>(std::min<int64_t>(scaleAboveMin(inst, v, 29591), int64_t{lastLevel} - 2));
        v = inst->currentLevel;
        // Reported only when the wanted level falls below the lowest output, where lowering it
        // further is no longer possible.
        if (inst->currentLevel < inst->minOutput) *saturation = 1;
        // Starting below zero gives the lowered level 100 ms of extra speech time before the next
        // cut for loudness.
        inst->msTooHigh = -100;
        inst->activeSpeech = 0;
        inst->maxShortTermEnergy = 0;
        inst->innerChangePeriod = kInnerChangeMs;
        inst->outerChangePeriod = kOuterChangeMs;
        inst->slowModeCounter = 0;
        inst->muteGuardMs = 0;
        inst->upperLimit = inst->startUpperLimit;
        inst->lowerLimit = inst->startLowerLimit;
    }
    LumAgc_CheckZeroInput(inst, &v);
    LumAgc_CheckInactive(inst);
    // All five energies of the queued frame share one activity ratio. The level passes from one
    // step to the next through v.
    for (int i = 0; i < 5; ++i) trackEnergy(inst, inst->queueEnergies[0][i], logRatio, &v, lastLevel);

    // No raise in presence of echo or shortly after a mute.
    if (echo == 1 || (inst->muteGuardMs > 0 && inst->muteGuardMs < kMuteGuardMs)) {
        // Cuts still go through; only a rise above the frame's starting level is undone.
        inst->currentLevel = std::min(inst->currentLevel, lastLevel);
    }
    // The upper bound is raised to the lower one if needed, because std::clamp requires ordered
    // bounds. The internal level may stay above the analog maximum while the device is told no
    // more than that maximum.
    inst->currentLevel = std::clamp(inst->currentLevel, inst->minOutput, std::max(inst->minOutput, inst->maxLevel));
    *outLevel = std::min(inst->currentLevel, inst->maxAnalog);
    return 0;
}

int LumAgc_FeedCapture(LumAgcInst* inst, int16_t* const* bands, size_t bandCount, size_t samples) {
    if (inst == nullptr || !bandsUsable(bands, bandCount)) return -1;
    if (inst->initFlag != kLumAgcInitFlag) {
        inst->lastError = kLumAgcErrorNotInitialised;
        return -1;
    }
    if (!captureFrameFits(inst->rate, samples)) return -1;
    const int perMs = inst->rate == 8000 ? 8 : 16;

    if (inst->currentLevel > inst->maxAnalog) {
        // The part of the level above the analog maximum is applied here, one table step per frame.
        const int64_t span = int64_t{inst->maxLevel} - inst->maxAnalog;
        // With maxima of 318 and 255 and a level of 280 the target is 31 * 25 / 63 = 12. It is
        // reached in twelve frames, so the gain does not jump.
        const int64_t target =
            span <= 0 ? 31 : std::min<int64_t>(31, (31 * (int64_t{inst->currentLevel} - inst->maxAnalog)) / span);
        if (inst->gainTableIndex < target) {
            ++inst->gainTableIndex;
        } else if (inst->gainTableIndex > target) {
            --inst->gainTableIndex;
        }
        const int32_t gain = kLumAgcAnalogGain[inst->gainTableIndex];
        for (size_t b = 0; b < bandCount; ++b) {
            for (size_t i = 0; i < samples; ++i) bands[b][i] = LumSpl_Sat16((bands[b][i] * gain) >> 12);
        }
    } else {
        inst->gainTableIndex = 0;
    }

    // The first waiting frame goes to row 0 and a second to row 1. Further frames without
    // LumAgc_Process in between overwrite row 1.
    const int row = inst->queueFill > 0 ? 1 : 0;
    int32_t* env = inst->queueEnvelopes[row];
    // Measured after the gain above, so the adaptation sees the full effect of its own level.
    for (int k = 0; k < 10; ++k) {
        int32_t peak = 0;
        for (int n = 0; n < perMs; ++n) {
            const int32_t x = bands[0][k * perMs + n];
            peak = std::max(peak, x * x);
        }
        env[k] = peak;
    }
    int32_t* energies = inst->queueEnergies[row];
    for (int b = 0; b < 5; ++b) {
        int16_t block[16];
        // Each block is 16 samples for 2 ms at 8 kHz. A 16000 Hz frame is halved first, with the
        // filter state carried from block to block and frame to frame.
        if (inst->rate == 16000) {
            LumResample_DownBy2(bands[0] + 32 * b, 32, block, inst->downState);
        } else {
            std::memcpy(block, bands[0] + 16 * b, sizeof(block));
        }
        energies[b] = LumSpl_DotProduct16Shift4(block, block);
    }
    inst->queueFill = inst->queueFill == 0 ? 1 : 2;
    LumAgc_VadUpdate(&inst->captureVad, bands[0], samples);
    return 0;
}

int LumAgc_VirtualMic(LumAgcInst* inst, int16_t* const* bands, size_t bandCount, size_t samples, int32_t inLevel,
                      int32_t* outLevel) {
    if (inst == nullptr || outLevel == nullptr || !bandsUsable(bands, bandCount)) return -1;
    if (inst->initFlag != kLumAgcInitFlag) {
        inst->lastError = kLumAgcErrorNotInitialised;
        return -1;
    }
    // Checked before the samples are touched: the buffers hold only `samples` values.
    if (!captureFrameFits(inst->rate, samples)) return -1;

    // Low-level decision: the digital gain does not adapt to quiet, tonal or noisy frames.
    const int16_t* x = bands[0];
    const uint32_t limit = inst->rate == 8000 ? 5500 : 11000;
    uint32_t energy = static_cast<uint32_t>(int32_t{x[0]} * x[0]);
    int changes = 0;
    for (size_t i = 1; i < samples; ++i) {
        // Stops adding once the limit is reached: the decisions below need no more, and the sum
        // cannot overflow 32 bits.
        if (energy < limit) energy += static_cast<uint32_t>(int32_t{x[i]} * x[i]);
        // The exclusive or is negative exactly when two neighbouring samples differ in sign.
        changes += (x[i] ^ x[i - 1]) < 0;
    }
    // Six to 15 sign changes count as a normal frame if the energy is at least 500. From 16 to 19
    // the energy must also exceed the limit, and 20 or more mark the frame as low level.
    if (energy < 500 || changes <= 5) {
        inst->lowLevel = 1;
    } else if (changes <= 15) {
        inst->lowLevel = 0;
    } else if (energy <= limit) {
        inst->lowLevel = 1;
    } else if (changes >= 20) {
        inst->lowLevel = 1;
    } else {
        inst->lowLevel = 0;
    }

    // The emulated level covers 0..255 (-20..+30 dB); ranges beyond it are clipped to it.
    int32_t index = std::clamp(std::min(inst->currentLevel, inst->maxAnalog), 0, 255);
    if (inLevel != inst->referenceLevel) {
        // The physical level changed: start again from unity gain.
        inst->referenceLevel = inLevel;
        inst->currentLevel = 127;
        inst->gainIndex = 127;
        *outLevel = 127;
        index = 127;
    }
    const auto gainOf = [](int32_t i) {
        // Level 127 is unity, 128 starts the amplifying table with 1052, and level 0 gives 102,
        // about a tenth.
        return int32_t{i > 127 ? kLumAgcVirtualGain[i - 128] : kLumAgcSuppression[127 - i]};
    };
    int32_t gain = gainOf(index);
    for (size_t i = 0; i < samples; ++i) {
        int32_t y = (int32_t{bands[0][i]} * gain) >> 10;
        if (y > 32767 || y < -32768) {
            y = std::clamp(y, -32768, 32767);
            // Each clipped sample lowers the level by one step for the samples after it, so a loud
            // frame turns itself down while it is being processed. Upper bands use the new gain
            // from the same sample on.
            if (index > 0) --index;
            gain = gainOf(index);
        }
        bands[0][i] = static_cast<int16_t>(y);
        for (size_t b = 1; b < bandCount; ++b) bands[b][i] = LumSpl_Sat16((int32_t{bands[b][i]} * gain) >> 10);
    }
    inst->gainIndex = index;
    *outLevel = index;
    // Queues the scaled samples, so peaks, energies and activity describe the emulated microphone
    // instead of the raw input.
    return LumAgc_FeedCapture(inst, bands, bandCount, samples);
}

// An instance fresh from LumAgc_Create has rate 0 and is refused here.
int LumAgc_CheckFarEndFrame(const LumAgcInst* inst, size_t count) {
    if (inst == nullptr) return -1;
    if (inst->rate == 8000) return count == 80 ? 0 : -1;
    if (inst->rate == 16000 || inst->rate == 32000 || inst->rate == 48000) return count == 160 ? 0 : -1;
    return -1;
}

int LumAgc_FeedFarEnd(LumAgcInst* inst, const int16_t* farSamples, size_t count) {
    // The frame check comes first because it also covers a null instance.
    if (LumAgc_CheckFarEndFrame(inst, count) != 0 || farSamples == nullptr) return -1;
    LumAgc_VadUpdate(&inst->digital.vadFarEnd, farSamples, count);
    return 0;
}
