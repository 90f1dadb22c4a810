#include "util/threads/rw_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "util/threads/thread_name.h"

namespace {

using kutil::threads::RWLock;

// Deadline for waits that only end a hung test; nothing asserts how long anything takes.
constexpr auto kHang = std::chrono::seconds(60);

bool waitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kHang;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// The scheduler state of one of our threads ('R' running, 'S' sleeping...).
char threadState(uint32_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// True once the thread sleeps in the kernel: after its last step before a
// lock call, that means it is blocked in the lock.
bool waitBlocked(const std::atomic<uint32_t>& tid) {
    return waitUntil([&] { return tid != 0 && threadState(tid) == 'S'; });
}

// Sets every flag and joins every thread on the way out, so a failed
// assertion in the test body cannot leave a thread blocked forever.
struct Threads {
    std::vector<std::atomic<bool>*> flags;
    std::vector<std::thread> threads;
    ~Threads() {
        for (auto* f : flags) *f = true;
        for (auto& t : threads) {
            if (t.joinable()) t.join();
        }
    }
};

TEST(RWLockConcurrencyTest, ReadersShareAndTheWriterWaitsForTheLastOne) {
    RWLock lock;
    std::atomic<int> arrived{0}, holding{0};
    std::atomic<bool> release0{false}, release1{false}, releaseWriter{false};
    std::atomic<bool> writerHolds{false}, lateReaderHolds{false};
    std::atomic<int> holdingWhenWriterEntered{-1};
    std::atomic<bool> writerHeldWhenLateReaderEntered{true};
    std::atomic<uint32_t> writerTid{0}, lateReaderTid{0};
    Threads t;
    t.flags = {&release0, &release1, &releaseWriter};

    auto reader = [&](std::atomic<bool>& release) {
        lock.lockShared();
        ++holding;
        ++arrived;
        // Both readers hold at once, or this never ends.
        EXPECT_TRUE(waitUntil([&] { return arrived == 2; }));
        EXPECT_TRUE(waitUntil([&] { return release.load(); }));
        EXPECT_FALSE(writerHolds) << "the writer got in beside a reader";
        --holding;
        lock.unlockShared();
    };
    t.threads.emplace_back(reader, std::ref(release0));
    t.threads.emplace_back(reader, std::ref(release1));
    ASSERT_TRUE(waitUntil([&] { return arrived == 2; })) << "two shared holds did not coexist";

    t.threads.emplace_back([&] {
        writerTid = kutil::threads::currentThreadId();
        lock.lock();
        holdingWhenWriterEntered = holding.load();
        writerHolds = true;
        EXPECT_TRUE(waitUntil([&] { return releaseWriter.load(); }));
        writerHolds = false;
        lock.unlock();
    });
    ASSERT_TRUE(waitBlocked(writerTid));
    EXPECT_FALSE(writerHolds);

    release0 = true;
    t.threads[0].join();
    ASSERT_TRUE(waitBlocked(writerTid)) << "one reader still holds the lock";
    EXPECT_FALSE(writerHolds);

    release1 = true;
    ASSERT_TRUE(waitUntil([&] { return writerHolds.load(); })) << "the writer never got the lock";
    EXPECT_EQ(holdingWhenWriterEntered, 0);
    t.threads[1].join();

    // While the writer holds it, a new reader waits.
    t.threads.emplace_back([&] {
        lateReaderTid = kutil::threads::currentThreadId();
        lock.lockShared();
        writerHeldWhenLateReaderEntered = writerHolds.load();
        lateReaderHolds = true;
        lock.unlockShared();
    });
    ASSERT_TRUE(waitBlocked(lateReaderTid));
    EXPECT_FALSE(lateReaderHolds);
    releaseWriter = true;
    ASSERT_TRUE(waitUntil([&] { return lateReaderHolds.load(); }));
    EXPECT_FALSE(writerHeldWhenLateReaderEntered);
}

// Readers and writers through the standard guards. Writers keep two plain
// fields equal; a reader that sees them differ, or a writer that meets anyone
// inside, means the lock let two sides in at once (and TSan sees the race).
TEST(RWLockConcurrencyTest, StandardGuardsKeepWritersAlone) {
#if defined(__SANITIZE_THREAD__)
    constexpr int kRounds = 5000;
#else
    constexpr int kRounds = 50000;
#endif
    RWLock lock;
    long first = 0, second = 0;  // guarded by `lock`
    std::atomic<int> readersInside{0}, writersInside{0}, faults{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                std::unique_lock<RWLock> guard(lock);
                if (++writersInside != 1 || readersInside != 0) ++faults;
                ++first;
                ++second;
                --writersInside;
            }
        });
    }
    for (int r = 0; r < 4; ++r) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                std::shared_lock<RWLock> guard(lock);
                ++readersInside;
                if (writersInside != 0 || first != second) ++faults;
                --readersInside;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(faults, 0);
    EXPECT_EQ(first, 2L * kRounds);
    EXPECT_EQ(second, 2L * kRounds);
}

}  // namespace
