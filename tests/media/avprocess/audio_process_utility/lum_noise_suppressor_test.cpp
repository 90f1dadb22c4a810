/*
 * Runs the noise suppressor through its public calls and reads the instance's fields through the
 * internal header to see what each call did. A block enters an analysis window longer than itself,
 * its spectrum is multiplied by a filter kept between a floor and 1.0 (16384), and overlap-add
 * returns the signal late by the difference in length. The filter is estimated anew on every other
 * non-silent block, so many tests count estimations rather than blocks. State carries over from
 * call to call, so most cases start with a new instance; the last test pins whole output streams
 * by digest.
 */
#include "media/avprocess/audio_process_utility/lum_noise_suppressor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "media/avprocess/audio_process_utility/lum_noise_suppressor_internal.h"
#include "media/avprocess/audio_process_utility/lum_spl.h"
#include "tests/media/avprocess/audio_process_utility/oracle.h"
#include "tests/media/avprocess/audio_process_utility/random_blocks.h"
#include "tests/support/fixed_seed.h"

namespace {

using halvo::test::dsp::joinNumbers;
using halvo::test::dsp::python;

// Releases the instance even when a failed ASSERT leaves the test early.
struct Free {
    void operator()(LumNsInst* p) const { LumNs_Free(p); }
};
using Ns = std::unique_ptr<LumNsInst, Free>;

// Uses EXPECT because gtest's ASSERT macros return without a value and so cannot stand in a
// function that returns one.
Ns make(uint32_t rate) {
    Ns ns(LumNs_Create());
    EXPECT_NE(ns, nullptr);
    EXPECT_EQ(LumNs_Init(ns.get(), rate), 0);
    return ns;
}

// Band-limited noise with a level that wanders, so that the classifier sees
// something like speech over noise.
std::vector<int16_t> noisyBlock(std::mt19937& rng, size_t n, double amplitude) {
    std::normal_distribution<double> g(0.0, amplitude);
    std::vector<int16_t> v(n);
    // The clamp has to come before the cast: converting a double outside the 16-bit range is
    // undefined. With a deviation of 6000, rare samples do get that far.
    for (auto& x : v) x = static_cast<int16_t>(std::clamp(g(rng), -32768.0, 32767.0));
    return v;
}

void run(LumNsInst* ns, const std::vector<int16_t>& in, std::vector<int16_t>& out) {
    const int16_t* ib[1] = {in.data()};
    int16_t* ob[1] = {out.data()};
    LumNs_Process(ns, ib, 1, ob);
}

TEST(LumNoiseSuppressorTest, RatesSetTheSizes) {
    struct Row {
        uint32_t rate;
        int result;
        size_t block, anaLen, bins;
        int stages;
    };
    // The sizes hang together: bins is anaLen / 2 + 1 and anaLen is 2 to the power of stages, so
    // 256 gives 129 bins and 8 stages. At 32000 and 48000 Hz the sizes stay those of 16000 Hz,
    // because the signal arrives split into bands of 160 samples. A refused rate leaves a new
    // instance with zero sizes.
    const Row rows[] = {
        {8000, 0, 80, 128, 65, 7},    {16000, 0, 160, 256, 129, 8}, {32000, 0, 160, 256, 129, 8},
        {48000, 0, 160, 256, 129, 8}, {44100, -1, 0, 0, 0, 0},      {0, -1, 0, 0, 0, 0},
        {11025, -1, 0, 0, 0, 0},      {96000, -1, 0, 0, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.rate);
        Ns ns(LumNs_Create());
        ASSERT_NE(ns, nullptr);
        EXPECT_EQ(LumNs_Init(ns.get(), r.rate), r.result);
        EXPECT_EQ(ns->blockLen, r.block);
        EXPECT_EQ(ns->anaLen, r.anaLen);
        EXPECT_EQ(ns->magnLen, r.bins);
        EXPECT_EQ(ns->stages, r.stages);
        EXPECT_EQ(LumNs_SampleRate(ns.get()), r.result == 0 ? r.rate : 0u);
    }
    EXPECT_EQ(LumNs_Init(nullptr, 16000), -1);
    // The bin count takes no instance: it is the larger of the two sizes, also for an instance at
    // 8000 Hz that uses 65 bins.
    EXPECT_EQ(LumNs_BinCount(), 129);
}

// The rate has to be checked before any field is written, or a refused call would leave a running
// instance half changed.
TEST(LumNoiseSuppressorTest, AFailedRateLeavesTheInstanceAsItWas) {
    Ns ns = make(8000);
    EXPECT_EQ(LumNs_Init(ns.get(), 44100), -1);
    EXPECT_EQ(LumNs_SampleRate(ns.get()), 8000u);
    EXPECT_EQ(ns->blockLen, 80u);
    EXPECT_EQ(ns->initFlag, 1);
}

TEST(LumNoiseSuppressorTest, PoliciesApplyTheModeTable) {
    struct Row {
        int mode;
        int16_t overdrive, floor;
        int gainMap;
        int16_t factor2First;
    };
    // The order of the rows matters: mode 0 comes last and must still show the 7184 that mode 3
    // installed. The floors are fractions of 16384: 4096 is 0.25, 2048 is 0.125, 1475 is about
    // 0.09 and 8192 is 0.5.
    const Row rows[] = {{1, 256, 4096, 1, 7577}, {2, 282, 2048, 1, 7270}, {3, 320, 1475, 1, 7184}, {0, 256, 8192, 0, 7184}};
    Ns ns = make(16000);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.mode);
        EXPECT_EQ(LumNs_SetPolicy(ns.get(), r.mode), 0);
        EXPECT_EQ(ns->mode, r.mode);
        EXPECT_EQ(ns->overdrive, r.overdrive);
        EXPECT_EQ(ns->denoiseBound, r.floor);
        EXPECT_EQ(ns->gainMap, r.gainMap);
        EXPECT_EQ(ns->factor2Table[0], r.factor2First);  // mode 0 keeps the table it found
    }
    LumNs_SetPolicy(ns.get(), 2);
    // A refused mode must leave the settings of mode 2 in force, not fall back to a default.
    for (int bad : {4, -1, 100}) {
        EXPECT_EQ(LumNs_SetPolicy(ns.get(), bad), -1);
        EXPECT_EQ(ns->mode, 2);
        EXPECT_EQ(ns->overdrive, 282);
    }
    EXPECT_EQ(LumNs_SetPolicy(nullptr, 1), -1);
}

TEST(LumNoiseSuppressorTest, ScheduleFlagSetTwiceResetsTheCounterOnce) {
    Ns ns = make(16000);
    std::mt19937 rng(7);
    std::vector<int16_t> out(160);
    EXPECT_EQ(LumNs_SetAutoSchedule(ns.get(), 1), 0);
    // The counter moves once per estimation, so six blocks advance it by three.
    for (int f = 0; f < 6; ++f) run(ns.get(), noisyBlock(rng, 160, 1000), out);
    EXPECT_EQ(ns->autoScheduleCounter, 3);
    EXPECT_EQ(LumNs_SetAutoSchedule(ns.get(), 1), 0);
    EXPECT_EQ(ns->autoScheduleCounter, 3);
    // Setting -1 leaves the counter alone, but the flag no longer equals 1, so the next call with
    // 1 counts as switching on and starts again from 0.
    EXPECT_EQ(LumNs_SetAutoSchedule(ns.get(), -1), 0);
    EXPECT_EQ(ns->autoScheduleCounter, 3);
    EXPECT_EQ(LumNs_SetAutoSchedule(ns.get(), 1), 0);
    EXPECT_EQ(ns->autoScheduleCounter, 0);
    // Init resets neither the flag nor the counter.
    run(ns.get(), noisyBlock(rng, 160, 1000), out);
    ASSERT_EQ(LumNs_Init(ns.get(), 16000), 0);
    EXPECT_EQ(ns->autoSchedule, 1);
    EXPECT_EQ(ns->autoScheduleCounter, 1);
}

TEST(LumNoiseSuppressorTest, EstimationRunsOnEveryOtherNonSilentBlock) {
    for (uint32_t rate : {8000u, 16000u}) {
        SCOPED_TRACE(rate);
        Ns ns = make(rate);
        const size_t n = ns->blockLen;
        std::mt19937 rng(11);
        std::vector<int16_t> out(n), silence(n, 0);
        // Pattern of blocks: 1 = noise, 0 = digital silence long enough to empty the window.
        const int pattern[] = {1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 1};
        int nonZero = 0, estimations = 0;
        for (int p : pattern) {
            // Each estimation raises cntThresUpdate by one, so here it serves as a count of
            // estimations. The run is far too short to reach the threshold update that resets it.
            const int estimationsBefore = ns->cntThresUpdate;
            const int blockBefore = ns->blockIndex;
            run(ns.get(), p ? noisyBlock(rng, n, 2000) : silence, out);
            // A window of zeros must not advance the index or the every-other-block rhythm, so the
            // estimation due next is still due after the silence.
            if (ns->zeroInputSignal) {
                EXPECT_EQ(ns->blockIndex, blockBefore);
                EXPECT_EQ(ns->cntThresUpdate, estimationsBefore);
                continue;
            }
            ++nonZero;
            // The index starts at -1, so the first non-silent block is block 0.
            EXPECT_EQ(ns->blockIndex, nonZero - 1);
            const bool expected = nonZero % 2 == 1;  // 1st, 3rd, 5th ...
            if (expected) ++estimations;
            EXPECT_EQ(ns->cntThresUpdate, estimations) << "non-zero block " << nonZero;
        }
        // The pattern has just six noise blocks. A count above six proves that a silent block
        // right after noise still counts as non-silent, because older samples remain in the
        // window.
        EXPECT_GT(nonZero, 6);
    }
}

TEST(LumNoiseSuppressorTest, OutputLagsByTheOverlap) {
    struct Row {
        uint32_t rate;
        size_t lag;
    };
    // The lag is the window length less the block length: 128 - 80 = 48 and 256 - 160 = 96. The
    // click at sample 10 must therefore peak at 58 and at 106.
    for (const Row r : {Row{8000, 48}, Row{16000, 96}}) {
        SCOPED_TRACE(r.rate);
        Ns ns = make(r.rate);
        const size_t n = ns->blockLen;
        std::vector<int16_t> in(n * 6, 0), out(n * 6, 0);
        in[10] = 20000;
        for (size_t b = 0; b < 6; ++b) {
            std::vector<int16_t> block(in.begin() + b * n, in.begin() + (b + 1) * n), o(n);
            run(ns.get(), block, o);
            std::copy(o.begin(), o.end(), out.begin() + b * n);
        }
        size_t peak = 0;
        for (size_t i = 0; i < out.size(); ++i)
            if (std::abs(out[i]) > std::abs(out[peak])) peak = i;
        EXPECT_EQ(peak, 10 + r.lag);
        // A tenth of the click's 20000 must survive, so a near-silent output with its peak in the
        // right place does not pass.
        EXPECT_GT(out[peak], 2000);
    }
}

// With the filter held at 1.0 the analysis window, the transforms and the
// overlap-add must give the input back, delayed by the overlap.
TEST(LumNoiseSuppressorTest, UnitFilterGivesTheDelayedInputBack) {
    for (uint32_t rate : {8000u, 16000u, 48000u}) {
        SCOPED_TRACE(rate);
        Ns ns = make(rate);
        ns->denoiseBound = 16384;  // every filter value is clamped to the floor
        const size_t n = ns->blockLen, lag = ns->anaLen - n;
        std::mt19937 rng(5);
        std::vector<int16_t> x, y;
        for (int f = 0; f < 100; ++f) {
            std::vector<int16_t> in = noisyBlock(rng, n, 3000), out(n);
            run(ns.get(), in, out);
            x.insert(x.end(), in.begin(), in.end());
            y.insert(y.end(), out.begin(), out.end());
        }
        double err = 0, power = 0;
        // The first lag outputs have no input to compare with, so the sums start after them.
        for (size_t i = lag; i < x.size(); ++i) {
            const double e = static_cast<double>(y[i]) - x[i - lag];
            err += e * e;
            power += static_cast<double>(x[i - lag]) * x[i - lag];
        }
        // An error of 1e-5 of the power is 50 dB below the signal, which leaves room for
        // fixed-point rounding but not for a wrong window or scale.
        EXPECT_LT(err / power, 1e-5);
    }
}

TEST(LumNoiseSuppressorTest, FilterStaysBetweenFloorAndOne) {
    for (int mode : {0, 1, 2, 3}) {
        for (uint32_t rate : {8000u, 16000u}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " rate " << rate);
            Ns ns = make(rate);
            LumNs_SetPolicy(ns.get(), mode);
            std::mt19937 rng(23 + mode);
            std::vector<int16_t> out(ns->blockLen);
            for (int f = 0; f < 700; ++f) {
                // Frames 0 to 39 are quiet, 40 to 79 loud, and so on, which drives the filter both
                // towards its floor and towards 1.0.
                const double level = (f / 40) % 2 ? 6000 : 300;  // bursts over a floor
                run(ns.get(), noisyBlock(rng, ns->blockLen, level), out);
                for (size_t i = 0; i < ns->magnLen; ++i) {
                    ASSERT_GE(ns->noiseSupFilter[i], ns->denoiseBound) << "frame " << f << " bin " << i;
                    ASSERT_LE(ns->noiseSupFilter[i], 16384) << "frame " << f << " bin " << i;
                }
            }
        }
    }
}

TEST(LumNoiseSuppressorTest, HighBandsTakeOneGainPerEstimationFrame) {
    for (uint32_t rate : {32000u, 48000u}) {
        SCOPED_TRACE(rate);
        Ns ns = make(rate);
        LumNs_SetPolicy(ns.get(), 2);
        // At 32000 Hz the signal comes as two bands and at 48000 Hz as three. Band 0 is filtered
        // by spectrum; the others only get a delay and a gain.
        const int bands = rate == 32000 ? 2 : 3;
        std::mt19937 rng(31);
        std::vector<std::vector<int16_t>> history(bands);
        for (int f = 0; f < 300; ++f) {
            std::vector<std::vector<int16_t>> in(bands), out(bands, std::vector<int16_t>(160));
            const int16_t* ib[3];
            int16_t* ob[3];
            for (int b = 0; b < bands; ++b) {
                in[b] = noisyBlock(rng, 160, b == 0 ? 3000 : 1500);
                history[b].insert(history[b].end(), in[b].begin(), in[b].end());
                ib[b] = in[b].data();
                ob[b] = out[b].data();
            }
            LumNs_Process(ns.get(), ib, bands, ob);
            // Read after the call, since the gain worked out in this call is the one applied to
            // this call's output.
            const int32_t g = ns->highBandGain;
            ASSERT_GE(g, ns->denoiseBound);
            ASSERT_LE(g, 16384);
            // Every output sample is the input 96 samples earlier times the one gain.
            const size_t start = history[1].size() - 160 - 96;
            for (int b = 1; b < bands; ++b) {
                for (size_t j = 0; j < 160; ++j) {
                    // In the first frame start is 160 - 160 - 96 and wraps below zero, but it is
                    // used only from j = 96 on, where start + j wraps back to 0. Before that the
                    // delay line is still empty and gives 0.
                    const int32_t delayed = f * 160 + j >= 96 ? history[b][start + j] : 0;
                    // The shift rounds down for negative products too: a gain of 8192 and a sample
                    // of -3 give -24576 >> 14 = -2, not -1.
                    ASSERT_EQ(out[b][j], static_cast<int16_t>((g * delayed) >> 14)) << "frame " << f;
                }
            }
        }
    }
}

TEST(LumNoiseSuppressorTest, ScheduleStartsStrongThenSettlesInModeOne) {
    Ns ns = make(16000);
    LumNs_SetPolicy(ns.get(), 3);
    // The schedule overrides the policy chosen just above: mode 3 never shows in an estimation
    // checked below.
    LumNs_SetAutoSchedule(ns.get(), 1);
    std::mt19937 rng(41);
    std::vector<int16_t> out(160);
    int estimation = 0;
    for (int f = 0; f < 300; ++f) {
        // Must be read before the call, because processing a block moves the phase on.
        const bool estimates = ns->estimationPhase == 1;
        run(ns.get(), noisyBlock(rng, 160, f % 50 < 25 ? 5000 : 500), out);
        if (!estimates) continue;
        ++estimation;
        // 120 estimations take 240 non-silent blocks, or 2.4 s. Until then the schedule holds mode
        // 2 and a non-speech probability of 256 in each bin, whatever the classifier finds.
        if (estimation <= 120) {
            ASSERT_EQ(ns->mode, 2) << estimation;
            ASSERT_EQ(ns->overdrive, 282);
            for (size_t i = 0; i < ns->magnLen; ++i) ASSERT_EQ(ns->nonSpeechProbFinal[i], 256) << estimation;
        } else {
            ASSERT_EQ(ns->mode, 1) << estimation;
            ASSERT_EQ(ns->denoiseBound, 4096);
            // -1 marks the schedule as finished, so that it does not take hold of the mode again.
            ASSERT_EQ(ns->autoScheduleCounter, -1);
        }
    }
    // Two blocks per estimation make 150 in all, so 30 of them ran after the switch to mode 1.
    EXPECT_EQ(estimation, 150);
}

TEST(LumNoiseSuppressorTest, StartupMovesFromTheParametricToTheWienerFilter) {
    for (uint32_t rate : {8000u, 16000u}) {
        SCOPED_TRACE(rate);
        Ns ns = make(rate);
        LumNs_SetPolicy(ns.get(), 1);
        std::mt19937 rng(53);
        std::vector<int16_t> out(ns->blockLen);
        int differing = 0;
        for (int f = 0; f < 60; ++f) {
            const bool estimates = ns->estimationPhase == 1;
            run(ns.get(), noisyBlock(rng, ns->blockLen, f < 20 ? 800 : 6000), out);
            if (!estimates) continue;
            // Taken after the call, so it is the index of the block just processed; estimations
            // fall on the even indices here.
            const int b = ns->blockIndex;
            for (size_t i = 0; i < ns->magnLen; ++i) {
                // At block 10, a Wiener value of 8192 and a parametric value of 16384 give (81920
                // + 655360) / 50 = 14745, rounded down. Once the index reaches 50 the parametric
                // filter must have no effect at all.
                const uint32_t w = ns->wienerFilter[i], p = ns->parametricFilter[i];
                // b/50 of the Wiener filter: none at block 0, all from block 50 on.
                const uint32_t blended = b < 50 ? (w * b + p * (50 - b)) / 50 : w;
                ASSERT_EQ(ns->noiseSupFilter[i], blended) << "block " << b << " bin " << i;
                if (b > 0 && b < 50 && w != p) ++differing;
            }
            if (b == 0) {
                for (size_t i = 0; i < ns->magnLen; ++i) {
                    ASSERT_EQ(ns->noiseSupFilter[i], ns->parametricFilter[i]);
                }
            }
        }
        EXPECT_GT(differing, 100);  // the two filters really differ while blended
    }
}

TEST(LumNoiseSuppressorTest, DigitalSilenceGivesZeros) {
    for (uint32_t rate : {8000u, 16000u, 32000u}) {
        Ns ns = make(rate);
        LumNs_SetPolicy(ns.get(), 2);
        std::mt19937 rng(61);
        std::vector<int16_t> out(ns->blockLen), silence(ns->blockLen, 0);
        for (int f = 0; f < 30; ++f) run(ns.get(), noisyBlock(rng, ns->blockLen, 4000), out);
        for (int f = 0; f < 20; ++f) {
            run(ns.get(), silence, out);
            // The first silent blocks may still carry the tail of the noise through the window and
            // the overlap. From the fifth on, each sample must be exactly 0, with no rounding
            // residue.
            if (f >= 4) {
                for (int16_t x : out) {
                    ASSERT_EQ(x, 0) << "silent block " << f;
                }
            }
        }
    }
}

TEST(LumNoiseSuppressorTest, UnusableCallsCopyTheInput) {
    std::vector<int16_t> in(160, 1234), out(160, 0);
    // Four bands are one more than the three used at 48000 Hz.
    const int16_t* ib[4] = {in.data(), in.data(), in.data(), in.data()};
    std::vector<std::vector<int16_t>> outs(4, std::vector<int16_t>(160, 0));
    int16_t* ob[4] = {outs[0].data(), outs[1].data(), outs[2].data(), outs[3].data()};

    Ns ns = make(16000);
    LumNs_Process(ns.get(), ib, 4, ob);  // too many bands
    for (auto& o : outs) EXPECT_EQ(o, in);
    for (auto& o : outs) std::fill(o.begin(), o.end(), 0);
    LumNs_Process(ns.get(), ib, 0, ob);  // no band
    EXPECT_EQ(outs[0], std::vector<int16_t>(160, 0));
    LumNs_Process(ns.get(), nullptr, 1, ob);
    LumNs_Process(ns.get(), ib, 1, nullptr);
    // The index is still at its start value, which shows that none of the four calls above was
    // counted as a block, the one that copied its input included.
    EXPECT_EQ(ns->blockIndex, -1);

    Ns fresh(LumNs_Create());  // never initialised: no block length, nothing written
    LumNs_Process(fresh.get(), ib, 1, ob);
    EXPECT_EQ(outs[0], std::vector<int16_t>(160, 0));
    LumNs_Process(nullptr, ib, 1, ob);
    int q = 0;
    EXPECT_EQ(LumNs_NoiseEstimate(fresh.get(), &q), nullptr);
    // The output parameter is written even when no estimate is returned, so a caller reads a
    // defined value.
    EXPECT_EQ(q, 11);
    EXPECT_EQ(LumNs_NoiseEstimate(nullptr, &q), nullptr);
    // An initialised instance has an estimate to point to before its first block is processed.
    EXPECT_NE(LumNs_NoiseEstimate(ns.get(), &q), nullptr);
    LumNs_Free(nullptr);
}

// Feeds the same blocks to two instances. Passing one buffer as input and output works only if the
// input is taken in before any output is written.
TEST(LumNoiseSuppressorTest, InPlaceProcessingMatchesSeparateBuffers) {
    Ns a = make(16000), b = make(16000);
    std::mt19937 rng(71);
    for (int f = 0; f < 250; ++f) {
        std::vector<int16_t> in = noisyBlock(rng, 160, 3000), out(160), inPlace = in;
        run(a.get(), in, out);
        int16_t* p[1] = {inPlace.data()};
        LumNs_Process(b.get(), p, 1, p);
        ASSERT_EQ(out, inPlace) << f;
    }
}

TEST(LumNoiseSuppressorTest, TablesFollowTheirFormulas) {
    // Computes the tables independently. The window is a sine slope of r samples, a flat part of f
    // and the slope mirrored, with n = 2r + f: 128 = 2 x 48 + 32 and 256 = 2 x 96 + 64.
    const std::vector<double> expected = python(R"(
def window(n, r, f):
    i = np.arange(n)
    w = np.full(n, 16384.0)
    w[i <= r] = np.round(16384 * np.sin(np.pi * i[i <= r] / (2 * r)))
    hi = i >= r + f
    w[hi] = np.round(16384 * np.sin(np.pi * (n - i[hi]) / (2 * r)))
    return w
g = np.sqrt(np.arange(257) / 256.0)
f1 = np.where(g <= 0.5, 1.0, 1 + 1.3 * (g - 0.5))
f1 = np.where((g > 0.5) & (g * f1 > 1), 1 / np.maximum(g, 1e-9), f1)
out(window(128, 48, 32)); out(window(256, 96, 64)); out(np.floor(8192 * f1))
for b in (0.25, 0.125, 0.09):
    out(np.floor(8192 * np.where(g >= 0.5, 1.0, 1 - 0.3 * (0.5 - np.maximum(g, b)))))
)",
                                                "");
    ASSERT_EQ(expected.size(), 128u + 256u + 4 * 257u);
    std::vector<int16_t> ours(LumNs_WindowTable(8000), LumNs_WindowTable(8000) + 128);
    ours.insert(ours.end(), LumNs_WindowTable(16000), LumNs_WindowTable(16000) + 256);
    ours.insert(ours.end(), LumNs_Factor1Table(), LumNs_Factor1Table() + 257);
    for (int m = 1; m <= 3; ++m) ours.insert(ours.end(), LumNs_Factor2Table(m), LumNs_Factor2Table(m) + 257);
    for (size_t i = 0; i < ours.size(); ++i) ASSERT_EQ(ours[i], expected[i]) << "entry " << i;

    // Entry i stands for g = sqrt(i / 256). At 64 g is 0.5 and the factor is still 1.0 (8192). At
    // 145 g is about 0.7526 and 1 + 1.3 x 0.2526 gives 10882; from 146 on g times the factor would
    // pass 1, so 1 / g takes over and falls back to 1.0 at 256.
    EXPECT_EQ(LumNs_Factor1Table()[64], 8192);
    EXPECT_EQ(LumNs_Factor1Table()[145], 10882);
    EXPECT_EQ(*std::max_element(LumNs_Factor1Table(), LumNs_Factor1Table() + 257), 10882);
    EXPECT_EQ(LumNs_Factor1Table()[256], 8192);
    // The first entry depends on the mode's floor: 8192 x (1 - 0.3 x (0.5 - 0.25)) = 7577.6, cut
    // to 7577. Floors of 0.125 and 0.09 give 7270 and 7184.
    EXPECT_EQ(LumNs_Factor2Table(1)[0], 7577);
    EXPECT_EQ(LumNs_Factor2Table(2)[0], 7270);
    EXPECT_EQ(LumNs_Factor2Table(3)[0], 7184);
    for (int m = 1; m <= 3; ++m) EXPECT_EQ(LumNs_Factor2Table(m)[64], 8192);
    EXPECT_EQ(LumNs_Factor2Table(0), nullptr);
    EXPECT_EQ(LumNs_WindowTable(44100), nullptr);
}

// Hostile blocks at every rate and band count; under the sanitizers this
// catches overflow, shifts out of range and accesses outside the records.
TEST(LumNoiseSuppressorTest, SeededHostileBlocks) {
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    struct Row {
        uint32_t rate;
        int bands;
    };
    for (const Row r : {Row{8000, 1}, Row{16000, 1}, Row{32000, 2}, Row{48000, 3}}) {
        for (int mode = 0; mode <= 3; ++mode) {
            Ns ns = make(r.rate);
            LumNs_SetPolicy(ns.get(), mode);
            LumNs_SetAutoSchedule(ns.get(), mode == 3 ? 1 : 0);
            const size_t n = ns->blockLen;
            std::uniform_int_distribution<int> kind(0, 5), any(-32768, 32767);
            for (int f = 0; f < 260; ++f) {
                std::vector<std::vector<int16_t>> in(r.bands, std::vector<int16_t>(n)), out = in;
                // The kind is drawn once per block and holds for all its bands, so full-scale
                // blocks, silence and faint noise follow each other abruptly.
                const int k = kind(rng);
                for (auto& band : in) {
                    for (size_t i = 0; i < n; ++i) {
                        switch (k) {
                            case 0: band[i] = (i / 8) % 2 ? 32767 : -32768; break;  // full-scale square
                            case 1: band[i] = -32768; break;
                            case 2: band[i] = i == n / 2 ? 32767 : 0; break;  // click
                            case 3: band[i] = 0; break;
                            case 4: band[i] = static_cast<int16_t>(any(rng)); break;
                            // The shift by 12 leaves values from -8 to 7, almost silent but not
                            // zero, so the silence path is not taken for them.
                            default: band[i] = static_cast<int16_t>(any(rng) >> 12); break;
                        }
                    }
                }
                const int16_t* ib[3];
                int16_t* ob[3];
                for (int b = 0; b < r.bands; ++b) {
                    ib[b] = in[b].data();
                    ob[b] = out[b].data();
                }
                LumNs_Process(ns.get(), ib, r.bands, ob);
                // The schedule's switch from mode 3 lands between the start-up
                // filter (made with the old floor) and the new floor.
                const int floor = mode == 3 ? 1475 : ns->denoiseBound;
                for (size_t i = 0; i < ns->magnLen; ++i) {
                    ASSERT_GE(ns->noiseSupFilter[i], floor);
                    ASSERT_LE(ns->noiseSupFilter[i], 16384);
                }
            }
        }
    }
}

// The speech features at their edges, one estimation frame of a warmed-up
// instance each: a spectrum with a zero bin leaves the flatness to decay by
// 0.3 (the histograms still count the frame); at a threshold update, a
// steady likelihood-ratio histogram puts its threshold at the maximum and
// leaves the difference feature out however clear its own peak.
TEST(LumNoiseSuppressorTest, FeatureEdgesOfAnEstimationFrame) {
    struct Row {
        const char* name;
        bool zeroBin;
        bool update;
        std::vector<std::pair<int, int16_t>> lrt;  // histogram bin, count
        bool lrtAtMaximum;
        int16_t weightLrt, weightDiff;
    };
    const Row rows[] = {
        {"a zero bin decays the flatness", true, false, {}, false, 0, 0},
        {"steady likelihood ratio alone", false, true, {{5, 300}}, true, 6, 0},
        {"spread likelihood ratio beside the difference", false, true, {{2, 150}, {12, 150}}, false, 3, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Ns ns = make(16000);
        std::mt19937 rng(41);
        std::vector<int16_t> out(ns->blockLen);
        // The warm-up fills the histograms and the noise estimate; every seventh block is loud, so
        // the features have something to vary on.
        for (int f = 0; f < 120; ++f) run(ns.get(), noisyBlock(rng, ns->blockLen, f % 7 ? 800 : 5000), out);
        LumNsInst& inst = *ns;
        const int weightLrtBefore = inst.weightLogLrt;
        const int counted = inst.cntThresUpdate;
        // The flatness rests on the logarithm of each bin, which a zero does not have.
        if (row.zeroBin) inst.magn[7] = 0;
        inst.featureSpecFlat = 20000;
        if (row.update) {
            // One short of modelUpdate, so that the single frame below completes the count and
            // triggers the threshold update.
            inst.cntThresUpdate = inst.modelUpdate - 1;
            // Emptying the histograms leaves the counts set here, plus the frame's own entry, to
            // decide the thresholds and weights.
            std::fill(std::begin(inst.histLrt), std::end(inst.histLrt), int16_t{0});
            std::fill(std::begin(inst.histSpecFlat), std::end(inst.histSpecFlat), int16_t{0});
            std::fill(std::begin(inst.histSpecDiff), std::end(inst.histSpecDiff), int16_t{0});
            for (const auto& [bin, count] : row.lrt) inst.histLrt[bin] = count;
            inst.histSpecDiff[20] = 400;  // a peak the difference feature would use
        }
        const std::vector<int16_t> flatBefore(std::begin(inst.histSpecFlat), std::end(inst.histSpecFlat));
        lum_ns::estimateFrame(&inst);
        if (row.zeroBin) {
            // 4915 / 16384 is about 0.3. From 20000 the decay takes off 5999 and leaves 14001,
            // which falls in histogram bin 14001 x 5 >> 8 = 273.
            EXPECT_EQ(inst.featureSpecFlat, 20000u - ((20000u * 4915u) >> 14));
            EXPECT_EQ(inst.cntThresUpdate, counted + 1);
            const size_t flatBin = (inst.featureSpecFlat * 5) >> 8;
            EXPECT_EQ(inst.histSpecFlat[flatBin], flatBefore[flatBin] + 1) << "the decayed flatness is counted";
            // The weights change only at a threshold update, and this row does not reach one.
            EXPECT_EQ(inst.weightLogLrt, weightLrtBefore);
            continue;
        }
        EXPECT_EQ(inst.cntThresUpdate, 0);
        EXPECT_EQ(inst.thresholdLogLrt == inst.maxLrt, row.lrtAtMaximum) << inst.thresholdLogLrt;
        EXPECT_EQ(inst.weightLogLrt, row.weightLrt);
        EXPECT_EQ(inst.weightSpecFlat, 0) << "no flatness peak";
        // A total weight of 6 is shared by the features in use: the likelihood ratio alone takes
        // all 6, and with the difference feature beside it each gets 3.
        EXPECT_EQ(inst.weightSpecDiff, row.weightDiff);
        // 41 is 2 x 20 + 1, from the peak placed in bin 20; 6 x 41 = 246 is above the limit, so
        // the threshold becomes 100.
        if (row.weightDiff) EXPECT_EQ(inst.thresholdSpecDiff, 100u) << "6 x 41, at most 100";
    }
}

}  // namespace

namespace {

// The magnitude root agrees with the library's integer root wherever that
// one is defined, and carries on past 2^31 where it would give up.
TEST(LumNoiseSuppressorTest, MagnitudeRootIsTheIntegerFloor) {
    // 2147395600 is 46340 squared, the largest square below 2^31. The value before it must give
    // 46339.
    std::vector<uint32_t> values = {0, 1, 2, 3, 4, 5, 8, 9, 15, 16, 17, 65535, 65536, 2147395599u, 2147395600u,
                                    2147483647u};
    // The root must step exactly at a square: one less gives k - 1, while the square and one more
    // both give k.
    for (uint32_t k : {3u, 255u, 256u, 4095u, 46339u}) {
        values.push_back(k * k - 1);
        values.push_back(k * k);
        values.push_back(k * k + 1);
    }
    std::mt19937 rng(97);
    // The shift keeps the values below 2^31, so that they stay non-negative in the int32_t the
    // library's root takes.
    for (int i = 0; i < 20000; ++i) values.push_back(rng() >> 1);
    for (uint32_t v : values) ASSERT_EQ(lum_ns::sqrtFloor(v), LumSpl_SqrtFloor(static_cast<int32_t>(v))) << v;
    EXPECT_EQ(lum_ns::sqrtFloor(2147483648u), 46340);  // both parts of a bin at -32768
}

}  // namespace

namespace {

// Seeded blocks with a level that wanders over the whole range, a tone of
// changing pitch and strength over them (so the classifier sees structure
// and not only flat noise) and now and then digital silence; made from the
// generator's raw words alone, so the record holds across standard libraries.
std::vector<int16_t> wanderingBlock(std::mt19937& rng, size_t n, uint32_t& phase) {
    std::vector<int16_t> v = halvo::test::recordedBlock(rng, n);
    // One word supplies all the choices for the block. It is drawn before the silence test, so a
    // silent block uses as many words as any other; only the phase stays where it was.
    const uint32_t pick = rng();
    if (pick % 13 == 0) return std::vector<int16_t>(n, 0);
    // The level is a right shift of 0 to 14, from full scale down to a few units.
    const int level = static_cast<int>((pick >> 4) % 15);
    const uint32_t step = 200 + (pick >> 12) % 3000;
    const int toneAmp = static_cast<int>((pick >> 24) % 128);
    for (size_t i = 0; i < n; ++i) {
        phase += step;
        const int tri = static_cast<int>(phase >> 16 & 0x7FFF) - 16384;  // -16384..16383
        // Folds the ramp into a triangle between -8192 and 8192. The phase belongs to the caller,
        // so the wave goes on without a jump across bands and blocks.
        const int t = (tri < 0 ? -tri : tri) - 8192;
        const int s = (v[i] >> level) + t * toneAmp / 128;
        v[i] = static_cast<int16_t>(std::clamp(s, -32768, 32767));
    }
    return v;
}

// Every rate and band count, under each policy (and the schedule), gives the
// very samples and noise estimate recorded from the suppressor's plain form,
// long enough to pass the start-up, the gain map's start and a threshold update.
TEST(LumNoiseSuppressorTest, OutputsMatchTheirRecord) {
    struct Row {
        uint32_t rate;
        int bands;
        uint64_t digest;
    };
    // The band count does not have to follow the rate: 16000 Hz with two bands and 32000 Hz with
    // three are recorded as well.
    const Row rows[] = {{8000, 1, 0xac69c39103a0c5ebull},  {16000, 1, 0x079fde1cee856ef8ull},
                        {16000, 2, 0x005335bd38d33743ull}, {32000, 2, 0x8738d50ddbc17313ull},
                        {32000, 3, 0x57b5ea1b5cb73860ull}, {48000, 3, 0x17d0d97162676f7eull}};
    for (const Row& r : rows) {
        // One digest takes in all five runs in turn, so changing the order of the modes or what is
        // added changes the value even when the samples are the same.
        halvo::test::ResultDigest digest;
        for (int mode = 0; mode <= 4; ++mode) {  // 4: the schedule from mode 0
            Ns ns = make(r.rate);
            LumNs_SetPolicy(ns.get(), mode == 4 ? 0 : mode);
            LumNs_SetAutoSchedule(ns.get(), mode == 4 ? 1 : 0);
            const size_t n = ns->blockLen;
            // Seeded inside the mode loop, so that each mode hears the same signal for a given
            // rate and band count.
            std::mt19937 rng(20261229u + r.rate + static_cast<uint32_t>(r.bands));
            uint32_t phase = 0;
            for (int f = 0; f < 1300; ++f) {
                std::vector<std::vector<int16_t>> in, out;
                const int16_t* ib[3];
                int16_t* ob[3];
                for (int b = 0; b < r.bands; ++b) in.push_back(wanderingBlock(rng, n, phase));
                out = in;
                for (int b = 0; b < r.bands; ++b) {
                    ib[b] = in[b].data();
                    ob[b] = out[b].data();
                }
                LumNs_Process(ns.get(), ib, r.bands, ob);
                for (const auto& band : out) digest.add(band);
            }
            int q = 0;
            // All 129 bins are added, even at 8000 Hz where 65 are in use, so the unused rest of
            // the estimate is part of the record too.
            digest.add(LumNs_NoiseEstimate(ns.get(), &q), static_cast<size_t>(LumNs_BinCount()));
            digest.add(q);
        }
        EXPECT_EQ(digest.value(), r.digest) << r.rate << " Hz, " << r.bands << " bands: 0x" << std::hex
                                            << digest.value();
    }
}

}  // namespace
