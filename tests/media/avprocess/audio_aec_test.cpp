/*
 * Checks the echo canceller's float to 16-bit conversion on edge values, then its effect on a
 * whole echo scene. A script writes the far and near signals into a temporary folder; the near one
 * runs through a process chain while a callback feeds the far one into the reference queue at the
 * same pace. The result goes back to that folder, where a second script measures it, and the test
 * holds the printed figures against its limits.
 */
#include "media/avprocess/audio_aec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "tests/media/avprocess/audio_process_utility/aec_scene.h"
#include "tests/media/avprocess/audio_process_utility/voice_media.h"
#include "tests/media/avprocess/processing_support.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"

namespace {

using halvo::test::avprocess::ChainOutput;
using halvo::test::avprocess::pcmQueue;
using halvo::test::avprocess::pushPcm;
using halvo::test::avprocess::runChain;
using halvo::test::avprocess::setUpChain;
using kmedia::avprocess::AudioAEC;
using kmedia::avprocess::ProcessChain;

TEST(AudioAECTest, FloatResultsAreClampedBeforeTruncation) {
    // Clamping has to come first because converting a float outside the range of int16_t is
    // undefined in C++. Inside the range the fraction is dropped toward zero, so 1.9 gives 1 and
    // -1.9 gives -1, where rounding would give 2 and -2.
    const std::pair<float, int16_t> rows[] = {{40000.0f, 32767},   {-40000.0f, -32768}, {32767.9f, 32767},
                                              {-32768.5f, -32768}, {1.9f, 1},           {-1.9f, -1},
                                              {0.0f, 0},           {1e30f, 32767},      {-1e30f, -32768}};
    for (const auto& [in, out] : rows) EXPECT_EQ(AudioAEC::toSample(in), out) << in;
}

std::vector<int16_t> toPcm(const std::vector<float>& v) {
    std::vector<int16_t> out(v.size());
    std::transform(v.begin(), v.end(), out.begin(), AudioAEC::toSample);
    return out;
}

std::string scenePath(const std::string& name) {
    return halvo::test::sourceDir() + "/tests/media/avprocess/audio_process_utility/" + name;
}

// The echo scene (far speech through a 200 ms room after a 170 ms delay,
// pink noise at -55 dBFS, a second talker from 12 s) through the processor
// in a chain, the played audio arriving in its reference queue.
struct SceneRow {
    int nearRate;
    double minVoiceGainDb;
};

// A converted microphone loses some of the near talker to the linear
// rate converter of the block reader (no anti-aliasing): measured at
// -8.4 dB from 48 kHz against -6.5 dB at 16 kHz, so that row allows 9 dB.
class AudioAECSceneTest : public ::testing::TestWithParam<SceneRow> {};

TEST_P(AudioAECSceneTest, EchoIsCancelledAndTheNearTalkerKept) {
    const int nearRate = GetParam().nearRate;
    namespace vm = halvo::test::voice;
    if (!vm::haveTools({"sox", "espeak-ng"})) GTEST_SKIP() << "sox and espeak-ng are needed";
    halvo::test::TempDir dir;
    const halvo::test::CommandResult made =
        halvo::test::runCommand({"/usr/bin/python3", scenePath("aec_scene.py"), dir.path(), "--rate", "16000",
                                 "--delay-ms", "170", "--double-talk", "12", "--seconds", "20"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::vector<int16_t> far = toPcm(halvo::test::dsp::loadF32(dir.file("far.f32")));
    std::vector<int16_t> near = toPcm(halvo::test::dsp::loadF32(dir.file("near.f32")));
    ASSERT_EQ(far.size(), near.size());
    // Only the microphone is converted, and only after the sizes were compared: at 48 kHz it holds
    // about three times as many samples as the far signal, which stays at 16 kHz.
    if (nearRate != 16000) near = vm::sox(near, 16000, {}, nearRate);

    auto aec = std::make_shared<AudioAEC>();
    ProcessChain chain;
    setUpChain(chain, {aec});
    auto reference = pcmQueue(512, 4 << 20);
    aec->setReferenceQueue(reference);
    size_t referenced = 0;
    // The render plays in step with the microphone.
    const ChainOutput out = runChain(chain, near, nearRate, 441, [&](size_t pushed) {
        // Turns the microphone samples pushed so far into the far samples due by the same moment:
        // at 48 kHz, 441 pushed give 441 * 16000 / 48000 = 147. The cap keeps the reads inside
        // far.
        const size_t wanted = std::min(far.size(), pushed * 16000 / static_cast<size_t>(nearRate));
        while (referenced < wanted) {
            const size_t n = std::min<size_t>(441, wanted - referenced);
            // A refused push leaves the count as it was, so the same samples are offered again at
            // the next call and none is skipped.
            if (!pushPcm(*reference, far.data() + referenced, static_cast<int32_t>(n), 16000)) break;
            referenced += n;
        }
    });
    EXPECT_EQ(aec->processingRate(), 16000);
    ASSERT_GT(out.samples.size(), far.size() - 1000);
    std::vector<float> result(out.samples.begin(), out.samples.end());
    ASSERT_TRUE(halvo::test::dsp::saveF32(dir.file("out.f32"), result));
    const halvo::test::CommandResult m =
        halvo::test::runCommand({"/usr/bin/python3", scenePath("aec_metric.py"), dir.path(), dir.file("out.f32"),
                                 "--rate", "16000", "--from", "2"});
    ASSERT_EQ(m.exitCode, 0) << m.err;
    std::printf("near at %d Hz: %s", nearRate, m.out.c_str());
    std::istringstream in(m.out);
    // The output is read as three pairs of label and value; the labels all land in key and are
    // dropped. A missing number reads as 0, which the first two checks reject.
    std::string key, erle, windows, gain;
    in >> key >> erle >> key >> windows >> key >> gain;
    EXPECT_GE(std::strtod(erle.c_str(), nullptr), 20.0);
    EXPECT_GE(std::atoi(windows.c_str()), 50);
    EXPECT_GE(std::strtod(gain.c_str(), nullptr), GetParam().minVoiceGainDb)
        << "the near talker is kept in double talk";
}

INSTANTIATE_TEST_SUITE_P(NearRates, AudioAECSceneTest,
                         ::testing::Values(SceneRow{16000, -8.0}, SceneRow{48000, -9.0}),
                         [](const ::testing::TestParamInfo<SceneRow>& info) {
                             return std::to_string(info.param.nearRate);
                         });

}  // namespace
