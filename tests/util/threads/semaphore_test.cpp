#include "util/threads/semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "util/threads/scoped_lock.h"
#include "util/threads/thread_name.h"

namespace {

using namespace std::chrono_literals;
using kutil::threads::ScopedLock;
using kutil::threads::Semaphore;

TEST(SemaphoreTest, ASignalWithoutWaiterIsLost) {
    auto s = Semaphore::create();
    s->notifyOne();
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        s->wait();
        woke = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(woke.load()) << "the earlier signal must not count";
    // wait() can wake spuriously; keep signalling until it has.
    while (!woke) {
        s->notifyOne();
        std::this_thread::sleep_for(1ms);
    }
    waiter.join();
}

TEST(SemaphoreTest, WaitWhileReturnsAtOnceForFalseOrEmptyPredicate) {
    auto s = Semaphore::create();
    int calls = 0;
    s->waitWhile([&] {
        ++calls;
        return false;
    });
    EXPECT_EQ(calls, 1);
    s->waitWhile({});
}

TEST(SemaphoreTest, WaitWhileWakesOnStateChangeWithoutLosingIt) {
    auto s = Semaphore::create();
    int items = 0;  // guarded by s->mutex in this test
    constexpr int kRounds = 2000;
    std::thread consumer([&] {
        for (int i = 0; i < kRounds; ++i) {
            s->waitWhile([&] { return items == 0; });
            std::lock_guard<std::mutex> lock(s->mutex);
            --items;
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        {
            std::lock_guard<std::mutex> lock(s->mutex);
            ++items;
        }
        s->notifyOne();
    }
    consumer.join();
    EXPECT_EQ(items, 0);
}

TEST(SemaphoreTest, ASignalAfterTheCountWasReadEndsTheSleepAtOnce) {
    auto s = Semaphore::create();
    const uint64_t seen = s->signalCount();
    s->notifyOne();  // lands between the consumer's test and its sleep
    auto slept = std::async(std::launch::async, [&] {
        s->waitForSignalAfter(seen, std::chrono::steady_clock::now() + 10min);
    });
    const bool returned = slept.wait_for(20s) == std::future_status::ready;
    if (!returned) s->notifyAll();
    EXPECT_TRUE(returned) << "the signal before the sleep was lost";
}

TEST(SemaphoreTest, WithoutASignalTheSleepEndsAtItsDeadline) {
    auto s = Semaphore::create();
    const auto deadline = std::chrono::steady_clock::now() + 20ms;
    s->waitForSignalAfter(s->signalCount(), deadline);
    EXPECT_GE(std::chrono::steady_clock::now(), deadline);
}

// A producer's semaphore that passes its signals on: the sleeper on the
// second wakes, and the counts tell which semaphore was signalled and
// whether the second heard anything directly.
TEST(SemaphoreTest, AForwardedSignalWakesTheSecondAndIsCountedAsForwarded) {
    std::shared_ptr<Semaphore> shared = Semaphore::create();
    std::shared_ptr<Semaphore> own = Semaphore::create();
    own->forward = shared;
    for (const bool all : {false, true}) {
        SCOPED_TRACE(all ? "notifyAll" : "notifyOne");
        const uint64_t seen = shared->signalCount();
        const uint64_t direct = shared->directSignalCount();
        const uint64_t ownSeen = own->signalCount();
        auto slept = std::async(std::launch::async, [&] {
            shared->waitForSignalAfter(seen, std::chrono::steady_clock::now() + 10min);
        });
        all ? own->notifyAll() : own->notifyOne();
        const bool returned = slept.wait_for(20s) == std::future_status::ready;
        if (!returned) shared->notifyAll();
        ASSERT_TRUE(returned) << "the forwarded signal did not wake the sleeper";
        EXPECT_EQ(own->signalCount(), ownSeen + 1);
        EXPECT_EQ(shared->signalCount(), seen + 1);
        EXPECT_EQ(shared->directSignalCount(), direct) << "a forwarded signal counted as direct";
        EXPECT_EQ(own->directSignalCount(), ownSeen + 1);
    }
    // A signal of the second itself goes nowhere else and counts as direct.
    const uint64_t ownSeen = own->signalCount();
    const uint64_t direct = shared->directSignalCount();
    shared->notifyOne();
    EXPECT_EQ(shared->directSignalCount(), direct + 1);
    EXPECT_EQ(own->signalCount(), ownSeen);
}

TEST(ScopedLockTest, DisabledNeverTouchesTheMutex) {
    std::mutex m;
    m.lock();  // held elsewhere: a disabled guard must not block on it
    {
        ScopedLock g(&m, false);
        g.lock();
        g.unlock();
        EXPECT_FALSE(g.locked());
    }
    m.unlock();
}

TEST(ScopedLockTest, LocksAndUnlocksOnce) {
    std::mutex m;
    {
        ScopedLock g(&m, true);
        EXPECT_TRUE(g.locked());
        g.lock();  // second lock is a no-op, not a deadlock
        EXPECT_FALSE(m.try_lock());
        g.unlock();
        EXPECT_TRUE(m.try_lock());
        m.unlock();
    }  // destructor must not unlock again
    EXPECT_TRUE(m.try_lock());
    m.unlock();
}

TEST(ThreadNameTest, NamesTheThreadAndRefusesNull) {
    EXPECT_EQ(kutil::threads::setThreadName(nullptr), -1);
    std::string seen, system;
    std::thread t([&] {
        EXPECT_EQ(kutil::threads::setThreadName("AsyncFileWriteLongName"), 0);
        seen = kutil::threads::threadName();
        char buf[32] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        system = buf;
    });
    t.join();
    EXPECT_EQ(seen, "AsyncFileWriteLongName");
    EXPECT_EQ(system, "AsyncFileWriteL");  // the kernel keeps 15 bytes
    EXPECT_GT(kutil::threads::currentThreadId(), 0u);
}

TEST(ThreadNameTest, TerminateThreadReportsFailure) {
    std::thread t([] {});
    EXPECT_EQ(kutil::threads::terminateThread(t.native_handle()), -1);
    t.join();
}

}  // namespace
