#include "media/player/snapshot_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "util/threads/thread_pool.h"

namespace kmedia::player {
namespace {

// Tasks of a deleted series run on while the engine clears their callbacks:
// once clearCallback has returned, none of them may report.
TEST(SnapshotTaskConcurrencyTest, NoReportAfterTheCallbackIsCleared) {
    halvo::test::TempDir dir;
    auto frame = std::make_shared<Frame>();
    frame->format = 10;
    AVFrame* av = frame->avFrame();
    av->format = AV_PIX_FMT_YUV420P;
    av->width = 64;
    av->height = 32;
    ASSERT_GE(av_frame_get_buffer(av, 0), 0);
    av_frame_make_writable(av);
    for (int p = 0; p < 3; ++p) {
        for (int i = 0; i < av->linesize[p] * (p == 0 ? 32 : 16); ++i) av->data[p][i] = static_cast<uint8_t>(i);
    }

    kutil::threads::ThreadPool pool(8, 1000);
    std::atomic<int> reportsAfterClear{0};
    std::atomic<int> reports{0};
    std::vector<std::shared_ptr<SnapshotTask>> tasks;
    std::vector<std::shared_ptr<std::atomic<bool>>> clearedFlags;
    for (int i = 0; i < 64; ++i) {
        auto cleared = std::make_shared<std::atomic<bool>>(false);
        auto task = std::make_shared<SnapshotTask>(
            [&, cleared](const SnapshotStatus&, uint32_t) {
                reports.fetch_add(1);
                if (cleared->load()) reportsAfterClear.fetch_add(1);
            },
            SnapshotRequest{3, 0, 1, dir.file("s" + std::to_string(i) + ".jpg")});
        task->frame = frame;  // shared pixel data, read only
        tasks.push_back(task);
        clearedFlags.push_back(cleared);
        ASSERT_EQ(pool.addTask(task), kutil::threads::ThreadPool::kQueued);
    }
    for (size_t i = 0; i < tasks.size(); i += 2) {
        tasks[i]->cancelled = true;
        tasks[i]->clearCallback();
        clearedFlags[i]->store(true);
    }
    pool.stop(false);
    EXPECT_EQ(reportsAfterClear.load(), 0);
    EXPECT_GE(reports.load(), 32);
}

// The report may drop the last owner of the series (an engine released on
// the worker that wrote its image); the owner clears the task's callback as
// it goes, on the very thread that is inside the call. That must not wait
// on itself.
TEST(SnapshotTaskConcurrencyTest, AReportThatReleasesTheTasksOwnerEnds) {
    struct Owner {
        std::shared_ptr<SnapshotTask> task;
        ~Owner() {
            if (task) task->clearCallback();
        }
    };
    auto holder = std::make_shared<std::shared_ptr<Owner>>();
    auto reported = std::make_shared<std::atomic<int>>(0);
    auto task = std::make_shared<SnapshotTask>(
        [holder, reported](const SnapshotStatus&, uint32_t) {
            reported->fetch_add(1);
            holder->reset();
        },
        SnapshotRequest{3, 0, 1, ""});
    *holder = std::make_shared<Owner>();
    (*holder)->task = task;

    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    // Detached, so that a deadlock fails the test instead of hanging it.
    std::thread([task, done] {
        task->onFinished();
        done->set_value();
    }).detach();
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the report deadlocked";
    EXPECT_EQ(reported->load(), 1);
    EXPECT_FALSE(*holder);
    task->onFinished();  // cleared: reports nothing more
    EXPECT_EQ(reported->load(), 1);
}

}  // namespace
}  // namespace kmedia::player
