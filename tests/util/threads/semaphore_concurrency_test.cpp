#include "util/threads/semaphore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using kutil::threads::Semaphore;

// The producer notifies while it holds its own mutex, and the consumer's
// idle test takes that mutex: the test runs outside the semaphore's mutex,
// so the two never wait on each other, and no item is left unseen.
TEST(SemaphoreTest, AnIdleTestThatTakesTheNotifiersLockNeitherDeadlocksNorMissesAWake) {
    auto s = Semaphore::create();
    std::mutex owner;
    int items = 0;  // guarded by owner
    constexpr int kRounds = 2000;
    std::thread consumer([&] {
        for (int taken = 0; taken < kRounds;) {
            const uint64_t seen = s->signalCount();
            bool idle;
            {
                std::lock_guard<std::mutex> lock(owner);
                idle = items == 0;
                if (!idle) {
                    --items;
                    ++taken;
                }
            }
            if (idle) s->waitForSignalAfter(seen, std::chrono::steady_clock::now() + 10min);
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        std::lock_guard<std::mutex> lock(owner);
        ++items;
        s->notifyOne();
    }
    consumer.join();
    EXPECT_EQ(items, 0);
}

}  // namespace
