/*
 * Runs the message queue under real threads to check that messages from many producers are neither
 * lost nor repeated, that each producer's order holds, and that a capacity is kept under
 * contention. In two tests a consumer sleeps on the queue's not-empty semaphore and empties the
 * queue after waking; the third only counts accepted and refused pushes. Plain vectors belong to
 * the consumer until it is joined, while counters shared between threads are atomic.
 */
#include "util/container/msg_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "util/container/callback_message.h"

namespace {

using kutil::container::CallbackMessage;
using kutil::container::Message;
using kutil::container::MsgQueue;
using kutil::threads::Semaphore;

// The worker pattern: producers push callback messages into one inbox; the
// consumer waits on its Semaphore with a predicate and runs each callback.
TEST(MsgQueueConcurrencyTest, EveryCallbackRunsOnTheConsumerInProducerOrder) {
#if defined(__SANITIZE_THREAD__)
    constexpr int kPerProducer = 20000;  // TSan is slow; the interleavings are the point
#else
    constexpr int kPerProducer = 100000;
#endif
    constexpr int kProducers = 8;
    MsgQueue inbox(0, true);
    std::shared_ptr<Semaphore> wake(Semaphore::create());
    inbox.setNotEmptySemaphore(wake);

    // Needs no lock: the consumer sets it before its first pop, and a callback that runs on the
    // consumer reads it on the same thread.
    std::thread::id consumerId;
    // Starting at -1 makes the first expected sequence number -1 + 1 = 0.
    std::vector<int> lastSeen(kProducers, -1);  // touched by the consumer only
    std::atomic<int> wrongThread{0}, outOfOrder{0}, ran{0};
    std::atomic<int> producersLeft{kProducers};

    std::thread consumer([&] {
        consumerId = std::this_thread::get_id();
        while (true) {
            wake->waitWhile([&] {
                std::lock_guard<std::mutex> lock(inbox.mutex());
                // Sleeping is right only while nothing is queued and somebody may still push.
                // Without the second condition the consumer would wait on after the last message.
                return inbox.size() == 0 && producersLeft.load() > 0;
            });
            int n = inbox.size();
            // The wait ends with either an element queued or no producer left. Only this thread
            // pops, so n can be 0 here only in the second case, when no push can follow, and
            // leaving loses nothing.
            if (n == 0 && producersLeft.load() == 0) break;
            // What producers add during this loop waits for the next round; the n elements counted
            // are there for certain, so pop does not throw.
            for (int i = 0; i < n; ++i) {
                // The cast is unchecked and relies on this test pushing nothing but
                // CallbackMessage objects.
                auto m = std::static_pointer_cast<CallbackMessage>(inbox.pop());
                m->invoke();
            }
        }
    });

    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        // The producer number is copied because the loop changes p while the threads run. What is
        // captured by reference outlives them, as they are joined below.
        producers.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                auto m = CallbackMessage::create();
                m->id = p;
                m->seqNum = static_cast<uint32_t>(i);
                m->callback = [&](std::shared_ptr<Message> self) {
                    if (std::this_thread::get_id() != consumerId) ++wrongThread;
                    int& last = lastSeen[static_cast<size_t>(self->id)];
                    // After number 4 from one producer only 5 is right; a loss, a repeat or a swap
                    // breaks the step. The order between different producers is left open.
                    if (static_cast<int>(self->seqNum) != last + 1) ++outOfOrder;
                    last = static_cast<int>(self->seqNum);
                    ++ran;
                };
                ASSERT_TRUE(inbox.push(m));
            }
            --producersLeft;
            // Comes after the decrement, so that a consumer woken on an empty queue finds the
            // lower count and can leave.
            wake->notifyOne();
        });
    }
    for (auto& t : producers) t.join();
    consumer.join();
    EXPECT_EQ(ran.load(), kProducers * kPerProducer);
    EXPECT_EQ(wrongThread.load(), 0);
    EXPECT_EQ(outOfOrder.load(), 0);
}

TEST(MsgQueueConcurrencyTest, BoundedQueueRefusesExactlyWhenFull) {
    constexpr int kCapacity = 64;
    MsgQueue inbox(kCapacity, true);
    std::atomic<int> accepted{0}, refused{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < 8; ++p) {
        producers.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                if (inbox.push(std::make_shared<Message>())) ++accepted; else ++refused;
            }
        });
    }
    for (auto& t : producers) t.join();
    EXPECT_EQ(accepted.load(), kCapacity);
    // Nothing is popped while the threads run, so whatever the interleaving, 64 of the 8 * 100
    // pushes get in and 736 are refused.
    EXPECT_EQ(refused.load(), 800 - kCapacity);
    EXPECT_EQ(inbox.size(), kCapacity);
    inbox.pop();
    EXPECT_TRUE(inbox.push(std::make_shared<Message>()));
    EXPECT_FALSE(inbox.push(std::make_shared<Message>()));
}

}  // namespace

namespace {

// Several producers and one draining consumer: nothing lost, nothing twice.
TEST(MsgQueueConcurrencyTest, PopAllConsumerSeesEveryMessageOnce) {
    constexpr int kProducers = 4, kPerProducer = 20000;
    MsgQueue inbox(0, true);
    std::shared_ptr<Semaphore> wake(Semaphore::create());
    inbox.setNotEmptySemaphore(wake);
    std::vector<int> seen(kProducers * kPerProducer, 0);  // consumer only
    std::atomic<int> left{kProducers};
    std::thread consumer([&] {
        int total = 0;
        // Counts messages instead of watching the producers, so a lost message leaves the consumer
        // waiting and the test hanging.
        while (total < kProducers * kPerProducer) {
            wake->waitWhile([&] {
                std::lock_guard<std::mutex> lock(inbox.mutex());
                return inbox.size() == 0;
            });
            total += inbox.popAll([&](std::shared_ptr<Message> m) { ++seen[static_cast<size_t>(m->id)]; });
        }
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                auto m = std::make_shared<Message>();
                // Gives each message an id of its own that is also its index in `seen`: producer 1
                // uses 20000 to 39999.
                m->id = p * kPerProducer + i;
                inbox.push(m);
            }
            --left;
        });
    }
    for (auto& t : producers) t.join();
    consumer.join();
    for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], 1) << "message " << i;
}

}  // namespace
