#include "media/avprocess/audio_process_utility/lum_agc.h"

#include <gtest/gtest.h>

#include "tests/media/avprocess/audio_process_utility/agc_fixtures.h"

namespace {

using namespace halvo::test::agc;

TEST(LumAgcTest, SpeechLevelFollowsTheWebRtcGainControl) {
    struct Row {
        int peakDbfs;
        int16_t ourMode;
        webrtc::GainControl::Mode apmMode;
    };
    const Row rows[] = {
        {-40, kLumAgcModeAdaptiveDigital, webrtc::GainControl::kAdaptiveDigital},
        {-26, kLumAgcModeAdaptiveDigital, webrtc::GainControl::kAdaptiveDigital},
        {-6, kLumAgcModeAdaptiveDigital, webrtc::GainControl::kAdaptiveDigital},
        {-40, kLumAgcModeFixedDigital, webrtc::GainControl::kFixedDigital},
        {-26, kLumAgcModeFixedDigital, webrtc::GainControl::kFixedDigital},
        {-6, kLumAgcModeFixedDigital, webrtc::GainControl::kFixedDigital},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("speech at " + std::to_string(r.peakDbfs) + " dBFS, mode " + std::to_string(r.ourMode));
        const std::vector<int16_t> in = speech(r.peakDbfs);
        ASSERT_FALSE(in.empty());
        const std::vector<size_t> active = activeFrames(in);
        const std::vector<int16_t> ours =
            r.ourMode == kLumAgcModeAdaptiveDigital ? runOursWithVirtualMic(in) : runOurs(in, r.ourMode);
        const std::vector<int16_t> apm = runApm(in, r.apmMode);
        const double inLevel = activeLevelDb(in, active);
        const double ourLevel = activeLevelDb(ours, active);
        const double apmLevel = activeLevelDb(apm, active);
        std::printf("in %.1f ours %.1f apm %.1f peak in %.1f ours %.1f apm %.1f\n", inLevel, ourLevel, apmLevel,
                    peakDb(in), peakDb(ours), peakDb(apm));
        EXPECT_NEAR(ourLevel, apmLevel, 1.5);
        EXPECT_NEAR(peakDb(ours), peakDb(apm), 1.5);
    }
}

}  // namespace
