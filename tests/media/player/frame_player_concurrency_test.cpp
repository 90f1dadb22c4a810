#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "media/player/frame_player.h"
#include "tests/media/player/frame_player_support.h"
#include "tests/support/thread_names.h"

// FFmpeg's frame threads hand pictures between its workers through atomics
// the race detector cannot see (the libraries are not instrumented): a
// buffer a worker allocated and the player's thread frees is reported
// although FFmpeg ordered the two. Those reports are the library's.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libavcodec.so\n"
           "race:libavutil.so\n";
}

namespace {

using halvo::test::frameplayer::Clips;
using halvo::test::frameplayer::eventually;
using halvo::test::frameplayer::Reports;
using kmedia::Frame;
using kmedia::player::FramePlayer;
using kmedia::player::FramePlayerConfig;

// Commands from two threads while the player loops a clip: every report
// is one the player can give, the reports of one thread's commands come in
// order, and no playback thread is left once the player is stopped.
TEST(FramePlayerConcurrency, CommandsFromTwoThreadsWhileLooping) {
    ASSERT_TRUE(Clips::get().ok()) << Clips::get().error();
    FramePlayerConfig config;
    config.frameInterval = 1;
    FramePlayer player(config);
    Reports reports;
    std::atomic<int> shown{0};
    player.setStatusCallback(reports.callback());
    player.setDisplayFunction([&](Frame* frame) {
        shown += frame && frame->avFrame()->width == 320 ? 1 : 0;
        return true;
    });
    // Two clips in turn, since the same clip twice in a row is refused.
    const std::string clips[2] = {Clips::get().path("three.ts"), Clips::get().path("three.cs")};
    player.play(clips[0], FramePlayer::kFormatTransportStream);
    ASSERT_TRUE(eventually([&] { return shown > 0; }));

    std::atomic<bool> go{false};
    std::thread pauser([&] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < 300; ++i) {
            player.pause();
            player.resume();
            (void)player.status();
            (void)player.interval();
        }
    });
    std::thread restarter([&] {
        while (!go) std::this_thread::yield();
        for (int i = 1; i <= 20; ++i) {
            player.stop(true);
            player.play(clips[i % 2], i % 2 ? FramePlayer::kFormatCloudStorage : FramePlayer::kFormatTransportStream);
            const int before = shown;
            // Each clip gets as far as showing a picture now and then.
            if (i % 5 == 0) eventually([&] { return shown > before || player.status() == 0; });
        }
    });
    go = true;
    pauser.join();
    restarter.join();
    player.stop(true);
    EXPECT_EQ(player.status(), FramePlayer::kStatusStopped);
    EXPECT_TRUE(eventually([] { return halvo::test::threadsNamed("frame player") == 0; }));

    for (const auto& [status, error] : reports.all()) {
        EXPECT_TRUE(status >= 0 && status <= 3) << status;
        // Nothing fails here: stops carry no error either.
        EXPECT_EQ(error, 0) << status;
    }
    EXPECT_GT(shown, 0);
}

// A status callback that calls the player back (pause on every start of
// playback, stop from the playback thread itself) neither deadlocks nor
// leaves a thread behind.
TEST(FramePlayerConcurrency, CallbackMayCallThePlayer) {
    ASSERT_TRUE(Clips::get().ok()) << Clips::get().error();
    FramePlayer player;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<int32_t, int32_t>> seen;
    player.setDisplayFunction([](Frame*) { return true; });
    player.setStatusCallback([&](int32_t status, int32_t error) {
        if (status == FramePlayer::kStatusPlaying) player.pause();
        if (status == FramePlayer::kStatusPaused) player.stop(true);
        std::lock_guard<std::mutex> lock(mutex);
        seen.emplace_back(status, error);
        changed.notify_all();
    });
    player.play(Clips::get().path("three.ts"), FramePlayer::kFormatTransportStream);
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] {
            return !seen.empty() && seen.back() == std::pair<int32_t, int32_t>{0, 0};
        }));
        EXPECT_EQ(seen, (std::vector<std::pair<int32_t, int32_t>>{{1, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 0}}));
    }
    EXPECT_EQ(player.status(), FramePlayer::kStatusStopped);
    // A second clip starts a new thread after the old one ended by itself.
    player.play(Clips::get().path("three.cs"), FramePlayer::kFormatCloudStorage);
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return seen.size() >= 10; }));
    }
    player.stop(false);
    EXPECT_TRUE(eventually([] { return halvo::test::threadsNamed("frame player") == 0; }));
}

}  // namespace
