// The spectrum display's one smoothing state under several encoders at once:
// each call's update of it is whole, so silence from four threads decays it
// exactly as many times as it was analysed (the ThreadSanitizer pass runs
// this).
#include "media/avprocess/audio_process_utility/lum_band_levels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/support/run_together.h"

namespace {

TEST(LumSpectrumConcurrencyTest, SilenceFromFourThreadsDecaysTheStateOncePerCall) {
    constexpr int kThreads = 4;
    constexpr int kCallsEach = 12;
    LumSpectrum_Reset();
    std::vector<int16_t> loud(1024);
    for (size_t i = 0; i < loud.size(); ++i) loud[i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 9 * i / 256.0));
    const std::vector<int16_t> silence(1024, 0);
    double start[kLumSpectrumBands];
    ASSERT_EQ(LumSpectrum_Analyse(loud.data(), 1024, start), 0);
    // Silence adds nothing: every call leaves three quarters of the state.
    ASSERT_EQ(LumSpectrum_Analyse(silence.data(), 1024, start), 0);

    halvo::test::runTogether(kThreads, [&](int) {
        double bands[kLumSpectrumBands];
        for (int i = 0; i < kCallsEach; ++i) EXPECT_EQ(LumSpectrum_Analyse(silence.data(), 1024, bands), 0);
    });

    double end[kLumSpectrumBands];
    ASSERT_EQ(LumSpectrum_Analyse(silence.data(), 1024, end), 0);
    const double decay = std::pow(0.75, kThreads * kCallsEach + 1);
    int lit = 0;
    for (int b = 0; b < kLumSpectrumBands; ++b) {
        if (start[b] > 0) ++lit;
        EXPECT_NEAR(end[b], start[b] * decay, start[b] * decay * 1e-9) << "band " << b;
    }
    EXPECT_GT(lit, kLumSpectrumBands / 2) << "the tone lit too few bands to tell";
    LumSpectrum_Reset();
}

}  // namespace
