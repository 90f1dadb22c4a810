/*
 * Runs the audio input against a private PulseAudio server and checks connecting, describing the
 * default devices, and recording. The fixture starts a server with a given layout and points
 * PULSE_SERVER at it, so start() has to come before AudioInput::connect. Recording then goes in a
 * loop: wait until a block is ready, read it, and append it for a frequency check at the end.
 */
#include "platform/audio_in/audio_input.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/pulse_server.h"
#include "tests/support/temp_dir.h"

namespace {

using halvo::test::PulseLayout;
using halvo::test::PulseServer;
using platform::AudioDevice;
using platform::AudioInput;
using platform::CaptureSpec;

class AudioInputTest : public ::testing::Test {
protected:
    void start(const PulseLayout& layout) {
        ASSERT_TRUE(server_.start(layout)) << server_.failure();
        ::setenv("PULSE_SERVER", server_.serverAddress().c_str(), 1);
    }
    // The variable belongs to the whole process, so a later test would otherwise look for this
    // server.
    void TearDown() override { ::unsetenv("PULSE_SERVER"); }
    PulseServer server_;
};

TEST(AudioInputWithoutServer, ConnectGivesNothing) {
    // Nothing creates "none" in the fresh directory, so the address names a socket that does not
    // exist.
    halvo::test::TempDir dir;
    ::setenv("PULSE_SERVER", ("unix:" + dir.file("none")).c_str(), 1);
    EXPECT_EQ(AudioInput::connect("test", 2000), nullptr);
    ::unsetenv("PULSE_SERVER");
}

TEST_F(AudioInputTest, DefaultDevicesTellMonitorsAndFormats) {
    PulseLayout layout;
    layout.sinkFormat = "float32le";
    start(layout);
    auto input = AudioInput::connect("test", 5000);
    ASSERT_TRUE(input);
    AudioDevice sink, source;
    ASSERT_TRUE(input->defaultSink(&sink));
    EXPECT_EQ(sink.name, "t");
    EXPECT_EQ(sink.monitorSource, "t.monitor");
    EXPECT_EQ(sink.spec.type, CaptureSpec::Float32);
    EXPECT_EQ(sink.spec.sampleRate, 48000);
    EXPECT_EQ(sink.spec.channels, 2);
    EXPECT_EQ(sink.spec.bitsPerSample, 32);
    ASSERT_TRUE(input->defaultSource(&source));
    // The default source here is the sink's own monitor, the same name as sink.monitorSource
    // above.
    EXPECT_EQ(source.name, "t.monitor");
    EXPECT_TRUE(source.monitor);
}

TEST_F(AudioInputTest, RecordsWholeBlocksAndEndsWaitsOnWakeup) {
    PulseLayout layout;
    // The sine plays into room, and mic passes on room.monitor as a source of its own. Both refer
    // to room, so the sink comes first.
    layout.modules = {"module-null-sink sink_name=room rate=16000 channels=1", "module-sine sink=room frequency=1000",
                      "module-remap-source source_name=mic master=room.monitor channels=1"};
    start(layout);
    auto input = AudioInput::connect("test", 5000);
    ASSERT_TRUE(input);
    CaptureSpec spec{CaptureSpec::Signed16, 16000, 1, 16};
    std::string error;
    ASSERT_TRUE(input->openRecord("mic", spec, 2048, 8 * 2048, false, &error)) << error;
    std::vector<uint8_t> bytes;
    // Eight blocks are 16384 bytes, or 8192 mono samples: 0.512 s at 16000 Hz.
    for (int blocks = 0; blocks < 8;) {
        const auto w = input->wait(2048, 5000);
        ASSERT_EQ(w, AudioInput::Wait::Ready);
        const uint8_t* block = input->readBlock(2048);
        ASSERT_NE(block, nullptr);
        bytes.insert(bytes.end(), block, block + 2048);
        ++blocks;
    }
    // Less than a whole block waiting: nothing is taken.
    ASSERT_EQ(input->wait(1, 5000), AudioInput::Wait::Ready);
    const int64_t waiting = input->readableBytes();
    EXPECT_EQ(input->readBlock(static_cast<size_t>(waiting) + 1), nullptr);
    EXPECT_EQ(input->readableBytes(), waiting);
    const auto samples = halvo::test::pcm16Channel(bytes, 1, 0);
    // Comparing with a frequency nobody plays makes the check independent of the recording's
    // level.
    EXPECT_GT(halvo::test::goertzelPower(samples, 16000, 1000), 100 * halvo::test::goertzelPower(samples, 16000, 1500));
    input->wakeup();
    // SIZE_MAX bytes can never be waiting, so data cannot end this wait. The wakeup came before it
    // and must still count.
    EXPECT_EQ(input->wait(SIZE_MAX, 60000), AudioInput::Wait::Woken);
    EXPECT_TRUE(input->alive());
}

}  // namespace
