/*
 * Checks a linked first-in, first-out queue and the messages that travel through it, comparing
 * sizes, popped values and signal counts with expected numbers. Each test builds its own objects,
 * so nothing carries over from one to the next. The constructor takes a capacity, where zero or
 * less means no bound, and a flag for locking. Values enter by push, insertAfter or linkAfter and
 * leave by pop, popAll or clear, while semaphores attached to the queue report some of these
 * changes. Where elements are shared pointers, use_count reveals whether a node still holds on to
 * a value.
 */
#include "util/container/link_queue.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "util/container/callback_message.h"
#include "util/container/msg_queue.h"

namespace {

using kutil::container::CallbackMessage;
using kutil::container::LinkQueue;
using kutil::container::Message;
using kutil::container::MsgQueue;
using kutil::threads::Semaphore;

// Counts the notifications a queue sends, without waiting.
struct CountingSemaphore {
    std::shared_ptr<Semaphore> sem = Semaphore::create();
};

TEST(LinkQueueTest, NonPositiveCapacityMeansUnbounded) {
    // Zero and a negative number must behave alike: both read back as INT_MAX, and a thousand
    // pushes with no pop in between are all accepted.
    for (int cap : {0, -5}) {
        LinkQueue<int> q(cap, true);
        EXPECT_EQ(q.capacity(), INT_MAX);
        for (int i = 0; i < 1000; ++i) ASSERT_TRUE(q.push(i));
    }
}

TEST(LinkQueueTest, BoundedQueueRefusesWhenFullAndAcceptsAfterPop) {
    LinkQueue<int> q(2, true);
    EXPECT_TRUE(q.push(1));
    EXPECT_TRUE(q.push(2));
    // Both places are taken, so the push returns false and drops nothing. The pops further down
    // yield 1, 2 and 4, which shows that 3 never got in.
    EXPECT_FALSE(q.push(3));
    EXPECT_EQ(q.size(), 2);
    EXPECT_EQ(q.pop(), 1);
    EXPECT_TRUE(q.push(4));
    EXPECT_EQ(q.pop(), 2);
    EXPECT_EQ(q.pop(), 4);
    EXPECT_EQ(q.size(), 0);
}

TEST(LinkQueueTest, PopOfEmptyThrowsAndLeavesTheQueueUsable) {
    LinkQueue<int> q(0, true);
    try {
        q.pop();
        // Reached only if pop returns. An exception of another type escapes the handler and fails
        // the test too.
        FAIL() << "expected a throw";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "empty queue!");
    }
    EXPECT_TRUE(q.push(7));  // the lock was released
    EXPECT_EQ(q.pop(), 7);
}

TEST(LinkQueueTest, FrontCopiesTheHeadWithoutTakingIt) {
    for (bool threadSafe : {false, true}) {
        SCOPED_TRACE(threadSafe ? "locked" : "unlocked");
        LinkQueue<std::shared_ptr<int>> q(0, threadSafe);
        // With no head to copy, front answers with a null pointer here, where pop would throw.
        EXPECT_EQ(q.front(), nullptr) << "empty queue";
        q.push(std::make_shared<int>(1));
        q.push(std::make_shared<int>(2));
        ASSERT_NE(q.front(), nullptr);
        EXPECT_EQ(*q.front(), 1);
        EXPECT_EQ(q.size(), 2) << "front removes nothing";
        EXPECT_EQ(*q.pop(), 1);
        EXPECT_EQ(*q.front(), 2);
        q.pop();
        EXPECT_EQ(q.front(), nullptr) << "empty again";
    }
}

TEST(LinkQueueTest, InsertAfterNullPutsAtTheFrontAndKeepsLinks) {
    LinkQueue<int> q(3, false);
    q.push(1);
    q.push(2);
    EXPECT_TRUE(q.insertAfter(0, nullptr));
    // Unlike linkAfter, insertAfter respects the capacity: 0, 1 and 2 fill the three places, so
    // the 9 is refused.
    EXPECT_FALSE(q.insertAfter(9, nullptr)) << "capacity 3 reached";
    EXPECT_EQ(q.pop(), 0);
    EXPECT_EQ(q.pop(), 1);
    EXPECT_EQ(q.pop(), 2);
    // Empty again: an insert after null is the only node, and push still works.
    EXPECT_TRUE(q.insertAfter(5, nullptr));
    // The node inserted into the empty queue has to serve as head and tail alike; otherwise the 6
    // would not come out right behind the 5.
    EXPECT_TRUE(q.push(6));
    EXPECT_EQ(q.pop(), 5);
    EXPECT_EQ(q.pop(), 6);
}

TEST(LinkQueueTest, LinkAfterIgnoresCapacityAndNull) {
    LinkQueue<int> q(1, false);
    q.push(1);
    q.linkAfter(nullptr, nullptr);
    EXPECT_EQ(q.size(), 1);
    // The node is handed over as a raw pointer, and nothing here deletes it. Linking after null
    // puts it at the head, and the size grows to 2 although the capacity is 1.
    q.linkAfter(new LinkQueue<int>::Node{2}, nullptr);
    EXPECT_EQ(q.size(), 2);
    EXPECT_EQ(q.pop(), 2);
    EXPECT_EQ(q.pop(), 1);
}

TEST(LinkQueueTest, SignalsNotEmptyOnPushAndNotFullOnPopOnly) {
    LinkQueue<int> q(1, true);
    auto notEmpty = Semaphore::create();
    auto notFull = Semaphore::create();
    std::shared_ptr<Semaphore> ne(std::move(notEmpty)), nf(std::move(notFull));
    q.setNotEmptySemaphore(ne);
    q.setNotFullSemaphore(nf);
    EXPECT_EQ(q.notEmptySemaphore(), ne);
    // A waiter that only leaves once the queue is non-empty proves the signal.
    std::thread waiter([&] { ne->waitWhile([&] { return q.size() == 0; }); });
    q.push(1);
    // The join returns only once the waiter has seen an element, so a lost wake-up can show as a
    // hang here instead of a failed expectation.
    waiter.join();
    std::thread popper([&] { nf->waitWhile([&] { return q.size() != 0; }); });
    q.pop();
    popper.join();
    q.setNotEmptySemaphore(nullptr);
    EXPECT_EQ(q.notEmptySemaphore(), nullptr);
}

TEST(LinkQueueTest, ClearEmptiesAndReleasesValues) {
    auto value = std::make_shared<int>(3);
    LinkQueue<std::shared_ptr<int>> q(0, true);
    q.push(value);
    q.push(value);
    // One reference is the local variable and two sit in the queue, 1 + 2 = 3. After clear only
    // the local one may remain.
    EXPECT_EQ(value.use_count(), 3);
    q.clear();
    EXPECT_EQ(q.size(), 0);
    EXPECT_EQ(value.use_count(), 1);
}

TEST(MessageTest, ToStringPrintsSignedIdAndUnsignedSequence) {
    Message m;
    EXPECT_EQ(m.toString(), "(id: 0, seqNum: 0)");
    m.id = -1;
    // The largest 32-bit number has to print in full; converted to a signed value it would come
    // out as -1, just like the id.
    m.seqNum = 4294967295u;
    EXPECT_EQ(m.toString(), "(id: -1, seqNum: 4294967295)");
}

TEST(MessageTest, CallbackMessagePassesItselfAndIgnoresAnEmptyCallback) {
    auto msg = CallbackMessage::create();
    msg->invoke();  // no callback: nothing happens
    std::shared_ptr<Message> got;
    msg->callback = [&](std::shared_ptr<Message> m) { got = m; };
    msg->invoke();
    // Compared by address: invoke has to pass the very object it was called on, not a copy.
    EXPECT_EQ(got.get(), msg.get());
}

TEST(MessageTest, MsgQueueCarriesMessagesInOrder) {
    MsgQueue inbox(0, true);
    for (int i = 0; i < 3; ++i) {
        auto m = std::make_shared<Message>();
        m->id = i;
        inbox.push(m);
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(inbox.pop()->id, i);
}

}  // namespace

namespace {

TEST(LinkQueueTest, PopAllHandsOutEverythingInOrderOnce) {
    LinkQueue<int> q(0, true);
    std::vector<int> got;
    // Draining an empty queue is no error: popAll returns 0, where pop would throw.
    EXPECT_EQ(q.popAll([&](int v) { got.push_back(v); }), 0);
    // More elements than the queue keeps spare nodes for, twice over, mixing
    // single pops and whole drains, so reused and fresh nodes both pass.
    for (int round = 0; round < 3; ++round) {
        got.clear();
        for (int i = 0; i < 10000; ++i) q.push(i);
        EXPECT_EQ(q.pop(), 0);
        // The single pop took the 0, so 9999 of the 10000 elements are left and got[i] holds i +
        // 1, from 1 up to 9999.
        EXPECT_EQ(q.popAll([&](int v) { got.push_back(v); }), 9999);
        ASSERT_EQ(got.size(), 9999u);
        for (int i = 0; i < 9999; ++i) ASSERT_EQ(got[static_cast<size_t>(i)], i + 1);
        EXPECT_EQ(q.size(), 0);
        EXPECT_THROW(q.pop(), std::out_of_range);
    }
}

TEST(LinkQueueTest, ReusedNodesHoldNoStaleValues) {
    auto value = std::make_shared<int>(1);
    LinkQueue<std::shared_ptr<int>> q(0, true);
    for (int i = 0; i < 100; ++i) q.push(value);
    // The sink takes its argument by value and drops it when the call ends, so a reference left
    // over at the end would have to sit in the queue.
    q.popAll([](std::shared_ptr<int>) {});
    q.push(value);
    q.pop();
    EXPECT_EQ(value.use_count(), 1) << "spare nodes must not keep values alive";
}

}  // namespace

namespace {

// A consumer whose handler throws loses the element it was handed, as with
// pop(); the elements behind it stay queued, in order, for the next drain.
TEST(LinkQueueTest, PopAllLeavesWhatFollowsAThrowingSinkQueued) {
    auto value = std::make_shared<int>(0);
    LinkQueue<std::shared_ptr<int>> q(0, true);
    for (int i = 1; i <= 5; ++i) q.push(std::make_shared<int>(i));
    q.push(value);  // a sixth element, to count references
    std::vector<int> got;
    EXPECT_THROW(q.popAll([&](std::shared_ptr<int> v) {
        // By the time 3 throws, 1 and 2 are recorded. The 3 is lost, and 4, 5 and the sixth
        // element, 0, stay queued, hence the size of 3 below.
        if (*v == 3) throw std::runtime_error("handler failed");
        got.push_back(*v);
    }),
                 std::runtime_error);
    EXPECT_EQ(got, (std::vector<int>{1, 2}));
    ASSERT_EQ(q.size(), 3);
    EXPECT_EQ(*q.pop(), 4);
    q.push(std::make_shared<int>(7));  // pushed behind what was put back
    EXPECT_EQ(q.popAll([&](std::shared_ptr<int> v) { got.push_back(*v); }), 3);
    // The vector was not cleared, so 1 and 2 still lead; 4 went to the single pop, and the second
    // drain adds 5, 0 and 7.
    EXPECT_EQ(got, (std::vector<int>{1, 2, 5, 0, 7}));
    EXPECT_EQ(value.use_count(), 1) << "nothing kept alive by a lost node";
    EXPECT_EQ(q.size(), 0);
}

}  // namespace

namespace {

// A sleeper on either semaphore is woken once per element that came or went,
// and not for a refusal: a refused push or a throwing pop changed nothing.
TEST(LinkQueueTest, OnlyStepsThatChangeTheQueueSignal) {
    LinkQueue<int> q(2, true);
    std::shared_ptr<Semaphore> notEmpty(Semaphore::create());
    std::shared_ptr<Semaphore> notFull(Semaphore::create());
    q.setNotEmptySemaphore(notEmpty);
    q.setNotFullSemaphore(notFull);
    // Both numbers are running totals since the queue was built, so a step that must not signal
    // repeats the totals of the row before it.
    struct Step {
        const char* name;
        std::function<void()> run;
        uint64_t notEmpty;  // signals so far
        uint64_t notFull;
    };
    // The rows share one queue and depend on their order: the refused push needs the two before
    // it, and the throwing pop needs the clear. Neither insertAfter nor clear adds a signal, so
    // the totals stay at 2 and 1 through both.
    const Step steps[] = {
        {"push", [&] { EXPECT_TRUE(q.push(1)); }, 1, 0},
        {"push up to the capacity", [&] { EXPECT_TRUE(q.push(2)); }, 2, 0},
        {"push into the full queue", [&] { EXPECT_FALSE(q.push(3)); }, 2, 0},
        {"pop", [&] { EXPECT_EQ(q.pop(), 1); }, 2, 1},
        {"owner's insert at the front", [&] { EXPECT_TRUE(q.insertAfter(0, nullptr)); }, 2, 1},
        {"clear", [&] { q.clear(); }, 2, 1},
        {"pop of the empty queue", [&] { EXPECT_THROW(q.pop(), std::out_of_range); }, 2, 1},
        {"push after the clear", [&] { EXPECT_TRUE(q.push(4)); }, 3, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.run();
        EXPECT_EQ(notEmpty->signalCount(), s.notEmpty);
        EXPECT_EQ(notFull->signalCount(), s.notFull);
    }
}

}  // namespace
