#include "media/player/data_source_audio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "media/player/audio_record_loopback.h"
#include "media/player/audio_record_windows.h"
#include "media/player/media_id.h"
#include "tests/media/player/capture_support.h"
#include "tests/support/log_capture.h"

namespace {

using namespace halvo::test::capture;
using halvo::test::PulseServer;
using kmedia::player::AudioCaptureParam;
using kmedia::player::DataSourceAudio;

class CaptureSourceTest : public ::testing::Test {
protected:
    // The server has to run first, since the client environment is built from its address.
    void SetUp() override {
        ASSERT_TRUE(server_.start(captureLayout())) << server_.failure();
        env_ = std::make_unique<PulseClientEnv>(server_.serverAddress());
    }
    // Declared before env_ and therefore destroyed after it, so the server outlives the
    // environment that points at it.
    PulseServer server_;
    std::unique_ptr<PulseClientEnv> env_;
};

// Joins the frames from index skip on into one run of mono 16-bit samples; a skip beyond the last
// frame gives an empty run.
std::vector<double> samplesOf(const std::vector<CapturedFrame>& frames, size_t skip) {
    std::vector<uint8_t> bytes;
    for (size_t i = skip; i < frames.size(); ++i)
        bytes.insert(bytes.end(), frames[i].bytes.begin(), frames[i].bytes.end());
    return halvo::test::pcm16Channel(bytes, 1, 0);
}

TEST_F(CaptureSourceTest, MicrophoneBlocksAreWallClockStampedFramesOfTheSine) {
    // A block is 1024 samples, so its length follows from the rate: 1024 / 16000 is 64 ms, 1024 /
    // 8000 is 128 ms.
    const struct {
        int rate;
        int blockMs;
    } cases[] = {{16000, 64}, {8000, 128}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        DataSourceAudio source({211, c.rate, 1, 16}, DataSourceAudio::kMicrophone);
        EngineStandIn engine(source);
        EXPECT_EQ(source.dataId, kmedia::player::kTalkCaptureDataId);
        // The source describes its stream before play() is called, with -1 in place of a video
        // codec.
        ASSERT_EQ(engine.listener.media.size(), 1u);
        EXPECT_EQ(engine.listener.media[0].videoCodec, -1);
        EXPECT_EQ(engine.listener.media[0].audioCodec, 211);
        EXPECT_EQ(engine.listener.media[0].sampleRate, c.rate);

        const int64_t startUs = wallClockUs();
        ASSERT_EQ(source.play(nullptr), 0);
        EXPECT_EQ(source.state, DataSource::kPlaying);
        ASSERT_TRUE(engine.runUntilFrames(8, 20));
        const int64_t endUs = wallClockUs();
        EXPECT_EQ(source.stop(), 0);
        EXPECT_EQ(source.state, DataSource::kStopped);

        for (const auto& f : engine.frames) {
            EXPECT_EQ(f.bytes.size(), 2048u);
            EXPECT_EQ(f.nbSamples, 1024);
            EXPECT_EQ(f.sampleRate, c.rate);
            EXPECT_EQ(f.channels, 1);
            EXPECT_EQ(f.format, kmedia::format::kS16);
            EXPECT_EQ(f.timeScale, 1000000);
            EXPECT_EQ(f.time % 1000, 0) << "millisecond precision";
            // Stamped on arrival, back-dated by the block's length.
            const int64_t blockUs = int64_t{c.blockMs} * 1000;
            // The extra 1000 us allow for rounding down to whole milliseconds. With a start at
            // 1,000,900 us, a 64 ms block arriving at once is stamped 936,000, which is below
            // 936,900 but above 935,900. Rounding only lowers a stamp, so the upper bound needs no
            // such allowance.
            EXPECT_GE(f.time, startUs - blockUs - 1000);
            EXPECT_LE(f.time, endUs - blockUs);
        }
        // Equal stamps are accepted, because two blocks can arrive within the same millisecond.
        for (size_t i = 1; i < engine.frames.size(); ++i) EXPECT_GE(engine.frames[i].time, engine.frames[i - 1].time);
        // The first block is left out of the measurement, and the listed frequencies are the
        // candidates among which 1000 Hz must be the strongest.
        EXPECT_EQ(peakFrequency(samplesOf(engine.frames, 1), c.rate, {250, 500, 750, 1000, 1250, 1500, 2000, 3000}),
                  1000);
    }
}

TEST_F(CaptureSourceTest, LoopbackDeliversWhatThePlayerPlaysAsFloatBlocks) {
    AudioCaptureParam mix;
    ASSERT_EQ(kmedia::player::AudioRecordLoopback::queryMixFormat(&mix), 0);
    DataSourceAudio source(mix, DataSourceAudio::kLoopback);
    EngineStandIn engine(source);
    ASSERT_TRUE(server_.startPlaying(440, "t", 48000, 2));
    ASSERT_EQ(source.play(nullptr), 0);
    // The player is listed before its first sound reaches the mix, later on
    // a loaded machine: the tone is judged over 50 blocks from its first on.
    const auto sounds = [](const auto& f) {
        const auto samples = halvo::test::float32Channel(f.bytes.data(), f.bytes.size(), 2, 0);
        return std::any_of(samples.begin(), samples.end(), [](float v) { return std::fabs(v) > 0.01f; });
    };
    // Kept outside the condition so that each silent block is examined once, not again on every
    // pass.
    size_t first = 0;
    ASSERT_TRUE(engine.runUntil(
        [&] {
            while (first < engine.frames.size() && !sounds(engine.frames[first])) ++first;
            // Guarantees 50 blocks for the measurement below. If sound starts at block 3, 60
            // blocks are awaited and 10 to 59 are used; if it starts at block 20, 72 are awaited
            // and 22 to 71 are used.
            return engine.frames.size() >= std::max<size_t>(60, first + 52);
        },
        20));
    source.stop();
    std::vector<uint8_t> bytes;
    for (size_t i = std::max<size_t>(10, first + 2); i < engine.frames.size(); ++i) {
        const auto& f = engine.frames[i];
        EXPECT_LE(f.bytes.size(), 2048u);
        // One sample is two channels of 4-byte floats, 8 bytes, and a block must not cut one
        // apart. Unlike the microphone's blocks, these may be shorter than 2048 bytes.
        EXPECT_EQ(f.bytes.size() % 8, 0u);
        EXPECT_EQ(f.format, kmedia::format::kFLT);
        EXPECT_EQ(f.channels, 2);
        EXPECT_EQ(f.sampleRate, 48000);
        EXPECT_EQ(f.nbSamples, static_cast<int>(f.bytes.size() / 8));
        bytes.insert(bytes.end(), f.bytes.begin(), f.bytes.end());
    }
    for (int channel = 0; channel < 2; ++channel) {
        const auto samples = halvo::test::float32Channel(bytes.data(), bytes.size(), 2, channel);
        EXPECT_EQ(peakFrequency(samples, 48000, {220, 330, 440, 550, 660, 880, 1000}), 440);
    }
}

TEST_F(CaptureSourceTest, FullQueueDropsBlocksAndCaptureGoesOn) {
    DataSourceAudio source({211, 16000, 1, 16}, DataSourceAudio::kMicrophone);
    EngineStandIn engine(source);
    halvo::test::LogCapture log;
    ASSERT_EQ(source.play(nullptr), 0);
    std::string text;
    // Nobody takes frames: 19 blocks fill the queue, the next ones are lost.
    ASSERT_TRUE(engine.runUntil(
        [&] {
            // The text is gathered over all passes, so the search covers everything logged since
            // play() and not just the latest piece.
            text += log.take();
            return text.find("record no valid append") != std::string::npos;
        },
        20, false));
    EXPECT_EQ(engine.queue->size(), 19);
    // Even with its queue full, the source must not report itself idle.
    EXPECT_FALSE(source.isIdle());
    // The 19 waiting blocks alone would not prove anything; the three beyond them can only have
    // been queued after room was made.
    ASSERT_TRUE(engine.runUntilFrames(19 + 3, 20)) << "capture goes on once the queue has room";
    source.stop();
}

TEST(CaptureSourceWithoutServer, PlayFailsAndTheSourceEnds) {
    halvo::test::TempDir dir;
    PulseClientEnv env(nowhere(dir));
    const struct {
        const char* name;
        int32_t kind;
        // Order and number both matter: a microphone that fails to start yields two reports, the
        // start error and then the capture error, while loopback and the unknown kind 7 yield one.
        std::vector<int32_t> errors;  // of the reports, in order
    } cases[] = {
        {"microphone", DataSourceAudio::kMicrophone, {DataSourceAudio::kErrorStart, DataSourceAudio::kErrorCapture}},
        {"loopback", DataSourceAudio::kLoopback, {DataSourceAudio::kErrorStart}},
        {"no recorder", 7, {DataSourceAudio::kErrorStart}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DataSourceAudio source({210, 8000, 1, 16}, c.kind);
        EngineStandIn engine(source);
        EXPECT_EQ(source.play(nullptr), DataSource::kFailed);
        // A failed play() leaves the state where it was before the call.
        EXPECT_EQ(source.state, DataSource::kCreated);
        // The condition is true from the outset, so this waits for no frames, which could never
        // come here.
        engine.runUntil([] { return true; }, 1);
        std::vector<int32_t> errors;
        for (const auto& r : engine.listener.statuses) {
            EXPECT_EQ(r.status, -1);
            errors.push_back(r.error);
        }
        EXPECT_EQ(errors, c.errors);
    }
}

}  // namespace
