#include "media/avprocess/audio_ns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/media/avprocess/audio_process_utility/voice_media.h"
#include "tests/media/avprocess/processing_support.h"
#include "tests/support/log_capture.h"

namespace {

using halvo::test::avprocess::ChainOutput;
using halvo::test::avprocess::runChain;
using halvo::test::avprocess::setUpChain;
using halvo::test::avprocess::soxTone;
using kmedia::avprocess::AudioNS;
using kmedia::avprocess::ProcessChain;

// Blocks whose samples 0, 3, 6, ... equal the first leave as zeros, whatever
// the samples between; a block that breaks the pattern once is processed.
TEST(AudioNSTest, DigitalSilenceBecomesZeros) {
    struct Row {
        const char* name;
        std::vector<int16_t> block;  // repeated to 0.5 s
        bool zeros;
    };
    std::vector<int16_t> pattern(160), broken(160), constant(160, 1234);
    for (int i = 0; i < 160; ++i) {
        pattern[static_cast<size_t>(i)] = i % 3 == 0 ? 700 : static_cast<int16_t>(i * 37 - 3000);
        broken[static_cast<size_t>(i)] = pattern[static_cast<size_t>(i)];
    }
    broken[3 * 17] = 701;
    const Row rows[] = {{"every third equal", pattern, true}, {"constant", constant, true},
                        {"one differs", broken, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<int16_t> in;
        for (int k = 0; k < 50; ++k) in.insert(in.end(), row.block.begin(), row.block.end());
        auto ns = std::make_shared<AudioNS>();
        ProcessChain chain;
        setUpChain(chain, {ns});
        const ChainOutput out = runChain(chain, in, 16000, 160);
        ASSERT_GE(out.samples.size(), 160u * 40);
        const bool allZero = std::all_of(out.samples.begin(), out.samples.end(), [](int16_t v) { return v == 0; });
        EXPECT_EQ(allZero, row.zeros);
    }
}

TEST(AudioNSTest, BoostSaturates) {
    const std::pair<int16_t, int16_t> rows[] = {{9000, 32767}, {-9000, -32768}, {100, 400},
                                                {8191, 32764}, {-8192, -32768}, {0, 0}};
    for (const auto& [in, out] : rows) EXPECT_EQ(AudioNS::boost(in), out) << in;
}

// Behind an echo canceller (the chain sets the flag, see the chain's tests)
// the suppressor's loud output saturates; without one it keeps the level of
// speech below full scale.
TEST(AudioNSTest, WithAnEchoCancellerTheOutputIsBoosted) {
    namespace vm = halvo::test::voice;
    if (!vm::haveTools({"sox", "espeak-ng"})) GTEST_SKIP() << "sox and espeak-ng are needed";
    const auto tone = vm::speech("Open the north gate now. The truck is waiting there.", 16000, "en", -3);
    double peaks[2] = {0, 0};
    for (int withAec = 0; withAec < 2; ++withAec) {
        auto ns = std::make_shared<AudioNS>();
        ProcessChain chain;
        setUpChain(chain, {ns});
        ns->setEchoCancellerPresent(withAec != 0);
        const ChainOutput out = runChain(chain, tone, 16000, 160);
        ASSERT_GE(out.samples.size(), tone.size() - 160);
        for (size_t i = 0; i < out.samples.size(); ++i) {
            peaks[withAec] = std::max(peaks[withAec], std::abs(static_cast<double>(out.samples[i])));
        }
    }
    std::printf("peak %.0f alone, %.0f behind a canceller\n", peaks[0], peaks[1]);
    EXPECT_LT(peaks[0], 30000);
    EXPECT_GE(peaks[1], 32767) << "boosted speech saturates";
}

TEST(AudioNSTest, ScheduleAndResetLine) {
    AudioNS ns;
    EXPECT_EQ(ns.autoSchedule(), -1);
    ns.configure(1, 5);
    EXPECT_EQ(ns.autoSchedule(), -1) << "only index 0 is the schedule";
    ns.configure(0, 1);
    EXPECT_EQ(ns.autoSchedule(), 1);
    halvo::test::LogCapture log;
    ns.reset();
    EXPECT_NE(log.take().find("### audioprocessing  LumAudioNSProcessor::Reset() ###!"), std::string::npos);
}

// Speech over pink noise at 10 dB SNR (policy 2 at 16 kHz): the pauses come
// out at least 10 dB quieter than they went in.
TEST(AudioNSTest, PauseNoiseFallsByTenDecibels) {
    namespace vm = halvo::test::voice;
    if (!vm::haveTools({"sox", "espeak-ng"})) GTEST_SKIP() << "sox and espeak-ng are needed";
    const int rate = 16000;
    std::vector<int16_t> voice = vm::speech("Open the north gate now. The truck is waiting there.", rate, "en", -6);
    // Two seconds of pause, the speech, two more seconds of pause.
    std::vector<int16_t> clean(static_cast<size_t>(2 * rate), 0);
    clean.insert(clean.end(), voice.begin(), voice.end());
    clean.insert(clean.end(), static_cast<size_t>(2 * rate), 0);
    const double speechRms = vm::rms(voice, 0, voice.size());
    const double noiseDb = vm::dbfs(speechRms) - 10;
    std::vector<int16_t> noise = vm::sox({}, rate, {"synth", std::to_string(clean.size() / double(rate)), "pinknoise",
                                                    "norm", std::to_string(noiseDb + 10)});
    noise.resize(clean.size());
    // Scale the noise to exactly 10 dB under the speech.
    const double scale = speechRms / std::pow(10.0, 0.5) / std::max(vm::rms(noise, 0, noise.size()), 1.0);
    std::vector<int16_t> in(clean.size());
    for (size_t i = 0; i < in.size(); ++i) {
        in[i] = static_cast<int16_t>(std::clamp(clean[i] + noise[i] * scale, -32768.0, 32767.0));
    }
    auto ns = std::make_shared<AudioNS>();
    ProcessChain chain;
    setUpChain(chain, {ns});
    const ChainOutput out = runChain(chain, in, rate, 160);
    ASSERT_GE(out.samples.size(), in.size() - 160);
    // The last pause, after the engine had the first to learn the noise.
    const size_t from = in.size() - static_cast<size_t>(1.5 * rate);
    const size_t to = out.samples.size();
    const double before = vm::dbfs(vm::rms(in, from, to));
    const double after = vm::dbfs(vm::rms(out.samples, from, to));
    std::printf("pause noise %.1f dBFS -> %.1f dBFS\n", before, after);
    EXPECT_LE(after, before - 10);
}

}  // namespace
