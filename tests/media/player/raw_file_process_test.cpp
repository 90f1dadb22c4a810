/*
 * Runs the raw-frame writer against real files and checks the bytes stored, the progress times and
 * the error reports. The test thread is the producer: it fills slots of a small FrameQueue while
 * the writer's own thread empties them. Callbacks from that thread land in Reports, whose mutex
 * and condition variable hand them to the waiting test. Where a worker is started, Reports is
 * declared outside the writer's scope, because the callbacks hold its address and must not outlive
 * it.
 */
#include "media/player/raw_file_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "util/threads/thread_name.h"

namespace {

using kmedia::FrameQueue;
using kmedia::player::RawFileProcess;

// How many of this process's descriptors are open on `path`.
int openDescriptorsOf(const std::string& path) {
    // Each entry in /proc/self/fd is a symlink to what that descriptor has open. The match is on
    // text, so the path must be absolute and already resolved. A link that cannot be read counts
    // as no match instead of throwing.
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        count += !error && target == path ? 1 : 0;
    }
    return count;
}

// What the worker reported, waited for with a deadline.
struct Reports {
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<int64_t> progressMs;
    std::vector<int> errors;
    std::string thread;

    template <typename Pred>
    bool waitFor(Pred pred) {
        // The predicate runs with the mutex held, so it may read the vectors but must not lock the
        // mutex again. At the deadline the result is the predicate's last value.
        std::unique_lock<std::mutex> lock(mutex);
        return cond.wait_for(lock, std::chrono::seconds(30), pred);
    }
    RawFileProcess::Param param(std::shared_ptr<FrameQueue> source, const std::string& path) {
        RawFileProcess::Param p;
        p.source = std::move(source);
        p.path = path;
        // Both callbacks capture this object, so it must stay in place while the writer runs.
        p.onError = [this](RawFileProcess::Error e) {
            std::lock_guard<std::mutex> lock(mutex);
            errors.push_back(e);
            cond.notify_all();
        };
        p.onProgress = [this](int64_t ms, int) {
            std::lock_guard<std::mutex> lock(mutex);
            progressMs.push_back(ms);
            // Taken inside the callback, so it names the thread that made the report, not the one
            // that checks it.
            thread = kutil::threads::threadName();
            cond.notify_all();
        };
        return p;
    }
};

// Queues a frame of `size` bytes of `fill` with a PTS in a 1000 Hz clock;
// size 0 gives a frame without data.
void pushFrame(FrameQueue& q, int32_t size, char fill, int64_t ptsMs) {
    // With 12 frames for a queue of 8, the producer can find no free slot and has to yield until
    // the writer releases one.
    FrameQueue::Slot* slot = nullptr;
    while (!(slot = q.writeSlot())) std::this_thread::yield();
    if (size > 0) {
        ASSERT_TRUE(slot->resizeBuffer(size));
        std::memset(slot->avFrame()->data[0], fill, static_cast<size_t>(size));
    }
    slot->clockRate = 1000;
    slot->avFrame()->pts = ptsMs;
    // The slot is handed over here, so its data, clock rate and PTS must all be set before.
    q.push();
    q.notifyReadable();
}

std::string readFile(const std::string& path) {
    // A file that cannot be opened reads as empty, so a missing output shows up as a content
    // mismatch.
    FILE* f = std::fopen(path.c_str(), "rb");
    std::string s;
    if (!f) return s;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    std::fclose(f);
    return s;
}

TEST(RawFileProcessTest, WritesFramesAndReportsEverySecond) {
    halvo::test::TempDir dir;
    auto queue = std::make_shared<FrameQueue>(8);
    Reports reports;
    std::string expected;
    {
        RawFileProcess raw;
        ASSERT_EQ(raw.start(reports.param(queue, dir.file("out.raw"))), 0);
        EXPECT_EQ(raw.start(reports.param(queue, dir.file("other.raw"))), 0);  // running: no change
        // Frames every 400 ms; one without data is passed over.
        for (int i = 0; i < 12; ++i) {
            // Fill and size both change with i, so a lost, repeated or swapped frame alters the
            // file. Eleven frames are stored, 12066 - 1005 = 11061 bytes.
            const char fill = static_cast<char>('a' + i);
            const int32_t size = i == 5 ? 0 : 1000 + i;
            // Reported times count from the first PTS: frame 3 has 5000 + 1200 = 6200 and is
            // reported as 1200.
            pushFrame(*queue, size, fill, 5000 + 400 * i);
            if (size) expected.append(static_cast<size_t>(size), fill);
        }
        // 0.0, 1.2 (first at least a second on), 2.4, 3.6, then 4.4 is the last pts.
        ASSERT_TRUE(reports.waitFor([&] { return reports.progressMs.size() == 3; }));
        // The third report belongs to frame 9, so frames 10 and 11 may still be queued when it
        // arrives.
        ASSERT_TRUE(reports.waitFor([&] { return queue->size() == 0; }));
    }
    EXPECT_EQ(reports.progressMs, (std::vector<int64_t>{1200, 2400, 3600}));
    EXPECT_EQ(reports.thread, "RawFileProcess");
    EXPECT_TRUE(reports.errors.empty());
    EXPECT_EQ(readFile(dir.file("out.raw")), expected);
}

TEST(RawFileProcessTest, FailuresAreReportedOnce) {
    struct Row {
        const char* name;
        std::string path;
        int error;
    };
    halvo::test::TempDir dir;
    // Writes to /dev/full fail with "no space left", while the missing directory makes the open
    // itself fail. In both rows start still returns 0 and the failure arrives through onError.
    const Row rows[] = {
        {"disk full", "/dev/full", RawFileProcess::kDiskFull},
        {"cannot open", dir.file("missing/out.raw"), RawFileProcess::kWriteFailed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto queue = std::make_shared<FrameQueue>(8);
        Reports reports;
        {
            RawFileProcess raw;
            ASSERT_EQ(raw.start(reports.param(queue, row.path)), 0);
            pushFrame(*queue, 4096, 'x', 0);
            // A second frame gives the writer a chance to fail again; the comparison with a
            // one-element vector below would catch a second report.
            pushFrame(*queue, 4096, 'y', 40);
            ASSERT_TRUE(reports.waitFor([&] { return !reports.errors.empty(); }));
        }
        // The worker has ended: it wrote nothing after the failure and left
        // the file closed.
        std::lock_guard<std::mutex> lock(reports.mutex);
        EXPECT_EQ(reports.errors, std::vector<int>{row.error});
        EXPECT_EQ(openDescriptorsOf(row.path), 0);
    }
    RawFileProcess raw;
    Reports reports;
    // A null source and an empty path are refused by start itself, with -3.
    EXPECT_EQ(raw.start(reports.param(nullptr, dir.file("a.raw"))), -3);
    EXPECT_EQ(raw.start(reports.param(std::make_shared<FrameQueue>(2), "")), -3);
}

}  // namespace
