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
