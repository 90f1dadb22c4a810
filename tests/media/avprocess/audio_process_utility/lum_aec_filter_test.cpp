#include "media/avprocess/audio_process_utility/lum_aec_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "media/avprocess/audio_process_utility/lum_aec.h"
#include "tests/support/fixed_seed.h"

namespace {

// The linear part alone: white noise through a short echo path inside the
// filter's reach. The error the filter leaves (before any suppression) must
// fall far below the echo, in both modes and at both rates.
TEST(LumAecFilterTest, ConvergesOnAnEchoWithinReach) {
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    struct Case {
        const char* name;
        int rate;
        bool extended;
        int delaySamples;
    };
    const Case cases[] = {
        {"16 kHz extended", 16000, true, 200},
        {"16 kHz normal", 16000, false, 200},
        {"8 kHz extended", 8000, true, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(seed);
        std::normal_distribution<float> noise(0.0f, 2000.0f);
        LumAecInst* aec = LumAec_Create();
        if (!c.extended) LumAec_EnableExtendedFilter(LumAec_GetCore(aec), 0);
        ASSERT_EQ(LumAec_Init(aec, c.rate, c.rate), 0);
        const int n = c.rate / 100;
        const int frames = 600;
        std::vector<float> far(static_cast<size_t>(n * frames)), near(far.size(), 0.0f), out(static_cast<size_t>(n));
        for (auto& x : far) x = noise(rng);
        // A decaying two-tap echo path.
        for (size_t i = static_cast<size_t>(c.delaySamples) + 7; i < near.size(); ++i) {
            near[i] = 0.5f * far[i - static_cast<size_t>(c.delaySamples)] - 0.2f * far[i - static_cast<size_t>(c.delaySamples) - 7];
        }
        double nearPower = 0.0, errorPower = 0.0;
        for (int f = 0; f < frames; ++f) {
            const size_t at = static_cast<size_t>(f * n);
            ASSERT_EQ(LumAec_BufferFarend(aec, &far[at], n), 0);
            const float* nearBands[1] = {&near[at]};
            float* outBands[1] = {out.data()};
            // Reported as it is, so the start-up lines the far end up.
            ASSERT_EQ(LumAec_Process(aec, nearBands, 1, outBands, n, static_cast<int16_t>(c.delaySamples * 1000 / c.rate),
                                     0, f + 1),
                      0);
            // The newer halves still hold the frame's last block.
            if (f >= frames - 100) {
                const LumAecCore* core = LumAec_GetCore(aec);
                for (int i = 0; i < kLumAecBlock; ++i) {
                    errorPower += core->errorTime[kLumAecBlock + i] * core->errorTime[kLumAecBlock + i];
                    nearPower += core->nearTime[kLumAecBlock + i] * core->nearTime[kLumAecBlock + i];
                }
            }
        }
        const double erleDb = 10.0 * std::log10(nearPower / std::max(errorPower, 1e-9));
        std::printf("%s: linear ERLE %.1f dB\n", c.name, erleDb);
        EXPECT_GT(erleDb, 20.0);
        LumAec_Free(aec);
    }
}

}  // namespace
