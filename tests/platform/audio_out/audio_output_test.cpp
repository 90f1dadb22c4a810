#include "platform/audio_out/audio_output.h"
#include "platform/audio_out/speed_changer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio_in/audio_input.h"
#include "tests/platform/audio_out/audio_out_test_support.h"
#include "tests/support/pulse_server.h"

namespace {

using namespace platform;
using halvo::test::clientsOfThisProcess;
using halvo::test::listedCount;
using halvo::test::PulseServer;
using halvo::test::tone;

// RMS of 10 ms windows of the samples.
std::vector<double> windowRms(const std::vector<double>& s, int rate) {
    const size_t w = static_cast<size_t>(rate) / 100;
    std::vector<double> out;
    for (size_t i = 0; i + w <= s.size(); i += w) {
        double sum = 0;
        for (size_t k = i; k < i + w; ++k) sum += s[k] * s[k];
        out.push_back(std::sqrt(sum / w));
    }
    return out;
}

void writeAll(AudioOutput& out, const std::vector<uint8_t>& pcm, SpeedChanger* speed = nullptr) {
    const size_t chunk = static_cast<size_t>(out.format().bytesFor(20));
    std::vector<uint8_t> changed;
    for (size_t off = 0; off < pcm.size(); off += chunk) {
        const size_t n = std::min(chunk, pcm.size() - off);
        if (speed) {
            ASSERT_TRUE(speed->process16(reinterpret_cast<const int16_t*>(&pcm[off]),
                                         static_cast<int>(n / out.format().bytesPerFrame()), &changed));
            ASSERT_TRUE(out.write(changed.data(), changed.size()));
        } else {
            ASSERT_TRUE(out.write(&pcm[off], n));
        }
    }
    ASSERT_TRUE(out.drain());
}

// A second of a 1 kHz tone written to `out` (stereo, 16 bits at `rate`)
// is what the server's sink records; the test's server address is then
// forgotten.
void expectToneAtTheSink(PulseServer& server, AudioOutput& out, int rate) {
    ASSERT_TRUE(server.startRecording(rate, 2, 16));
    writeAll(out, tone(rate, 2, 1000, 1.0, 0.5));
    const auto samples = halvo::test::pcm16Channel(server.stopRecording(), 2, 0);
    ::unsetenv("PULSE_SERVER");
    ASSERT_GT(samples.size(), static_cast<size_t>(rate / 2));
    EXPECT_GT(halvo::test::goertzelPower(samples, rate, 1000), 100 * halvo::test::goertzelPower(samples, rate, 1500));
}

class PulseOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.start()) << server_.failure();
        ::setenv("PULSE_SERVER", server_.serverAddress().c_str(), 1);
    }
    void TearDown() override { ::unsetenv("PULSE_SERVER"); }
    PulseServer server_;
};

TEST_F(PulseOutputTest, ToneReachesTheSinkAtItsFrequencyAndVolume) {
    constexpr int kRate = 48000;
    const PcmFormat format{kRate, 2, 16};
    const struct {
        double volume;
        double expectedDb;
    } cases[] = {{1.0, 0.0}, {0.5, -6.02}, {0.25, -12.04}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.volume);
        auto out = openAudioOutput(format, "tone", 100);
        ASSERT_TRUE(out);
        ASSERT_STREQ(out->kind(), "pulse");
        ASSERT_TRUE(server_.startRecording(kRate, 2, 16));
        auto pcm = tone(kRate, 2, 1000, 0.8, 0.5);
        scaleSamples(pcm.data(), pcm.size(), 16, c.volume);
        writeAll(*out, pcm);
        const auto recorded = server_.stopRecording();
        for (int ch = 0; ch < 2; ++ch) {
            const auto samples = halvo::test::pcm16Channel(recorded, 2, ch);
            ASSERT_GT(samples.size(), static_cast<size_t>(kRate / 2));
            const double at1k = halvo::test::goertzelPower(samples, kRate, 1000);
            for (double f : {500.0, 900.0, 1100.0, 2000.0})
                EXPECT_GT(at1k, 100 * halvo::test::goertzelPower(samples, kRate, f)) << f << " Hz, channel " << ch;
            // The loudest steady windows carry the tone at its full level.
            auto rms = windowRms(samples, kRate);
            std::sort(rms.begin(), rms.end());
            const double level = rms[rms.size() - 1 - rms.size() / 10];
            const double db = 20 * std::log10(level / (0.5 * 32767 / std::sqrt(2.0)));
            EXPECT_NEAR(db, c.expectedDb, 0.5) << "channel " << ch;
        }
    }
}

TEST_F(PulseOutputTest, FasterSpeedShortensTheToneWithoutMovingIt) {
    constexpr int kRate = 48000;
    const PcmFormat format{kRate, 2, 16};
    auto out = openAudioOutput(format, "speed", 100);
    ASSERT_TRUE(out);
    SpeedChanger speed(kRate, 2);
    speed.setSpeed(1.2f);
    ASSERT_TRUE(server_.startRecording(kRate, 2, 16));
    writeAll(*out, tone(kRate, 2, 1000, 6.0, 0.5), &speed);
    const auto samples = halvo::test::pcm16Channel(server_.stopRecording(), 2, 0);
    const auto rms = windowRms(samples, kRate);
    size_t first = rms.size(), last = 0, sounding = 0;
    for (size_t i = 0; i < rms.size(); ++i)
        if (rms[i] > 1000) {
            first = std::min(first, i);
            last = i;
            ++sounding;
        }
    ASSERT_LT(first, last);
    // The time the tone sounds, not its span: on a loaded machine the stream
    // may run dry for a moment and pause the tone without shortening it.
    EXPECT_NEAR(sounding / 100.0, 5.0, 0.1) << "seconds of sound";
    const std::vector<double> middle(samples.begin() + (first + 100) * 480, samples.begin() + (last - 100) * 480);
    EXPECT_GT(halvo::test::goertzelPower(middle, kRate, 1000), 100 * halvo::test::goertzelPower(middle, kRate, 1200));
}

// A wall of preview windows with sound holds an output each, muted ones
// too. The server takes only 64 connections for the whole desktop, so the
// outputs share one: every one plays on the server, and talk's microphone
// still connects.
TEST_F(PulseOutputTest, SixtyFourOutputsShareOneConnectionAndLeaveRoomForTalk) {
    constexpr int kOutputs = 64;
    const PcmFormat format{8000, 1, 16};
    std::vector<std::unique_ptr<AudioOutput>> outputs;
    for (int i = 0; i < kOutputs; ++i) {
        outputs.push_back(openAudioOutput(format, "window " + std::to_string(i), 100));
        ASSERT_TRUE(outputs.back());
        EXPECT_STREQ(outputs.back()->kind(), "pulse") << "output " << i;
    }
    auto talk = AudioInput::connect("talk", 5000);
    EXPECT_TRUE(talk) << "talk found no room on the server";
    EXPECT_EQ(listedCount(server_, "sink-inputs"), kOutputs);
    EXPECT_EQ(clientsOfThisProcess(server_), 2) << "one connection for the outputs, one for talk";
}

TEST(NullAudioOutputTest, ChosenWithoutServerAndPacedByTheClock) {
    ::setenv("PULSE_SERVER", "unix:/nonexistent/halvo-no-server", 1);
    const PcmFormat format{8000, 1, 16};
    auto out = openAudioOutput(format, "none", 100);
    ::unsetenv("PULSE_SERVER");
    ASSERT_TRUE(out);
    EXPECT_STREQ(out->kind(), "null");
    EXPECT_EQ(out->playedBytes(), 0u);
    const std::vector<uint8_t> chunk(format.bytesFor(50));
    uint64_t before = 0;
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(out->write(chunk.data(), chunk.size()));
        const uint64_t played = out->playedBytes();
        EXPECT_GE(played, before);
        EXPECT_LE(played, out->writtenBytes());
        // A write returns only once what is queued fits the buffer again.
        EXPECT_LE(out->writtenBytes() - played, format.bytesFor(100) + format.bytesPerFrame() * 2);
        before = played;
    }
    EXPECT_GT(before, 0u) << "the position advances";
    ASSERT_TRUE(out->drain());
    EXPECT_EQ(out->playedBytes(), out->writtenBytes());
}

// The sound server is not up when the stream opens (a session whose server
// starts after the program, or one that was restarted): the output plays
// silently on the clock and moves to the server once it answers, without
// its position jumping.
TEST(ReconnectingAudioOutputTest, SoundComesOnceTheServerAnswers) {
    constexpr int kRate = 48000;
    const PcmFormat format{kRate, 2, 16};
    PulseServer server;
    ASSERT_TRUE(server.start()) << server.failure();
    server.stopServer();  // its socket stays where the client looks, unanswered
    ::setenv("PULSE_SERVER", server.serverAddress().c_str(), 1);
    auto out = openAudioOutput(format, "late", 100, std::chrono::milliseconds(200));
    ASSERT_TRUE(out);
    EXPECT_STREQ(out->kind(), "null");
    ASSERT_TRUE(server.start()) << server.failure();
    const auto chunk = tone(kRate, 2, 1000, 0.02, 0.5);
    uint64_t before = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::strcmp(out->kind(), "pulse") != 0 && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(out->write(chunk.data(), chunk.size()));
        const uint64_t played = out->playedBytes();
        EXPECT_GE(played, before);
        before = played;
    }
    ASSERT_STREQ(out->kind(), "pulse") << "the output never moved to the server";
    // What the null device held was played out before the move.
    EXPECT_GE(out->playedBytes(), out->writtenBytes() - chunk.size());
    ASSERT_NO_FATAL_FAILURE(expectToneAtTheSink(server, *out, kRate));
    // Drained: what is left is the sink's latency, which the server raises
    // when a loaded machine makes it miss wake-ups (16 ms seen). A position
    // that slipped at the move would lag by what the null device still held,
    // up to its 100 ms buffer.
    EXPECT_LE(out->writtenBytes() - out->playedBytes(), format.bytesFor(50));
}

// The sound server goes away while a stream plays (it crashed, or the user
// restarted it): writes go on silently at the clock's pace, the position
// never runs back, and the sound comes back once the server answers again.
TEST(ReconnectingAudioOutputTest, PlaybackOutlivesTheServerGoingAway) {
    constexpr int kRate = 48000;
    const PcmFormat format{kRate, 2, 16};
    PulseServer server;
    ASSERT_TRUE(server.start()) << server.failure();
    ::setenv("PULSE_SERVER", server.serverAddress().c_str(), 1);
    auto out = openAudioOutput(format, "lost", 100, std::chrono::milliseconds(200));
    ASSERT_TRUE(out);
    ASSERT_STREQ(out->kind(), "pulse");
    const auto chunk = tone(kRate, 2, 1000, 0.02, 0.5);
    uint64_t before = 0;
    auto writeChecked = [&] {
        ASSERT_TRUE(out->write(chunk.data(), chunk.size())) << "on the " << out->kind() << " device";
        const uint64_t played = out->playedBytes();
        EXPECT_GE(played, before) << "the position ran back on the " << out->kind() << " device";
        EXPECT_LE(played, out->writtenBytes());
        before = played;
    };
    for (int i = 0; i < 25; ++i) ASSERT_NO_FATAL_FAILURE(writeChecked());
    EXPECT_GT(before, 0u);

    server.stopServer();
    for (int i = 0; i < 25; ++i) ASSERT_NO_FATAL_FAILURE(writeChecked());
    EXPECT_STREQ(out->kind(), "null");

    ASSERT_TRUE(server.start()) << server.failure();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::strcmp(out->kind(), "pulse") != 0 && std::chrono::steady_clock::now() < deadline)
        ASSERT_NO_FATAL_FAILURE(writeChecked());
    ASSERT_STREQ(out->kind(), "pulse") << "the output never went back to the server";
    ASSERT_NO_FATAL_FAILURE(expectToneAtTheSink(server, *out, kRate));
    EXPECT_GE(out->playedBytes(), before);
}

// The server goes away under several outputs on the one connection: each
// goes on silently, and once the server answers again each comes back, all
// of them on one new connection.
TEST(ReconnectingAudioOutputTest, EveryOutputOnTheSharedConnectionOutlivesTheServerGoingAway) {
    constexpr int kOutputs = 4;
    const PcmFormat format{48000, 2, 16};
    PulseServer server;
    ASSERT_TRUE(server.start()) << server.failure();
    ::setenv("PULSE_SERVER", server.serverAddress().c_str(), 1);
    std::vector<std::unique_ptr<AudioOutput>> outputs;
    for (int i = 0; i < kOutputs; ++i) {
        outputs.push_back(openAudioOutput(format, "window " + std::to_string(i), 100, std::chrono::milliseconds(200)));
        ASSERT_TRUE(outputs.back());
        ASSERT_STREQ(outputs.back()->kind(), "pulse");
    }
    const auto chunk = tone(48000, 2, 1000, 0.02, 0.1);
    auto writeRound = [&] {
        for (auto& out : outputs) ASSERT_TRUE(out->write(chunk.data(), chunk.size())) << "on " << out->kind();
    };
    auto countOn = [&](const char* kind) {
        return std::count_if(outputs.begin(), outputs.end(),
                             [kind](const auto& out) { return std::strcmp(out->kind(), kind) == 0; });
    };
    // Each output's writes block while its buffer is full, so a round lasts
    // about one chunk whatever the device.
    auto writeUntilAllOn = [&](const char* kind) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (countOn(kind) < kOutputs && std::chrono::steady_clock::now() < deadline)
            ASSERT_NO_FATAL_FAILURE(writeRound());
    };
    for (int i = 0; i < 5; ++i) ASSERT_NO_FATAL_FAILURE(writeRound());
    EXPECT_EQ(clientsOfThisProcess(server), 1);

    server.stopServer();
    ASSERT_NO_FATAL_FAILURE(writeUntilAllOn("null"));
    ASSERT_EQ(countOn("null"), kOutputs);

    ASSERT_TRUE(server.start()) << server.failure();
    ASSERT_NO_FATAL_FAILURE(writeUntilAllOn("pulse"));
    ::unsetenv("PULSE_SERVER");
    ASSERT_EQ(countOn("pulse"), kOutputs) << "not every output went back to the server";
    EXPECT_EQ(listedCount(server, "sink-inputs"), kOutputs);
    EXPECT_EQ(clientsOfThisProcess(server), 1) << "the outputs came back on more than one connection";
}

TEST(AudioOutputFormatTest, InvalidFormatsOpenNothing) {
    const PcmFormat bad[] = {{0, 2, 16}, {48000, 0, 16}, {48000, 2, 0}, {48000, 2, 24}, {-1, 1, 8}};
    for (const auto& f : bad) {
        EXPECT_FALSE(openNullAudioOutput(f, 100)) << f.sampleRate << "/" << f.channels << "/" << f.bitsPerSample;
        EXPECT_EQ(f.bytesFor(100), 0u);
    }
    EXPECT_EQ((PcmFormat{8000, 1, 16}.bytesFor(100)), 1600u);
    EXPECT_EQ((PcmFormat{48000, 2, 16}.bytesFor(100)), 19200u);
}

TEST(AudioOutputFormatTest, ScaleSamplesTable) {
    const struct {
        int bits;
        std::vector<uint8_t> in;
        double factor;
        std::vector<uint8_t> out;
    } cases[] = {
        {8, {128, 255, 0, 200}, 0.5, {128, 192, 64, 164}},
        {8, {255, 0}, 0.0, {128, 128}},
        {16, {0xff, 0x7f, 0x00, 0x80}, 0.5, {0x00, 0x40, 0x00, 0xc0}},
        {16, {0x34, 0x12}, 1.0, {0x34, 0x12}},
        {32, {0, 0, 0, 0x80}, 0.5, {0, 0, 0, 0xc0}},
    };
    for (const auto& c : cases) {
        auto v = c.in;
        scaleSamples(v.data(), v.size(), c.bits, c.factor);
        EXPECT_EQ(v, c.out) << c.bits << " bits x " << c.factor;
    }
}

TEST(SpeedChangerTest, OutputLengthFollowsTheSpeed) {
    const struct {
        int bits;
        float speed;
    } cases[] = {{16, 1.2f}, {16, 2.0f}, {16, 0.5f}, {8, 1.2f}};
    constexpr int kRate = 8000;
    for (const auto& c : cases) {
        SpeedChanger sc(kRate, 1);
        sc.setSpeed(c.speed);
        const int frames = kRate * 6;
        std::vector<uint8_t> out;
        size_t total = 0;
        if (c.bits == 16) {
            const auto pcm = tone(kRate, 1, 440, 6.0, 0.5);
            for (int off = 0; off < frames; off += 800) {
                ASSERT_TRUE(sc.process16(reinterpret_cast<const int16_t*>(pcm.data()) + off, 800, &out));
                total += out.size() / 2;
            }
        } else {
            const std::vector<uint8_t> pcm(frames, 128);
            for (int off = 0; off < frames; off += 800) {
                ASSERT_TRUE(sc.process8(pcm.data() + off, 800, &out));
                total += out.size();
            }
        }
        EXPECT_NEAR(static_cast<double>(total) / kRate, 6.0 / c.speed, 0.1) << c.bits << " bits at " << c.speed;
    }
}

}  // namespace
