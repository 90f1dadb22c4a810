/*
 * Suppresses acoustic feedback with a bank of narrow notches steered by a spectrum. For each block
 * LumHowling_Process windows a 1024-sample frame, takes its power spectrum and lets
 * LumHowling_Detect judge whether howling is present. Candidate bins, a dominant peak and ranked
 * peaks are written into two detection rows, which updateNotches turns into filter sections. The
 * block then runs through the whole bank and goes out by overlap-add. Notches, persistence counts,
 * the decision memory and the last blocks carry over, so an instance serves one stream and its
 * blocks must arrive in order.
 */
#include "media/avprocess/audio_process_utility/lum_howling.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "media/avprocess/audio_process_utility/lum_biquad.h"
#include "media/avprocess/audio_process_utility/lum_spl.h"
#include "media/avprocess/audio_process_utility/lumcomplexfft.h"

namespace {

constexpr int kFrame = 1024;
constexpr int kBins = 513;
constexpr int kTail = 256;
constexpr int kMaxBlock = 1024;
constexpr int kRows = 2;
// Row 0 serves the low band with its first 10 slots; row 1 uses all of them.
constexpr int kRowSlots[kRows] = {10, kLumHowlingSlots};
constexpr int kMaxRegions = 99;
constexpr int kMaxPeaks = 100;
// At 16 kHz a bin is really 15.625 Hz wide, so frequencies in this code are half the real ones
// there: 750 stands for 1500 Hz.
constexpr double kBinHz = 7.8125;  // bin width as at 8 kHz, whatever the rate
constexpr int kSearchFirst = 64;   // dominant and ranked peaks: bins 64..479
constexpr int kSearchEnd = 480;

struct Region {
    int start, end, width;
    int64_t energy;
    int peaks;
    int peakBin[kMaxPeaks];
    int64_t peakPower[kMaxPeaks];
    // -1 while the region has no peak.
    int largest;  // index into the peaks
};

// The rate-dependent constants; `valid` is false at other rates.
struct RateConstants {
    bool valid;
    int low[2], middle[2], high[2];  // energy bands, end exclusive
    double lowLower, lowUpper;       // low band, 8 kHz-equivalent Hz
};

RateConstants constantsFor(int rate) {
    if (rate == 8000) return {true, {20, 64}, {65, 422}, {423, 512}, 0, 1500};
    if (rate == 16000) return {true, {10, 96}, {97, 320}, {321, 512}, 0, 750};
    return {false, {0, 0}, {0, 0}, {0, 0}, 0, 0};
}

}  // namespace

struct LumHowlingInst {
    int blockLength;
    int rate;
    int persistence;
    int highQFloor;
    int lowQFloor;
    RateConstants k;
    // The upper half is the frame that gets transformed; the lower half takes older samples.
    int16_t analysis[2 * kFrame];
    int16_t synthesis[2 * kFrame];
    int16_t windowed[kFrame];
    int16_t fft[kFrame + 2];
    int64_t power[kBins];
    int16_t previous[kMaxBlock];
    int16_t previousFiltered[kMaxBlock];
    int16_t filtered[2 * kFrame];
    int16_t block[kMaxBlock];
    int16_t tail[kTail];
    // Bins asked for in this block, -1 for an empty place.
    int detection[kRows][kLumHowlingSlots];
    // Bin whose notch occupies the slot, 0 when it is free.
    int active[kRows][kLumHowlingSlots];
    // Bins under observation and, in hits, the number of blocks in a row each was found.
    int16_t tracked[kRows][kLumHowlingSlots];
    int16_t hits[kRows][kLumHowlingSlots];
    LumBiquad notches[kRows * kLumHowlingSlots];
    // Decision memory of the detection.
    int previousShare;
    int previousResult;
    int howlingRun;
    // Per-block work of the detection.
    Region regions[kMaxRegions];
    int strongPeaks[kMaxRegions];
    // One entry more than the regions, because the harmonic test puts a 0 in front of the
    // spacings.
    int spacings[kMaxRegions + 1];
};

namespace {

const int16_t* analysisWindow() {
    static const int16_t* table = [] {
        static int16_t w[kFrame];
        for (int k = 0; k < kFrame; ++k) {
            if (k < 255)
                w[k] = static_cast<int16_t>(std::lround(16384 * std::pow(std::sin(M_PI * k / 511), 2)));
            else if (k <= 768)
                w[k] = 16384;
            else
                w[k] = w[kFrame - 1 - k];
        }
        // The falling side mirrors entries already filled, so the ramps of two frames that overlap
        // by 256 samples add up to nearly the flat level.
        return w;
    }();
    return table;
}

int64_t sum(const int64_t* p, int from, int end) {
    int64_t s = 0;
    for (int i = std::max(from, 0); i < end && i < kBins; ++i) s += p[i];
    return s;
}

// First maximum over [from, end); -1 when the range is empty.
int argmax(const int64_t* p, int from, int end) {
    int best = -1;
    for (int i = std::max(from, 0); i < end && i < kBins; ++i)
        if (best < 0 || p[i] > p[best]) best = i;
    return best;
}

bool contains(const int* list, int n, int value) {
    for (int i = 0; i < n; ++i)
        if (list[i] == value) return true;
    return false;
}

void clearDetections(LumHowlingInst* inst) {
    for (auto& row : inst->detection)
        for (int& e : row) e = -1;
}

// Candidates of one row: the strongest bins of its range, filtered by
// energy, then held back until they persist.
void selectCandidates(LumHowlingInst* inst, int row, double lowHz, double highHz) {
    // At 8 kHz row 0 covers bins 0..192 and row 1 bins 192..512. A range that starts at bin 0 is
    // taken as the low row, with 10 places.
    const int first = static_cast<int>(lowHz / kBinHz);
    const int last = std::min(static_cast<int>(highHz / kBinHz), kBins - 1);
    const int n = first == 0 ? 10 : kLumHowlingSlots;
    const int end = first == 0 ? last + 1 : kBins;
    // The n strongest bins of the range above zero, strongest first and of
    // equal ones the lower first; the places left over take `first`. One
    // partial sort instead of a search of the whole range per place.
    const int64_t* power = inst->power;
    int order[kBins];
    int count = 0;
    for (int b = std::max(first, 0); b < std::min(end, kBins); ++b) {
        if (power[b] > 0) order[count++] = b;
    }
    const int picked = std::min(count, n);
    std::partial_sort(order, order + picked, order + count,
                      [power](int a, int b) { return power[a] > power[b] || (power[a] == power[b] && a < b); });
    int candidates[kLumHowlingSlots];
    for (int i = 0; i < n; ++i) candidates[i] = i < picked ? order[i] : first;
    const int64_t total = sum(inst->power, 0, last + 1);
    const int64_t mean = total / (last + 1);
    for (int i = 0; i < n; ++i) {
        const int64_t v = inst->power[candidates[i]];
        // A bin has to miss both limits to be dropped, so the smaller one decides. Over 513 bins
        // ten times the mean is about 1.95% of the total; over the 193 bins of row 0 at 8 kHz it
        // is about 5.2%, and the 5% limit takes over.
        if (v < 10 * mean && static_cast<double>(v) < 0.05 * static_cast<double>(total)) candidates[i] = -1;
    }
    int* detection = inst->detection[row];
    // A persistence of 1 or less reports candidates at once and leaves the tracking untouched.
    if (inst->persistence <= 1) {
        for (int i = 0; i < n; ++i) detection[i] = candidates[i];
        return;
    }
    int16_t* tracked = inst->tracked[row];
    int16_t* hits = inst->hits[row];
    // Counting comes before new bins are entered, so a bin that vanished frees its slot in this
    // block. The test for tracked >= 0 keeps the -2 of an unused slot from matching anything.
    for (int j = 0; j < n; ++j) {
        if (tracked[j] >= 0 && contains(candidates, n, tracked[j]))
            hits[j] = static_cast<int16_t>(std::min<int>(hits[j] + 1, 32767));
        else
            hits[j] = 0;
    }
    for (int i = 0; i < n; ++i) {
        const int c = candidates[i];
        if (c < 0) continue;
        bool held = false;
        // Also catches repeated candidates, such as the places filled with `first`, so a bin takes
        // one slot.
        for (int j = 0; j < n && !held; ++j) held = hits[j] > 0 && tracked[j] == c;
        if (held) continue;
        const int slot = LumSpl_FindInt16(hits, 0, n);
        if (slot < 0) break;
        tracked[slot] = static_cast<int16_t>(c);
        hits[slot] = 1;
    }
    // With the default persistence of 2, a bin first found in one block is reported in the next if
    // it is still there.
    for (int j = 0; j < n; ++j) detection[j] = hits[j] >= inst->persistence ? tracked[j] : -1;
}

// Brings the filter bank in line with the detections in two passes. Releasing slots first makes
// room for new bins; assigning first could find a row full of notches that are no longer wanted.
void updateNotches(LumHowlingInst* inst) {
    for (int row = 0; row < kRows; ++row) {
        const int n = kRowSlots[row];
        for (int s = 0; s < n; ++s) {
            const int b = inst->active[row][s];
            if (b > 0 && !contains(inst->detection[row], n, b)) {
                inst->active[row][s] = 0;
                // Clearing the section also wipes its filter memory, so the next bin in this slot
                // does not start from another notch's signal.
                inst->notches[row * kLumHowlingSlots + s] = LumBiquad{};
            }
        }
    }
    for (int row = 0; row < kRows; ++row) {
        const int n = kRowSlots[row];
        for (int i = 0; i < n; ++i) {
            const int e = inst->detection[row][i];
            // Skips empty places (-1) and bins 0 and 1, so an occupied slot cannot be confused
            // with the 0 that marks a free one.
            if (e <= 1 || e >= kBins) continue;
            const double g = e * kBinHz;
            // Can be negative: LumHowling_Process flips the sign of the ten ranked peaks before
            // this runs. Those bins take the floor value of q, whatever their strength.
            const int64_t pe = inst->power[e];
            double q;
            if (inst->rate == 16000 && g < 300) {
                // Here a power of 60000 gives 600, powers from 90000 up give the floor of 400, and
                // those up to 30000 reach the cap of 1200.
                q = pe > 0 ? std::max(36000000.0 / static_cast<double>(pe), 400.0) : pe < 0 ? 400.0 : 1200.0;
            } else {
                const bool low = inst->rate == 16000 ? g <= 750 : g <= 1500;
                const double c = low ? inst->lowQFloor : inst->highQFloor;
                // Stronger bins get a lower q. With a floor of 2, a power of 1000 gives 180, 90000
                // or more gives 2, and 100 would give 1800 but is capped at 1200.
                q = pe > 0 ? std::max(c * 90000.0 / static_cast<double>(pe), c) : pe < 0 ? c : 1200.0;
            }
            q = std::min(q, 1200.0);
            if (!(q > 0)) continue;  // a floor set to 0 or below designs no notch
            int slot = -1;
            // A bin already in the bank keeps its slot, and one listed twice in a row finds the
            // same slot again instead of being notched twice.
            for (int s = 0; s < n && slot < 0; ++s)
                if (inst->active[row][s] == e) slot = s;
            const bool kept = slot >= 0;
            for (int s = 0; s < n && slot < 0; ++s)
                if (inst->active[row][s] == 0) slot = s;
            if (slot < 0) continue;  // every slot of the row holds another bin
            LumBiquad& section = inst->notches[row * kLumHowlingSlots + slot];
            // Copied before the design call, so the filter memory survives whatever that call
            // writes.
            const LumBiquad before = section;
            inst->active[row][slot] = e;
            LumBiquad_DesignNotch(&section, g, q);
            if (kept) {
                // The same notch goes on filtering where the last block left off.
                section.w1 = before.w1;
                section.w2 = before.w2;
                section.y1 = before.y1;
                section.y2 = before.y2;
            }
        }
    }
}

}  // namespace

// Accepts any rate; one without constants yields an instance that passes blocks through. Returns
// null for a block length outside 1..1024 or a failed allocation.
LumHowlingInst* LumHowling_Create(int blockLength, int rate) {
    if (blockLength < 1 || blockLength > kMaxBlock) return nullptr;
    auto* inst = static_cast<LumHowlingInst*>(std::calloc(1, sizeof(LumHowlingInst)));
    if (!inst) return nullptr;
    inst->blockLength = blockLength;
    inst->rate = rate;
    inst->persistence = 2;
    inst->highQFloor = 2;
    inst->lowQFloor = 2;
    inst->k = constantsFor(rate);
    // Zero is a real bin number, so zeroed memory would read as bin 0 being tracked.
    for (auto& row : inst->tracked)
        for (auto& t : row) t = -2;
    clearDetections(inst);
    // Builds the shared table now, so the first block does not pay for it.
    analysisWindow();
    return inst;
}

int LumHowling_Free(LumHowlingInst* inst) {
    if (!inst) return -1;
    std::free(inst);
    return 0;
}

int LumHowling_SetParams(int highQFloor, int lowQFloor, int persistence, LumHowlingInst* inst) {
    if (!inst) return -1;
    inst->highQFloor = highQFloor;
    inst->lowQFloor = lowQFloor;
    inst->persistence = persistence;
    return 0;
}

int LumHowling_SetRate(int rate, LumHowlingInst* inst) {
    if (!inst) return -1;
    inst->rate = rate;
    return 0;
}

int LumHowling_SampleRate(const LumHowlingInst* inst) { return inst ? inst->rate : -1; }

int LumHowling_NotchBin(const LumHowlingInst* inst, int row, int slot) {
    if (!inst || row < 0 || row >= kRows || slot < 0 || slot >= kLumHowlingSlots) return -1;
    return inst->active[row][slot];
}

bool LumHowling_NotchIsPassThrough(const LumHowlingInst* inst, int row, int slot) {
    if (!inst || row < 0 || row >= kRows || slot < 0 || slot >= kLumHowlingSlots) return true;
    const LumBiquad& s = inst->notches[row * kLumHowlingSlots + slot];
    // Looks at the coefficients alone; leftover filter memory does not count.
    return s.a0 == 0 && s.a1 == 0 && s.a2 == 0 && s.b0 == 0 && s.b1 == 0 && s.b2 == 0 && s.gain == 0;
}

int LumHowling_Detection(const LumHowlingInst* inst, int row, int index) {
    // -2 marks a bad argument, because -1 already means an empty place.
    if (!inst || row < 0 || row >= kRows || index < 0 || index >= kLumHowlingSlots) return -2;
    return inst->detection[row][index];
}

// Returns the number of regions when the spectrum p is judged to be howling against threshold a, 0
// when it is not, and -1 on failure. Each completed call updates the decision memory, so it should
// run once per block.
int LumHowling_Detect(LumHowlingInst* inst, const int64_t* p, int bins, int64_t a) {
    if (!inst || !p || bins < kBins) return -1;
    Region* r = inst->regions;
    // 1. Regions where the spectrum rises above the threshold.
    int count = 0;
    bool inside = false;
    // Stopping at 509 keeps the look-ahead to p[i + 3] within the 513 bins.
    for (int i = 0; i < 510 && count < kMaxRegions; ++i) {
        if (!inside) {
            // A region opens up to two bins before the rise. With a = 10 and bins 4..9 holding 2,
            // 3, 40, 50, 4, 3, it starts at bin 4 and ends at bin 7.
            if ((p[i] < a && p[i + 1] >= a) || (p[i] < a && p[i + 1] < a && p[i + 2] >= a)) {
                r[count].start = i;
                r[count].end = 0;
                inside = true;
            }
        } else if ((p[i] > a && p[i + 1] <= a && p[i + 2] <= a) ||
                   (p[i] > a && p[i + 1] > a && p[i + 2] <= a && p[i + 3] <= a)) {
            // Two bins in a row at or below the threshold are needed to close a region, so a dip
            // of one bin does not split it.
            r[count].end = i + 1;
            ++count;
            inside = false;
        }
    }
    // A region still open at the top of the spectrum has no end.
    const int total = inside && count < kMaxRegions ? count + 1 : count;
    // 2. Merge regions that touch.
    int n = 0;
    for (int j = 0; j < total; ++j) {
        if (n > 0 && r[j].start <= r[n - 1].end + 1) {
            r[n - 1].end = r[j].end;
        } else {
            r[n].start = r[j].start;
            r[n].end = r[j].end;
            ++n;
        }
    }
    // An open region still has end 0 and fails here unless it starts at bin 0. The decision memory
    // is then left as it was.
    if (n > 0 && r[n - 1].end < r[n - 1].start) return -1;
    for (int j = 0; j < n; ++j)
        if (r[j].end < r[j].start) return -1;

    // 3. Peaks of each region and the strong ones.
    int strongCount = 0, spacingCount = 0;
    for (int j = 0; j < n; ++j) {
        Region& g = r[j];
        g.peaks = 0;
        g.largest = -1;
        for (int w = std::max(g.start, 1); w < g.end && w + 1 < kBins && g.peaks < kMaxPeaks; ++w) {
            // With >= on both sides, flat tops count as peaks too; the first of equal largest
            // peaks is kept.
            if (p[w] >= p[w - 1] && p[w] >= p[w + 1]) {
                g.peakBin[g.peaks] = w;
                g.peakPower[g.peaks] = p[w];
                if (g.largest < 0 || p[w] > g.peakPower[g.largest]) g.largest = g.peaks;
                ++g.peaks;
            }
        }
        if (g.largest >= 0 && static_cast<double>(g.peakPower[g.largest]) > 1.5 * static_cast<double>(a)) {
            const int bin = g.peakBin[g.largest];
            // Strong peaks arrive in rising bin order, so spacings are positive. Index 0 is left
            // free for the harmonic test.
            if (strongCount > 0) inst->spacings[1 + spacingCount++] = bin - inst->strongPeaks[strongCount - 1];
            inst->strongPeaks[strongCount++] = bin;
        }
    }
    // 4. Trim weak leading and trailing peaks; widths and energies.
    int64_t narrow = 0, all = 0, largestPower = -1;
    int largestWidth = 0;
    for (int j = 0; j < n; ++j) {
        Region& g = r[j];
        // The peaks left once the weak ones at either end are trimmed off:
        // a narrow region is judged by these.
        int keptPeaks = g.peaks;
        if (g.peaks > 1) {
            const int64_t top = g.peakPower[g.largest];
            int firstKept = 0;
            while (firstKept < g.peaks - 1 && g.peakPower[firstKept] * 10 < top) ++firstKept;
            if (firstKept > 0) {
                const int from = g.peakBin[firstKept - 1], to = g.peakBin[firstKept];
                // Searches from the kept peak back towards the dropped one for a dip and moves the
                // edge there; without a strict dip the edge stays.
                for (int b = to - 1; b > from; --b) {
                    if (p[b] < p[b - 1] && p[b] < p[b + 1]) {
                        g.start = b;
                        break;
                    }
                }
            }
            int lastKept = g.peaks - 1;
            while (lastKept > firstKept && g.peakPower[lastKept] * 10 < top) --lastKept;
            if (lastKept < g.peaks - 1) {
                const int from = g.peakBin[lastKept], to = g.peakBin[lastKept + 1];
                for (int b = from + 1; b < to; ++b) {
                    if (p[b] < p[b - 1] && p[b] < p[b + 1]) {
                        g.end = b;
                        break;
                    }
                }
            }
            keptPeaks = lastKept - firstKept + 1;
        }
        g.width = g.end - g.start;
        if (g.width < 0) return -1;
        g.energy = 0;
        for (int b = std::max(g.start, 1); b <= g.end && b < kBins; ++b) g.energy += p[b];
        all += g.energy;
        // Narrow means 1 to 3 kept peaks within fewer than 14 bins; the share of this energy
        // drives the decision.
        if (keptPeaks >= 1 && keptPeaks <= 3 && g.width < 14) narrow += g.energy;
        if (g.largest >= 0 && g.peakPower[g.largest] > largestPower) {
            largestPower = g.peakPower[g.largest];
            largestWidth = g.width;
        }
    }
    // 6. Harmonic score of the strong peaks.
    int h = 0;
    if (strongCount == 2) {
        // Looks at the ratio's fraction in percent. Bins 100 and 205 give 5 and bins 100 and 150
        // give 50, both harmonic; 100 and 130 give 30, which is not. Peaks start at bin 1, so the
        // divisor is not 0.
        const int rr = (inst->strongPeaks[1] * 100 / inst->strongPeaks[0]) % 100;
        h = (rr < 16 || rr > 84 || (rr >= 44 && rr <= 56)) ? 1 : 0;
    } else if (strongCount > 2) {
        inst->spacings[0] = 0;
        int* sp = inst->spacings;
        // Sorted in descending order, the 0 lands at the end, beyond the last pair compared.
        std::sort(sp, sp + spacingCount + 1, [](int x, int y) { return x > y; });
        for (int i = 0; i + 1 < strongCount - 1; ++i) {
            const int t = sp[i], u = sp[i + 1];
            // Nearly equal spacings score here, for example 50 and 49; the next test takes near
            // multiples, such as 100 and 50.
            if (t - u < 3 && t > 9)
                ++h;
            else if (u > 0 && t > 1.5 * u && ((t * 100 / u) % 100 < 16 || (t * 100 / u) % 100 > 89))
                ++h;
        }
        // Pairs were counted, and h matching pairs in sequence involve h + 1 spacings. Peaks at
        // 100, 150 and 200 give one pair, so h becomes 2, which passes the limit of 3 / 2 = 1.
        if (h != 0) ++h;
    }
    const bool harmonic = (h > 0 && h >= strongCount / 2) || h > 5;
    // 7. Decision.
    int result = n;
    const double f = static_cast<double>(narrow), gsum = static_cast<double>(all);
    if (n == 0) {
        result = 0;
    } else if (f >= 0.85 * gsum) {
        // A lone narrow region must lie high enough for its width: start 30 with width 10 gives
        // 300 and counts, while start 20 gives 200 and does not.
        if (n == 1)
            result = r[0].start * r[0].width > 200 ? n : 0;
        else if (harmonic)
            result = 0;
    } else if (f > 0.45 * gsum) {
        // In the middle range the previous block has a say: a strongly narrow block already
        // rejected keeps this one rejected. Harmonic peaks are rejected too, but not once howling
        // has lasted 3 blocks.
        if ((inst->previousShare > 84 && inst->previousResult == 0) ||
            (harmonic && largestWidth < 14 && inst->howlingRun < 3))
            result = 0;
    } else if (inst->previousShare > 44 && inst->previousResult == 0) {
        result = 0;
    }
    // Updated after the decision, which therefore saw the run length up to the previous block.
    inst->howlingRun = result != 0 ? inst->howlingRun + 1 : 0;
    inst->previousShare = all > 0 ? static_cast<int>(100 * f / gsum) : 0;
    inst->previousResult = result;
    return result;
}

int LumHowling_Process(const int16_t* in, int16_t* out, LumHowlingInst* inst) {
    if (!in || !out || !inst) return -1;
    const int L = inst->blockLength;
    if (!inst->k.valid || (inst->rate != 8000 && inst->rate != 16000)) {
        // No constants for this rate: the block passes through.
        if (in != out) std::memmove(out, in, sizeof(int16_t) * static_cast<size_t>(L));
        return 0;
    }
    // 1. Analysis frame: the last 1024 samples of previous and new block, windowed.
    std::memcpy(inst->analysis + 512, inst->previous, sizeof(int16_t) * static_cast<size_t>(std::min(L, 1536)));
    std::memcpy(inst->analysis + 2 * kFrame - L, in, sizeof(int16_t) * static_cast<size_t>(L));
    std::memcpy(inst->previous, in, sizeof(int16_t) * static_cast<size_t>(L));
    const int16_t* w = analysisWindow();
    for (int k = 0; k < kFrame; ++k)
        inst->windowed[k] = static_cast<int16_t>((int32_t{inst->analysis[kFrame + k]} * w[k]) >> 15);
    int16_t* synth = inst->synthesis + kFrame;

    // 2. Power spectrum, corrected for the transform's normalisation shift.
    const int s = LumFft_RealForwardNorm(kFrame, inst->windowed, inst->fft);
    if (s < 0) return -1;
    int64_t* p = inst->power;
    for (int k = 0; k < kBins; ++k) {
        const int64_t re = inst->fft[2 * k], im = inst->fft[2 * k + 1];
        p[k] = (re * re + im * im) >> s;
    }
    // 3. Threshold and band energies.
    const int64_t S = sum(p, 1, 512);
    // The threshold is the mean power of bins 1..511, but at least 2000, so that faint spectra do
    // not open regions on tiny ripples.
    const int64_t m = std::max<int64_t>(S / 511, 2000);
    const RateConstants& kc = inst->k;
    const int64_t bands = sum(p, kc.low[0], kc.low[1]) + sum(p, kc.middle[0], kc.middle[1]) +
                          sum(p, kc.high[0], kc.high[1]);
    if (S < 10000) {
        // 4. Quiet block: nothing to find, the frame goes out unfiltered.
        clearDetections(inst);
        std::memcpy(inst->block, in, sizeof(int16_t) * static_cast<size_t>(L));
    } else {
        // 5. Howling regions, then the candidates of each row.
        if (LumHowling_Detect(inst, p, kBins, m) <= 0) {
            clearDetections(inst);
        } else {
            selectCandidates(inst, 0, kc.lowLower, kc.lowUpper);
            selectCandidates(inst, 1, kc.lowUpper, 4000);
        }
        // 6. A dominant peak is notched at once, with its neighbours.
        const int d = argmax(p, kSearchFirst, kSearchEnd);
        if (d >= 0 && bands > 0 && static_cast<double>(p[d]) / static_cast<double>(bands) > 0.3) {
            // This and the ranked step run whatever the detection returned, and they bypass the
            // persistence count. d lies in 64..479, so the five bins stay inside the spectrum.
            for (int j = 0; j < 5; ++j) inst->detection[1][95 + j] = d - 2 + j;
        }
        // 7. Ranked peaks: the more of the ten that stand out, the more are notched.
        int picked[10];
        int64_t pickedPower[10];
        for (int j = 0; j < 10; ++j) {
            const int b = argmax(p, kSearchFirst, kSearchEnd);
            picked[j] = b;
            pickedPower[j] = p[b];
            // Negating a picked bin takes it out of the next search. The sign stays in the
            // spectrum for updateNotches, so the powers must not be summed after this point.
            p[b] = -p[b];
        }
        const int64_t h = static_cast<int64_t>(0.1 * static_cast<double>(bands));
        static const int kTest[6] = {5, 4, 3, 2, 1, 0};  // p6, p5, ..., p1
        static const int kCount[6] = {10, 6, 5, 4, 3, 2};
        for (int t = 0; t < 6; ++t) {
            // Tests the sixth strongest first: if it exceeds a tenth of the band energy, all ten
            // are notched; if just the strongest does, two are. Places 85..94 stay clear of the
            // dominant peak's 95..99.
            if (pickedPower[kTest[t]] > h) {
                for (int j = 0; j < kCount[t]; ++j) inst->detection[1][85 + j] = picked[j];
                break;
            }
        }
        // 8. Notches follow the detections; 9. the new block goes through
        // the bank. The sections filter the input as one continuous stream
        // and the filtered stream is windowed: filtering each overlapping
        // frame afresh would restart narrow notches on every frame, and a
        // notch that never settles lets the howling through.
        updateNotches(inst);
        LumBiquad_Cascade(in, inst->block, L, kRows * kLumHowlingSlots, inst->notches, 1);
    }
    // The synthesis frame: the last 1024 samples of the filtered stream, windowed.
    std::memcpy(inst->filtered + 512, inst->previousFiltered, sizeof(int16_t) * static_cast<size_t>(std::min(L, 1536)));
    std::memcpy(inst->filtered + 2 * kFrame - L, inst->block, sizeof(int16_t) * static_cast<size_t>(L));
    std::memcpy(inst->previousFiltered, inst->block, sizeof(int16_t) * static_cast<size_t>(L));
    for (int k = 0; k < kFrame; ++k) synth[k] = static_cast<int16_t>((int32_t{inst->filtered[kFrame + k]} * w[k]) >> 15);
    // 10. Overlap-add, limit, double.
    int32_t first[kTail];
    // Summed in 32 bits, since two 16-bit values can exceed the 16-bit range. The old tail must be
    // used before the next line replaces it.
    for (int k = 0; k < kTail; ++k) first[k] = int32_t{synth[k]} + inst->tail[k];
    std::memcpy(inst->tail, synth + 768, sizeof(inst->tail));
    for (int k = 0; k < L; ++k) {
        const int32_t v = k < kTail ? first[k] : synth[k];
        // The limit of 16383 makes the largest doubled value 32766, which still fits 16 bits.
        out[k] = static_cast<int16_t>(2 * std::min(16383, std::max(-16383, v)));
    }
    return 0;
}
