/*
 * Checks AudioRecordLoopback against a PulseAudio server: the formats it accepts, the blocks it
 * delivers and the way it fails. The fixture starts the server first and then points the client
 * side at it. A CollectingCallback gathers what a running recorder hands out, and tests wait on it
 * before they judge the result. Two tests need no server: one calls the block splitter directly,
 * the other connects to an address where nothing answers.
 */
#include "media/player/audio_record_loopback.h"

#include <gtest/gtest.h>

#include <numeric>

#include "tests/media/player/capture_support.h"
#include "tests/support/log_capture.h"

namespace {

using namespace halvo::test::capture;
using halvo::test::PulseServer;
using kmedia::player::AudioCaptureParam;
using kmedia::player::AudioRecordLoopback;

// A new fixture, and so a new server, is made for each test, which is why one test may change the
// default sink and another may stop the server.
class LoopbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.start(captureLayout())) << server_.failure();
        env_ = std::make_unique<PulseClientEnv>(server_.serverAddress());
    }
    PulseServer server_;
    // Declared after the server, so it is destroyed first, while the server still exists.
    std::unique_ptr<PulseClientEnv> env_;
};

// A packet is cut from the front and only the last block may be short: 3840 bytes give 2048 and
// 1792. An empty packet makes no callback at all.
TEST(LoopbackBlocks, PacketsAreHandedOnInBlocksOfAtMost2048Bytes) {
    const struct {
        int64_t packet;
        std::vector<size_t> blocks;
    } cases[] = {
        {3840, {2048, 1792}},  // 480 frames of float stereo
        {4096, {2048, 2048}},
        {2048, {2048}},
        {2049, {2048, 1}},
        {8, {8}},
        {0, {}},
    };
    std::vector<uint8_t> packet(4096);
    std::iota(packet.begin(), packet.end(), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.packet);
        CollectingCallback callback;
        AudioRecordLoopback::deliverBlocks(&callback, packet.data(), c.packet);
        std::vector<size_t> sizes;
        std::vector<uint8_t> joined;
        for (const auto& b : callback.blocks()) {
            sizes.push_back(b.size());
            joined.insert(joined.end(), b.begin(), b.end());
        }
        EXPECT_EQ(sizes, c.blocks);
        EXPECT_TRUE(std::equal(joined.begin(), joined.end(), packet.begin())) << "in order, unchanged";
        EXPECT_TRUE(callback.allUntimed());
    }
}

TEST_F(LoopbackTest, OpenAsksForExactlyTheSinksFormat) {
    const struct {
        int rate, channels, bits;
        // Used for open(), start() and stop() alike. Each refused row differs from the accepted
        // one in a single value, so each value is shown to be checked by itself.
        int32_t result;
    } cases[] = {
        {48000, 2, 32, 0},
        {44100, 2, 32, -1},
        {48000, 1, 32, -1},
        {48000, 2, 16, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << "/" << c.channels << "/" << c.bits);
        halvo::test::LogCapture log;
        AudioRecordLoopback recorder(nullptr);
        EXPECT_EQ(recorder.open(c.rate, c.channels, c.bits), c.result);
        // The message must appear exactly when open() fails, so a successful open() that logs it
        // fails the test too.
        EXPECT_EQ(log.take().find("not support format") != std::string::npos, c.result != 0);
        EXPECT_EQ(recorder.start(), c.result) << "a recorder that failed to open does not start";
        EXPECT_EQ(recorder.stop(), c.result);
    }
}

TEST_F(LoopbackTest, MixFormatOfTheDefaultSink) {
    const struct {
        const char* sink;
        int32_t result;
        int bits;
        const char* log;
    } cases[] = {
        {"t", 0, 32, ""},
        {"s16", -1, 16, "not support wav format: 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sink);
        // Done before the query, since queryMixFormat() looks at whichever sink is the default at
        // that time.
        ASSERT_EQ(server_.pactl({"set-default-sink", c.sink}).exitCode, 0);
        halvo::test::LogCapture log;
        AudioCaptureParam mix;
        EXPECT_EQ(AudioRecordLoopback::queryMixFormat(&mix), c.result);
        EXPECT_EQ(mix.codec, AudioRecordLoopback::kCodecLoopback);
        // Checked for the refused sink as well: the block is filled in even though the call
        // returns -1.
        EXPECT_EQ(mix.sampleRate, 48000);
        EXPECT_EQ(mix.channels, 2);
        EXPECT_EQ(mix.bitsPerSample, c.bits);
        if (*c.log) {
            EXPECT_NE(log.take().find(c.log), std::string::npos);
        }
        // Availability does not depend on the format; it holds for the sink whose format is
        // refused.
        EXPECT_TRUE(AudioRecordLoopback::isAvailable());
    }
}

TEST(LoopbackWithoutServer, NothingIsAvailableAndTheBlockStaysUntouched) {
    halvo::test::TempDir dir;
    PulseClientEnv env(nowhere(dir));
    EXPECT_FALSE(AudioRecordLoopback::isAvailable());
    // Values that no query would give, to show that without a server the block is left as it was,
    // unlike with a sink of the wrong format.
    AudioCaptureParam mix{1, 2, 3, 4};
    EXPECT_EQ(AudioRecordLoopback::queryMixFormat(&mix), -1);
    EXPECT_EQ(mix.codec, 1);
    EXPECT_EQ(mix.bitsPerSample, 4);
    AudioRecordLoopback recorder(nullptr);
    EXPECT_EQ(recorder.open(48000, 2, 32), -1);
    EXPECT_EQ(recorder.start(), -1);
}

TEST_F(LoopbackTest, SilenceArrivesAsZerosAndTheThreadIsNamed) {
    CollectingCallback callback;
    AudioRecordLoopback recorder(&callback);
    ASSERT_EQ(recorder.open(48000, 2, 32), 0);
    EXPECT_EQ(recorder.sampleFormat(), kmedia::format::kFLT);
    // Two channels of 4-byte floats make 8 bytes a frame, and 48000 frames are one second of
    // buffer.
    EXPECT_EQ(recorder.frameBytes(), 8u);
    EXPECT_EQ(recorder.bufferFrames(), 48000u);
    ASSERT_EQ(recorder.start(), 0);
    EXPECT_EQ(recorder.start(), -1);
    ASSERT_TRUE(callback.waitBlocks(20, 20));
    // Counted while the recorder runs and after blocks have arrived, so the thread is sure to be
    // up.
    EXPECT_EQ(halvo::test::threadsNamed("RecordLoopback"), 1);
    EXPECT_EQ(recorder.stop(), 0);
    EXPECT_EQ(recorder.stop(), -1);
    for (const auto& b : callback.blocks()) {
        EXPECT_LE(b.size(), 2048u);
        // A float of 0.0 is four zero bytes, so silence can be checked byte by byte.
        EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](uint8_t v) { return v == 0; }));
    }
    EXPECT_TRUE(callback.errors().empty());
}

TEST_F(LoopbackTest, AVanishedServerIsAReadError) {
    CollectingCallback callback;
    AudioRecordLoopback recorder(&callback);
    ASSERT_EQ(recorder.open(48000, 2, 32), 0);
    ASSERT_EQ(recorder.start(), 0);
    // Waiting for a block first proves that capture was running, so the error that follows belongs
    // to a read and not to the start.
    ASSERT_TRUE(callback.waitBlocks(1, 20));
    server_.stopServer();
    ASSERT_TRUE(callback.waitErrors(1, 20));
    EXPECT_EQ(callback.errors(), std::vector<int32_t>{kmedia::player::AudioRecord::kErrorRead});
}

}  // namespace
