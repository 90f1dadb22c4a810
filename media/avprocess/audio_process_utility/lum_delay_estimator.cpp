/*
 * Finds the near end's lag by comparing words that hold one bit per band. Far spectra become words
 * at the front of the far half's history. A near spectrum becomes a word through the estimator's
 * own thresholds, waits in the near history for the lookahead and is then compared with the whole
 * far history. The smoothed mismatch counts name a candidate, and thresholds, joined by a
 * histogram when robust validation is on, decide whether it replaces the held delay. The estimator
 * borrows the far half by pointer, and LumDelayEst_Init must run before the first near block,
 * because zeroed memory is not its start state.
 */
#include "media/avprocess/audio_process_utility/lum_delay_estimator.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Bands 12 to 43 are exactly 32, one for each bit of a word; a wider range would shift past bit
// 31.
constexpr int kBandFirst = 12;
constexpr int kBandLast = 43;
constexpr int kLookahead = 500;
// One entry more than the largest lookahead, since a lookahead of 500 reads index 500.
constexpr int kNearHistorySize = kLookahead + 1;
constexpr int kCountsSize = kLumDelayEstHistorySize + 1;  // the extra entry serves while no delay is known

constexpr int32_t kMaxBitCountsQ9 = 32 << 9;  // 16384
constexpr int32_t kStartBitCountsQ9 = 20 << 9;  // 10240
// In units of one differing bit (512) these three are 2, 17 and 5.5: a margin, the lowest
// acceptance bound, and the spread needed before that bound moves.
constexpr int32_t kProbabilityOffset = 1024;
constexpr int32_t kProbabilityLowerLimit = 8704;
constexpr int32_t kProbabilityMinSpread = 2816;
constexpr float kHistogramMax = 3000.f;
constexpr float kLastHistogramMax = 250.f;
constexpr float kMinHistogramThreshold = 1.5f;
constexpr int kMinRequiredHits = 10;
constexpr int kMaxHitsWhenPossiblyNonCausal = 10;
constexpr int kMaxHitsWhenPossiblyCausal = 1000;
// Maps a Q9 count onto 0..1, because the largest count is 32 x 2^9 = 2^14.
constexpr float kQ14Scaling = 1.f / (1 << 14);
constexpr float kFractionSlope = 0.05f;
constexpr float kMinFractionWhenPossiblyCausal = 0.5f;
constexpr float kMinFractionWhenPossiblyNonCausal = 0.25f;
constexpr float kThresholdSmoothing = 0.04f;

// Moves the word and count arrays by `shift` places toward older (> 0) or
// newer (< 0) positions; vacated places become 0. A shift of the whole
// length or more clears them.
template <typename A, typename B>
void shiftHistory(A* words, B* counts, int size, int shift) {
    if (shift == 0) return;
    const int s = std::min(std::abs(shift), size);
    if (shift > 0) {
        // Source and destination overlap, so memcpy would not do.
        std::memmove(words + s, words, sizeof(A) * static_cast<size_t>(size - s));
        std::memmove(counts + s, counts, sizeof(B) * static_cast<size_t>(size - s));
        std::memset(words, 0, sizeof(A) * static_cast<size_t>(s));
        std::memset(counts, 0, sizeof(B) * static_cast<size_t>(s));
    } else {
        std::memmove(words, words + s, sizeof(A) * static_cast<size_t>(size - s));
        std::memmove(counts, counts + s, sizeof(B) * static_cast<size_t>(size - s));
        std::memset(words + size - s, 0, sizeof(A) * static_cast<size_t>(s));
        std::memset(counts + size - s, 0, sizeof(B) * static_cast<size_t>(s));
    }
}

// Moves the mean by 1/2^factor of the distance. The shift works on the magnitude, so rises and
// falls round alike: with factor 6 a difference of -100 gives -1, where an arithmetic shift would
// give -2. Below a distance of 2^factor the mean stands still.
void meanEstimatorFix(int32_t value, int factor, int32_t* mean) {
    int32_t diff = value - *mean;
    diff = diff < 0 ? -((-diff) >> factor) : diff >> factor;
    *mean += diff;
}

// meanEstimatorFix of every history entry whose far word has bits set, the
// shift set by that word's count. Four entries at a time: |diff| >> s is
// trunc(|diff| * 2^-s) in float, exact for |diff| < 2^24 (the counts are
// under 2^15), and 2^-s is built from its exponent bits, so no lane needs a
// shift of its own.
void updateMeans(const int32_t* nearCounts, const int32_t* farCounts, int32_t* means, int n) {
    int i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i exponentBase = _mm_set1_epi32(127 - 13);
    for (; i + 4 <= n; i += 4) {
        const __m128i far = _mm_loadu_si128(reinterpret_cast<const __m128i*>(farCounts + i));
        const __m128i nearQ9 = _mm_slli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(nearCounts + i)), 9);
        __m128i mean = _mm_loadu_si128(reinterpret_cast<const __m128i*>(means + i));
        // s = 13 - (3 far >> 4); 2^-s has the exponent field 127 - s.
        const __m128i thirds = _mm_srli_epi32(_mm_add_epi32(far, _mm_add_epi32(far, far)), 4);
        const __m128 scale = _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(exponentBase, thirds), 23));
        const __m128i diff = _mm_sub_epi32(nearQ9, mean);
        const __m128i sign = _mm_srai_epi32(diff, 31);
        // Xor with the sign mask and subtracting it negates just the negative lanes; the same two
        // operations give the sign back to the step below.
        const __m128i magnitude = _mm_sub_epi32(_mm_xor_si128(diff, sign), sign);
        const __m128i shifted = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(magnitude), scale));
        const __m128i step = _mm_sub_epi32(_mm_xor_si128(shifted, sign), sign);
        // Lanes with an empty far word get a step of 0, matching the test in the scalar loop.
        mean = _mm_add_epi32(mean, _mm_and_si128(step, _mm_cmpgt_epi32(far, zero)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(means + i), mean);
    }
#endif
    // Handles what the groups of four leave over, or the whole range without SSE2. Both paths have
    // to round alike, or the delay would depend on the build.
    for (; i < n; ++i) {
        // Fuller far words move the mean faster: 1 set bit gives a shift of 13, 16 bits give 13 -
        // 3 = 10, and 32 bits give 13 - 6 = 7.
        if (farCounts[i] > 0) meanEstimatorFix(nearCounts[i] << 9, 13 - ((3 * farCounts[i]) >> 4), &means[i]);
    }
}

}  // namespace

struct LumDelayEstFarend {
    int32_t thresholdFix[kLumDelayEstSpectrumSize];
    float thresholdFloat[kLumDelayEstSpectrumSize];
    // Shared by the fixed and float thresholds: whichever format comes first sets it, and the
    // other array then starts from 0.
    int thresholdInitialised;
    uint32_t history[kLumDelayEstHistorySize];  // newest first
    // Set bits of the history word at the same index, so both arrays have to shift together.
    int32_t bitCounts[kLumDelayEstHistorySize];
    int historySize;
};

struct LumDelayEst {
    LumDelayEstFarend* farend;  // not owned
    int32_t thresholdFix[kLumDelayEstSpectrumSize];
    float thresholdFloat[kLumDelayEstSpectrumSize];
    int thresholdInitialised;
    uint32_t nearHistory[kNearHistorySize];
    int nearHistorySize;
    int lookahead;
    // Has to equal the far half's size, or LumDelayEst_ProcessBinary refuses the block.
    int historySize;
    int32_t bitCounts[kLumDelayEstHistorySize];
    // Average mismatch in Q9. updateMeans covers historySize entries, so the extra one keeps its
    // start value.
    int32_t meanBitCounts[kCountsSize];
    float histogram[kCountsSize];
    // Acceptance bound in Q9; after initialisation it can fall, but not below 8704.
    int32_t minimumProbability;
    int32_t lastDelayProbability;
    int lastDelay;
    int lastCandidateDelay;
    // Index that stands for the held delay in the mean and histogram arrays. It is historySize,
    // the extra entry, until a delay is accepted, which avoids indexing with -2.
    int compareDelay;
    // Blocks in a row that named the same candidate.
    int candidateHits;
    float lastDelayHistogram;
    int allowedOffset;
    int robustValidation;
};

namespace {

// Shifts, masks and adds only, so that a loop of them over the history
// vectorises.
inline int32_t bitCount(uint32_t word) {
    // Turns each octal digit into its own bit count: a digit 4a + 2b + c loses 2a + b and then a,
    // leaving a + b + c. For example 7 - 3 - 1 = 3.
    uint32_t t = word - ((word >> 1) & 033333333333u) - ((word >> 2) & 011111111111u);
    // Adds neighbouring digits into 6-bit fields of at most 6, so later sums up to 32 cannot spill
    // into the next field.
    t = (t + (t >> 3)) & 030707070707u;
    t = t + (t >> 6);
    t = (t + (t >> 12) + (t >> 24)) & 077u;
    return static_cast<int32_t>(t);
}

}  // namespace

int LumDelayEst_BitCount(uint32_t word) { return bitCount(word); }

uint32_t LumDelayEst_BinarySpectrumFloat(const float* spectrum, float* threshold, int* thresholdInitialised) {
    // The flag stays 0 while the bands are silent, so the thresholds are seeded from the first
    // spectrum with energy.
    if (!*thresholdInitialised) {
        for (int i = kBandFirst; i <= kBandLast; ++i) {
            if (spectrum[i] > 0) {
                // Starting at half the value makes the first word set a bit for each positive
                // band: the threshold moves to 0.52 of the value and stays below it.
                threshold[i] = spectrum[i] / 2;
                *thresholdInitialised = 1;
            }
        }
    }
    uint32_t word = 0;
    for (int i = kBandFirst; i <= kBandLast; ++i) {
        threshold[i] += (spectrum[i] - threshold[i]) * kThresholdSmoothing;
        if (spectrum[i] > threshold[i]) word |= 1u << (i - kBandFirst);
    }
    return word;
}

// Fixed-point counterpart with a smoothing of 1/64. Thresholds are held in Q15 whatever q is, so
// they stay comparable when q changes between blocks. q must lie in 0..15 because it sets the
// shift count; the callers in this file check that.
uint32_t LumDelayEst_BinarySpectrumFix(const uint16_t* spectrum, int32_t* threshold, int q, int* thresholdInitialised) {
    // A 16-bit value in Q15 fits an int32 (65535 x 2^15 < 2^31).
    auto q15 = [q](uint16_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v) << (15 - q)); };
    if (!*thresholdInitialised) {
        for (int i = kBandFirst; i <= kBandLast; ++i) {
            if (spectrum[i] > 0) {
                threshold[i] = q15(spectrum[i]) >> 1;
                *thresholdInitialised = 1;
            }
        }
    }
    uint32_t word = 0;
    for (int i = kBandFirst; i <= kBandLast; ++i) {
        const int32_t v = q15(spectrum[i]);
        meanEstimatorFix(v, 6, &threshold[i]);
        if (v > threshold[i]) word |= 1u << (i - kBandFirst);
    }
    return word;
}

LumDelayEstFarend* LumDelayEst_CreateFarend() {
    // Zeroed memory already equals the state that LumDelayEst_InitFarend sets, apart from the
    // size.
    auto* f = static_cast<LumDelayEstFarend*>(std::calloc(1, sizeof(LumDelayEstFarend)));
    if (f) f->historySize = kLumDelayEstHistorySize;
    return f;
}

void LumDelayEst_FreeFarend(LumDelayEstFarend* farend) { std::free(farend); }

int LumDelayEst_InitFarend(LumDelayEstFarend* farend) {
    if (!farend) return -1;
    std::memset(farend->history, 0, sizeof(farend->history));
    std::memset(farend->bitCounts, 0, sizeof(farend->bitCounts));
    std::memset(farend->thresholdFix, 0, sizeof(farend->thresholdFix));
    std::memset(farend->thresholdFloat, 0, sizeof(farend->thresholdFloat));
    farend->thresholdInitialised = 0;
    return 0;
}

void LumDelayEst_SoftResetFarend(LumDelayEstFarend* farend, int shift) {
    if (!farend) return;
    shiftHistory(farend->history, farend->bitCounts, farend->historySize, shift);
}

namespace {

void addFarWord(LumDelayEstFarend* f, uint32_t word) {
    // Ageing by one place keeps index i equal to the word added i calls ago.
    shiftHistory(f->history, f->bitCounts, f->historySize, 1);
    f->history[0] = word;
    f->bitCounts[0] = bitCount(word);
}

}  // namespace

int LumDelayEst_AddFarSpectrumFix(LumDelayEstFarend* farend, const uint16_t* spectrum, int size, int q) {
    if (!farend || !spectrum || size != kLumDelayEstSpectrumSize || q > 15 || q < 0) return -1;
    addFarWord(farend, LumDelayEst_BinarySpectrumFix(spectrum, farend->thresholdFix, q, &farend->thresholdInitialised));
    return 0;
}

int LumDelayEst_AddFarSpectrumFloat(LumDelayEstFarend* farend, const float* spectrum, int size) {
    if (!farend || !spectrum || size != kLumDelayEstSpectrumSize) return -1;
    addFarWord(farend, LumDelayEst_BinarySpectrumFloat(spectrum, farend->thresholdFloat, &farend->thresholdInitialised));
    return 0;
}

LumDelayEst* LumDelayEst_Create(LumDelayEstFarend* farend) {
    if (!farend) return nullptr;
    auto* e = static_cast<LumDelayEst*>(std::calloc(1, sizeof(LumDelayEst)));
    if (!e) return nullptr;
    e->farend = farend;
    e->lookahead = kLookahead;
    e->nearHistorySize = kNearHistorySize;
    e->historySize = kLumDelayEstHistorySize;
    return e;
}

void LumDelayEst_Free(LumDelayEst* estimator) { std::free(estimator); }

// Resets the statistics and thresholds but keeps the lookahead, the allowed offset, robust
// validation and the far half.
int LumDelayEst_Init(LumDelayEst* e) {
    if (!e) return -1;
    std::memset(e->bitCounts, 0, sizeof(e->bitCounts));
    std::memset(e->nearHistory, 0, sizeof(e->nearHistory));
    for (int i = 0; i < kCountsSize; ++i) {
        // The start value is 20 differing bits. Entries that have met no far word with bits set
        // stay there.
        e->meanBitCounts[i] = kStartBitCountsQ9;
        e->histogram[i] = 0.f;
    }
    e->minimumProbability = kMaxBitCountsQ9;
    e->lastDelayProbability = kMaxBitCountsQ9;
    e->lastDelay = -2;
    e->lastCandidateDelay = -2;
    e->compareDelay = e->historySize;
    e->candidateHits = 0;
    e->lastDelayHistogram = 0.f;
    std::memset(e->thresholdFix, 0, sizeof(e->thresholdFix));
    std::memset(e->thresholdFloat, 0, sizeof(e->thresholdFloat));
    e->thresholdInitialised = 0;
    return 0;
}

int LumDelayEst_SoftReset(LumDelayEst* e, int shift) {
    if (!e) return 0;
    const int old = e->lookahead;
    // Worked in 64 bits so that an extreme shift cannot overflow before the clamp. From 470, a
    // shift of -50 asks for 520, gives 500 and returns -30.
    const int64_t wanted = int64_t{old} - shift;
    e->lookahead = static_cast<int>(std::min<int64_t>(kLookahead, std::max<int64_t>(0, wanted)));
    return old - e->lookahead;
}

int LumDelayEst_SetLookahead(LumDelayEst* e) {
    if (!e || e->nearHistorySize <= 0) return -1;
    e->lookahead = 0;
    return 0;
}

int LumDelayEst_Lookahead(const LumDelayEst* e) { return e ? e->lookahead : -1; }

int LumDelayEst_SetAllowedOffset(LumDelayEst* e, int offset) {
    if (!e || offset < 0) return -1;
    // Read by histogramValid alone, so it has no effect until robust validation is enabled.
    e->allowedOffset = offset;
    return 0;
}

int LumDelayEst_EnableRobustValidation(LumDelayEst* e) {
    if (!e) return -1;
    e->robustValidation = 1;
    return 0;
}

int LumDelayEst_ProcessFix(LumDelayEst* e, const uint16_t* spectrum, int size, int q) {
    if (!e || !spectrum || size != kLumDelayEstSpectrumSize || q > 15 || q < 0) return -1;
    return LumDelayEst_ProcessBinary(e, LumDelayEst_BinarySpectrumFix(spectrum, e->thresholdFix, q, &e->thresholdInitialised));
}

int LumDelayEst_ProcessFloat(LumDelayEst* e, const float* spectrum, int size) {
    if (!e || !spectrum || size != kLumDelayEstSpectrumSize) return -1;
    return LumDelayEst_ProcessBinary(e, LumDelayEst_BinarySpectrumFloat(spectrum, e->thresholdFloat, &e->thresholdInitialised));
}

namespace {

void updateStatistics(LumDelayEst* e, int candidate, int32_t depthQ9, int32_t bestQ9) {
    const float depth = depthQ9 * kQ14Scaling;
    float decreaseInLastSet = depth;
    // Below this number of hits in a row the held delay's entries fade at a reduced rate. A
    // candidate shorter than the held delay ends that protection at its 10th hit, a longer one at
    // its 1000th.
    const int maxHitsForSlowChange = candidate < e->lastDelay ? kMaxHitsWhenPossiblyNonCausal : kMaxHitsWhenPossiblyCausal;
    if (candidate != e->lastCandidateDelay) {
        e->candidateHits = 0;
        e->lastCandidateDelay = candidate;
    }
    ++e->candidateHits;
    e->histogram[candidate] = std::min(e->histogram[candidate] + depth, kHistogramMax);
    if (e->candidateHits < maxHitsForSlowChange) {
        // The reduced rate is how much worse the held delay matches than the candidate, so a
        // nearly equal match costs it almost nothing.
        decreaseInLastSet = (e->meanBitCounts[e->compareDelay] - bestQ9) * kQ14Scaling;
    }
    // Every entry is written, the candidate's set minus nothing (x - 0 is x
    // to the bit, -0 included), so that the loop runs without branches.
    float* __restrict histogram = e->histogram;
    const int last = e->lastDelay;
    for (int i = 0; i < e->historySize; ++i) {
        // With no delay held, last is -2 and this set covers -4..-1, so no entry falls into it.
        const bool inLastSet = i >= last - 2 && i <= last + 1 && i != candidate;
        const bool inCandidateSet = i >= candidate - 2 && i <= candidate + 1;
        const float decrease = inLastSet ? decreaseInLastSet : (inCandidateSet ? 0.0f : depth);
        const float h = histogram[i] - decrease;
        histogram[i] = h < 0 ? 0.0f : h;
    }
}

bool histogramValid(const LumDelayEst* e, int candidate) {
    float fraction = 1.f;
    const int difference = candidate - e->lastDelay;
    if (difference > e->allowedOffset) {
        // With an allowed offset of 0, a candidate 6 blocks later needs 0.7 of the held delay's
        // histogram; from 10 blocks on the share stays at 0.5.
        fraction = std::max(1.f - kFractionSlope * (difference - e->allowedOffset), kMinFractionWhenPossiblyCausal);
    } else if (difference < 0) {
        // A candidate 1 block earlier needs 0.3 of it, one 5 blocks earlier 0.5, and from 15
        // blocks on the full value.
        fraction = std::min(kMinFractionWhenPossiblyNonCausal - kFractionSlope * difference, 1.f);
    }
    // Before a delay is held, the extra entry is 0 and the fixed minimum of 1.5 decides.
    const float threshold = std::max(e->histogram[e->compareDelay] * fraction, kMinHistogramThreshold);
    return e->histogram[candidate] >= threshold && e->candidateHits > kMinRequiredHits;
}

}  // namespace

int LumDelayEst_ProcessBinary(LumDelayEst* e, uint32_t nearWord) {
    // Equal sizes keep the loops below inside the far history.
    if (!e || !e->farend || e->farend->historySize != e->historySize) return -1;
    const LumDelayEstFarend& far = *e->farend;
    if (e->nearHistorySize > 1) {
        std::memmove(e->nearHistory + 1, e->nearHistory, sizeof(uint32_t) * static_cast<size_t>(e->nearHistorySize - 1));
        e->nearHistory[0] = nearWord;
        // Takes the word from lookahead calls ago. If far blocks are added before their near
        // blocks, an echo 5 blocks late with a lookahead of 10 matches at index 15; indices below
        // 10 match far words newer than the near one.
        nearWord = e->nearHistory[e->lookahead];
    }
    for (int i = 0; i < e->historySize; ++i) e->bitCounts[i] = bitCount(nearWord ^ far.history[i]);
    updateMeans(e->bitCounts, far.bitCounts, e->meanBitCounts, e->historySize);
    // The smallest mean and the first entry that holds it, in two passes
    // that need no branch per entry.
    int32_t best = kMaxBitCountsQ9, worst = 0;
    for (int i = 0; i < e->historySize; ++i) {
        best = std::min(best, e->meanBitCounts[i]);
        worst = std::max(worst, e->meanBitCounts[i]);
    }
    // No mean lies below the maximum, so there is no candidate, and the held delay is returned
    // before the statistics change.
    if (best == kMaxBitCountsQ9) return e->lastDelay;
    int candidate = 0;
    while (e->meanBitCounts[candidate] != best) ++candidate;
    const int32_t depth = worst - best;

    if (e->minimumProbability > kProbabilityLowerLimit && depth > kProbabilityMinSpread) {
        // With best 9000 and worst 12000 the spread is 3000, and the bound falls to at most 9000 +
        // 1024 = 10024.
        e->minimumProbability = std::min(e->minimumProbability, std::max(best + kProbabilityOffset, kProbabilityLowerLimit));
    }
    // Raises the held score by 1/512 bit per block, so that an old good match cannot shut out
    // newer ones for good.
    ++e->lastDelayProbability;
    bool valid = depth > kProbabilityOffset && (best < e->minimumProbability || best < e->lastDelayProbability);

    updateStatistics(e, candidate, depth, best);
    if (e->robustValidation) {
        const bool hv = histogramValid(e, candidate);
        // Without a held delay either test is enough. With one, both must agree, unless the
        // candidate's histogram also exceeds the capped value recorded at the last change.
        valid = (e->lastDelay < 0 && (valid || hv)) || (valid && hv) || (hv && e->histogram[candidate] > e->lastDelayHistogram);
    }
    if (valid) {
        if (candidate != e->lastDelay) {
            e->lastDelayHistogram = std::min(e->histogram[candidate], kLastHistogramMax);
            // compareDelay still names the old delay here, so this must run before it is
            // reassigned. The old entry is cut to the candidate's level and keeps no lead over it.
            if (e->histogram[candidate] < e->histogram[e->compareDelay]) e->histogram[e->compareDelay] = e->histogram[candidate];
        }
        e->lastDelay = candidate;
        e->lastDelayProbability = std::min(e->lastDelayProbability, best);
        e->compareDelay = candidate;
    }
    return e->lastDelay;
}

int LumDelayEst_LastDelay(const LumDelayEst* e) { return e ? e->lastDelay : -1; }

float LumDelayEst_LastDelayQuality(const LumDelayEst* e) {
    if (!e) return 0.f;
    if (e->robustValidation) return e->histogram[e->compareDelay] / kHistogramMax;
    // A held score of 4096, or 8 differing bits, gives 0.75. The clamp is needed because the score
    // rises each block and can pass 16384.
    return std::max(0.f, static_cast<float>(kMaxBitCountsQ9 - e->lastDelayProbability) / kMaxBitCountsQ9);
}
