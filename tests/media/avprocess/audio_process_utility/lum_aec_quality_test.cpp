/*
 * Runs the echo canceller on synthetic recordings and checks the result against bounds set for
 * each scene. One Python script writes far.f32 and near.f32 into a temporary directory,
 * runAudioAec turns them into out.f32, and a second script reads the directory and that output and
 * prints four key and value pairs. Exit codes and recording lengths are asserted first, so a
 * failed step ends the scene before a figure is compared. A scene leaves a bound at NAN to skip
 * its check.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/media/avprocess/audio_process_utility/aec_scene.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"

namespace {

using halvo::test::dsp::loadF32;
using halvo::test::dsp::runAudioAec;
using halvo::test::dsp::saveF32;

// Figures parsed from the metric script. A NAN that reaches a check fails it, since comparisons
// with NAN are false.
struct Measure {
    double erleDb = NAN;
    int windows = 0;
    double voiceGainDb = NAN;
    double levelDbfs = NAN;
};

struct Scene {
    const char* name;
    std::vector<std::string> sceneArgs;
    int rate;
    // Start of the measured stretch, passed as --from. The recordings last 30 s, so 20.0 leaves
    // the last 10 s and gives the canceller the first 20 to settle.
    double fromSeconds;
    // What must hold.
    double minErleDb;       // NAN: not checked
    double minVoiceGainDb;  // NAN: not checked
    // The minimum alone switches this pair on: a maximum beside a NAN minimum is not checked.
    double minLevelDbfs, maxLevelDbfs;  // NAN: not checked
};

// gtest finds this by argument-dependent lookup and prints the scene's name in place of its raw
// bytes.
void PrintTo(const Scene& s, std::ostream* os) { *os << s.name; }

std::string scriptPath(const std::string& name) {
    return halvo::test::sourceDir() + "/tests/media/avprocess/audio_process_utility/" + name;
}

class LumAecQualityTest : public ::testing::TestWithParam<Scene> {};

TEST_P(LumAecQualityTest, Scene) {
    const Scene& s = GetParam();
    halvo::test::TempDir dir;
    std::vector<std::string> make = {"/usr/bin/python3", scriptPath("aec_scene.py"), dir.path(), "--rate",
                                     std::to_string(s.rate)};
    make.insert(make.end(), s.sceneArgs.begin(), s.sceneArgs.end());
    const halvo::test::CommandResult made = halvo::test::runCommand(make);
    ASSERT_EQ(made.exitCode, 0) << made.err;

    const std::vector<float> far = loadF32(dir.file("far.f32"));
    const std::vector<float> near = loadF32(dir.file("near.f32"));
    // 30 s of samples: 480000 at 16 kHz, 240000 at 8 kHz.
    ASSERT_EQ(far.size(), static_cast<size_t>(30 * s.rate));
    ASSERT_EQ(near.size(), far.size());
    ASSERT_TRUE(saveF32(dir.file("out.f32"), runAudioAec(far, near, s.rate)));

    const halvo::test::CommandResult m = halvo::test::runCommand(
        {"/usr/bin/python3", scriptPath("aec_metric.py"), dir.path(), dir.file("out.f32"), "--rate",
         std::to_string(s.rate), "--from", std::to_string(s.fromSeconds)});
    ASSERT_EQ(m.exitCode, 0) << m.err;
    Measure r;
    std::istringstream in(m.out);
    // "nan" is a word the stream will not read as a number.
    std::string key, erle, windows, gain, level;
    in >> key >> erle >> key >> windows >> key >> gain >> key >> level;
    // strtod does accept "nan" and returns NAN. The keys are read and dropped, so the values are
    // told apart by their order alone.
    r.erleDb = std::strtod(erle.c_str(), nullptr);
    r.windows = std::atoi(windows.c_str());
    r.voiceGainDb = std::strtod(gain.c_str(), nullptr);
    r.levelDbfs = std::strtod(level.c_str(), nullptr);
    std::printf("%s: %s", s.name, m.out.c_str());
    if (!std::isnan(s.minErleDb)) {
        EXPECT_GE(r.windows, 50) << "enough echo windows to take a median";
        EXPECT_GE(r.erleDb, s.minErleDb);
    }
    if (!std::isnan(s.minVoiceGainDb)) {
        EXPECT_GE(r.voiceGainDb, s.minVoiceGainDb);
    }
    if (!std::isnan(s.minLevelDbfs)) {
        EXPECT_GE(r.levelDbfs, s.minLevelDbfs);
        EXPECT_LE(r.levelDbfs, s.maxLevelDbfs);
    }
}

constexpr double kNone = NAN;

// Speech at -3 dBFS peak through a 200 ms room tail after a bulk delay D,
// over pink noise at -55 dBFS; the canceller is always told 170 ms.
INSTANTIATE_TEST_SUITE_P(
    Scenes, LumAecQualityTest,
    ::testing::Values(
        Scene{"delay_40ms", {"--delay-ms", "40"}, 16000, 3.0, 20.0, kNone, kNone, kNone},
        Scene{"delay_170ms", {"--delay-ms", "170"}, 16000, 3.0, 20.0, kNone, kNone, kNone},
        Scene{"delay_300ms_last_10s", {"--delay-ms", "300"}, 16000, 20.0, 20.0, kNone, kNone, kNone},
        Scene{"delay_500ms_last_10s", {"--delay-ms", "500"}, 16000, 20.0, 20.0, kNone, kNone, kNone},
        Scene{"narrowband_8kHz", {"--delay-ms", "170"}, 8000, 3.0, 20.0, kNone, kNone, kNone},
        Scene{"drift_1000ppm", {"--delay-ms", "170", "--drift-rate", "16016"}, 16000, 3.0, 18.0, kNone, kNone,
              kNone},
        Scene{"double_talk_from_12s", {"--delay-ms", "170", "--double-talk", "12"}, 16000, 3.0, 20.0, -10.0, kNone,
              kNone},
        Scene{"silence_gives_comfort_noise", {"--silent"}, 16000, 3.0, kNone, kNone, -75.0, -55.0}),
    [](const ::testing::TestParamInfo<Scene>& info) { return std::string(info.param.name); });

}  // namespace
