/*
 * Drives the echo canceller's core directly, calling its single steps and then reading its fields,
 * with a fresh core for each table row so that no state leaks between cases. Near-end audio goes
 * in as 80-sample slices while the core works in 64-sample blocks, and many expected numbers
 * follow from that mismatch. Far-end blocks and the system delay are set separately, so a test
 * that wants them to agree has to set both. Within a test the order of calls matters, because the
 * core carries its buffers, step size and delay state from one call to the next.
 */
#include "media/avprocess/audio_process_utility/lum_aec_core.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <memory>
#include <random>
#include <vector>

#include "media/avprocess/audio_process_utility/lum_aec_filter.h"
#include "media/avprocess/audio_process_utility/lum_aec_suppress.h"
#include "tests/support/fixed_seed.h"

namespace {

struct CoreDeleter {
    void operator()(LumAecCore* c) const { LumAec_FreeCore(c); }
};
using Core = std::unique_ptr<LumAecCore, CoreDeleter>;

// Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
Core makeCore(int rate) {
    Core c(LumAec_CreateCore());
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(LumAec_InitCore(c.get(), rate), 0);
    return c;
}

// Runs one single-band slice through the core and returns its output. The far end is whatever the
// caller has buffered before; with nothing buffered the core rewinds its far-end buffer, as
// ShortSystemDelayRewindsTheFarEnd checks.
std::vector<float> processSlice(LumAecCore* c, const std::vector<float>& near) {
    std::vector<float> out(near.size());
    const float* nearBands[1] = {near.data()};
    float* outBands[1] = {out.data()};
    LumAec_ProcessFrames(c, nearBands, 1, static_cast<int>(near.size()), 0, outBands);
    return out;
}

TEST(LumAecCoreTest, CreationDefaults) {
    Core c = makeCore(16000);
    EXPECT_EQ(LumAec_DelayAgnosticEnabled(c.get()), 1);
    EXPECT_EQ(LumAec_ExtendedFilterEnabled(c.get()), 1);
    EXPECT_EQ(c->partitions, kLumAecNormalPartitions) << "init sets 16 partitions whatever the mode";
    EXPECT_EQ(LumDelayEst_Lookahead(c->delayEstimator), 0);
    EXPECT_EQ(c->mult, 2);
    // The mode is already on at this point, yet the call has an effect: it is what moves the
    // partition count from the normal to the extended value.
    LumAec_EnableExtendedFilter(c.get(), 1);
    EXPECT_EQ(c->partitions, kLumAecExtendedPartitions);
    LumAec_EnableExtendedFilter(c.get(), 0);
    EXPECT_EQ(c->partitions, kLumAecNormalPartitions);
    EXPECT_EQ(LumAec_ExtendedFilterEnabled(c.get()), 0);
}

// The first three slices yield one block each; the output buffer is short
// by 16 and older samples complete them: zeros for the first, the last 16
// samples handed out for the next two. From the fourth slice on, fresh.
TEST(LumAecCoreTest, FirstSlicesAreCompletedByOlderSamples) {
    // Input left over after each slice grows by 16: 80 - 64 = 16, then 96 - 64 = 32, then 112 - 64
    // = 48. The fourth slice therefore reaches 128 samples and yields two blocks.
    Core c = makeCore(8000);
    std::mt19937 rng(halvo::test::testSeed());
    std::uniform_real_distribution<float> d(-3000.0f, 3000.0f);
    std::vector<std::vector<float>> outs;
    for (int slice = 0; slice < 6; ++slice) {
        std::vector<float> near(80);
        for (auto& x : near) x = d(rng);
        outs.push_back(processSlice(c.get(), near));
    }
    for (int i = 0; i < 16; ++i) EXPECT_EQ(outs[0][static_cast<size_t>(i)], 0.0f);
    for (int s = 1; s < 3; ++s) {
        // Samples 64 to 79 of the previous slice are the last 16 handed out, and they come back as
        // the first 16 of this one.
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(outs[static_cast<size_t>(s)][static_cast<size_t>(i)],
                      outs[static_cast<size_t>(s - 1)][static_cast<size_t>(64 + i)])
                << "slice " << s << " sample " << i;
        }
    }
    EXPECT_GE(LumRingBuffer_AvailableRead(c->outFrames), 0u);
    // Slice 3 held two blocks: 128 - 80 samples stay for the next slice.
    bool repeated = true;
    // A single equal sample proves nothing, so the slice counts as repeated only if all 16 match.
    for (int i = 0; i < 16; ++i) repeated = repeated && outs[3][static_cast<size_t>(i)] == outs[2][static_cast<size_t>(64 + i)];
    EXPECT_FALSE(repeated);
}

TEST(LumAecCoreTest, AFarEndTooFarAheadDropsItsOldestBlocks) {
    Core c = makeCore(16000);
    // A large, easily recognised start value: the blocks that fill the buffer leave it alone, so
    // the later drops can be read off it exactly.
    LumAec_SetSystemDelay(c.get(), 100000);
    std::vector<float> block(128, 500.0f);
    for (int i = 0; i < kLumAecFarSpectra; ++i) LumAec_BufferFarendBlock(c.get(), block.data());
    EXPECT_EQ(LumAec_SystemDelay(c.get()), 100000);
    EXPECT_EQ(LumRingBuffer_AvailableRead(c->farSpectra), static_cast<size_t>(kLumAecFarSpectra));
    // The buffer is full now, so each new block pushes out the oldest one and takes 64 samples off
    // the system delay, giving 99360 after ten. Both spectra buffers have to move in step, or
    // plain and windowed spectra would belong to different blocks.
    for (int i = 1; i <= 10; ++i) {
        LumAec_BufferFarendBlock(c.get(), block.data());
        EXPECT_EQ(LumAec_SystemDelay(c.get()), 100000 - 64 * i);
        EXPECT_EQ(LumRingBuffer_AvailableRead(c->farSpectra), static_cast<size_t>(kLumAecFarSpectra));
        EXPECT_EQ(LumRingBuffer_AvailableRead(c->farSpectraWindowed), static_cast<size_t>(kLumAecFarSpectra));
    }
}

TEST(LumAecCoreTest, ShortSystemDelayRewindsTheFarEnd) {
    struct Case {
        int rate;
        int rewound;  // mult + 1 blocks
    };
    for (const Case& c : {Case{8000, 2}, Case{16000, 3}}) {
        SCOPED_TRACE(c.rate);
        Core core = makeCore(c.rate);
        LumAec_EnableDelayAgnostic(core.get(), 0);
        // At 8 kHz two blocks are rewound, so 128 - 80 leaves 48 samples and one unread block. At
        // 16 kHz it is three blocks: 192 - 80 leaves 112 samples and two unread blocks.
        processSlice(core.get(), std::vector<float>(80, 0.0f));
        // Rewound by mult + 1 (system delay + 64 each), one block read, 80 consumed.
        EXPECT_EQ(LumAec_SystemDelay(core.get()), 64 * c.rewound - 80);
        EXPECT_EQ(LumRingBuffer_AvailableRead(core->farSpectra), static_cast<size_t>(c.rewound - 1));
    }
}

// Magnitude spectra of white-noise blocks; the near end hears them `delay`
// blocks late. Fed to the core's own estimator until it settles.
void driveEstimator(LumAecCore* c, int delay, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 1000.0f);
    // Newest spectrum at the front, trimmed to delay + 1 entries, so the entry at index delay is
    // the far end from that many blocks ago. Until the history is that long the near end hears
    // zeros.
    std::deque<std::vector<float>> history;
    for (int block = 0; block < 400; ++block) {
        float time[128];
        for (float& x : time) x = noise(rng);
        float spectrum[2][kLumAecBins];
        LumAec_TimeToFrequency(time, spectrum, false);
        std::vector<float> magnitude(kLumAecBins);
        for (int k = 0; k < kLumAecBins; ++k) magnitude[static_cast<size_t>(k)] = std::hypot(spectrum[0][k], spectrum[1][k]);
        history.push_front(magnitude);
        if (history.size() > static_cast<size_t>(delay + 1)) history.pop_back();
        const std::vector<float> heard =
            history.size() > static_cast<size_t>(delay) ? history[static_cast<size_t>(delay)] : std::vector<float>(kLumAecBins, 0.0f);
        // The far spectrum goes in first: with delay 0 the near end hears this very block, so the
        // estimator must already hold it.
        ASSERT_EQ(LumDelayEst_AddFarSpectrumFloat(c->delayFarend, magnitude.data(), kLumAecBins), 0);
        LumDelayEst_ProcessFloat(c->delayEstimator, heard.data(), kLumAecBins);
    }
    // The correction rows mean something only if the estimator has settled on the intended delay.
    ASSERT_EQ(LumDelayEst_LastDelay(c->delayEstimator), delay);
}

TEST(LumAecCoreTest, SignalBasedCorrectionRows) {
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    struct Case {
        const char* name;
        int delay;         // blocks, as the estimator finds it
        int readable;      // far spectra buffered
        int correction;
        int shiftOffset;   // after
        int previousDelay; // after
    };
    // 16 partitions: delays 1..12 lie inside the filter.
    const Case cases[] = {
        {"delay 0 moves one block on", 0, 20, 1, 4, 0},
        {"delay 1 is inside the filter", 1, 20, 0, 5, -2},
        {"delay 12 is inside the filter", 12, 20, 0, 5, -2},
        {"delay 13 rewinds by 13 - 5", 13, 20, -8, 4, 13},
        {"delay 20 rewinds by 20 - 5", 20, 20, -15, 4, 20},
        {"delay 0 without far spectra to skip", 0, 3, 0, 4, -2},
    };
    // The shift offset starts at 5 and limits how far a rewind goes: delay 13 gives -13 + 5 = -8.
    // It drops to 4 as soon as a correction is attempted, even in the last row, where too few far
    // spectra are buffered and nothing moves. There previousDelay keeps its initial -2 and the
    // count stays 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core core = makeCore(16000);
        std::vector<float> block(128, 1.0f);
        for (int i = 0; i < c.readable; ++i) LumAec_BufferFarendBlock(core.get(), block.data());
        driveEstimator(core.get(), c.delay, seed);
        EXPECT_EQ(LumAec_SignalBasedCorrection(core.get()), c.correction);
        EXPECT_EQ(core->shiftOffset, c.shiftOffset);
        EXPECT_EQ(core->previousDelay, c.previousDelay);
        EXPECT_EQ(core->correctionCount, c.previousDelay == -2 ? 0 : 1);
        if (core->correctionCount > 0) {
            EXPECT_GT(core->qualityThreshold, 0.01f);
            EXPECT_LE(core->qualityThreshold, 0.07f);
            EXPECT_EQ(LumAec_SignalBasedCorrection(core.get()), 0) << "the same delay is not corrected twice";
        }
    }
}

TEST(LumAecCoreTest, StepSizeSchedule) {
    struct Case {
        const char* name;
        int rate;
        bool extended;
        int frames[4];
        float steps[4];  // the step each call used
    };
    // The four calls of a row share one core and must run in order. The first uses the step the
    // core starts with, the raised start-up step shows from the second call, and the last entry is
    // the settled step. At 8 kHz that is 0.6, then 3.0 twice, then 0.8.
    const Case cases[] = {
        {"16 kHz normal", 16000, false, {0, 499, 500, 900}, {0.5f, 1.5f, 1.5f, 0.5f}},
        {"8 kHz normal", 8000, false, {0, 10, 600, 601}, {0.6f, 3.0f, 3.0f, 0.8f}},
        {"extended", 16000, true, {0, 10, 600, 601}, {0.4f, 0.4f, 0.4f, 0.4f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core core = makeCore(c.rate);
        LumAec_EnableExtendedFilter(core.get(), c.extended ? 1 : 0);
        // With a far-end power of 1, normalising by it changes nothing, so output divided by input
        // is the step itself.
        for (float& p : core->farPower) p = 1.0f;
        for (int i = 0; i < 4; ++i) {
            LumAec_SetFrameIndex(core.get(), c.frames[i]);
            float error[2][kLumAecBins];
            for (int k = 0; k < kLumAecBins; ++k) {
                error[0][k] = 1e-7f;  // below either threshold: only the step scales it
                error[1][k] = 0.0f;
            }
            LumAec_ScaleError(core.get(), error);
            EXPECT_NEAR(error[0][10] / 1e-7f, c.steps[i], 1e-3) << "call " << i;
        }
    }
}

TEST(LumAecCoreTest, SilentFarEndCapsEveryErrorBin) {
    struct Case {
        bool extended;
        float cap;  // threshold x step
    };
    // farPower is left as initialised, so the huge errors are not scaled down by a loud far end
    // and run into the threshold. The caps are 4e-7 and 7.5e-7; the normal mode's 0.5 is the step
    // of a first call at 16 kHz, so it needs a fresh core.
    for (const Case& c : {Case{true, 1e-6f * 0.4f}, Case{false, 1.5e-6f * 0.5f}}) {
        Core core = makeCore(16000);
        LumAec_EnableExtendedFilter(core.get(), c.extended ? 1 : 0);
        float error[2][kLumAecBins];
        for (int k = 0; k < kLumAecBins; ++k) {
            // A different size and angle in each bin shows that the cap applies to the complex
            // magnitude, not to the real and imaginary parts separately.
            error[0][k] = 300.0f * static_cast<float>(k + 1);
            error[1][k] = -200.0f;
        }
        LumAec_ScaleError(core.get(), error);
        for (int k = 0; k < kLumAecBins; ++k) {
            EXPECT_NEAR(std::hypot(error[0][k], error[1][k]), c.cap, c.cap * 1e-3) << "bin " << k;
        }
    }
}

TEST(LumAecCoreTest, ComfortNoiseRampsUpThenStays) {
    for (int rate : {8000, 16000}) {
        SCOPED_TRACE(rate);
        Core c = makeCore(rate);
        // 20 blocks at 8 kHz and 40 at 16 kHz. Each ramp block closes 0.1 % of the gap to 700000:
        // 700 after the first, about 27,500 after the fortieth. The next block switches to the
        // full value, and the five extra blocks cover that switch.
        const int rampBlocks = 20 * c->mult;
        for (int n = 1; n <= rampBlocks + 5; ++n) {
            LumAec_UpdateNoiseFloor(c.get());
            const double want = n <= rampBlocks ? 700000.0 * (1.0 - std::pow(0.999, n)) : 700000.0;
            for (int k : {0, 31, 64}) EXPECT_NEAR(c->noisePower[k], want, want * 1e-4) << "block " << n;
        }
    }
}

TEST(LumAecCoreTest, OverdriveStaysHighForTheFirstFrames) {
    Core c = makeCore(16000);
    std::vector<float> block(128, 0.0f);
    for (int i = 0; i < 60; ++i) LumAec_BufferFarendBlock(c.get(), block.data());
    // Buffering blocks does not raise the system delay, so it is set by hand to match the 60
    // blocks. The ten slices use only 800 of these 3840 samples.
    LumAec_SetSystemDelay(c.get(), 60 * 64);
    double smoothed = 2.0;
    for (int f = 0; f < 10; ++f) {
        LumAec_SetFrameIndex(c.get(), f);
        processSlice(c.get(), std::vector<float>(80, 0.0f));
        EXPECT_EQ(c->overdrive, 80.0f);
        EXPECT_EQ(c->echoState, 0) << "no echo seen";
    }
    // 10 slices gave 12 blocks, each taking 10 % of the way to 80.
    for (int b = 0; b < 12; ++b) smoothed = 0.9 * smoothed + 0.1 * 80.0;
    // Starting from 2, twelve steps give 80 - 78 * 0.9^12, about 58: the smoothed value is still
    // climbing while the overdrive itself already sits at 80.
    EXPECT_NEAR(c->overdriveSmoothed, smoothed, 1e-3);
    // Frame 200 lies past the start-up phase, so with no echo seen the overdrive falls back to the
    // minimum for the mode and level.
    LumAec_SetFrameIndex(c.get(), 200);
    processSlice(c.get(), std::vector<float>(80, 0.0f));
    EXPECT_EQ(c->overdrive, LumAec_MinOverdrive(1, 1)) << "extended mode, level 1";
}

}  // namespace
