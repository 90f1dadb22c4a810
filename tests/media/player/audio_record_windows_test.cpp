/*
 * Checks AudioRecordWindows alone, then DataSourceAudio with a microphone recorder under it,
 * against PulseAudio servers. The recorder tests cover the derived sizes, start and stop, and the
 * device probe. In the source tests an EngineStandIn runs the source and keeps its frames and
 * status reports. Errors enter through onError(), and their effect is looked at only after the
 * engine has run.
 */
#include "media/player/audio_record_windows.h"

#include <gtest/gtest.h>

#include "media/player/data_source_audio.h"
#include "tests/media/player/capture_support.h"

namespace {

using namespace halvo::test::capture;
using halvo::test::PulseLayout;
using halvo::test::PulseServer;
using kmedia::player::AudioRecord;
using kmedia::player::AudioRecordWindows;
using kmedia::player::DataSourceAudio;

// Serves the tests that need one healthy server. Those that vary the layout or break the server
// start their own for each case.
class MicrophoneTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.start(captureLayout())) << server_.failure();
        env_ = std::make_unique<PulseClientEnv>(server_.serverAddress());
    }
    PulseServer server_;
    std::unique_ptr<PulseClientEnv> env_;
};

TEST_F(MicrophoneTest, OpenTakesOnlyPositiveValuesAndRecomputesTheSizes) {
    // One recorder for all rows, so their order matters: the last row gives no rate and expects
    // the 8000 set by the third.
    AudioRecordWindows recorder(nullptr);
    const struct {
        int rate, channels, bits;
        // blockAlign is channels * bits / 8 and avgBytes is rate * blockAlign: 8000 Hz, 2 channels
        // and 16 bits give 4 and 32000. The chunk follows the channels and not the sample width:
        // 2048 for each, also at 8 bits.
        uint32_t wantRate, wantChannels, wantBits, blockAlign, avgBytes, chunk;
    } steps[] = {
        // Each row opens the same recorder again: what a row does not give stays.
        {0, 0, 0, 16000, 1, 16, 2, 32000, 2048},
        {-1, -2, -16, 16000, 1, 16, 2, 32000, 2048},
        {8000, 2, 0, 8000, 2, 16, 4, 32000, 4096},
        {0, -1, 0, 8000, 2, 16, 4, 32000, 4096},
        {0, 1, 8, 8000, 1, 8, 1, 8000, 2048},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(testing::Message() << s.rate << "/" << s.channels << "/" << s.bits);
        ASSERT_EQ(recorder.open(s.rate, s.channels, s.bits), 0);
        const auto& f = recorder.format();
        EXPECT_EQ(f.samplesPerSec, s.wantRate);
        EXPECT_EQ(f.channels, s.wantChannels);
        EXPECT_EQ(f.bitsPerSample, s.wantBits);
        EXPECT_EQ(f.blockAlign, s.blockAlign);
        EXPECT_EQ(f.avgBytesPerSec, s.avgBytes);
        EXPECT_EQ(f.cbSize, 0);
        EXPECT_EQ(recorder.chunkBytes(), s.chunk);
    }
}

TEST_F(MicrophoneTest, StartMakesABufferOfEightBlocksAndStopEndsTheThread) {
    CollectingCallback callback;
    AudioRecordWindows recorder(&callback);
    ASSERT_EQ(recorder.open(16000, 1, 16), 0);
    // An opened recorder is not yet a running one, so stop() has nothing to end.
    EXPECT_EQ(recorder.stop(), -1) << "not running";
    ASSERT_EQ(recorder.start(), 0);
    EXPECT_EQ(recorder.start(), -1) << "already running";
    EXPECT_EQ(recorder.alignedChunkBytes(), 2048u);
    // Eight chunks of 2048 bytes, 16384 in all. At 16000 Hz mono with 16 bits each chunk holds
    // 1024 samples, or 64 ms.
    EXPECT_EQ(recorder.bufferBytes(), 8u * 2048u);
    ASSERT_TRUE(callback.waitBlocks(3, 20));
    EXPECT_EQ(halvo::test::threadsNamed("Audio record"), 1);
    EXPECT_EQ(recorder.stop(), 0);
    // Taken after stop(), so the count is final and can serve as the base for the restart below.
    const auto blocks = callback.blocks();
    for (const auto& b : blocks) EXPECT_EQ(b.size(), 2048u);
    EXPECT_TRUE(callback.allUntimed());
    EXPECT_TRUE(callback.errors().empty());
    // A stopped recorder starts again with a new buffer.
    ASSERT_EQ(recorder.start(), 0);
    // The callback still holds the blocks of the first run, so only a count beyond them proves
    // that the second run delivers.
    ASSERT_TRUE(callback.waitBlocks(blocks.size() + 2, 20));
}

// A source that merely monitors a sink does not count as a microphone, but the same monitor behind
// a remap does.
TEST(MicrophoneProbe, TellsWhetherTheServerHasAMicrophone) {
    const PulseLayout nullSinkOnly;
    PulseLayout sineSource;
    sineSource.modules = {"module-sine-source source_name=sine frequency=1000 rate=16000"};
    sineSource.defaultSource = "sine";
    const PulseLayout remapped = captureLayout();
    const struct {
        const char* name;
        const PulseLayout* layout;  // null: no server
        bool present;
    } cases[] = {
        {"no server", nullptr, false},
        {"only a sink's monitor", &nullSinkOnly, false},
        {"a sine source", &sineSource, true},
        {"a remapped monitor", &remapped, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        halvo::test::TempDir dir;
        PulseServer server;
        // Stays in use for the case without a server; the others replace it once theirs is up.
        std::string address = nowhere(dir);
        if (c.layout) {
            ASSERT_TRUE(server.start(*c.layout)) << server.failure();
            address = server.serverAddress();
        }
        PulseClientEnv env(address);
        EXPECT_EQ(AudioRecordWindows::probeDevice(), c.present);
    }
}

// Faults of a running microphone, as the source and its engine see them.
TEST(MicrophoneFaults, SilenceRestartsOnceADeadServerEndsAtOnce) {
    const struct {
        const char* name;
        std::function<void(PulseServer&)> fault;
        // Silence is answered with one new recorder, and when that stays silent too the source
        // ends. A lost server ends it without a second try.
        int32_t restarts;
    } cases[] = {
        // The remapped microphone still passes on what its master sink
        // renders, so the sink goes quiet with it.
        {"source suspended",
         [](PulseServer& s) {
             ASSERT_EQ(s.pactl({"suspend-sink", "room", "1"}).exitCode, 0);
             ASSERT_EQ(s.pactl({"suspend-source", "mic", "1"}).exitCode, 0);
         },
         1},
        {"server gone", [](PulseServer& s) { s.stopServer(); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PulseServer server;
        ASSERT_TRUE(server.start(captureLayout())) << server.failure();
        PulseClientEnv env(server.serverAddress());
        DataSourceAudio source({211, 16000, 1, 16}, DataSourceAudio::kMicrophone);
        EngineStandIn engine(source);
        ASSERT_EQ(source.play(nullptr), 0);
        // A first frame shows that the microphone worked, so the fault meets a running capture and
        // not a failed start.
        ASSERT_TRUE(engine.runUntilFrames(1, 20));
        c.fault(server);
        // Silence takes 31 waits of 100 ms per recorder to be noticed.
        ASSERT_TRUE(engine.runUntil([&] { return source.state == DataSource::kStopped; }, 25));
        // With the source suspended both recorders fall silent in turn, 31 waits of 100 ms each,
        // so the end comes after about 6.2 s.
        EXPECT_EQ(source.restarts(), c.restarts);
        // Only the final end is reported. The restart in between leaves no status for the
        // listener.
        ASSERT_EQ(engine.listener.statuses.size(), 1u);
        EXPECT_EQ(engine.listener.statuses[0].programId, -1);
        EXPECT_EQ(engine.listener.statuses[0].status, -1);
        EXPECT_EQ(engine.listener.statuses[0].error, DataSourceAudio::kErrorCapture);
    }
}

TEST_F(MicrophoneTest, ReportsAfterStopAreIgnored) {
    // Includes the codes that would restart a running source, as a restart after stop() would open
    // the microphone again.
    const int32_t codes[] = {0, AudioRecord::kErrorDevice, AudioRecord::kErrorNoData, AudioRecord::kErrorRead};
    for (int32_t code : codes) {
        SCOPED_TRACE(code);
        DataSourceAudio source({211, 16000, 1, 16}, DataSourceAudio::kMicrophone);
        EngineStandIn engine(source);
        ASSERT_EQ(source.play(nullptr), 0);
        ASSERT_TRUE(engine.runUntilFrames(1, 20));
        source.stop();
        source.onError(code);
        // The condition is true from the start; the call gives the engine a turn, so that a report
        // which was not ignored would show.
        engine.runUntil([] { return true; }, 1);
        EXPECT_TRUE(engine.listener.statuses.empty());
        EXPECT_EQ(source.restarts(), 0);
        EXPECT_EQ(source.state, DataSource::kStopped);
    }
}

TEST_F(MicrophoneTest, ErrorReportsOfARunningSourceEndOrRestartIt) {
    const struct {
        int32_t code;
        // status and error are compared only in rows without a restart. In the others nothing may
        // be reported, so their zeros are placeholders.
        int32_t status, error, restarts;
        int32_t state;
    } cases[] = {
        {0, 2, 1, 0, DataSource::kStopped},
        {AudioRecord::kErrorDevice, -1, DataSourceAudio::kErrorCapture, 0, DataSource::kStopped},
        {AudioRecord::kErrorNoData, 0, 0, 1, DataSource::kPlaying},
        {AudioRecord::kErrorRead, 0, 0, 1, DataSource::kPlaying},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        DataSourceAudio source({211, 16000, 1, 16}, DataSourceAudio::kMicrophone);
        EngineStandIn engine(source);
        ASSERT_EQ(source.play(nullptr), 0);
        // Not an owner: holding the old recorder would keep its capture
        // thread writing into the queue beside the new recorder's.
        const std::weak_ptr<AudioRecord> first = source.recorder();
        source.onError(c.code);
        engine.runUntil([] { return true; }, 1);
        EXPECT_EQ(source.restarts(), c.restarts);
        EXPECT_EQ(source.state, c.state);
        if (c.restarts) {
            // lock() gives null once the old recorder is gone. The check therefore fails if the
            // source has kept the old one or has none at all.
            EXPECT_NE(source.recorder(), first.lock()) << "a new recorder";
            EXPECT_TRUE(engine.listener.statuses.empty());
            // Frames of the first recorder are already counted here, so one more has to arrive
            // after the restart.
            const size_t before = engine.frames.size();
            EXPECT_TRUE(engine.runUntilFrames(before + 1, 20)) << "the new recorder delivers";
        } else {
            ASSERT_EQ(engine.listener.statuses.size(), 1u);
            EXPECT_EQ(engine.listener.statuses[0].status, c.status);
            EXPECT_EQ(engine.listener.statuses[0].error, c.error);
        }
        source.stop();
    }
}

TEST_F(MicrophoneTest, AReportThatFindsTheMailboxFullIsKeptUntilThereIsRoom) {
    DataSourceAudio source({211, 16000, 1, 16}, DataSourceAudio::kMicrophone);
    EngineStandIn engine(source);
    ASSERT_EQ(source.play(nullptr), 0);
    // Posts empty tasks until one is refused, which leaves no room for the report that follows.
    while (source.post([] {})) {
    }
    source.onError(AudioRecord::kErrorDevice);
    EXPECT_FALSE(source.isIdle());
    // Running the engine works off the empty tasks, and the report must then get through without a
    // second onError(). A device error is used because its effect, a finished source, is easy to
    // see.
    engine.runUntil([] { return true; }, 1);
    EXPECT_TRUE(engine.listener.finishedWith(DataSourceAudio::kErrorCapture));
    EXPECT_EQ(source.state, DataSource::kStopped);
}

}  // namespace
