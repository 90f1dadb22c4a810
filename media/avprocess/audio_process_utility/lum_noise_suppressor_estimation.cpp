// What the noise suppressor does on an estimation frame: quantile noise
// tracking, the parametric start-up model, three speech features with
// self-tuning thresholds, the speech probability per bin and the Wiener-type
// filter. Every value that can leave its type's range is formed in unsigned or
// wider arithmetic, so the results stay defined for any input.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "media/avprocess/audio_process_utility/lum_noise_suppressor_internal.h"
#include "media/avprocess/audio_process_utility/lum_spl.h"

namespace lum_ns {

namespace {

// The least-squares sums and determinants in gatherStartupStatistics are precomputed for a fit
// that begins at this bin, so changing the value means recomputing those constants too.
constexpr int kStartBand = 5;          // first bin of the pink-noise fit
// Equal to 2^20 - 1. Multiplied by the sum of the two decision-directed weights, 2048, it stays
// just below 2^31, so the prior SNR can be formed in 32 bits.
constexpr uint32_t kSatSnr = 1048575;  // largest SNR (Q11) that survives the later shifts
// The two weights add up to 2048, that is 1.0 in Q11, so equal inputs pass through the blend
// unchanged: about 98 % previous frame, 2 % current.
constexpr int kDdPrevious = 2007;      // decision-directed weights, Q11
constexpr int kDdCurrent = 41;
// About 10 % of the difference per estimation frame at the normal rate and about 1 % in bins taken
// for speech.
constexpr int kNoiseUpdate = 26;       // Q8 noise update rates
constexpr int kNoiseUpdateSpeech = 3;
constexpr int kSpeechLimit = 205;      // non-speech probability (Q8) below it is speech
constexpr int kPauseUpdate = 13;       // Q8
constexpr int kFlatSmoothing = 4915;   // Q14
constexpr int kDiffSmoothing = 77;     // Q8
constexpr int kPriorUpdate = 1638;     // Q14
constexpr int kScheduleFrames = 120;   // estimation frames of the strong start

// Natural logarithm of 2^i in Q8 (256 * ln 2 is about 177.4). The index is the distance between
// the FFT order and normData, which therefore must not exceed 8.
constexpr int16_t kLogTable[9] = {0, 177, 355, 532, 710, 887, 1065, 1242, 1420};
// Seventeen entries for sixteen intervals: the interpolation in sigmoid reads index + 1, so the
// last entry is needed when x lies just below 16.0.
constexpr int16_t kIndicatorTable[17] = {0,    2017, 3809, 5227, 6258, 6963, 7424, 7718, 7901,
                                         8014, 8084, 8126, 8152, 8168, 8177, 8183, 8187};

int32_t divideOr(int32_t num, int32_t den, int32_t otherwise) { return den == 0 ? otherwise : num / den; }

int32_t saturate32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// Interpolated sigmoid (Q14 half range) of x in Q14; beyond the table, -1.
int32_t sigmoid(uint32_t x, bool rounded) {
    // The -1 tells indicator that the curve has saturated; it is not a value on the curve.
    if (x >= (16u << 14)) return -1;
    const uint32_t index = x >> 14;
    const int32_t step = kIndicatorTable[index + 1] - kIndicatorTable[index];
    const int32_t frac = static_cast<int32_t>(x & 0x3FFF);
    // For x = 24576 (1.5 in Q14) the index is 1, the step 3809 - 2017 = 1792 and the fraction
    // 8192, which gives 2017 + 896 = 2913.
    return kIndicatorTable[index] + ((step * frac + (rounded ? 8192 : 0)) >> 14);
}

// Turns a half-range sigmoid value into a speech indicator in Q14, centred on 8192. A value of
// 2017 becomes 10209 on the upper side and 6175 on the lower; the saturation mark -1 becomes
// exactly 16384 or 0.
int32_t indicator(bool upper, int32_t v) {
    if (v < 0) return upper ? 16384 : 0;
    return upper ? 8192 + v : 8192 - v;
}

// Converts one estimator's log quantiles to linear noise magnitudes with a Q value common to the
// bins. 11819 is log2(e) in Q13, so the product with a Q8 natural logarithm is a base-2 logarithm
// in Q21.
void quantileToNoise(LumNsInst* inst, size_t offset) {
    const int16_t* logQuantile = inst->noiseEstLogQuantile + offset;
    const int16_t top = LumSpl_Max16Kernel()(logQuantile, inst->magnLen);
    // Picks the Q value from the largest bin so that it lands near 2^14 and the int16 range is
    // well used. A quantile of 1420 (ln 256 in Q8) has a rounded base-2 logarithm of 8, so qNoise
    // becomes 6.
    inst->qNoise = 14 - ((11819 * int32_t{top} + (1 << 20)) >> 21);
    for (size_t i = 0; i < inst->magnLen; ++i) {
        const int32_t t = 11819 * int32_t{logQuantile[i]};
        // The power of two is approximated linearly: the fraction bits below an implied one form
        // the mantissa 1 + f in Q21, and the integer part becomes the shift. With quantile 1420
        // and qNoise 6, s is -7 and the result 16429, about 256.7 in Q6.
        const int64_t v = 0x200000 | (t & 0x1FFFFF);
        const int s = (t >> 21) - 21 + inst->qNoise;
        const int64_t shifted = s >= 0 ? v << std::min(s, 32) : (s <= -32 ? 0 : v >> -s);
        inst->noiseEstQuantile[i] = static_cast<int16_t>(std::min<int64_t>(shifted, 32767));
    }
}

// Smooths the ratio of the geometric to the arithmetic mean of the magnitudes, worked out as a
// difference of base-2 logarithms. Bin 0 is left out of both means.
void spectralFlatness(LumNsInst* inst) {
    const Tables& t = tables();
    uint32_t logSum = 0;
    for (size_t i = 1; i < inst->magnLen; ++i) {
        // A zero bin makes the geometric mean zero, so the feature decays by about 30 % towards 0
        // and the logarithms are skipped. Past this loop the sum without bin 0 is therefore
        // non-zero and its logarithm exists.
        if (inst->magn[i] == 0) {
            inst->featureSpecFlat -= static_cast<uint32_t>((uint64_t{inst->featureSpecFlat} * kFlatSmoothing) >> 14);
            return;
        }
        logSum += static_cast<uint32_t>(log2Q8(t, inst->magn[i]));
    }
    const int stages = inst->stages;
    const int32_t den = log2Q8(t, inst->sumMagn - inst->magn[0]);
    // This is the log ratio multiplied by N / 2: the sum of logs, plus log2(N / 2) per bin, minus
    // the log of the total per bin. Keeping the factor avoids a division; the next shift then
    // brings both transform lengths to Q17.
    uint32_t x = logSum + (static_cast<uint32_t>(stages - 1) << (stages + 7)) -
                 (static_cast<uint32_t>(den) << (stages - 1));
    x <<= 10 - stages;
    const int32_t logFlat = static_cast<int32_t>(x);  // Q17
    const int32_t y = 0x20000 | (static_cast<int32_t>(std::abs(int64_t{logFlat}) & 0x1FFFF));
    const int k = 7 - (logFlat >> 17);
    // A shift by 32 or more would be undefined, so a very small ratio is set to 0 explicitly.
    const int32_t current = k > 0 ? (k >= 31 ? 0 : y >> k) : shiftS32(y, -k);
    const int32_t delta = static_cast<int32_t>(static_cast<uint32_t>(current) - inst->featureSpecFlat);
    inst->featureSpecFlat += static_cast<uint32_t>(static_cast<int32_t>((int64_t{delta} * kFlatSmoothing) >> 14));
}

// Measures how much of the magnitude spectrum's variation the shape tracked in pauses fails to
// explain: var(magn) - cov^2 / var(pause). A spectrum that is a scaled copy of the pause spectrum
// gives a value near 0, so a large one points to speech.
void spectralDifference(LumNsInst* inst) {
    const size_t bins = inst->magnLen;
    uint32_t pauseSum = 0;
    int32_t maxPause = 0, minPause = inst->avgMagnPause[0];
    for (size_t i = 0; i < bins; ++i) {
        pauseSum += static_cast<uint32_t>(inst->avgMagnPause[i]);
        maxPause = std::max(maxPause, inst->avgMagnPause[i]);
        minPause = std::min(minPause, inst->avgMagnPause[i]);
    }
    const int32_t avgPause = static_cast<int32_t>(pauseSum) >> (inst->stages - 1);
    const int32_t avgMagn = static_cast<int32_t>(inst->sumMagn >> (inst->stages - 1));
    const int32_t deviation = saturate32(std::max(int64_t{maxPause} - avgPause, int64_t{avgPause} - minPause));
    // The larger the biggest deviation, the more the pause deviations are shifted down before
    // squaring. varPause thus carries a factor of 2^(-2 * nShifts), which must be taken out again
    // when cov^2 is divided by it; cov itself uses the unshifted deviation.
    int nShifts = std::max(0, 10 + inst->stages - LumSpl_Norm32(deviation));

    uint32_t varMagn = 0, varPause = 0, cov = 0;
    for (size_t i = 0; i < bins; ++i) {
        const int16_t dm = static_cast<int16_t>(int32_t{inst->magn[i]} - avgMagn);
        const int32_t dp = static_cast<int32_t>(static_cast<uint32_t>(inst->avgMagnPause[i]) - static_cast<uint32_t>(avgPause));
        varMagn += static_cast<uint32_t>(int32_t{dm} * dm);
        cov += static_cast<uint32_t>(dp) * static_cast<uint32_t>(int32_t{dm});
        const int32_t dps = dp >> std::min(nShifts, 31);
        varPause += static_cast<uint32_t>(dps) * static_cast<uint32_t>(dps);
    }
    // Accumulates the frame energy with the normalisation removed, so that frames of different
    // normData can be added. updateThresholds turns the sum into an average and clears it.
    inst->curAvgMagnEnergy += shiftRightU32(inst->magnEnergy, 2 * inst->normData + inst->stages - 1);

    uint32_t diff = varMagn;
    const int32_t covSigned = static_cast<int32_t>(cov);
    // With a flat pause spectrum or no covariance nothing can be explained, and the full variance
    // of the magnitudes is kept.
    if (varPause != 0 && covSigned != 0) {
        uint32_t c = static_cast<uint32_t>(std::abs(int64_t{covSigned}));
        // Brings the covariance to 16 significant bits so that its square fits 32 bits. A value of
        // 1000 has 22 leading zeros, so k is 6 and 64000 is squared, giving 4096000000, still
        // below 2^32.
        const int k = LumSpl_NormU32(c) - 16;
        c = k > 0 ? c << k : c >> -k;
        const uint32_t c2 = c * c;
        // Undoes both scalings at once: cov^2 grew by 2^(2k) and varPause shrank by 2^(2 *
        // nShifts). With nShifts = 1 and k = 3 the quotient is shifted right by 8. A negative
        // total is applied to the divisor instead, which enlarges the quotient by the same factor.
        nShifts = 2 * (nShifts + k);
        if (nShifts < 0) {
            varPause = shiftRightU32(varPause, -nShifts);
            nShifts = 0;
        }
        // Rounding can make the explained part larger than the variance, so the subtraction is
        // limited to keep the unsigned difference from wrapping. A divisor shifted down to 0
        // counts as fully explained.
        if (varPause > 0) diff -= std::min(diff, shiftRightU32(c2 / varPause, nShifts));
        else diff = 0;
    }
    // Removes the frame's own normalisation, without which smoothing across frames with different
    // normData would mix scales.
    diff = shiftRightU32(diff, 2 * inst->normData);
    if (inst->featureSpecDiff > diff)
        inst->featureSpecDiff -= static_cast<uint32_t>((uint64_t{inst->featureSpecDiff - diff} * kDiffSmoothing) >> 8);
    else
        inst->featureSpecDiff += static_cast<uint32_t>((uint64_t{diff - inst->featureSpecDiff} * kDiffSmoothing) >> 8);
}

// A histogram peak: the position is the bin centre in half bin widths (2 * i + 1) and the weight
// is the number of frames counted there. An empty histogram leaves both at 0.
struct Peaks {
    uint32_t position = 0;
    int weight = 0;
};

// The two largest histogram bins, merged when close and comparable.
Peaks histogramPeak(const int16_t* histogram) {
    int max1 = 0, max2 = 0;
    uint32_t pos1 = 0, pos2 = 0;
    for (int i = 0; i < kLumNsHistogramSize; ++i) {
        const int h = histogram[i];
        if (h > max1) {
            max2 = max1;
            pos2 = pos1;
            max1 = h;
            pos1 = static_cast<uint32_t>(2 * i + 1);
        } else if (h > max2) {
            max2 = h;
            pos2 = static_cast<uint32_t>(2 * i + 1);
        }
    }
    Peaks p{pos1, max1};
    const uint32_t distance = pos1 > pos2 ? pos1 - pos2 : pos2 - pos1;
    // Positions are odd, so a distance below 4 means neighbouring bins. Counts of 200 and 120 in
    // bins 10 and 11 merge into position 22 with weight 320, so a peak that straddles a bin border
    // is not underrated.
    if (distance < 4 && 2 * max2 > max1) {
        p.weight += max2;
        p.position = (pos1 + pos2) >> 1;
    }
    return p;
}

// Derives new thresholds and weights from the three histograms, then clears them for the next
// window. It also moves the long-term energy on and rescales the spectral difference to match.
void updateThresholds(LumNsInst* inst) {
    int64_t n = 0, a = 0, c = 0, s = 0;
    for (int i = 0; i < kLumNsHistogramSize; ++i) {
        const int64_t j = 2 * i + 1;
        const int64_t t = inst->histLrt[i] * j;
        if (i < 10) {
            a += t;
            n += inst->histLrt[i];
        }
        c += t;
        s += t * j;
    }
    // Compares second and first moments of the likelihood histogram, with n and a taken from the
    // ten lowest bins. A small result means the feature hardly moved during the window; then the
    // likelihood threshold goes to its maximum and the spectral difference is not used.
    const int64_t fluct = s * n - a * c;
    const bool steady = fluct < 10240 * n;
    // The test for n == 0 is needed on its own: fluct and its limit are both 0 in that case, so
    // steady is false, and the other branch would divide by n.
    if (steady || n == 0 || 6 * a > 100 * n) {
        inst->thresholdLogLrt = inst->maxLrt;
    } else {
        // Sets the threshold to 1.2 times the mean feature found in the low bins, in the scale of
        // the summed log ratios. A position equals 20 times the mean log ratio, and 6 / 25 with
        // the shift by 9 + stages does the conversion.
        const int64_t t = ((6 * a) << (9 + inst->stages)) / n / 25;
        inst->thresholdLogLrt = static_cast<int32_t>(std::clamp<int64_t>(t, inst->minLrt, inst->maxLrt));
    }
    const Peaks flat = histogramPeak(inst->histSpecFlat);
    const int useFlat = flat.weight >= 154 && flat.position >= 24 ? 1 : 0;
    // Position 24, the lowest accepted, gives 22128; from position 43 upwards the threshold stays
    // at 38912. Without a usable peak the previous threshold is kept.
    if (useFlat) inst->thresholdSpecFlat = std::clamp<uint32_t>(922 * flat.position, 4096, 38912);
    int useDiff = steady ? 0 : 1;
    if (useDiff) {
        const Peaks d = histogramPeak(inst->histSpecDiff);
        // The threshold is written even if the peak then proves too light. That has no effect on
        // the decision, because the weight of the feature is 0 in that case.
        inst->thresholdSpecDiff = std::clamp<uint32_t>(6 * d.position, 16, 100);
        if (d.weight < 154) useDiff = 0;
    }
    // Shares a total weight of 6 among the features in use: 6, 3 + 3 or 2 + 2 + 2.
    // speechProbability divides by 6 and relies on that total.
    const int16_t w = static_cast<int16_t>(6 / (1 + useFlat + useDiff));
    inst->weightLogLrt = w;
    inst->weightSpecFlat = static_cast<int16_t>(useFlat * w);
    inst->weightSpecDiff = static_cast<int16_t>(useDiff * w);
    std::memset(inst->histLrt, 0, sizeof inst->histLrt);
    std::memset(inst->histSpecFlat, 0, sizeof inst->histSpecFlat);
    std::memset(inst->histSpecDiff, 0, sizeof inst->histSpecDiff);

    inst->cntThresUpdate = 0;
    inst->curAvgMagnEnergy >>= 9;
    // Formed in 64 bits because the sum of two 32-bit averages can carry out of 32 bits.
    const uint32_t t = static_cast<uint32_t>((uint64_t{inst->curAvgMagnEnergy} + inst->timeAvgMagnEnergy + 1) >> 1);
    // The spectral difference is judged relative to the average energy, so it is multiplied by new
    // / old average; otherwise the ratio would jump when the average changes. A zero old average
    // would be a division by zero.
    if (t != inst->timeAvgMagnEnergy && inst->featureSpecDiff && inst->timeAvgMagnEnergy > 0) {
        int shifts = 0;
        uint32_t t16 = t, f16 = inst->featureSpecDiff;
        // Both factors are cut to 16 bits so that their product fits 32, and the dropped bits are
        // restored at the end. With t = 200000, a feature of 1000 and an old average of 100000,
        // two shifts leave 50000, the quotient is 500 and the result 2000.
        while (t16 & 0xFFFF0000u) {
            t16 >>= 1;
            ++shifts;
        }
        while (f16 & 0xFFFF0000u) {
            f16 >>= 1;
            ++shifts;
        }
        const uint32_t r = (t16 * f16) / inst->timeAvgMagnEnergy;
        inst->featureSpecDiff = LumSpl_NormU32(r) < shifts ? 0x7FFFFFu : std::min<uint32_t>(0x7FFFFF, r << shifts);
    }
    inst->timeAvgMagnEnergy = t;
    inst->curAvgMagnEnergy = 0;
}

// Counts the frame's features until the window is full. The frame that completes the window
// updates the thresholds instead and is not counted itself.
void featureHistograms(LumNsInst* inst) {
    ++inst->cntThresUpdate;
    if (inst->cntThresUpdate == inst->modelUpdate) {
        updateThresholds(inst);
        return;
    }
    // A negative feature turns into a huge unsigned index, so a single comparison drops values at
    // both ends of the range.
    const uint32_t lrtIndex = static_cast<uint32_t>(inst->featureLogLrt);
    if (lrtIndex < kLumNsHistogramSize) ++inst->histLrt[lrtIndex];
    const uint32_t flatIndex = static_cast<uint32_t>((uint64_t{inst->featureSpecFlat} * 5) >> 8);
    if (flatIndex < kLumNsHistogramSize) ++inst->histSpecFlat[flatIndex];
    if (inst->timeAvgMagnEnergy > 0) {
        const uint64_t diffIndex = ((uint64_t{inst->featureSpecDiff} * 5) >> inst->stages) / inst->timeAvgMagnEnergy;
        if (diffIndex < kLumNsHistogramSize) ++inst->histSpecDiff[diffIndex];
    }
}

// Works in three stages: a smoothed log-likelihood ratio per bin, a frame-wide prior from up to
// three feature indicators, and Bayes' rule per bin. Both SNR inputs are Q11, and the result lands
// in nonSpeechProbFinal, which steers the noise update.
void speechProbability(LumNsInst* inst, const uint32_t* priorLocSnr, const uint32_t* postLocSnr) {
    const int stages = inst->stages;
    int64_t ksum = 0;
    for (size_t i = 0; i < inst->magnLen; ++i) {
        const uint32_t post = postLocSnr[i], prior = priorLocSnr[i];
        // Forms post * (1 - 1 / prior) in Q11. Shifting post up to its full width before dividing
        // keeps precision, and the divisor receives the same shift less 11. With post and prior
        // both 4096 (2.0), z is 19, the quotient 2048 and the result 2048, or 1.0.
        const int z = LumSpl_NormU32(post);
        const uint32_t den = z > 10 ? prior << (z - 11) : prior >> (11 - z);
        const int32_t bessel = den > 0 ? static_cast<int32_t>(post - (post << z) / den) : 0;
        const int zp = LumSpl_NormU32(prior);
        // Takes 12 bits after the leading one of prior and approximates log2(1 + f) by a quadratic
        // in Q12. Adding the exponent and multiplying by 178 / 256, close to ln 2, yields the
        // natural logarithm of prior.
        const int32_t f = static_cast<int32_t>(((prior << zp) & 0x7FFFFFFFu) >> 19);
        const int32_t g = ((f * f * -43) >> 19) + ((f * 5412) >> 12) + 37;
        const int32_t lg = ((((31 - zp) << 12) + g - (11 << 12)) * 178) >> 8;
        // Averages old and new value with equal weight. The first term is in Q11 and so already
        // counts half in Q12, which is why just the logarithm and the old value are halved here.
        const int32_t half = static_cast<int32_t>((int64_t{lg} + inst->logLrtTimeAvgW32[i]) / 2);
        inst->logLrtTimeAvgW32[i] = saturate32(int64_t{inst->logLrtTimeAvgW32[i]} + bessel - half);
        ksum += inst->logLrtTimeAvgW32[i];
    }
    // Equals ten times the mean log ratio, so a histogram bin of this feature spans 0.1.
    inst->featureLogLrt = saturate32((ksum * 10) >> (stages + 11));

    // Likelihood-ratio indicator: a wider map below the threshold.
    int64_t d = ksum - inst->thresholdLogLrt;
    bool upper = d >= 0;
    int shift = 7 - stages + (upper ? 0 : 1);
    if (!upper) d = -d;
    const int64_t x = shift >= 0 ? d << shift : d >> -shift;
    int32_t sum = inst->weightLogLrt * indicator(upper, x < (16 << 14) ? sigmoid(static_cast<uint32_t>(x), false) : -1);

    if (inst->weightSpecFlat) {
        const uint64_t v = uint64_t{inst->featureSpecFlat} * 400;
        // A flatness below the threshold points to speech, hence the reversed comparison. On the
        // other side the distance is doubled, so the indicator falls towards 0 faster than it
        // rises.
        upper = inst->thresholdSpecFlat >= v;
        const uint64_t dist = upper ? inst->thresholdSpecFlat - v : v - inst->thresholdSpecFlat;
        const uint64_t xf = (dist << (upper ? 4 : 5)) / 25;
        sum += inst->weightSpecFlat * indicator(upper, xf < (16u << 14) ? sigmoid(static_cast<uint32_t>(xf), false) : -1);
    }
    if (inst->weightSpecDiff) {
        uint32_t ratio = 0;
        if (inst->featureSpecDiff) {
            // Computes feature * 2^(20 - stages) / energy. As much of the shift as the feature has
            // headroom for goes to the numerator and the rest to the divisor; a divisor that
            // vanishes is treated as a very large ratio.
            const int k = std::min(20 - stages, LumSpl_NormU32(inst->featureSpecDiff));
            const uint32_t divisor = inst->timeAvgMagnEnergy >> (20 - stages - k);
            ratio = divisor > 0 ? (inst->featureSpecDiff << k) / divisor : 0x7FFFFFFFu;
        }
        const uint32_t threshold = (inst->thresholdSpecDiff << 17) / 25;
        upper = ratio >= threshold;
        const uint32_t dist = upper ? (ratio - threshold) >> 1 : threshold - ratio;
        sum += inst->weightSpecDiff * indicator(upper, sigmoid(dist, true));
    }
    // The weighted sum runs from 0 to 6 * 16384 = 98304, and the extra 3 rounds the division.
    // Strong speech evidence gives 0 and none gives 16384. The prior then moves a tenth of the way
    // towards this value.
    const int16_t indPrior = static_cast<int16_t>((98307 - sum) / 6);
    inst->priorNonSpeechProb = static_cast<int16_t>(
        inst->priorNonSpeechProb + static_cast<int16_t>((kPriorUpdate * (indPrior - inst->priorNonSpeechProb)) >> 14));

    // Zero means certain speech and is the default, so the bins skipped below need no further
    // handling.
    std::memset(inst->nonSpeechProbFinal, 0, sizeof inst->nonSpeechProbFinal);
    const int32_t priorNs = inst->priorNonSpeechProb;
    if (priorNs <= 0) return;
    for (size_t i = 0; i < inst->magnLen; ++i) {
        // 65300 is about 15.9 in Q12. Beyond it the ratio is so large that the probability is left
        // at 0, and the exponent below stays within 22.
        if (inst->logLrtTimeAvgW32[i] >= 65300) continue;
        // Multiplies by log2(e) so that the ratio can be rebuilt as a power of two: the integer
        // part becomes a shift and a quadratic approximates 2^frac - 1 in Q12. A log ratio of 4096
        // (1.0) gives n = 1, e = 1464 and inv = 695, or 2.71 in Q8. The limit of -8 keeps the
        // shift count from going negative.
        const int32_t t = static_cast<int32_t>((int64_t{inst->logLrtTimeAvgW32[i]} * 23637) >> 14);
        const int n = std::max(t >> 12, -8);
        const int32_t frac = t & 0xFFF;
        const int32_t e = ((frac * frac * 44) >> 19) + ((frac * 84) >> 7);
        const int64_t inv = (int64_t{1} << (8 + n)) + (n - 4 >= 0 ? int64_t{e} << (n - 4) : int64_t{e} >> (4 - n));
        // A ratio past 32 bits means certain speech: the probability stays 0.
        if (inv > std::numeric_limits<int32_t>::max()) continue;
        int64_t invLrt = inv;
        const int a = LumSpl_Norm32(static_cast<int32_t>(invLrt));
        const int b = LumSpl_Norm16(16384 - priorNs);
        if (a + b < 7) continue;
        // Whichever branch is taken, the net effect is ratio * (1 - prior) / 256 in Q14. With
        // little headroom the ratio is shifted before the multiplication, which drops low bits.
        if (a + b < 15) {
            invLrt >>= 15 - a - b;
            const int64_t p = invLrt * (16384 - priorNs);
            invLrt = 7 - a - b >= 0 ? p << (7 - a - b) : p >> (a + b - 7);
        } else {
            invLrt = (invLrt * (16384 - priorNs)) >> 8;
        }
        // The numerator has 22 bits: a larger denominator gives 0, and any
        // other fits a 32-bit division, much cheaper than a 64-bit one.
        const uint32_t num = static_cast<uint32_t>(priorNs) << 8;
        // Bayes' rule: prior / (prior + (1 - prior) * ratio), in Q8. A prior of 8192 and a ratio
        // of 1.0 give 2097152 / 16384 = 128, or one half.
        const int64_t den = priorNs + invLrt;
        inst->nonSpeechProbFinal[i] = static_cast<uint16_t>(den > num ? 0 : num / static_cast<uint32_t>(den));
    }
}

// Has to run after speechProbability and before the noise update. For the first 120 frames it
// overwrites the probabilities with 256, certain noise, so the noise estimate follows the input at
// full rate. The next frame switches to mode 1 and sets the counter to -1, which ends the
// schedule.
void applyAutoSchedule(LumNsInst* inst) {
    if (inst->autoSchedule != 1 || inst->autoScheduleCounter < 0) return;
    const int32_t old = inst->autoScheduleCounter++;
    if (old < kScheduleFrames) {
        std::fill(inst->nonSpeechProbFinal, inst->nonSpeechProbFinal + inst->magnLen, uint16_t{256});
        applyMode(inst, 2);
    } else {
        inst->autoScheduleCounter = -1;
        applyMode(inst, 1);
    }
}

// Level of the start-up pink-noise model at one bin: per block and summed.
void pinkLevel(const LumNsInst* inst, int16_t expAvg, int32_t numAvg, size_t bin, uint32_t* total, uint32_t* level) {
    // The base-2 logarithm of the level in Q11: the averaged intercept minus exponent times log
    // frequency, plus the shift into Q(minNorm - stages).
    const int64_t v = int64_t{inst->minNorm - inst->stages} * 2048 -
                      ((int32_t{expAvg} * tables().logIndex[bin]) >> 15) + numAvg;
    *total = 0;
    *level = 0;
    if (v <= 0) return;
    const int n = static_cast<int>(std::min<int64_t>(v >> 11, 30));
    const int32_t f = static_cast<int32_t>(v & 0x7FF);
    // Two straight lines stand in for 2^f - 1 in Q11 and meet at the middle, where both give 804.
    const int32_t b = f < 1024 ? (f * 804) >> 10 : 2048 - (((2048 - f) * 1244) >> 10);
    *level = (1u << n) + static_cast<uint32_t>(shiftS32(b, n - 11));
    *total = *level * static_cast<uint32_t>(inst->blockIndex + 1);
}

// Blends the parametric noise model into the quantile noise while the
// suppressor starts; paramFilter receives the model's Wiener filter.
void startupNoiseModel(LumNsInst* inst, uint32_t* noise, int* qNoise, uint16_t* paramFilter) {
    // The weight of the model falls linearly with the block index: at block 0 the noise comes from
    // the model alone, and by the end of the start-up nearly all of it comes from the quantiles.
    const int block = inst->blockIndex;
    const int modelQ = inst->minNorm - inst->stages;
    // Taking the coarser of the two Q values means that both estimates are shifted right and
    // cannot overflow. The caller gets the new Q value through qNoise.
    const int q = std::min(*qNoise, modelQ);
    // Without an accumulated slope the model is flat, and the white-noise level serves for the
    // whole spectrum.
    const bool pink = inst->pinkNoiseExp != 0;
    int16_t expAvg = 0;
    int32_t numAvg = 0;
    uint32_t total = 0, level = 0;
    if (pink) {
        expAvg = static_cast<int16_t>(inst->pinkNoiseExp / (block + 1));
        numAvg = inst->pinkNoiseNumerator / (block + 1);
        // Bins below kStartBand were not part of the fit, so they share the level calculated here
        // for the first fitted bin.
        pinkLevel(inst, expAvg, numAvg, kStartBand, &total, &level);
    } else {
        total = inst->whiteNoiseLevel;
        level = inst->whiteNoiseLevel / static_cast<uint32_t>(block + 1);
    }
    for (size_t i = 0; i < inst->magnLen; ++i) {
        if (pink && i >= static_cast<size_t>(kStartBand)) pinkLevel(inst, expAvg, numAvg, i, &total, &level);
        paramFilter[i] = static_cast<uint16_t>(inst->denoiseBound);
        const uint32_t m = inst->initMagnEst[i];
        if (m) {
            // Spectral subtraction on the sums gathered since the start: (m - overdrive * noise) /
            // m in Q14. For m = 1000, total = 250 and an overdrive of 256, num is 192000, k is 6
            // and the filter 12288, or 0.75. If the noise reaches m, the floor set above remains.
            const uint32_t scaled = total * static_cast<uint32_t>(inst->overdrive);
            uint32_t num = m << 8;
            if (num > scaled) {
                num -= scaled;
                const int k = std::clamp(LumSpl_NormU32(num), 0, 6);
                num <<= k;
                const uint32_t den = std::max<uint32_t>(m >> (6 - k), 1);
                paramFilter[i] = static_cast<uint16_t>(
                    std::clamp<uint32_t>(num / den, static_cast<uint32_t>(inst->denoiseBound), 16384));
            }
        }
        uint32_t a = shiftRightU32(noise[i], *qNoise - q);
        uint32_t b = shiftRightU32(level, modelQ - q);
        int back = 0;
        // A value of 2^26 or more could overflow once multiplied by the block weight, so both
        // terms lose 6 bits here and the blend gets them back afterwards.
        if (a & 0xFC000000u) {
            a >>= 6;
            b >>= 6;
            back = 6;
        }
        noise[i] = ((a * static_cast<uint32_t>(block) + b * static_cast<uint32_t>(kStartupShort - block)) /
                    kStartupShort) << back;
    }
    *qNoise = q;
}

}  // namespace

// Adds one block to the running sums behind startupNoiseModel. The old sums are shifted by r2 and
// the new contribution by r1, so that both have the same scale when added.
void gatherStartupStatistics(LumNsInst* inst, const StartupShifts& sh) {
    const size_t half = inst->anaLen2;
    const Tables& t = tables();
    for (size_t i = 0; i < inst->magnLen; ++i)
        inst->initMagnEst[i] = shiftRightU32(inst->initMagnEst[i], sh.r2) + (uint32_t{inst->magn[i]} >> sh.r1);
    // The sums start with the top bin because the loop below stops short of it. Together they
    // cover magnLen - kStartBand bins, the count used for the slope.
    uint32_t logSum = static_cast<uint32_t>(log2Q8(t, inst->magn[half]));
    uint32_t indexedSum = static_cast<uint32_t>(t.logIndex[half] * log2Q8(t, inst->magn[half])) >> 3;
    for (size_t i = kStartBand; i < half; ++i) {
        const int32_t l = log2Q8(t, inst->magn[i]);
        logSum += static_cast<uint32_t>(l);
        indexedSum += static_cast<uint32_t>(t.logIndex[i] * l) >> 3;
    }
    inst->whiteNoiseLevel = shiftRightU32(inst->whiteNoiseLevel, sh.r2) +
                            ((((inst->sumMagn * static_cast<uint32_t>(inst->overdrive)) >> (inst->stages + 8))) >> sh.r1);

    // Least-squares fit of log magnitude against log frequency, with the
    // sums over the fitted bins fixed by the transform length.
    const bool wide = inst->anaLen == 256;
    // Constants for bins 5 to N / 2. sumLogIndex is the sum of log2(i) in Q5, 711.6 for N = 256,
    // and sumLogIndex2 is the same sum in Q6. They hold for these two lengths and this first bin.
    const int32_t det = wide ? 18469 : 3198;
    const uint32_t sumLogIndex = wide ? 22770 : 9325;          // Q5
    const uint32_t sumLogIndex2 = wide ? 45540 : 18650;        // Q6
    const uint32_t sumSquareLogIndex = wide ? 16929 : 5875;    // Q2
    // Reduces twice the log sum to 16 bits so that the products fit. A sum of 100000 gives zeros =
    // 2 and u = 50000. The determinant is shifted by the same amount, which leaves the quotients
    // at their scale.
    const int zeros = std::max(16 - LumSpl_Norm32(static_cast<int32_t>(logSum)), 0);
    const uint32_t u = static_cast<uint16_t>((logSum << 1) >> zeros);
    const int32_t detShifted = det >> zeros;
    const uint32_t m = indexedSum >> 12;
    const uint32_t numTerm = sumLogIndex > m ? sumSquareLogIndex * u - m * (sumLogIndex2 >> zeros)
                                             : sumSquareLogIndex * u - (m >> zeros) * sumLogIndex2;
    int64_t numerator = divideOr(static_cast<int32_t>(numTerm), detShifted, std::numeric_limits<int32_t>::max());
    // Corrects the fitted intercept for the block's normalisation, as a base-2 logarithm in Q11. A
    // negative intercept contributes 0.
    numerator += int64_t{sh.netNorm} * 2048;
    inst->pinkNoiseNumerator = saturate32(int64_t{inst->pinkNoiseNumerator} + std::max<int64_t>(numerator, 0));
    const int32_t expTerm = static_cast<int32_t>(
        sumLogIndex * u - (indexedSum >> (3 + zeros)) * static_cast<uint32_t>(inst->magnLen - kStartBand));
    // A spectrum that rises with frequency adds no slope, and a falling one adds at most 1.0 in
    // Q14. If no block adds any, pinkNoiseExp stays 0 and the white model is used.
    if (expTerm > 0) {
        const int32_t e = detShifted == 0 ? 16384 : std::min<int32_t>(expTerm / detShifted, 16384);
        inst->pinkNoiseExp = saturate32(int64_t{inst->pinkNoiseExp} + e);
    }
}

// Tracks a low quantile of the log magnitude per bin with three estimators. Their counters decide
// when a result is published: an estimator whose counter reaches kStartupLong delivers its
// quantiles and starts over. estimateFrame reaches this routine through kernels().
void quantileNoise(LumNsInst* inst, uint32_t* noise, int* qNoise) {
    const size_t bins = inst->magnLen;
    const Tables& t = tables();
    // logval is the natural logarithm of 2^(stages - normData) and removes the frame's
    // normalisation. With stages 8 and normData 5 it is 532, so a magnitude of 256 becomes 1419 +
    // 532 = 1951, about ln 2048 in Q8. A zero magnitude is given logval itself.
    const int tabind = inst->stages - inst->normData;
    const int16_t logval = static_cast<int16_t>(tabind < 0 ? -kLogTable[-tabind] : kLogTable[tabind]);
    int16_t lmagn[kLumNsMaxBins];
    for (size_t i = 0; i < bins; ++i) {
        lmagn[i] = inst->magn[i] ? static_cast<int16_t>(((log2Q8(t, inst->magn[i]) * 22713) >> 15) + logval) : logval;
    }
    size_t offset = 0;
    for (int s = 0; s < kLumNsQuantiles; ++s) {
        offset = static_cast<size_t>(s) * bins;
        const int16_t counter = inst->noiseEstCounter[s];
        const int16_t countDiv = t.counterDiv[counter];
        const int16_t countProd = static_cast<int16_t>(counter * countDiv);
        // The step of a bin hangs on its density alone: above 512 it is
        // 0x280000 >> (bit length - 1), that is 5120 halved once per bit past
        // the tenth, and 5120 * countDiv / 2^14 halves the same way without
        // loss (5120 is a multiple of 32), so the steps of this estimator are
        // a few constants and every bin takes its own by comparisons, with no
        // branch to mispredict and in lanes the compiler can vectorise.
        const int32_t wide = (5120 * int32_t{countDiv}) >> 14;
        // Step for bins of low density, smaller during the start-up so that the quantiles do not
        // swing too widely while little data has been seen.
        const int32_t low = ((inst->blockIndex < kStartupLong ? 1024 : 5120) * int32_t{countDiv}) >> 14;
        // Up moves are a quarter of the step and down moves three quarters. They balance when the
        // input lies above the estimate three times out of four, so the 25 % quantile is tracked.
        // A step of 40 gives 10 up and 30 down.
        const auto up = [](int32_t step) { return static_cast<int16_t>((step + 2) / 4); };
        const auto down = [](int32_t step) { return static_cast<int16_t>(((step + 1) / 2) * 3 / 2); };
        int16_t ups[6], downs[6];
        for (int k = 0; k < 6; ++k) {
            ups[k] = up(static_cast<int16_t>(wide >> k));
            downs[k] = down(static_cast<int16_t>(wide >> k));
        }
        const int16_t upLow = up(static_cast<int16_t>(low)), downLow = down(static_cast<int16_t>(low));
        const int16_t densityStep = static_cast<int16_t>((21845 * int32_t{countDiv} + 16384) >> 15);
        int16_t* quantiles = inst->noiseEstLogQuantile + offset;
        int16_t* densities = inst->noiseEstDensity + offset;
        for (size_t i = 0; i < bins; ++i) {
            const int16_t density = densities[i];
            // Each comparison becomes a lane mask (all ones or zero), so the
            // choice is arithmetic and the loop keeps no branch.
            const auto pick = [](int16_t now, int16_t other, bool take) {
                const int16_t m = static_cast<int16_t>(-static_cast<int16_t>(take));
                return static_cast<int16_t>((now & ~m) | (other & m));
            };
            int16_t u = upLow, d = downLow;
            u = pick(u, ups[0], density > 512);
            d = pick(d, downs[0], density > 512);
            // The limits ascend, so the last one reached decides. A density of 3000 passes 1024
            // and 2048 but not 4096 and takes entry 2, a quarter of the widest step. Reversing the
            // order would leave the wrong entry.
            for (int k = 1; k < 6; ++k) {
                u = pick(u, ups[k], density >= (512 << k));
                d = pick(d, downs[k], density >= (512 << k));
            }
            const int16_t q = quantiles[i];
            const int16_t raised = static_cast<int16_t>(q + u);
            const int16_t lowered = std::max(static_cast<int16_t>(q - d), logval);
            const int16_t next = lmagn[i] > q ? raised : lowered;
            quantiles[i] = next;
            const int32_t gap = int32_t{lmagn[i]} - next;
            // A running average: the old density is weighted by the counter and a fixed
            // contribution is added. It applies when the new quantile lies within 2 of the input;
            // otherwise the density is kept.
            const int16_t settled = static_cast<int16_t>(((int32_t{density} * countProd + 16384) >> 15) + densityStep);
            densities[i] = static_cast<uint32_t>(gap + 2) < 5u ? settled : density;  // |gap| < 3
        }
        if (counter >= kStartupLong) {
            inst->noiseEstCounter[s] = 0;
            if (inst->blockIndex >= kStartupLong) quantileToNoise(inst, offset);
        }
        ++inst->noiseEstCounter[s];
    }
    // During the start-up the counters cannot be waited for, so the estimator handled last is
    // published on each frame; offset still points to it.
    if (inst->blockIndex < kStartupLong) quantileToNoise(inst, offset);
    for (size_t i = 0; i < bins; ++i) noise[i] = static_cast<uint32_t>(std::max<int16_t>(inst->noiseEstQuantile[i], 0));
    *qNoise = inst->qNoise;
}

// Runs one estimation frame. The order matters: the previous noise, magnitudes and filter feed the
// SNR before they are replaced, the features precede the probabilities, and those precede the
// noise update and the new filter.
void estimateFrame(LumNsInst* inst) {
    const size_t bins = inst->magnLen;
    const int qMagn = inst->normData - inst->stages;
    uint32_t noise[kLumNsMaxBins];
    uint32_t priorLocSnr[kLumNsMaxBins], postLocSnr[kLumNsMaxBins], prevNearSnr[kLumNsMaxBins];
    uint16_t prevNoise16[kLumNsMaxBins];
    uint16_t paramFilter[kLumNsMaxBins];
    int qNoise = 0;

    spectralFlatness(inst);
    kernels().quantileNoise(inst, noise, &qNoise);
    // The previous noise without its 11 extra bits, in Q(prevQNoise), for comparison with the
    // magnitudes in the update loop.
    for (size_t i = 0; i < bins; ++i) prevNoise16[i] = static_cast<uint16_t>(inst->prevNoiseU32[i] >> 11);
    if (inst->blockIndex < kStartupShort) startupNoiseModel(inst, noise, &qNoise, paramFilter);
    if (inst->blockIndex < kStartupLong) {
        inst->timeAvgMagnEnergyTmp += shiftRightU32(inst->magnEnergy, 2 * inst->normData + inst->stages - 1);
        inst->timeAvgMagnEnergy = inst->timeAvgMagnEnergyTmp / static_cast<uint32_t>(inst->blockIndex + 1);
    }

    // Post and decision-directed prior SNR from the quantile noise.
    const int postShifts = 6 + qMagn - qNoise;
    const int prevShifts = 5 - inst->prevQMagn + inst->prevQNoise;
    for (size_t i = 0; i < bins; ++i) {
        uint32_t post = 2048;
        const uint32_t m = uint32_t{inst->magn[i]} << 6;
        const uint32_t n = shiftU32(noise[i], postShifts);
        // Ratios below 1.0 are held at 2048, which also keeps post - 2048 from wrapping in the
        // prior below.
        if (m > n) post = n > 0 ? std::min(kSatSnr, (m << 11) / n) : kSatSnr;
        postLocSnr[i] = post;
        // Previous SNR after filtering, in Q11. It needs the filter of the last estimation frame,
        // which the final loop overwrites, so the result is kept in prevNearSnr for use there.
        const uint32_t near = (uint32_t{inst->prevMagnU16[i]} * inst->noiseSupFilter[i]) << 3;
        const uint32_t prevNoise = shiftU32(inst->prevNoiseU32[i], -prevShifts);
        prevNearSnr[i] = prevNoise > 0 ? std::min(kSatSnr, near / prevNoise) : kSatSnr;
        // Blends previous and current SNR. Shifting by 10 rather than 11 doubles the result, so
        // prior is 1 + 2 * SNR: with a previous SNR of 2048 and post = 4096 it is 6144, or 3.0.
        const uint32_t prior = prevNearSnr[i] * kDdPrevious + (post - 2048) * kDdCurrent + 512;
        priorLocSnr[i] = 2048 + (prior >> 10);
    }

    spectralDifference(inst);
    featureHistograms(inst);
    speechProbability(inst, priorLocSnr, postLocSnr);
    applyAutoSchedule(inst);

    // Noise update, slower in bins that are likely speech.
    int gamma = kNoiseUpdate;
    uint32_t maxNoise = 0;
    const int toPrevNoise = inst->prevQNoise - qMagn;
    const int pauseShift = inst->prevQMagn - qMagn;
    for (size_t i = 0; i < bins; ++i) {
        const uint32_t m = shiftU32(inst->magn[i], toPrevNoise);
        const bool down = prevNoise16[i] > m;
        const uint32_t d = down ? prevNoise16[i] - m : m - prevNoise16[i];
        const uint32_t p = inst->nonSpeechProbFinal[i];
        const auto stepped = [&](uint32_t t, int g) {
            // The difference times a Q8 probability and a Q8 rate, less 5 bits, lands in the
            // Q(prevQNoise + 11) of the stored noise. With d = 100, p = 256 and g = 26 the step is
            // 20800, about 10.2 units. From 2^26 on, the shift comes first to avoid overflow.
            const uint32_t step = (t & 0x7C000000u) ? (t >> 5) * static_cast<uint32_t>(g)
                                                    : (t * static_cast<uint32_t>(g)) >> 5;
            return down ? inst->prevNoiseU32[i] - step : inst->prevNoiseU32[i] + step;
        };
        uint32_t update = inst->prevNoiseU32[i];
        uint32_t t = 0;
        if (d && p) {
            t = d * p;
            update = stepped(t, gamma);
        }
        // The first candidate was formed with the rate left by the bin before. If this bin calls
        // for the other rate, a second candidate is formed and the smaller noise wins, so a border
        // between speech and noise bins errs towards less suppression.
        const int prevGamma = gamma;
        gamma = p < kSpeechLimit ? kNoiseUpdateSpeech : kNoiseUpdate;
        if (gamma != prevGamma) update = std::min(update, stepped(t, gamma));
        noise[i] = update;
        maxNoise = std::max(maxNoise, update);

        // Rescales the pause average to the current Q value, also in bins that are not updated;
        // spectralDifference compares it with the magnitudes directly.
        int32_t c = shiftS32(inst->avgMagnPause[i], -pauseShift);
        if (p > kSpeechLimit) {
            if (pauseShift < 0) {
                c += static_cast<int32_t>((int64_t{inst->magn[i]} - c) * kPauseUpdate + 128) >> 8;
            } else {
                // The stored average has the finer scale here, so the difference is taken in that
                // scale and shifted down together with the update rate. Rescaling first would lose
                // the low bits.
                const int64_t diff = (int64_t{inst->magn[i]} << pauseShift) - inst->avgMagnPause[i];
                c = saturate32(c + ((diff * kPauseUpdate + (int64_t{128} << pauseShift)) >> (8 + pauseShift)));
            }
        }
        inst->avgMagnPause[i] = c;
    }

    const int z = LumSpl_NormU32(maxNoise);
    // The noise is renormalised so that its largest bin keeps 5 free leading bits. The loop below
    // still works in the old scale; the stored values are shifted to the new one at the very end.
    const int newQNoise = inst->prevQNoise + z - 5;
    // Number of bits by which the noise scale is finer than the magnitude scale. Beyond 17 the
    // magnitude is shifted by 17 and the noise takes the remainder as a right shift.
    const int k = inst->prevQNoise + 11 - qMagn;
    for (size_t i = 0; i < bins; ++i) {
        uint32_t m, n;
        if (k < 0) {
            m = inst->magn[i];
            n = shiftLeftU32(noise[i], -k);
        } else if (k > 17) {
            m = uint32_t{inst->magn[i]} << 17;
            n = shiftRightU32(noise[i], k - 17);
        } else {
            m = uint32_t{inst->magn[i]} << k;
            n = noise[i];
        }
        uint32_t current = 0;
        if (m > n) {
            // Current SNR (m - n) / n in Q11, with the shift split between numerator and divisor
            // according to headroom. For m = 3000 and n = 1000, 2000 << 11 divided by 1000 gives
            // 4096, or 2.0. A divisor of 0 skips the division, and the cap bounds the result.
            uint32_t h = m - n;
            const int zz = std::min(11, LumSpl_NormU32(h));
            h <<= zz;
            const uint32_t divisor = n >> (11 - zz);
            if (divisor > 0) h /= divisor;
            current = std::min(kSatSnr, h);
        }
        const uint32_t prior = prevNearSnr[i] * kDdPrevious + current * kDdCurrent;
        // Wiener gain SNR / (overdrive + SNR): a Q22 numerator over a Q8 denominator gives Q14. An
        // SNR of 1.0 with an overdrive of 256 gives 4194304 / 512 = 8192, or 0.5; a larger
        // overdrive lowers the gain.
        const uint32_t den = static_cast<uint32_t>(inst->overdrive) + ((prior + 8192) >> 14);
        uint32_t filter = std::clamp<uint32_t>((prior + den / 2) / den, static_cast<uint32_t>(inst->denoiseBound), 16384);
        inst->wienerFilter[i] = static_cast<uint16_t>(filter);
        // Stored before blending, so wienerFilter holds the pure Wiener gain. During the start-up
        // the applied filter moves from the parametric one to this one in step with the block
        // index.
        if (inst->blockIndex < kStartupShort) {
            inst->parametricFilter[i] = paramFilter[i];
            filter = (filter * static_cast<uint32_t>(inst->blockIndex) +
                      uint32_t{paramFilter[i]} * static_cast<uint32_t>(kStartupShort - inst->blockIndex)) /
                     kStartupShort;
        }
        inst->noiseSupFilter[i] = static_cast<uint16_t>(filter);
    }

    // State for the next estimation frame. The Q values must change together with the arrays
    // below, since the scale of those arrays is known from them alone.
    inst->prevQNoise = newQNoise;
    inst->prevQMagn = qMagn;
    for (size_t i = 0; i < bins; ++i) {
        inst->prevNoiseU32[i] = z > 5 ? noise[i] << (z - 5) : noise[i] >> (5 - z);
        inst->prevMagnU16[i] = inst->magn[i];
    }
}

}  // namespace lum_ns
