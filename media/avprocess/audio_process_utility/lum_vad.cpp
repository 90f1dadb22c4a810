/*
 * Decides frame by frame whether a signal holds speech. A frame is checked, brought to 8 kHz by
 * the stage for its rate, and split by a tree of half-band filters into six log energies. A flat
 * spectrum is settled at once; other frames are scored under noise and speech mixtures, which then
 * adapt towards the class just chosen. Filter histories, mixtures, noise floors and hangover live
 * in the instance and carry over, so the frames of one stream must arrive in order on one
 * instance. LumVad_Init must run before a mode is set or a frame processed.
 */
#include "media/avprocess/audio_process_utility/lum_vad.h"

#include <cstdlib>
#include <cstring>

#include "media/avprocess/audio_process_utility/lum_resample.h"
#include "media/avprocess/audio_process_utility/lum_spl.h"

namespace {

constexpr int kBands = 6;
constexpr int kTable = 12;  // band + 6 x Gaussian
constexpr int kKept = 16;   // smallest recent values kept per band
// Creation leaves the flag at zero, so an instance that has not been through LumVad_Init is
// refused.
constexpr int32_t kInitialised = 42;
constexpr int32_t kMinEnergy = 10;

// Means and deviations are Q7. The two Gaussians of band c sit at c and c + 6, so band 0 starts
// with noise means 6738 and 7646.
constexpr int16_t kNoiseMeans[kTable] = {6738, 4892, 7065, 6715, 6771, 3369, 7646, 3863, 7820, 7266, 5020, 4362};
constexpr int16_t kSpeechMeans[kTable] = {8306,  10085, 10078, 11823, 11843, 6309,
                                          9473,  9571,  10879, 7581,  8180,  7483};
constexpr int16_t kNoiseSds[kTable] = {378, 1064, 493, 582, 688, 593, 474, 697, 475, 688, 421, 455};
constexpr int16_t kSpeechSds[kTable] = {555, 505, 567, 524, 585, 1231, 509, 828, 492, 1540, 1079, 850};
// The two weights of a band add up to 128, which is 1.0 in Q7 (34 + 94 for band 0). A weighted sum
// of Q7 means is therefore a Q14 mean without any division.
constexpr int16_t kNoiseWeights[kTable] = {34, 62, 72, 66, 53, 25, 94, 66, 56, 62, 75, 103};
constexpr int16_t kSpeechWeights[kTable] = {48, 82, 45, 87, 50, 47, 80, 46, 83, 41, 78, 81};
constexpr int16_t kSpectrumWeights[kBands] = {6, 8, 10, 12, 14, 16};
// Smallest distance between the speech and noise mixture means, in Q5: 544 is 17. The two tables
// of maxima below are Q7, so 11392 is 89.
constexpr int16_t kMinimumDifference[kBands] = {544, 544, 576, 576, 576, 576};
constexpr int16_t kMaximumSpeech[kBands] = {11392, 11392, 11520, 11520, 11520, 11520};
constexpr int16_t kMaximumNoise[kBands] = {9216, 9088, 8960, 8832, 8704, 8576};
constexpr int16_t kMinimumMean[2] = {640, 768};

// The three entries of each array belong to frames of 10, 20 and 30 ms. Hangovers count frames,
// which is why they shrink as frames get longer.
struct ModeRow {
    int16_t hangover1[3], hangover2[3], local[3], global[3];
};
constexpr ModeRow kModes[4] = {
    {{8, 4, 3}, {14, 7, 5}, {24, 21, 24}, {57, 48, 57}},
    {{8, 4, 3}, {14, 7, 5}, {37, 32, 37}, {100, 80, 100}},
    {{6, 3, 2}, {9, 5, 3}, {82, 78, 82}, {285, 260, 285}},
    {{6, 3, 2}, {9, 5, 3}, {87, 87, 87}, {700, 650, 700}},
};

// Coefficients of the band splits (Q15) and of the rate halving (Q13).
constexpr int16_t kSplitUpper = 20972;
constexpr int16_t kSplitLower = 5571;
// Both pairs stand for the same two coefficients, about 0.64 and 0.17: 20972 / 32768 and 5243 /
// 8192, 5571 / 32768 and 1392 / 8192.
constexpr int32_t kHalveUpper = 5243;
constexpr int32_t kHalveLower = 1392;

inline int16_t i16(int32_t v) { return static_cast<int16_t>(v); }
// Products that the fixed-point design lets wrap.
inline int32_t wrapMul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int32_t wrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t shl(int32_t v, int s) { return static_cast<int32_t>(static_cast<uint32_t>(v) << s); }

}  // namespace

// Must remain plain data, since it is created by calloc, reset by memset and released by free
// without constructors or destructors.
struct LumVadInst {
    int32_t decision;
    // Entries 0 and 1 belong to the step from 16 to 8 kHz, entries 2 and 3 to the step from 32 to
    // 16 kHz.
    int32_t downsampleState[4];
    LumResample48kTo8kState state48k;
    int16_t noiseMeans[kTable];
    int16_t speechMeans[kTable];
    int16_t noiseSds[kTable];
    int16_t speechSds[kTable];
    int32_t frameCounter;
    int16_t hangover;
    int16_t speechRun;
    // Runs parallel to minimumValues: 16 slots per band, with the values in ascending order. The
    // two arrays must be shifted together.
    int16_t minimumAges[kBands * kKept];
    int16_t minimumValues[kBands * kKept];
    int16_t medians[kBands];
    int16_t splitUpper[5];
    int16_t splitLower[5];
    int16_t highPass[4];
    ModeRow mode;
    int32_t initFlag;
};

LumVadInst* LumVad_Create() {
    LumSpl_InstallKernels();
    auto* inst = static_cast<LumVadInst*>(std::calloc(1, sizeof(LumVadInst)));
    return inst;
}

void LumVad_Free(LumVadInst* inst) { std::free(inst); }

int LumVad_Init(LumVadInst* inst) {
    if (!inst) return -1;
    std::memset(inst, 0, sizeof(*inst));
    inst->decision = 1;
    std::memcpy(inst->noiseMeans, kNoiseMeans, sizeof(kNoiseMeans));
    std::memcpy(inst->speechMeans, kSpeechMeans, sizeof(kSpeechMeans));
    std::memcpy(inst->noiseSds, kNoiseSds, sizeof(kNoiseSds));
    std::memcpy(inst->speechSds, kSpeechSds, sizeof(kSpeechSds));
    // 10000 marks a free slot; energies below it push it out of the list.
    for (int i = 0; i < kBands * kKept; ++i) inst->minimumValues[i] = 10000;
    for (auto& m : inst->medians) m = 1600;
    // A mode chosen earlier is lost here, so LumVad_SetMode has to follow LumVad_Init.
    inst->mode = kModes[0];
    inst->initFlag = kInitialised;
    return 0;
}

int LumVad_SetMode(LumVadInst* inst, int mode) {
    if (!inst || inst->initFlag != kInitialised) return -1;
    if (mode < 0 || mode > 3) return -1;
    inst->mode = kModes[mode];
    return 0;
}

int LumVad_CheckFrame(int rate, int length) {
    if (rate != 8000 && rate != 16000 && rate != 32000 && rate != 48000) return -1;
    const int ms10 = rate / 100;
    return (length == ms10 || length == 2 * ms10 || length == 3 * ms10) ? 0 : -1;
}

// Even samples pass one all-pass branch and odd samples the other, each at half amplitude, so
// their sum keeps the level of low frequencies. From zero state, x0 = 1000 gives u = 320 and s0 =
// 591; the next even 1000 gives 295 + 320 = 615.
void LumVad_Halve(const int16_t* in, int16_t* out, int32_t* state, int outCount) {
    int32_t s0 = state[0], s1 = state[1];
    for (int n = 0; n < outCount; ++n) {
        const int32_t x0 = in[2 * n], x1 = in[2 * n + 1];
        const int16_t u = i16((s0 >> 1) + ((kHalveUpper * x0) >> 14));
        s0 = x0 - ((kHalveUpper * u) >> 12);
        const int16_t l = i16((s1 >> 1) + ((kHalveLower * x1) >> 14));
        s1 = x1 - ((kHalveLower * l) >> 12);
        out[n] = i16(u + l);
    }
    state[0] = s0;
    state[1] = s1;
}

void LumVad_AllPass(const int16_t* in, int count, int16_t c, int16_t* state, int16_t* out) {
    // Only the upper 16 bits of the running state survive between calls, so they are moved back
    // into place here.
    int32_t s = shl(*state, 16);
    for (int i = 0; i < count; ++i) {
        const int32_t x = in[2 * i];
        const int32_t t = wrapAdd(s, c * x);
        const int16_t y = i16(t >> 16);
        out[i] = y;
        // Leaves half the input minus c (as a Q15 fraction) times the output for the next round,
        // in Q16. The output is thus at half amplitude, which lets LumVad_SplitBand add and
        // subtract two branches without a further scaling.
        s = wrapMul(shl(x, 14) - c * y, 2);
    }
    *state = i16(s >> 16);
}

void LumVad_SplitBand(const int16_t* in, int n, int16_t* upperState, int16_t* lowerState, int16_t* hp,
                      int16_t* lp) {
    const int half = n >> 1;
    LumVad_AllPass(in, half, kSplitUpper, upperState, hp);
    LumVad_AllPass(in + 1, half, kSplitLower, lowerState, lp);
    for (int i = 0; i < half; ++i) {
        // Saved because hp[i] is overwritten before lp[i] needs the old value. The difference
        // cancels what both branches share at low frequencies, the sum keeps it.
        const int16_t u = hp[i];
        hp[i] = i16(u - lp[i]);
        lp[i] = i16(lp[i] + u);
    }
}

void LumVad_HighPass(const int16_t* in, int n, int16_t* state, int16_t* out) {
    for (int i = 0; i < n; ++i) {
        const int32_t x = in[i];
        // The input coefficients 6631, -13262 and 6631 add up to zero, so a constant input
        // contributes nothing. The shift by 14 below removes their scale.
        const int32_t acc = 6631 * x - 13262 * state[0] + 6631 * state[1] + 7756 * state[2] - 5620 * state[3];
        const int16_t y = i16(acc >> 14);
        state[1] = state[0];
        state[0] = i16(x);
        state[3] = state[2];
        state[2] = y;
        out[i] = y;
    }
}

void LumVad_BandEnergy(const int16_t* x, int count, int16_t offset, int32_t* total, int16_t* out) {
    int scale = 0;
    uint32_t e = static_cast<uint32_t>(LumSpl_Energy(x, static_cast<size_t>(count), &scale));
    if (e == 0) {
        *out = offset;
        return;
    }
    // Brings the energy to 15 bits, with bit 14 set. Then 14336 (14 in Q10) plus the ten bits
    // below the top one approximates its base-2 logarithm.
    const int r = 17 - LumSpl_NormU32(e);
    const int shifts = scale + r;
    e = r < 0 ? e << -r : e >> r;
    const int32_t log2 = 14336 + static_cast<int32_t>((e & 0x3FFF) >> 4);
    // 24660 / 512 is about 160 x log10(2), so v is 10 x log10 of the energy in Q4; the second term
    // restores the shifts taken out. An energy of 1000000 with scale 0 gives shifts = 5 and 717 +
    // 240 = 957, near the exact 960. An energy of 1 gives 674 - 675 = -1, hence the clamp.
    int32_t v = ((24660 * log2) >> 19) + ((shifts * 24660) >> 9);
    if (v < 0) v = 0;
    *out = i16(v + offset);
    // Callers only need to know whether the total passes 10. With shifts >= 0 the band energy is
    // at least 2^14, so adding 11 settles it; a smaller energy is shifted back to its true size
    // and added.
    if (*total <= kMinEnergy) {
        if (shifts >= 0)
            *total += kMinEnergy + 1;
        else
            *total += static_cast<int32_t>(e >> -shifts);
    }
}

int32_t LumVad_Features(LumVadInst* inst, const int16_t* x, int n, int16_t* f) {
    // n is at most 240, so each intermediate band holds at most 120 samples.
    int16_t h1[120], l1[120], h2[60], l2[60], h3[60], l3[60], h4[30], l4[30], h5[15], l5[15], hpOut[15];
    int32_t total = 0;
    int len = n;
    // Each split owns one index of the state arrays, so the order and indices must stay fixed from
    // frame to frame. The lower half is split again and again, giving bands of n/4, n/8 and n/16
    // samples; for n = 80 the last ones hold 5.
    LumVad_SplitBand(x, len, &inst->splitUpper[0], &inst->splitLower[0], h1, l1);
    len >>= 1;  // 2-4 kHz and 0-2 kHz
    LumVad_SplitBand(h1, len, &inst->splitUpper[1], &inst->splitLower[1], h2, l2);
    int q = len >> 1;
    LumVad_BandEnergy(h2, q, 176, &total, &f[5]);
    LumVad_BandEnergy(l2, q, 176, &total, &f[4]);
    LumVad_SplitBand(l1, len, &inst->splitUpper[2], &inst->splitLower[2], h3, l3);
    LumVad_BandEnergy(h3, q, 176, &total, &f[3]);
    LumVad_SplitBand(l3, q, &inst->splitUpper[3], &inst->splitLower[3], h4, l4);
    q >>= 1;
    LumVad_BandEnergy(h4, q, 272, &total, &f[2]);
    LumVad_SplitBand(l4, q, &inst->splitUpper[4], &inst->splitLower[4], h5, l5);
    q >>= 1;
    LumVad_BandEnergy(h5, q, 368, &total, &f[1]);
    LumVad_HighPass(l5, q, inst->highPass, hpOut);
    LumVad_BandEnergy(hpOut, q, 368, &total, &f[0]);
    return total;
}

int32_t LumVad_Gaussian(int16_t x, int16_t mean, int16_t sd, int16_t* d) {
    // Deviations are kept at 384 or more; a non-positive one has no likelihood.
    if (sd <= 0) {
        *d = 0;
        return 0;
    }
    // Rounded 1 / sd in Q10. Its square goes to Q14 and t is Q7, so d is (x - mean) / sd^2 in Q11
    // and e is half the squared normalised distance in Q10.
    const int16_t invSd = i16((131072 + (sd >> 1)) / sd);
    const int16_t invSd2 = i16(((invSd >> 2) * (invSd >> 2)) >> 2);
    const int16_t t = i16(shl(x, 3) - mean);
    *d = i16((invSd2 * t) >> 10);
    const int32_t e = (*d * t) >> 9;
    int32_t p = 0;
    if (e < 22005) {
        // Turns the exponent to base 2 (5909 / 4096 is about log2 of e) and builds 2^-m from a
        // shift and a linear mantissa. For x = 864, mean = 6400 and sd = 512: e = 512, m = 738,
        // shift = 1 and p = 655, so the result is 256 x 655 = 167680, about 0.16 in Q20.
        const int16_t m = i16(wrapMul(5909, e) >> 12);
        const int shift = (i16(m - 1) >> 10) + 1;
        // A deviation that wrapped in 16 bits can give a shift outside 0..31;
        // such a value is far from the mean, so it has no likelihood.
        if (shift >= 0 && shift < 31) p = (1024 | (-m & 1023)) >> shift;
    }
    return invSd * p;
}

namespace {

int16_t normW32(int32_t v) { return v == 0 ? 31 : static_cast<int16_t>(LumSpl_Norm32(v)); }

// Quotient truncated toward zero; a zero divisor (a deviation that wrapped in
// 16 bits) gives no update.
int16_t divide(int32_t num, int16_t den) { return den == 0 ? 0 : i16(num / den); }

inline int absDiff(int a, int b) { return a > b ? a - b : b - a; }

}  // namespace

// An offset of 0 makes this a plain read of the mixture mean. The start noise means of band 0 give
// 6738 x 34 + 7646 x 94 = 947816, about 57.8 in Q14.
int32_t LumVad_WeightedMean(int16_t* means, int16_t offset, const int16_t* weights) {
    means[0] = i16(means[0] + offset);
    means[kBands] = i16(means[kBands] + offset);
    return means[0] * weights[0] + means[kBands] * weights[kBands];
}

int16_t LumVad_TrackMinimum(LumVadInst* inst, int16_t value, int c) {
    int16_t* age = &inst->minimumAges[c * kKept];
    int16_t* kept = &inst->minimumValues[c * kKept];
    for (int i = 0; i < kKept; ++i) {
        if (age[i] != 100) {
            ++age[i];
        } else {
            // An entry that has reached age 100 is dropped and the later ones close the gap. The
            // freed last slot gets age 101, past the value tested, so it does not expire on the
            // next frame.
            for (int j = i; j < kKept - 1; ++j) {
                kept[j] = kept[j + 1];
                age[j] = age[j + 1];
            }
            age[kKept - 1] = 101;
            kept[kKept - 1] = 10000;
        }
    }
    if (value < kept[kKept - 1]) {
        // The search ends inside the list because value is below the last entry. Equal values go
        // behind those already kept, which preserves the ascending order.
        int pos = 0;
        while (kept[pos] <= value) ++pos;
        for (int i = kKept - 1; i > pos; --i) {
            kept[i] = kept[i - 1];
            age[i] = age[i - 1];
        }
        kept[pos] = value;
        age[pos] = 1;
    }
    int16_t current = 1600;
    // From the third counted frame on the third smallest value is used, so one or two stray low
    // energies do not set the floor.
    if (inst->frameCounter > 2)
        current = kept[2];
    else if (inst->frameCounter > 0)
        current = kept[0];
    int32_t alpha = 0;
    // The floor falls fast and rises slowly: the old value weighs about 0.2 when the new one is
    // lower, 0.99 otherwise. From 1600 a current value of 600 leads to 800, while from 600 a value
    // of 1600 leads only to 610.
    if (inst->frameCounter > 0) alpha = current < inst->medians[c] ? 6553 : 32439;
    inst->medians[c] = i16(((alpha + 1) * inst->medians[c] + (32767 - alpha) * current + 16384) >> 15);
    return inst->medians[c];
}

int LumVad_Decide(LumVadInst* inst, const int16_t* f, int32_t total, int n) {
    const int idx = n == 80 ? 0 : n == 160 ? 1 : 2;
    const ModeRow& mode = inst->mode;
    int flag = 0;
    // A frame at or below the minimum energy leaves the models and the frame counter alone and
    // only runs the hangover part.
    if (total > kMinEnergy) {
        int16_t dN[kTable], dS[kTable];
        int16_t gN[kTable] = {0}, gS[kTable] = {0};
        int32_t sum = 0;
        for (int c = 0; c < kBands; ++c) {
            int32_t pN[2], pS[2];
            int32_t h0 = 0, h1 = 0;
            for (int k = 0; k < 2; ++k) {
                const int g = c + kBands * k;
                pN[k] = kNoiseWeights[g] *
                        LumVad_Gaussian(f[c], inst->noiseMeans[g], inst->noiseSds[g], &dN[g]);
                h0 += pN[k];
                pS[k] = kSpeechWeights[g] *
                        LumVad_Gaussian(f[c], inst->speechMeans[g], inst->speechSds[g], &dS[g]);
                h1 += pS[k];
            }
            // The difference of leading-bit counts is a whole-number log2 of the speech to noise
            // likelihood ratio. In mode 0 at 10 ms the local limit of 24 needs a ratio of at least
            // 7, as 4 x 6 is not above 24.
            const int16_t llr = i16(normW32(h0) - normW32(h1));
            sum += llr * kSpectrumWeights[c];
            if (4 * llr > mode.local[idx]) flag = 1;
            const int16_t a = i16(h0 >> 12);
            if (a > 0) {
                // Share of the first Gaussian in Q14; the second gets the rest. The mask drops the
                // 12 bits that h0 >> 12 lost too, so the share cannot exceed 16384. Terms of 12288
                // and 4096 give a = 4 and a share of 12288, or 0.75.
                gN[c] = i16(shl(static_cast<int32_t>(static_cast<uint32_t>(pN[0]) & 0xFFFFF000u), 2) / a);
                gN[c + kBands] = i16(16384 - gN[c]);
            } else {
                gN[c] = 16384;
            }
            const int16_t b = i16(h1 >> 12);
            if (b > 0) {
                gS[c] = i16(shl(static_cast<int32_t>(static_cast<uint32_t>(pS[0]) & 0xFFFFF000u), 2) / b);
                gS[c + kBands] = i16(16384 - gS[c]);
            }
        }
        if (sum >= mode.global[idx]) flag = 1;

        // Limits the speech means of band 0; each later band uses the maximum of the band before
        // it, assigned near the end of the loop.
        int16_t cap = 12800;
        for (int c = 0; c < kBands; ++c) {
            const int16_t m = LumVad_TrackMinimum(inst, f[c], c);
            int32_t ng = LumVad_WeightedMean(inst->noiseMeans + c, 0, kNoiseWeights + c);
            const int16_t nq = i16(ng >> 6);
            for (int k = 0; k < 2; ++k) {
                const int g = c + kBands * k;
                const int16_t nm = inst->noiseMeans[g];
                const int16_t sm = inst->speechMeans[g];
                int16_t ns = inst->noiseSds[g];
                int16_t ss = inst->speechSds[g];
                int16_t nm2 = nm;
                // The short-term step pulls the noise mean towards the frame only when no speech
                // was found. The long-term step after it runs for every modelled frame and closes
                // about 0.6 of the gap between the mixture mean and the tracked floor.
                if (flag == 0) nm2 = i16(nm + i16((i16((gN[g] * dN[g]) >> 11) * 655) >> 22));
                int16_t nm3 = i16(nm2 + i16(((shl(m, 4) - nq) * 154) >> 9));
                const int16_t lo = i16((k + 5) << 7), hi = i16((72 + k - c) << 7);
                if (nm3 < lo) nm3 = lo;
                if (nm3 > hi) nm3 = hi;
                inst->noiseMeans[g] = nm3;
                if (flag == 1) {
                    const int16_t t = i16((i16((gS[g] * dS[g]) >> 11) * 6554) >> 21);
                    int32_t sm2 = sm + ((t + 1) >> 1);
                    if (sm2 < kMinimumMean[k]) sm2 = kMinimumMean[k];
                    if (sm2 > cap + 640) sm2 = cap + 640;
                    inst->speechMeans[g] = i16(sm2);
                    // Squared normalised distance minus 1.0 (4096 in Q12), taken with the mean
                    // from before this frame's update. A value more than one deviation away widens
                    // the Gaussian, a nearer one narrows it.
                    const int32_t v = ((dS[g] * (f[c] - ((sm + 4) >> 3))) >> 3) - 4096;
                    const int32_t w = wrapMul(gS[g] >> 2, v) >> 4;
                    const int16_t q = divide(w, i16(10 * ss));
                    ss = i16(ss + i16((q + 128) >> 8));
                    // 384 is 3.0 in Q7; the floor keeps the divisor in LumVad_Gaussian positive.
                    if (ss < 384) ss = 384;
                    inst->speechSds[g] = ss;
                } else {
                    const int32_t v = ((dN[g] * (f[c] - (nm >> 3))) >> 3) - 4096;
                    const int32_t w = wrapMul((gN[g] + 2) >> 2, v) >> 14;
                    const int16_t q = divide(w, ns);
                    ns = i16(ns + i16((q + 32) >> 6));
                    if (ns < 384) ns = 384;
                    inst->noiseSds[g] = ns;
                }
            }
            int32_t sg = LumVad_WeightedMean(inst->speechMeans + c, 0, kSpeechWeights + c);
            ng = LumVad_WeightedMean(inst->noiseMeans + c, 0, kNoiseWeights + c);
            const int16_t diff = i16(i16(sg >> 9) - i16(ng >> 9));
            if (diff < kMinimumDifference[c]) {
                // The shortfall is Q5 and the means Q7, so the two moves together make four times
                // e, split 13 to 3. With diff = 512 in band 0, e = 32: speech rises by 104 and
                // noise falls by 24, 128 in all, exactly 1.0.
                const int16_t e = i16(kMinimumDifference[c] - diff);
                sg = LumVad_WeightedMean(inst->speechMeans + c, i16((13 * e) >> 2), kSpeechWeights + c);
                ng = LumVad_WeightedMean(inst->noiseMeans + c, i16(-i16((3 * e) >> 2)), kNoiseWeights + c);
            }
            cap = kMaximumSpeech[c];
            const int16_t sTop = i16(sg >> 7);
            if (sTop > cap) {
                const int16_t excess = i16(sTop - cap);
                inst->speechMeans[c] = i16(inst->speechMeans[c] - excess);
                inst->speechMeans[c + kBands] = i16(inst->speechMeans[c + kBands] - excess);
            }
            const int16_t nTop = i16(ng >> 7);
            if (nTop > kMaximumNoise[c]) {
                const int16_t excess = i16(nTop - kMaximumNoise[c]);
                inst->noiseMeans[c] = i16(inst->noiseMeans[c] - excess);
                inst->noiseMeans[c + kBands] = i16(inst->noiseMeans[c + kBands] - excess);
            }
        }
        ++inst->frameCounter;
    }

    if (flag == 0) {
        if (inst->hangover > 0) {
            // Hangover frames return 3 or more, which keeps them apart from a detected 1.
            flag = 2 + inst->hangover;
            --inst->hangover;
        }
        inst->speechRun = 0;
    } else {
        ++inst->speechRun;
        // From the seventh speech frame in a row the longer hangover applies, 14 instead of 8
        // frames in mode 0 at 10 ms. Holding the run at 6 makes the next speech frame qualify
        // again.
        if (inst->speechRun > 6) {
            inst->speechRun = 6;
            inst->hangover = mode.hangover2[idx];
        } else {
            inst->hangover = mode.hangover1[idx];
        }
    }
    return flag;
}


// Checks none of its arguments: callers must pass an initialised instance and 80, 160 or 240
// samples.
int LumVad_Detect8k(LumVadInst* inst, const int16_t* frame, int n) {
    int16_t f[kBands];
    const int32_t total = LumVad_Features(inst, frame, n, f);
    int close = 0;
    for (int i = 1; i < kBands; ++i) close += absDiff(f[i], f[i - 1]) < 125 ? 1 : 0;
    int decision;
    if ((close >= 4 && absDiff(f[0], f[5]) < 125) || (f[0] < 10 && f[1] < 10)) {
        // A flat spectrum is taken as non-speech without consulting the models.
        decision = 0;
        if (inst->hangover > 0) {
            decision = 1;
            --inst->hangover;
        }
        ++inst->frameCounter;
    } else {
        decision = LumVad_Decide(inst, f, total, n);
    }
    inst->decision = decision;
    return decision;
}

namespace {

// A frame the rate's stage accepts: an initialised instance and 10, 20 or
// 30 ms of samples, so the 8 kHz frame fits its 240 samples.
bool frameUsable(const LumVadInst* inst, int rate, const int16_t* frame, int length) {
    return inst && inst->initFlag == kInitialised && frame && LumVad_CheckFrame(rate, length) == 0;
}

}  // namespace

int LumVad_Detect16k(LumVadInst* inst, const int16_t* frame, int length) {
    if (!frameUsable(inst, 16000, frame, length)) return -1;
    int16_t low[240];
    LumVad_Halve(frame, low, &inst->downsampleState[0], length / 2);
    return LumVad_Detect8k(inst, low, length / 2);
}

int LumVad_Detect32k(LumVadInst* inst, const int16_t* frame, int length) {
    if (!frameUsable(inst, 32000, frame, length)) return -1;
    int16_t mid[480];
    int16_t low[240];
    // The first halving uses the second state pair; the last one uses the pair that
    // LumVad_Detect16k uses as well.
    LumVad_Halve(frame, mid, &inst->downsampleState[2], length / 2);
    LumVad_Halve(mid, low, &inst->downsampleState[0], length / 4);
    return LumVad_Detect8k(inst, low, length / 4);
}

int LumVad_Detect48k(LumVadInst* inst, const int16_t* frame, int length) {
    if (!frameUsable(inst, 48000, frame, length)) return -1;
    int16_t low[240];
    int32_t scratch[kLumResample48kTo8kScratch];
    std::memset(scratch, 0, sizeof(scratch));
    // The converter works in blocks of 10 ms, 480 samples in and 80 out, so a 30 ms frame takes
    // three rounds and fills low exactly.
    for (int i = 0; i < length / 480; ++i)
        LumResample_48kTo8k(frame + 480 * i, low + 80 * i, &inst->state48k, scratch);
    return LumVad_Detect8k(inst, low, length / 6);
}

int LumVad_Process(LumVadInst* inst, int rate, const int16_t* frame, int length) {
    // Needed here for the 8 kHz branch, whose stage has no check of its own; it also leaves 8000
    // as the only rate that reaches the default case.
    if (!frameUsable(inst, rate, frame, length)) return -1;
    int v;
    switch (rate) {
    case 16000: v = LumVad_Detect16k(inst, frame, length); break;
    case 32000: v = LumVad_Detect32k(inst, frame, length); break;
    case 48000: v = LumVad_Detect48k(inst, frame, length); break;
    default: v = LumVad_Detect8k(inst, frame, length); break;
    }
    return v > 0 ? 1 : v;
}
