#include "platform/audio_out/audio_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/audio_out/audio_out_test_support.h"
#include "tests/support/pulse_server.h"

// libpulse makes its one-time mutexes on first use, on whichever thread
// gets there first, and hands them to the others through atomics the race
// detector cannot see (the library is not instrumented): a report of a lock
// of such a mutex is the library's, not ours.
extern "C" const char* __tsan_default_suppressions() { return "race:pa_mutex_lock\n"; }

namespace {

using namespace platform;
using halvo::test::clientsOfThisProcess;
using halvo::test::PulseServer;
using halvo::test::tone;

constexpr int kRate = 48000;
constexpr auto kDeadline = std::chrono::seconds(60);

// What the players and the test wait for, each wait with a deadline.
struct Stage {
    std::mutex mutex;
    std::condition_variable changed;
    int opened = 0;  // guarded by mutex, as are the rest
    int finished = 0;
    bool counted = false;

    template <typename Change>
    void update(Change change) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            change();
        }
        changed.notify_all();
    }
    template <typename Read>
    auto read(Read read) {
        std::lock_guard<std::mutex> lock(mutex);
        return read();
    }
    template <typename Predicate>
    bool waitFor(Predicate predicate) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kDeadline, predicate);
    }
};

// One preview window's render thread: opens its output, plays `pcm` in
// 20 ms pieces and drains it. What went wrong, empty when nothing did.
std::string play(AudioOutput* out, const std::vector<uint8_t>& pcm) {
    if (!out) return "no output";
    if (std::strcmp(out->kind(), "pulse") != 0) return std::string("on the ") + out->kind() + " device";
    const size_t chunk = out->format().bytesFor(20);
    uint64_t before = 0;
    for (size_t off = 0; off < pcm.size(); off += chunk) {
        if (!out->write(&pcm[off], std::min(chunk, pcm.size() - off))) return "a write failed";
        const uint64_t played = out->playedBytes();
        if (played < before || played > out->writtenBytes()) return "the position ran back or ahead";
        before = played;
    }
    if (!out->drain()) return "the drain failed";
    // What is left after a drain is the sink's latency.
    if (out->writtenBytes() - out->playedBytes() > out->format().bytesFor(50)) return "the drain left bytes unplayed";
    return {};
}

// Preview windows play at once, each from its own render thread, while
// another window opens and closes its output again and again (the user
// switching cameras): every stream keeps its own pace on the one
// connection, the sink hears them, and the connection goes with the last
// stream.
TEST(SharedAudioConnectionTest, OutputsPlayingFromTheirOwnThreadsShareOneConnection) {
    constexpr int kPlayers = 16;
    const PcmFormat format{kRate, 2, 16};
    PulseServer server;
    ASSERT_TRUE(server.start()) << server.failure();
    ::setenv("PULSE_SERVER", server.serverAddress().c_str(), 1);
    ASSERT_TRUE(server.startRecording(kRate, 2, 16));
    // Quiet enough that all of them together do not clip.
    const auto pcm = tone(kRate, 2, 1000, 1.0, 0.02);

    Stage stage;
    std::vector<std::string> failures(kPlayers);
    std::vector<std::thread> players;
    for (int i = 0; i < kPlayers; ++i) {
        players.emplace_back([&, i] {
            auto out = openAudioOutput(format, "window " + std::to_string(i), 100);
            stage.update([&] { ++stage.opened; });
            failures[i] = play(out.get(), pcm);
            stage.update([&] { ++stage.finished; });
            // Open until the test has counted the connections.
            stage.waitFor([&] { return stage.counted; });
        });
    }
    int churned = 0;
    std::string churnFailure;
    std::thread churn([&] {
        // Twice its buffer: the write returns once part of it was played.
        const auto piece = tone(kRate, 2, 1000, 0.2, 0.02);
        while (stage.read([&] { return stage.finished; }) < kPlayers) {
            auto out = openAudioOutput(format, "switching", 100);
            if (!out || std::strcmp(out->kind(), "pulse") != 0 || !out->write(piece.data(), piece.size())) {
                churnFailure = "output " + std::to_string(churned) + " did not play";
                break;
            }
            ++churned;
        }
    });

    const bool allOpened = stage.waitFor([&] { return stage.opened == kPlayers; });
    EXPECT_TRUE(allOpened);
    EXPECT_EQ(clientsOfThisProcess(server), 1) << "the outputs hold more than one connection";
    stage.update([&] { stage.counted = true; });
    for (auto& t : players) t.join();
    churn.join();
    const auto samples = halvo::test::pcm16Channel(server.stopRecording(), 2, 0);

    for (int i = 0; i < kPlayers; ++i) EXPECT_EQ(failures[i], "") << "window " << i;
    EXPECT_EQ(churnFailure, "");
    EXPECT_GT(churned, 0);
    ASSERT_GT(samples.size(), static_cast<size_t>(kRate / 2));
    EXPECT_GT(halvo::test::goertzelPower(samples, kRate, 1000), 100 * halvo::test::goertzelPower(samples, kRate, 1500));

    // The last stream closed: the connection goes with it. The server says
    // so only when asked, so it is asked every few milliseconds.
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (clientsOfThisProcess(server) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(clientsOfThisProcess(server), 0) << "the connection outlived its last stream";
    // And the next output opens a new one.
    auto next = openAudioOutput(format, "next", 100);
    ASSERT_TRUE(next);
    EXPECT_STREQ(next->kind(), "pulse");
    EXPECT_EQ(clientsOfThisProcess(server), 1);
    next.reset();
    ::unsetenv("PULSE_SERVER");
}

}  // namespace
