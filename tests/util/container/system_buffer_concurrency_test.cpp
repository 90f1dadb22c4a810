/*
 * Checks across real threads that a SystemBuffer's signals reach a sleeping thread and that a byte
 * stream crosses it intact. The first test parks a waiter on one Semaphore per table row, runs a
 * single call and expects the waiter to wake. The second streams seeded random bytes between two
 * threads that share the buffer under one external mutex, sleeping on its Semaphores when they
 * cannot move anything. Both sides alternate between copying calls and in-place access, so the two
 * styles are mixed on the same storage.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "tests/support/fixed_seed.h"
#include "util/container/system_buffer.h"

namespace {

using kutil::container::SystemBuffer;
using kutil::threads::Semaphore;

// Runs `act` while another thread is parked on `sem` and tells whether the
// waiter was woken (a missing signal shows as the deadline passing).
bool wakesWaiter(Semaphore& sem, const std::function<void()>& act) {
    std::atomic<bool> parked{false};
    bool woke = false;
    std::thread waiter([&] {
        std::unique_lock<std::mutex> lock(sem.mutex);
        // Set while sem.mutex is held. The caller can then lock that mutex only after wait_for has
        // released it, so the signal sent by `act` cannot come before the wait.
        parked = true;
        // The long deadline costs time only when the signal is missing; a woken waiter returns at
        // once.
        woke = sem.cond.wait_for(lock, std::chrono::seconds(60)) == std::cv_status::no_timeout;
    });
    while (!parked) std::this_thread::yield();
    { std::lock_guard<std::mutex> lock(sem.mutex); }  // the waiter has released it: it waits
    act();
    waiter.join();
    // `woke` is a plain bool; the join above orders the waiter's write before this read.
    return woke;
}

TEST(SystemBufferConcurrencyTest, ProducerAndConsumerCallsWakeTheOtherSide) {
    struct Case {
        const char* name;
        bool readSide;  // onRead is expected to fire, else onWrite
        std::function<void(SystemBuffer&)> op;
    };
    const Case cases[] = {
        {"write", false, [](SystemBuffer& b) { EXPECT_EQ(b.write("abc", 3), nullptr); }},
        {"write of 0 bytes", false, [](SystemBuffer& b) { EXPECT_EQ(b.write("", 0), nullptr); }},
        {"writeString", false, [](SystemBuffer& b) { EXPECT_EQ(b.writeString("xy"), nullptr); }},
        {"commitWrite", false, [](SystemBuffer& b) { EXPECT_EQ(b.commitWrite(2), nullptr); }},
        {"commitWriteUnchecked", false, [](SystemBuffer& b) { b.commitWriteUnchecked(1); }},
        {"consume", true, [](SystemBuffer& b) { EXPECT_EQ(b.consume(1), nullptr); }},
        {"consume of 0 bytes", true, [](SystemBuffer& b) { EXPECT_EQ(b.consume(0), nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SystemBuffer b;
        ASSERT_TRUE(b.allocate(16));
        // Four readable bytes let the consume rows succeed and leave 15 - 4 = 11 bytes of room for
        // the write rows.
        ASSERT_EQ(b.write("0123", 4), nullptr);
        b.onWrite = Semaphore::create();
        b.onRead = Semaphore::create();
        Semaphore& expected = c.readSide ? *b.onRead : *b.onWrite;
        EXPECT_TRUE(wakesWaiter(expected, [&] { c.op(b); }));
    }
}

// One producer and one consumer on two threads, guarding the buffer with the
// owner's mutex and waking each other through the buffer's Semaphores. The
// waits re-check under the owner's mutex; a short timed wait covers a signal
// sent between that check and the wait (the Semaphore keeps no count).
TEST(SystemBufferConcurrencyTest, SeededStreamPassesThroughUnchanged) {
#if defined(__SANITIZE_THREAD__)
    constexpr size_t kTotal = 2u << 20;
#else
    constexpr size_t kTotal = 16u << 20;
#endif
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::printf("SystemBuffer stream seed: %u\n", seed);
    std::mt19937 rng(seed);
    std::string input(kTotal, '\0');
    for (char& ch : input) ch = static_cast<char>(rng());

    std::mutex owner;  // guards `buffer`
    SystemBuffer buffer;
    // write() takes a chunk whole or not at all, so the largest chunk (3000) must fit in the 4098
    // usable bytes or the producer would never get on.
    ASSERT_TRUE(buffer.allocate(4099));
    buffer.onWrite = Semaphore::create();
    buffer.onRead = Semaphore::create();
    auto pause = [](Semaphore& s) {
        std::unique_lock<std::mutex> lock(s.mutex);
        s.cond.wait_for(lock, std::chrono::milliseconds(2));
    };

    std::thread producer([&] {
        // Each thread has its own generator, since std::mt19937 must not be shared unlocked.
        std::mt19937 sizes(seed + 1);
        size_t sent = 0;
        bool direct = false;
        while (sent < kTotal) {
            int32_t want =
                static_cast<int32_t>(std::min<size_t>(sizes() % 3000 + 1, kTotal - sent));
            bool done = false;
            {
                std::lock_guard<std::mutex> lock(owner);
                if (direct) {
                    // The direct path may send less than `want`, for the free run stops at the end
                    // of the storage; `sent` therefore grows by n.
                    int32_t n = std::min(want, buffer.contiguousWritable());
                    if (n > 0) {
                        std::memcpy(buffer.writePointer(), input.data() + sent,
                                    static_cast<size_t>(n));
                        EXPECT_EQ(buffer.commitWrite(n), nullptr);
                        sent += static_cast<size_t>(n);
                        done = true;
                    }
                } else if (buffer.write(input.data() + sent, want) == nullptr) {
                    sent += static_cast<size_t>(want);
                    done = true;
                }
            }
            if (done) {
                // Flipped only after progress, so a blocked attempt is retried in the same style.
                direct = !direct;
            } else {
                // Called after `owner` is released; sleeping with it held would keep the consumer
                // from making room.
                pause(*buffer.onRead);
            }
        }
    });

    std::string output;
    output.reserve(kTotal);
    std::thread consumer([&] {
        std::mt19937 sizes(seed + 2);
        bool inPlace = false;
        std::string chunk;
        while (output.size() < kTotal) {
            int32_t want = static_cast<int32_t>(sizes() % 5000 + 1);
            bool got = false;
            {
                std::lock_guard<std::mutex> lock(owner);
                int32_t n = std::min(want, buffer.readableSize());
                if (n > 0) {
                    if (inPlace) {
                        // The run ends where the storage does; bytes past the wrap are left for a
                        // later round.
                        n = std::min(n, buffer.contiguousReadable(0));
                        output.append(buffer.dataAt(0), static_cast<size_t>(n));
                    } else {
                        chunk.resize(static_cast<size_t>(n));
                        EXPECT_EQ(buffer.peek(0, n, chunk.data()), nullptr);
                        output += chunk;
                    }
                    // Must follow the copy: consumed bytes become room that the producer may
                    // overwrite.
                    EXPECT_EQ(buffer.consume(n), nullptr);
                    got = true;
                }
            }
            if (got) {
                inPlace = !inPlace;
            } else {
                pause(*buffer.onWrite);
            }
        }
    });
    producer.join();
    consumer.join();
    ASSERT_EQ(output.size(), input.size());
    // Compared as a bool so that a failure does not print megabytes of random bytes.
    EXPECT_TRUE(output == input) << "the stream was changed in transit";
    EXPECT_EQ(static_cast<uint32_t>(buffer.readTotal()), static_cast<uint32_t>(kTotal));
    EXPECT_EQ(buffer.readableSize(), 0);
}

}  // namespace
