#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "media/common/frame_queue.h"
#include "util/threads/thread_name.h"

extern "C" {
#include <libavutil/frame.h>
}
#include "tests/support/fixed_seed.h"
#include "util/threads/semaphore.h"

namespace {

using kmedia::FrameQueue;

// One producer and one consumer at random paces. Every frame carries its
// sequence number in its properties and in its payload bytes, so a slot
// read before the producer finished it, or reused before the consumer let
// it go, shows as a wrong or torn frame. The two wait on each other's
// events with deadlines, never with sleeps. With `wakeAtHalf` the producer
// waits for the write event alone: a full queue whose room was never
// signalled fails at the deadline instead of being polled again.
void stress(bool holdLast, bool sharedRing, bool ownBuffers, bool wakeAtHalf = false) {
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE(::testing::Message() << "seed " << seed << " holdLast " << holdLast << " ring "
                                      << sharedRing << " own " << ownBuffers << " wakeAtHalf " << wakeAtHalf);
    constexpr int kFrames = 20000;
    FrameQueue q(7);
    q.setHoldLast(holdLast);
    q.setWakeWriterAtHalf(wakeAtHalf);
    if (sharedRing) {
        ASSERT_TRUE(q.allocSharedRing(4096));
    }
    if (ownBuffers) {
        ASSERT_TRUE(q.resizeAllBuffers(512));
    }
    std::shared_ptr<kutil::threads::Semaphore> readable = kutil::threads::Semaphore::create();
    std::shared_ptr<kutil::threads::Semaphore> writable = kutil::threads::Semaphore::create();
    q.setReadEvent(readable);
    q.setWriteEvent(writable);
    std::atomic<bool> failed{false};

    std::thread producer([&] {
        std::mt19937 rng(seed);
        for (int i = 0; i < kFrames && !failed;) {
            const int len = 1 + static_cast<int>(rng() % 300);
            const uint64_t seen = writable->signalCount();
            FrameQueue::Slot* slot = sharedRing ? q.reserve(len) : q.writeSlot();
            if (!slot && wakeAtHalf) {
                writable->waitForSignalAfter(seen, std::chrono::steady_clock::now() + std::chrono::seconds(30));
                if (writable->signalCount() == seen) {
                    ADD_FAILURE() << "the producer was not woken for room at frame " << i;
                    failed = true;
                }
                continue;
            }
            if (!slot) {
                std::unique_lock<std::mutex> lock(writable->mutex);
                writable->cond.wait_for(lock, std::chrono::milliseconds(20));
                continue;
            }
            if (!sharedRing && !ownBuffers && !slot->resizeBuffer(len)) {
                failed = true;
                break;
            }
            slot->setFormat(20);
            slot->time = i;
            slot->sideValue = i * 3;
            slot->setLineSize(0, len);
            std::memset(slot->avFrame()->data[0], i & 0xFF, static_cast<size_t>(len));
            q.push();
            q.notifyReadable();
            ++i;
        }
    });

    std::mt19937 rng(seed ^ 0x9E3779B9u);
    for (int expected = 0; expected < kFrames && !failed;) {
        FrameQueue::Slot* slot = q.front();
        if (!slot) {
            std::unique_lock<std::mutex> lock(readable->mutex);
            readable->cond.wait_for(lock, std::chrono::milliseconds(20));
            continue;
        }
        const int len = slot->lineSize(0);
        bool ok = slot->time == expected && slot->sideValue == expected * 3 && len >= 1;
        for (int b = 0; ok && b < len; ++b) ok = slot->avFrame()->data[0][b] == (expected & 0xFF);
        if (!ok) {
            failed = true;
            ADD_FAILURE() << "frame " << expected << " read as time " << slot->time;
            break;
        }
        if (holdLast && rng() % 4 == 0) {
            std::lock_guard<std::mutex> lock(q.mutex());
            if (FrameQueue::Slot* held = q.heldFrame()) (void)held->time;
        }
        q.pop();
        ++expected;
    }
    producer.join();
    EXPECT_FALSE(failed);
}

TEST(FrameQueueConcurrency, SeededSingleProducerSingleConsumer) {
    stress(false, false, false);
    stress(true, false, false);
    stress(false, false, true);
    stress(true, false, true);
    stress(false, true, false);
    stress(false, false, false, true);
    stress(true, false, false, true);
    stress(false, false, true, true);
}

// A repainting thread reads the held frame under the queue's lock while the
// consumer pops: whatever it finds named as held must still be whole. A pop
// that let the lock go between releasing the old held frame and naming the
// new one showed the repainter a released frame (no data, properties reset).
TEST(FrameQueueConcurrency, ARepainterNeverSeesAReleasedHeldFrame) {
    constexpr int kFrames = 20000;
    FrameQueue q(5);
    q.setHoldLast(true);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<int> looks{0};
    std::thread repainter([&] {
        kutil::threads::setThreadName("Repainter");
        while (!done.load()) {
            std::lock_guard<std::mutex> lock(q.mutex());
            if (FrameQueue::Slot* held = q.heldFrame()) {
                ++looks;
                if (held->format != 20 || !held->avFrame()->data[0]) ++torn;
            }
        }
    });
    for (int i = 0; i < kFrames; ++i) {
        FrameQueue::Slot* slot = q.writeSlot();
        ASSERT_NE(slot, nullptr);
        // Data of the producer's own, as a decoder gives: a release drops it.
        AVFrame* av = slot->avFrame();
        av->format = AV_PIX_FMT_GRAY8;
        av->width = 16;
        av->height = 16;
        ASSERT_EQ(av_frame_get_buffer(av, 0), 0);
        slot->setFormat(20);
        slot->time = i;
        q.push();
        ASSERT_NE(q.front(), nullptr);
        q.pop();
    }
    done = true;
    repainter.join();
    EXPECT_EQ(torn.load(), 0) << "of " << looks.load() << " looks at the held frame";
}

}  // namespace
