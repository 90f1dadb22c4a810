/*
 * Checks the voice changer at three levels: frames at rates it does not process, its mode setting,
 * and the pitch of real output. The audio tests put one AudioVC in a ProcessChain, push PCM
 * through it with runChain and look at the collected samples and frame lengths. The mode test
 * needs no chain and reads its evidence from the captured log.
 */
#include "media/avprocess/audio_vc.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/media/avprocess/audio_process_utility/voice_media.h"
#include "tests/media/avprocess/processing_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using halvo::test::avprocess::ChainOutput;
using halvo::test::avprocess::runChain;
using halvo::test::avprocess::setUpChain;
using halvo::test::avprocess::soxTone;
using kmedia::avprocess::AudioVC;
using kmedia::avprocess::ProcessChain;

TEST(AudioVCTest, RatesTheEngineCannotTakePassUnchanged) {
    for (int rate : {44100, 22050, 48000}) {
        SCOPED_TRACE(rate);
        auto vc = std::make_shared<AudioVC>();
        ProcessChain chain;
        setUpChain(chain, {vc});
        const auto in = soxTone(rate, rate / 2, 300);
        const ChainOutput out = runChain(chain, in, rate);
        // Even a bypassed stream is cut into frames of 160 samples, whatever the rate.
        EXPECT_EQ(std::set<int32_t>(out.frameSamples.begin(), out.frameSamples.end()), std::set<int32_t>{160});
        // A tail shorter than one frame may stay behind: at 44100 Hz, 22050 samples go in and 137
        // frames, or 21920 samples, come out, which leaves 130.
        ASSERT_GT(out.samples.size(), in.size() - 160);
        EXPECT_EQ(out.samples, std::vector<int16_t>(in.begin(), in.begin() + out.samples.size()));
    }
}

TEST(AudioVCTest, SetModeActsOnChangesOnly) {
    struct Row {
        int32_t mode;
        bool logs;
    };
    AudioVC vc;
    // The rows share one AudioVC, so their order matters. The first shows that a new object is
    // already in mode 0, and the fourth that a mode without a pitch shift of its own, 5, is still
    // stored and logged.
    const Row rows[] = {{0, false}, {1, true}, {1, false}, {5, true}, {0, true}, {0, false}};
    for (const Row& row : rows) {
        halvo::test::LogCapture log;
        vc.setMode(row.mode);
        const std::string text = log.take();
        EXPECT_EQ(text.find("update vc mode:" + std::to_string(row.mode)) != std::string::npos, row.logs) << row.mode;
        EXPECT_EQ(vc.mode(), row.mode);
    }
    // Modes outside the table, such as -1, mean no shift.
    const std::pair<int32_t, float> semitones[] = {{0, -6.0f}, {1, 7.0f}, {2, 0.0f}, {-1, 0.0f}};
    for (const auto& [mode, st] : semitones) EXPECT_EQ(AudioVC::semitonesOf(mode), st) << mode;
}

// Mode 0 lowers speech by six semitones: its fundamental falls to 0.707 of
// the original within 2 %, as the pitch script measures it.
TEST(AudioVCTest, ModeZeroLowersThePitchBySixSemitones) {
    namespace vm = halvo::test::voice;
    if (!vm::haveTools({"sox", "espeak-ng"})) GTEST_SKIP() << "sox and espeak-ng are needed";
    const int rate = 16000;
    // A voice near 200 Hz: the engine's alignment holds a whole period of a
    // lowered voice only above about 140 Hz.
    const auto voice = vm::speech("The van stopped at the gate and the driver waited for the guard.", rate, "en+f3", -6);
    auto vc = std::make_shared<AudioVC>();
    ProcessChain chain;
    setUpChain(chain, {vc});
    const ChainOutput out = runChain(chain, voice, rate, 160);
    ASSERT_GT(out.samples.size(), voice.size() / 2);
    halvo::test::TempDir dir;
    // The input is cut to the output's length so that the script compares equal stretches of
    // speech.
    vm::writeRaw(dir.file("in.raw"), std::vector<int16_t>(voice.begin(), voice.begin() + out.samples.size()));
    vm::writeRaw(dir.file("out.raw"), out.samples);
    const std::string printed =
        vm::qualityScript("pitch_quality.py", {std::to_string(rate), "-6", dir.file("in.raw"), dir.file("out.raw")});
    std::printf("%s", printed.c_str());
    // The last match is used, and the 6 added below skips the characters of "ratio " to reach the
    // number.
    const size_t at = printed.rfind("ratio ");
    ASSERT_NE(at, std::string::npos) << printed;
    const double ratio = std::strtod(printed.c_str() + at + 6, nullptr);
    // Six semitones down is 2^(-6/12), about 0.707, so the accepted range is roughly 0.693 to
    // 0.721.
    EXPECT_NEAR(ratio, 0.707, 0.707 * 0.02);
}

}  // namespace
