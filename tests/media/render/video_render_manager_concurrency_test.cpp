#include "media/render/video_render_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "tests/media/render/flushing_producer.h"
#include "tests/media/render/render_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/thread_names.h"
#include "util/threads/thread_name.h"

namespace {

using kmedia::FrameQueue;
using kmedia::render::AVSync;
using kmedia::render::RenderProgram;
using kmedia::render::VideoRenderManager;
using halvo::test::render::RenderEvents;
using halvo::test::threadsNamed;

// Waits until the condition holds, for at most 20 s; false at the deadline.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

struct Program {
    std::shared_ptr<FrameQueue> queue = std::make_shared<FrameQueue>(8);
    std::shared_ptr<AVSync> sync;
};

class VideoRenderManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        cb = events.callbacks();
        // The render reports the thread it runs on with every shown frame.
        cb.onPlayPTS = [this](int64_t h, int64_t pts) {
            const std::string name = kutil::threads::threadName();
            events.note([&] {
                events.shownPts.push_back(pts);
                threadOf[h] = name;
            });
        };
    }

    // A program without a window: frames are taken and reported, nothing is drawn.
    void add(int64_t handle) {
        Program& p = programs[handle];
        p.sync = std::make_shared<AVSync>(handle);
        p.sync->setSyncMode(AVSync::SyncToVideo);
        RenderProgram program;
        program.handle = handle;
        program.videoInput = p.queue;
        manager->addProgram(program, p.sync, nullptr, &cb);
        ASSERT_EQ(manager->setRenderMode(handle, 1), 0);
    }
    void showOneFrame(int64_t handle) {
        const size_t before = shownCount();
        ASSERT_TRUE(halvo::test::render::pushPattern(*programs[handle].queue, 16, 16, 0, handle * 100));
        ASSERT_TRUE(events.waitFor([&] { return events.shownPts.size() > before; }));
    }
    size_t shownCount() {
        std::lock_guard<std::mutex> lock(events.mutex);
        return events.shownPts.size();
    }

    RenderEvents events;
    kmedia::render::VideoRenderCB cb;
    std::map<int64_t, std::string> threadOf;  // guarded by events.mutex
    std::map<int64_t, Program> programs;
    std::unique_ptr<VideoRenderManager> manager = std::make_unique<VideoRenderManager>();
};

TEST_F(VideoRenderManagerTest, TheNinthProgramStartsASecondVideoThread) {
    halvo::test::LogCapture log;
    for (int64_t h = 1; h <= 8; ++h) add(h);
    EXPECT_EQ(manager->threadCount(), 1);
    add(9);
    EXPECT_EQ(manager->threadCount(), 2);
    for (int64_t h = 1; h <= 9; ++h) showOneFrame(h);
    {
        std::lock_guard<std::mutex> lock(events.mutex);
        for (int64_t h = 1; h <= 9; ++h) EXPECT_EQ(threadOf[h], "VideoThread") << h;
    }
    EXPECT_EQ(threadsNamed("VideoThread"), 2);
    EXPECT_NE(log.take().find("VideoThread already running"), std::string::npos);

    // Every program stops; each thread is stopped when its last program leaves.
    for (int64_t h = 1; h <= 9; ++h) EXPECT_EQ(manager->setRenderMode(h, 4), 0);
    ASSERT_TRUE(events.waitFor([&] { return events.finished.size() == 9; }));
    ASSERT_TRUE(eventually([&] { return manager->threadCount() == 0; }));
    std::string text = log.take();
    int stops = 0;
    for (size_t at = 0; (at = text.find("VideoThread stopped", at)) != std::string::npos; ++at) ++stops;
    EXPECT_EQ(stops, 2);
    // The count drops before the remover has joined the thread, and a joined
    // thread can stay listed in /proc for a moment.
    EXPECT_TRUE(eventually([&] { return threadsNamed("VideoThread") == 0; }));
    for (int64_t h = 1; h <= 9; ++h) {
        EXPECT_TRUE(manager->isFinished(h));
        EXPECT_EQ(manager->setScaleMode(h, 1, 0), -1);
    }
}

TEST_F(VideoRenderManagerTest, ALaterProgramTakesTheFirstThreadWithRoom) {
    for (int64_t h = 1; h <= 9; ++h) add(h);
    manager->setRenderMode(3, 4);
    ASSERT_TRUE(events.waitFor([&] { return events.finished.size() == 1; }));
    ASSERT_TRUE(eventually([&] { return manager->isFinished(3) && manager->setRenderMode(3, 1) == -1; }));
    add(10);
    EXPECT_EQ(manager->threadCount(), 2);
    showOneFrame(10);
    showOneFrame(1);
    std::lock_guard<std::mutex> lock(events.mutex);
    EXPECT_EQ(threadOf[10], "VideoThread");
}

TEST_F(VideoRenderManagerTest, UnknownHandles) {
    EXPECT_TRUE(manager->isFinished(42));
    EXPECT_FALSE(manager->isFlushing(42));
    EXPECT_EQ(manager->setScaleMode(42, 1, 0), -1);
    EXPECT_EQ(manager->flush(42), -1);
    EXPECT_EQ(manager->getDisplay(42), nullptr);
    EXPECT_EQ(manager->windowToVideoPoint(42, 5), 0);
    EXPECT_FALSE(manager->setDrawRectsInfo(42, {}));
    kmedia::render::DisplayParam out;
    out.displayMode = 7;
    EXPECT_EQ(manager->getDisplayParam(42, out), -1);
    EXPECT_EQ(out.displayMode, 7);
}

TEST_F(VideoRenderManagerTest, UpdateProgramAddsPlaysAndStops) {
    RenderProgram program;
    program.handle = 21;
    program.videoInput = programs[21].queue;
    auto sync = std::make_shared<AVSync>(21);
    sync->setSyncMode(AVSync::SyncToVideo);
    programs[21].sync = sync;
    manager->updateProgram(program, sync, nullptr, &cb);  // new: made and set playing
    showOneFrame(21);
    program.videoInput = nullptr;
    manager->updateProgram(program, sync, nullptr, &cb);  // lost its video: stopped
    ASSERT_TRUE(events.waitFor([&] { return events.finished == std::vector<int64_t>{21}; }));
    ASSERT_TRUE(eventually([&] { return manager->threadCount() == 0; }));
}

TEST_F(VideoRenderManagerTest, FlushIsReportedOnce) {
    add(31);
    ASSERT_TRUE(halvo::test::render::pushPattern(*programs[31].queue, 16, 16, 0, 1));
    manager->setRenderMode(31, 2);  // paused: the frame stays queued
    EXPECT_EQ(manager->flush(31), 0);
    ASSERT_TRUE(events.waitFor([&] { return events.flushed == 1; }));
    EXPECT_FALSE(manager->isFlushing(31));
}

// Flushes while a producer thread fills the queue as fast as the render
// takes it, as the engine does while a seek's flush runs: every flush is
// reported, the producer's slot is never released or moved under it (the
// pictures shown keep their order, and one pushed after the last flush is
// shown), and a flush wakes a producer that waits for room.
TEST_F(VideoRenderManagerTest, FlushesWhileTheProducerFillsTheQueue) {
    FrameQueue& queue = *programs[41].queue;
    queue.setHoldLast(true);
    add(41);
    halvo::test::render::FlushingProducer producer(queue, [](FrameQueue::Slot* slot, int64_t n) {
        return halvo::test::render::fillPattern(slot, 16, 16, static_cast<int>(n), n * 3600);
    });
    constexpr int kFlushes = 40;
    const int reported = producer.flushWhileFilling(
        kFlushes, [&] { return manager->flush(41) == 0; },
        [&](int i) { return events.waitFor([&] { return events.flushed == i; }); });
    producer.stop();
    EXPECT_EQ(reported, kFlushes);
    const int64_t lastPts = int64_t(1) << 40;
    ASSERT_TRUE(eventually([&] { return queue.writeSlot() != nullptr; }));
    ASSERT_TRUE(halvo::test::render::pushPattern(queue, 16, 16, 0, lastPts));
    ASSERT_TRUE(events.waitFor([&] { return !events.shownPts.empty() && events.shownPts.back() == lastPts; }))
        << "a frame pushed after the flushes is not shown";
    std::lock_guard<std::mutex> lock(events.mutex);
    EXPECT_TRUE(std::is_sorted(events.shownPts.begin(), events.shownPts.end()) &&
                std::adjacent_find(events.shownPts.begin(), events.shownPts.end()) == events.shownPts.end())
        << "pictures shown out of their order";
}

TEST_F(VideoRenderManagerTest, NoThreadOutlivesTheManager) {
    for (int64_t h = 1; h <= 12; ++h) add(h);
    showOneFrame(12);
    // Each thread names itself once it runs, which may be after its first
    // render was added.
    EXPECT_TRUE(eventually([&] { return threadsNamed("VideoThread") == 2; })) << threadsNamed("VideoThread");
    manager.reset();
    // A joined thread can stay listed in /proc for a moment after its join.
    EXPECT_TRUE(eventually([&] { return threadsNamed("VideoThread") == 0; }));
    EXPECT_TRUE(eventually([&] { return threadsNamed("VideoRemover") == 0; }));
}

// Snapshots asked from several threads while the render plays: every
// request is answered once, on the render's thread, and those still waiting
// when the render stops are answered too.
TEST_F(VideoRenderManagerTest, EverySnapshotIsAnsweredOnce) {
    halvo::test::TempDir dir;
    programs[1].queue->setHoldLast(true);
    add(1);
    showOneFrame(1);
    constexpr int kThreads = 4;
    constexpr int kEach = 5;
    std::vector<std::thread> askers;
    for (int t = 0; t < kThreads; ++t) {
        askers.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                EXPECT_EQ(manager->snapshot(1, dir.file(std::to_string(t) + "-" + std::to_string(i) + ".jpg"), 8), 0);
            }
        });
    }
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(halvo::test::render::pushPattern(*programs[1].queue, 16, 16, i, 100 + i));
    }
    for (auto& asker : askers) asker.join();
    ASSERT_TRUE(events.waitFor([&] { return events.snapshots.size() == kThreads * kEach; }));
    {
        std::lock_guard<std::mutex> lock(events.mutex);
        std::set<std::string> paths;
        for (const auto& [written, path, value] : events.snapshots) {
            EXPECT_TRUE(written) << path;
            EXPECT_EQ(value, 8);
            paths.insert(path);
        }
        EXPECT_EQ(paths.size(), static_cast<size_t>(kThreads * kEach));
    }
    for (int i = 0; i < 3; ++i) manager->snapshot(1, dir.file("late" + std::to_string(i) + ".jpg"), 8);
    EXPECT_EQ(manager->setRenderMode(1, 4), 0);
    ASSERT_TRUE(events.waitFor([&] { return events.snapshots.size() == kThreads * kEach + 3; }));
    manager.reset();
    EXPECT_EQ(events.snapshots.size(), static_cast<size_t>(kThreads * kEach + 3));
}

}  // namespace
