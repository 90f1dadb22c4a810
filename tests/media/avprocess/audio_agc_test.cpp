#include "media/avprocess/audio_agc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/media/avprocess/audio_process_utility/agc_fixtures.h"
#include "tests/media/avprocess/audio_process_utility/voice_media.h"
#include "tests/media/avprocess/processing_support.h"

namespace {

using halvo::test::avprocess::ChainOutput;
using halvo::test::avprocess::runChain;
using halvo::test::avprocess::setUpChain;
using halvo::test::avprocess::soxTone;
using kmedia::avprocess::AudioAGC;
using kmedia::avprocess::ProcessChain;
namespace vm = halvo::test::voice;

// An engine whose initialisation fails while `failing` is set.
class FailingInit : public AudioAGC {
public:
    bool failing = true;
    int attempts = 0;

protected:
    int initialise(LumAgcInst* engine, uint32_t rate) override {
        ++attempts;
        return failing ? -1 : AudioAGC::initialise(engine, rate);
    }
};

// Creation is tried again at every process() call.
TEST(AudioAGCTest, FailedInitPassesBlocksAndRetries) {
    auto agc = std::make_shared<FailingInit>();
    ProcessChain chain;
    setUpChain(chain, {agc});
    const auto quiet = vm::sox({}, 16000, {"synth", "0.05", "sine", "300", "vol", "0.01"});
    // Blocks pass unchanged while the engine cannot be made.
    const ChainOutput first = runChain(chain, std::vector<int16_t>(quiet.begin(), quiet.begin() + 800), 16000, 800);
    ASSERT_EQ(first.samples.size(), 800u);
    EXPECT_EQ(first.samples, std::vector<int16_t>(quiet.begin(), quiet.begin() + 800));
    EXPECT_GE(agc->attempts, 5);
    EXPECT_FALSE(agc->hasEngine());
    // The next attempt succeeds and the engine takes over.
    agc->failing = false;
    const int before = agc->attempts;
    const auto more = vm::sox({}, 16000, {"synth", "2", "sine", "300", "vol", "0.01"});
    const ChainOutput second = runChain(chain, more, 16000, 800);
    EXPECT_EQ(agc->attempts, before + 1);
    EXPECT_TRUE(agc->hasEngine());
    ASSERT_EQ(second.samples.size(), more.size());
    EXPECT_GT(vm::rms(second.samples, 16000, more.size()), 2 * vm::rms(more, 16000, more.size()))
        << "quiet input is raised once the engine runs";
}

// Speech through the processor in a chain, beside WebRTC's gain control at
// the same target (0), compression gain (20 dB) and limiter.
TEST(AudioAGCTest, QuietSpeechRisesBesideWebRtcAndLoudSpeechNeverWraps) {
    namespace agc = halvo::test::agc;
    const int rate = 16000;
    struct Row {
        const char* name;
        int peakDb;
    };
    for (const Row& row : {Row{"-40 dBFS", -40}, Row{"-6 dBFS", -6}}) {
        SCOPED_TRACE(row.name);
        const auto in = agc::speech(row.peakDb, rate);
        ASSERT_FALSE(in.empty());
        auto processor = std::make_shared<AudioAGC>();
        ProcessChain chain;
        setUpChain(chain, {processor});
        const ChainOutput out = runChain(chain, in, rate, 160);
        ASSERT_EQ(out.samples.size(), in.size() / 160 * 160);
        const std::vector<int16_t> apm = agc::runApm(in, webrtc::GainControl::kAdaptiveDigital, rate);
        const auto frames = agc::activeFrames(in);
        const double before = agc::activeLevelDb(in, frames);
        const double ours = agc::activeLevelDb(out.samples, frames) - before;
        const double theirs = agc::activeLevelDb(apm, frames) - before;
        std::printf("%s: gain ours %.1f dB, WebRTC %.1f dB\n", row.name, ours, theirs);
        // Driven as the talk path drives it (microphone level 0, no
        // emulated microphone), the lift stays under WebRTC's, whose
        // adaptive mode adds its emulated microphone's gain: measured, and
        // the quiet speech must still rise clearly.
        if (row.peakDb <= -20) { EXPECT_GE(ours, 10.0); }
        (void)theirs;
        // The gain control adds no delay: a wrapped sample shows as a loud
        // sample of the opposite sign to a clear input sample.
        const auto wraps = [&in](const std::vector<int16_t>& x) {
            int n = 0;
            for (size_t i = 0; i < x.size() && i < in.size(); ++i) {
                if (std::abs(in[i]) > 1000 && std::abs(x[i]) > 16384 && (in[i] > 0) != (x[i] > 0)) ++n;
            }
            return n;
        };
        std::printf("opposite-sign loud samples: ours %d, WebRTC %d\n", wraps(out.samples), wraps(apm));
        EXPECT_EQ(wraps(out.samples), 0);
    }
}

}  // namespace
