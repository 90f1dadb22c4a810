/*
 * Drives the suppressor's gain step directly with hand-made coherences, without running any audio.
 * Each test builds a core, sets the state fields it depends on, calls LumAec_SuppressionGains and
 * reads the decision back from the core: near talk, echo seen, tracked minimum and overdrive.
 * Since that state lives in the core and carries over from call to call, each case gets a core of
 * its own.
 */
#include "media/avprocess/audio_process_utility/lum_aec_suppress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

struct CoreDeleter {
    void operator()(LumAecCore* c) const { LumAec_FreeCore(c); }
};
using Core = std::unique_ptr<LumAecCore, CoreDeleter>;

// Level and frame index are set after LumAec_InitCore, so that init cannot overwrite them. Index
// 1000 lies past the start-up stretch, during which the overdrive is 80 whatever the level.
Core makeCore(int rate, int level) {
    Core c(LumAec_CreateCore());
    EXPECT_EQ(LumAec_InitCore(c.get(), rate), 0);
    c->suppressionLevel = level;
    c->frameIndex = 1000;
    return c;
}

TEST(LumAecSuppressTest, NearTalkThresholdsByRateAndLevel) {
    struct Case {
        const char* name;
        int rate;
        int level;
        float nearCoh;
        float oneMinusFarCoh;
        int16_t before;
        int16_t after;
    };
    // Switching on and off use different thresholds, and between them the old state holds. At 16
    // kHz and level 1, 0.9 and 0.9 keep near talk on if it was on and off if it was off. Switching
    // off takes only one of the two values falling low, as 0.84 or 0.36 does at level 2.
    const Case cases[] = {
        {"8 kHz level 2 on", 8000, 2, 0.96f, 0.95f, 0, 1},
        {"8 kHz level 0 on", 8000, 0, 0.96f, 0.95f, 0, 1},
        {"8 kHz far too coherent to switch on", 8000, 2, 0.96f, 0.89f, 0, 0},
        {"16 kHz level 0 on", 16000, 0, 0.96f, 0.95f, 0, 1},
        {"16 kHz level 1 on", 16000, 1, 0.96f, 0.95f, 0, 1},
        {"16 kHz level 2 on", 16000, 2, 0.96f, 0.95f, 0, 1},
        {"16 kHz level 2 below 0.95 stays off", 16000, 2, 0.94f, 0.95f, 0, 0},
        {"16 kHz level 2 off by near", 16000, 2, 0.84f, 0.95f, 1, 0},
        {"16 kHz level 2 off by far", 16000, 2, 0.9f, 0.36f, 1, 0},
        {"16 kHz level 1 between keeps on", 16000, 1, 0.9f, 0.9f, 1, 1},
        {"16 kHz level 1 between keeps off", 16000, 1, 0.9f, 0.9f, 0, 0},
        {"8 kHz level 2 between keeps on", 8000, 2, 0.9f, 0.5f, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core core = makeCore(c.rate, c.level);
        core->nearTalk = c.before;
        float nearCoh[kLumAecBins], farCoh[kLumAecBins], g[kLumAecBins];
        // The same value in each bin makes the band averages equal to it, whichever bins a rate
        // averages over.
        for (int k = 0; k < kLumAecBins; ++k) {
            nearCoh[k] = c.nearCoh;
            farCoh[k] = 1.0f - c.oneMinusFarCoh;
        }
        LumAec_SuppressionGains(core.get(), nearCoh, farCoh, g);
        EXPECT_EQ(core->nearTalk, c.after);
    }
}

// With echo seen and no near talk, the gains are min(near coherence,
// 1 - far coherence) and the feedback gains are order statistics of the
// preferred band: bins 4..27 at 8 kHz, 2..13 at 16 kHz (whose averages still
// run over 2..19). A new minimum sets the overdrive two blocks later, unless
// a lower one comes first.
TEST(LumAecSuppressTest, OrderStatisticsOfThePreferredBand) {
    struct Case {
        const char* name;
        int rate;
        int extended;
        float feedback;  // sorted[floor(0.75 (size - 1))]
        float low;       // sorted[floor(0.5 (size - 1))]
        float overdrive;
    };
    // With far coherence 0 the gain of bin k is k / 100, so a result names its bin. At 8 kHz the
    // band has 24 bins: floor(0.75 * 23) = 17 counts from bin 4 to bin 21, or 0.21. At 16 kHz it
    // has 12, and floor(0.5 * 11) = 5 leads from bin 2 to bin 7, or 0.07. The normal filter's
    // overdrive is about 6.9, above its floor of 5; the extended floor of 15 hides the computed
    // value.
    const Case cases[] = {
        {"8 kHz", 8000, 1, 0.21f, 0.15f, 15.0f},
        {"16 kHz extended", 16000, 1, 0.10f, 0.07f, 15.0f},
        {"16 kHz normal", 16000, 0, 0.10f, 0.07f, static_cast<float>(-18.4 / std::log(0.07))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core core = makeCore(c.rate, 2);
        LumAec_EnableExtendedFilter(core.get(), c.extended);
        // Set by hand because a far coherence of 0 shows no echo by itself.
        core->minFarCoherenceAvg = 0.5f;  // echo seen
        float nearCoh[kLumAecBins], farCoh[kLumAecBins], g[kLumAecBins];
        for (int k = 0; k < kLumAecBins; ++k) {
            nearCoh[k] = static_cast<float>(k) / 100.0f;
            farCoh[k] = 0.0f;
        }
        EXPECT_FLOAT_EQ(LumAec_SuppressionGains(core.get(), nearCoh, farCoh, g), c.feedback);
        EXPECT_EQ(core->echoState, 1);
        EXPECT_FLOAT_EQ(core->minFeedbackGain, c.low);
        EXPECT_EQ(core->newMinimum, 1);
        // A block without a lower minimum completes the count.
        for (float& v : nearCoh) v += 0.6f;
        LumAec_SuppressionGains(core.get(), nearCoh, farCoh, g);
        EXPECT_EQ(core->newMinimum, 0) << "two blocks later";
        EXPECT_NEAR(core->overdrive, c.overdrive, 1e-3);
    }
}

TEST(LumAecSuppressTest, NoEchoSeenKeepsTheMinimumOverdrive) {
    struct Case {
        int extended;
        int level;
        int frameIndex;
        float overdrive;
    };
    // Without echo the overdrive is exactly the floor for the level, and the extended filter has
    // three times the normal one: 3, 6, 15 against 1, 2, 5. The last two cases are early frames,
    // where 80 replaces the floor for either filter and any level.
    const Case cases[] = {
        {1, 0, 1000, 3.0f}, {1, 1, 1000, 6.0f}, {1, 2, 1000, 15.0f},
        {0, 0, 1000, 1.0f}, {0, 1, 1000, 2.0f}, {0, 2, 1000, 5.0f},
        {1, 2, 199, 80.0f}, {0, 0, 0, 80.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.extended) + "/" + std::to_string(c.level) + "/" + std::to_string(c.frameIndex));
        Core core = makeCore(16000, c.level);
        LumAec_EnableExtendedFilter(core.get(), c.extended);
        core->frameIndex = c.frameIndex;
        float nearCoh[kLumAecBins], farCoh[kLumAecBins], g[kLumAecBins];
        for (int k = 0; k < kLumAecBins; ++k) {
            nearCoh[k] = 0.5f;
            farCoh[k] = 0.1f;  // 1 - 0.1 stays above 0.75: no echo
        }
        LumAec_SuppressionGains(core.get(), nearCoh, farCoh, g);
        EXPECT_EQ(core->echoState, 0);
        EXPECT_EQ(core->overdrive, c.overdrive);
        // The near coherence of 0.5 is lower but plays no part while no echo is seen.
        EXPECT_FLOAT_EQ(g[7], 0.9f) << "g = 1 - far coherence";
    }
}

}  // namespace
