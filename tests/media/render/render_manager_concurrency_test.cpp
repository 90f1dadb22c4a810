#include "media/render/av_sync.h"
#include "media/render/render_manager.h"
#include "media/render/video_render_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/media/render/audio_test_support.h"

namespace {

using kmedia::FrameQueue;
using kmedia::player::RenderStatusCallbacks;
using kmedia::render::AVSync;
using kmedia::render::RenderManagerWindows;
using kmedia::render::RenderProgram;

// Holds the threads of a test until all of them exist, so that their
// work overlaps instead of running one after the other.
class StartLine {
public:
    explicit StartLine(int count) : waiting_(count) {}
    void arriveAndWait() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (--waiting_ == 0) released_.notify_all();
        released_.wait(lock, [this] { return waiting_ <= 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    int waiting_;
};

// One program's video and audio threads, a follower's threads reading its
// master in mode 3, and the engine's setters (master swapped, resets,
// overflow, speed) all work on the same clocks at once. Each field is read
// and written whole and the master link is swapped atomically, so the
// sanitizer run sees no race and a decision never follows a freed master.
TEST(AVSyncThreads, RendersOfAProgramAndOfItsFollowerRaceTheEnginesSetters) {
    auto master = std::make_shared<AVSync>(1);
    auto other = std::make_shared<AVSync>(2);
    AVSync follower(3);
    follower.setSyncMode(3);
    follower.setMaster(master);
    constexpr int kRounds = 4000;
    StartLine start(5);
    std::vector<std::thread> threads;
    // The master's own video thread writes what a mode-3 decision reads.
    threads.emplace_back([&] {
        start.arriveAndWait();
        master->setVideoClockRate(90000);
        for (int i = 0; i < kRounds; ++i) {
            const int64_t pts = int64_t{i} * 3600;
            master->setLastVideoPTS(pts, 2);
            (void)master->syncVideo(pts);
            master->noteShown(pts);
            master->tick();
        }
    });
    // The master's audio thread moves the clock the master's video follows.
    threads.emplace_back([&] {
        start.arriveAndWait();
        master->setAudioClockRate(8000);
        for (int i = 0; i < kRounds; ++i) {
            (void)master->syncAudio(int64_t{i} * 320);
            master->setAudioPTS(int64_t{i} * 320, 640);
        }
    });
    // The follower's video thread decides against whatever master it finds.
    threads.emplace_back([&] {
        start.arriveAndWait();
        for (int i = 0; i < kRounds; ++i) {
            const int64_t pts = int64_t{i} * 3600;
            (void)follower.syncVideo(pts);
            follower.setLastVideoPTS(pts, 1);
            follower.tick();
            (void)follower.nextTickDelay();
        }
    });
    threads.emplace_back([&] {
        start.arriveAndWait();
        for (int i = 0; i < kRounds; ++i) {
            (void)follower.syncAudio(int64_t{i} * 320);
            follower.setAudioClockRate(i % 2 ? 8000 : 16000);
        }
    });
    // The engine's and the GUI's setters, through the render manager.
    threads.emplace_back([&] {
        start.arriveAndWait();
        for (int i = 0; i < kRounds; ++i) {
            // The old master may lose its last owner here while the
            // follower's video thread is still deciding against it.
            auto next = i % 3 == 0 ? std::make_shared<AVSync>(100 + i) : i % 3 == 1 ? other : master;
            follower.setMaster(std::move(next));
            follower.setSpeed(i % 2 ? 1.0f : 2.0f);
            follower.setVideoOverflow(i % 5 == 0);
            follower.setPendingPTS(i % 2 == 0, int64_t{i} * 100);
            if (i % 50 == 0) {
                follower.reset(true);
                master->reset(false);
            }
            (void)follower.historySize();
            (void)master->shownOffsets();
        }
    });
    for (auto& t : threads) t.join();
    // The offset figures count no more pictures than were noted.
    EXPECT_LE(master->shownOffsets().pictures, kRounds);
    EXPECT_EQ(follower.syncMode(), 3);
}

// The end reports of the programs, by handle.
struct Ends {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<int64_t, int> ends;

    RenderStatusCallbacks callbacks() {
        RenderStatusCallbacks cb;
        cb.onFinished = [this](int64_t handle) { bump(ends, handle); };
        return cb;
    }
    void bump(std::map<int64_t, int>& counts, int64_t handle) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++counts[handle];
        }
        changed.notify_all();
    }
};

RenderProgram program(int64_t handle) {
    RenderProgram p;
    p.handle = handle;
    p.videoInput = std::make_shared<FrameQueue>(8);
    p.audioInput = std::make_shared<FrameQueue>(10);
    return p;
}

// Several players' engine threads add their first programs at the same
// moment, and go on at once with the calls that lock the program table and
// reach the audio manager (buffer states, resets, sync modes that link one
// program to another). The two render managers are made once: every
// program is held by the same video manager, eight to a thread, and by the
// same audio manager, and each stops with one end report.
TEST(RenderManagerThreads, ProgramsAddedFromSeveralEngineThreadsShareTheManagers) {
    halvo::test::audio::NoSoundServer noSound;
    RenderManagerWindows manager;
    constexpr int kThreads = 8;
    constexpr int kPerThread = 4;
    constexpr int64_t kFirst = 501;
    constexpr int64_t kLast = kFirst + kThreads * kPerThread - 1;
    Ends reports;
    for (int64_t h = kFirst; h <= kLast; ++h) manager.registerStatusCallback(h, reports.callbacks());
    StartLine start(kThreads);
    std::vector<std::thread> engines;
    for (int t = 0; t < kThreads; ++t) {
        engines.emplace_back([&, t] {
            start.arriveAndWait();
            for (int k = 0; k < kPerThread; ++k) {
                const int64_t h = kFirst + t * kPerThread + k;
                manager.addProgram(program(h));
                manager.setRenderMode(h, 1);
                manager.setBufferState(h, 2, k % 2 ? 0 : 2);
                manager.setSyncMode(h, 3, h == kFirst ? kLast : h - 1);
                manager.resetBufferState(h);
                manager.setSyncMode(h, 1, 0);
                (void)manager.getAudioLatency(h);
                (void)manager.getFrameRate(h);
            }
        });
    }
    for (auto& e : engines) e.join();
    auto video = manager.videoManager();
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->threadCount(), kThreads * kPerThread / 8);
    for (int64_t h = kFirst; h <= kLast; ++h) {
        EXPECT_TRUE(manager.hasProgram(h)) << h;
        EXPECT_TRUE(video->holdsRender(h)) << h;
        EXPECT_TRUE(manager.holdsAudioRender(h)) << h;
    }
    for (int64_t h = kFirst; h <= kLast; ++h) EXPECT_EQ(manager.setRenderMode(h, 4), -2) << h;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int64_t h = kFirst; h <= kLast; ++h) {
        while (manager.holdsRenders(h) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        ASSERT_FALSE(manager.holdsRenders(h)) << h;
    }
    {
        std::lock_guard<std::mutex> lock(reports.mutex);
        for (int64_t h = kFirst; h <= kLast; ++h) EXPECT_EQ(reports.ends[h], 1) << "handle " << h;
    }
    for (int64_t h = kFirst; h <= kLast; ++h) manager.unregisterStatusCallback(h);
}

}  // namespace
