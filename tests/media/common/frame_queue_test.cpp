#include "media/common/frame_queue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "util/threads/semaphore.h"

namespace {

using kmedia::Frame;
using kmedia::FrameQueue;

// Fills and pushes one frame with time `t`; false when the queue is full.
bool pushTime(FrameQueue& q, int64_t t, int lineSize = 0) {
    FrameQueue::Slot* slot = q.writeSlot();
    if (!slot) return false;
    slot->time = t;
    slot->setFormat(10);
    slot->setLineSize(0, lineSize);
    q.push();
    q.notifyReadable();
    return true;
}

TEST(FrameQueue, CapacityNHoldsNMinusOneAndNMinusTwoWhileHolding) {
    for (int n : {2, 3, 5, 10}) {
        SCOPED_TRACE(n);
        FrameQueue plain(n);
        int pushed = 0;
        while (pushTime(plain, pushed)) ++pushed;
        EXPECT_EQ(pushed, n - 1);
        EXPECT_EQ(plain.size(), n - 1);
        plain.push();  // full: no change
        EXPECT_EQ(plain.size(), n - 1);

        FrameQueue held(n);
        held.setHoldLast(true);
        ASSERT_TRUE(pushTime(held, 0));
        held.pop();  // frame 0 is now held
        ASSERT_NE(held.heldFrame(), nullptr);
        EXPECT_EQ(held.heldFrame()->time, 0);
        int fresh = 0;
        while (pushTime(held, 100 + fresh)) ++fresh;
        EXPECT_EQ(fresh, n - 2);
        EXPECT_EQ(held.heldFrame()->time, 0);
    }
}

TEST(FrameQueue, PoppingAnEmptyQueueChangesNothing) {
    FrameQueue q(4);
    q.pop();
    EXPECT_EQ(q.size(), 0);
    EXPECT_EQ(q.front(), nullptr);
    EXPECT_EQ(q.frontIndex(), -1);
    EXPECT_EQ(q.back(), nullptr);
    EXPECT_EQ(q.heldFrame(), nullptr);
    ASSERT_TRUE(pushTime(q, 1));
    EXPECT_EQ(q.frontIndex(), 0);
}

TEST(FrameQueue, HoldLastReleasesThePreviousFrameOnEachPop) {
    FrameQueue q(5);
    q.setHoldLast(true);
    for (int t = 1; t <= 3; ++t) ASSERT_TRUE(pushTime(q, t));
    q.pop();
    // The first pop releases nothing: frame 1 stays intact and held.
    ASSERT_NE(q.heldFrame(), nullptr);
    EXPECT_EQ(q.heldFrame()->time, 1);
    EXPECT_EQ(q.heldFrame()->format, 10);
    q.pop();
    EXPECT_EQ(q.slotAt(0)->format, -1);  // frame 1 released
    EXPECT_EQ(q.heldFrame()->time, 2);
    q.pop();
    EXPECT_EQ(q.size(), 0);
    // Empty but holding: heldFrame is null only when all three indexes meet.
    ASSERT_NE(q.heldFrame(), nullptr);
    EXPECT_EQ(q.heldFrame()->time, 3);
    q.clear();
    EXPECT_EQ(q.heldFrame(), nullptr);
}

TEST(FrameQueue, WithoutHoldLastThePoppedFrameIsGone) {
    FrameQueue q(3);
    ASSERT_TRUE(pushTime(q, 7));
    q.front()->mark = 1;
    q.pop();
    EXPECT_EQ(q.slotAt(0)->format, -1);
    EXPECT_EQ(q.slotAt(0)->time, 0);
    EXPECT_EQ(q.slotAt(0)->mark, 0);
    EXPECT_EQ(q.heldFrame(), nullptr);
}

// Fills the queue, then empties it pop by pop; each character tells
// whether that pop signalled the write event ('1') or not ('0').
TEST(FrameQueue, WriterIsWokenAtEveryPopOrOnceHalfTheRoomIsFree) {
    struct Row {
        int capacity;
        bool holdLast;
        bool atHalf;
        const char* signalled;
    };
    const Row rows[] = {
        {6, false, false, "11111"},
        {6, true, false, "1111"},
        // Five slots to fill: the third free one wakes the writer.
        {6, false, true, "00111"},
        // Four while a frame is held: the second one does.
        {6, true, true, "0111"},
        {10, false, true, "000011111"},
        // A pop that empties the queue always signals, and a queue of one
        // fillable slot signals at every pop.
        {2, false, true, "1"},
        {3, true, true, "1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "capacity " << row.capacity << " holdLast " << row.holdLast
                                          << " atHalf " << row.atHalf);
        FrameQueue q(row.capacity);
        q.setHoldLast(row.holdLast);
        q.setWakeWriterAtHalf(row.atHalf);
        std::shared_ptr<kutil::threads::Semaphore> writable = kutil::threads::Semaphore::create();
        q.setWriteEvent(writable);
        if (row.holdLast) {
            ASSERT_TRUE(pushTime(q, -1));
            q.pop();  // now held: the writer has one slot less
        }
        int pushed = 0;
        while (pushTime(q, pushed)) ++pushed;
        std::string signalled;
        while (q.size() > 0) {
            const uint64_t before = writable->signalCount();
            q.pop();
            signalled += writable->signalCount() != before ? '1' : '0';
        }
        EXPECT_EQ(signalled, row.signalled);
    }
}

// The consumer's flush: every queued frame and the held one go, the
// producer is woken, and the slot the producer is filling (not yet pushed)
// keeps what it was given and is the next frame queued.
TEST(FrameQueue, DropQueuedReleasesQueuedAndHeldFramesButNotTheSlotBeingFilled) {
    struct Row {
        bool holdLast;
        int popped;  // before the drop
        int queued;  // left queued when it drops
    };
    const Row rows[] = {{true, 1, 3}, {true, 0, 2}, {true, 2, 0}, {false, 1, 2}, {false, 0, 0}, {true, 4, 2}};
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "holdLast " << row.holdLast << " popped " << row.popped << " queued "
                                          << row.queued);
        FrameQueue q(8);
        q.setHoldLast(row.holdLast);
        std::shared_ptr<kutil::threads::Semaphore> writable = kutil::threads::Semaphore::create();
        q.setWriteEvent(writable);
        int t = 0;
        for (int i = 0; i < row.popped; ++i) {
            ASSERT_TRUE(pushTime(q, t++));
            q.pop();
        }
        for (int i = 0; i < row.queued; ++i) ASSERT_TRUE(pushTime(q, t++));
        FrameQueue::Slot* filling = q.writeSlot();
        ASSERT_NE(filling, nullptr);
        filling->time = 99;
        filling->setFormat(10);
        const uint64_t before = writable->signalCount();
        q.dropQueued();
        EXPECT_EQ(q.size(), 0);
        EXPECT_EQ(q.front(), nullptr);
        EXPECT_EQ(q.heldFrame(), nullptr);
        for (int i = 0; i < 8; ++i) {
            if (q.slotAt(i) != filling) {
                EXPECT_EQ(q.slotAt(i)->format, -1) << "slot " << i << " kept its frame";
            }
        }
        if (row.popped + row.queued > 0) {
            EXPECT_GT(writable->signalCount(), before) << "the producer was not woken";
        }
        EXPECT_EQ(q.writeSlot(), filling);
        EXPECT_EQ(filling->time, 99);
        EXPECT_EQ(filling->format, 10);
        q.push();
        ASSERT_EQ(q.front(), filling);
        // All the room is the producer's again: 7 frames, 6 once one is held.
        q.pop();
        int pushed = 0;
        while (pushTime(q, 100 + pushed)) ++pushed;
        EXPECT_EQ(pushed, row.holdLast ? 6 : 7);
    }
}

struct CountingSurface : kmedia::Surface {
    explicit CountingSurface(int* n) : n(n) {}
    ~CountingSurface() override { ++*n; }
    int* n;
};

TEST(FrameQueue, OwnBuffersSurvivePopAndClearButSurfacesGo) {
    FrameQueue q(3);
    ASSERT_TRUE(q.resizeAllBuffers(2048));
    int released = 0;
    for (int round = 0; round < 2; ++round) {
        FrameQueue::Slot* slot = q.writeSlot();
        ASSERT_NE(slot, nullptr);
        slot->setFormat(20);
        slot->time = 5;
        slot->setSurface(std::make_shared<CountingSurface>(&released));
        uint8_t* data = slot->avFrame()->data[0];
        q.push();
        if (round == 0) {
            q.pop();
        } else {
            q.clear();
        }
        EXPECT_EQ(slot->bufferSize, 2048);
        EXPECT_EQ(slot->avFrame()->data[0], data);
        EXPECT_EQ(slot->format, 20);  // properties kept with the buffer
        EXPECT_EQ(slot->surface(), nullptr);
    }
    EXPECT_EQ(released, 2);
}

TEST(FrameQueue, WalksOverQueuedFrames) {
    FrameQueue q(4);
    // Wrap the indexes: push 3, pop 2, push 2 more (slots 3, 0).
    for (int t = 0; t < 3; ++t) ASSERT_TRUE(pushTime(q, t, 10 + t));
    q.pop();
    q.pop();
    ASSERT_TRUE(pushTime(q, 3, 13));
    ASSERT_TRUE(pushTime(q, 4, 14));
    ASSERT_EQ(q.size(), 3);  // slots 2, 3, 0
    EXPECT_EQ(q.frontIndex(), 2);
    EXPECT_EQ(q.back()->time, 4);
    EXPECT_EQ(q.queuedBytes(), 12 + 13 + 14);
    EXPECT_EQ(q.nextIndex(2), 3);
    EXPECT_EQ(q.nextIndex(3), 0);
    EXPECT_EQ(q.nextIndex(0), -1);  // the newest
    EXPECT_EQ(q.nextIndex(1), -1);  // not queued
    EXPECT_EQ(q.after(q.slotAt(2))->time, 3);
    EXPECT_EQ(q.after(q.slotAt(0)), nullptr);
    EXPECT_EQ(q.after(q.slotAt(1)), nullptr);
    EXPECT_EQ(q.slotAt(4), nullptr);
    EXPECT_EQ(q.slotAt(-1), nullptr);

    EXPECT_EQ(q.markedFront(), nullptr);
    EXPECT_EQ(q.lastMarked(), nullptr);
    q.slotAt(2)->mark = 1;
    q.slotAt(3)->mark = 1;
    EXPECT_EQ(q.markedFront()->time, 2);
    EXPECT_EQ(q.lastMarked()->time, 3);
    EXPECT_EQ(q.findFirstUnmarked()->time, 4);
    EXPECT_EQ(q.find([](const Frame& f) { return f.time == 3; })->time, 3);
    EXPECT_EQ(q.find([](const Frame& f) { return f.time == 1; }), nullptr);
}

TEST(FrameQueue, SharedRingReservesBehindTheNewestAndWrapsOnlyBeforeTheOldest) {
    FrameQueue q(8);
    EXPECT_EQ(q.reserve(10), nullptr);  // no ring
    EXPECT_FALSE(q.allocSharedRing(0));
    ASSERT_TRUE(q.allocSharedRing(100));
    EXPECT_EQ(q.ringSize(), 100);

    auto put = [&](int len) -> int {
        FrameQueue::Slot* s = q.reserve(len);
        if (!s) return -1;
        EXPECT_EQ(s->lineSize(0), len);
        EXPECT_EQ(s->avFrame()->data[0], q.ring() + s->ringStart);
        std::memset(s->avFrame()->data[0], 0xAB, static_cast<size_t>(len));
        q.push();
        return s->ringStart;
    };
    EXPECT_EQ(put(40), 0);   // empty queue: byte 0
    EXPECT_EQ(put(40), 40);  // behind the newest
    q.pop();                 // the oldest now starts at 40
    EXPECT_EQ(put(39), 0);   // 20 left at the end: wraps, 39 < 40
    q.pop();                 // oldest starts at 0 ... [0,39) queued
    EXPECT_EQ(put(61), 39);  // behind the newest, fits exactly
    // Ring is [0,39) and [39,100), full to its last byte: nothing fits.
    EXPECT_EQ(put(1), -1);
    q.pop();                 // oldest is [39,100); no room behind it
    EXPECT_EQ(q.reserve(39), nullptr);  // a wrap needs len < head (39)
    EXPECT_EQ(put(38), 0);
    EXPECT_EQ(put(1), 38);   // wrapped: the gap [38,39) is free
    EXPECT_EQ(put(1), -1);   // full up to the oldest payload
    q.clear();
    EXPECT_EQ(put(100), 0);
    EXPECT_EQ(q.reserve(101), nullptr);

    // Leaving ring mode frees the ring.
    ASSERT_TRUE(q.resizeAllBuffers(16));
    EXPECT_FALSE(q.sharedRing());
    EXPECT_EQ(q.ringSize(), 0);
    EXPECT_EQ(q.reserve(1), nullptr);
}

TEST(FrameQueue, WrapNeedsLengthStrictlyBelowTheOldestStart) {
    FrameQueue q(8);
    ASSERT_TRUE(q.allocSharedRing(100));
    ASSERT_NE(q.reserve(30), nullptr);
    q.push();
    ASSERT_NE(q.reserve(60), nullptr);  // [30,90)
    q.push();
    q.pop();                            // oldest starts at 30, 10 left at the end
    EXPECT_EQ(q.reserve(30), nullptr);  // equal to the head: refused
    FrameQueue::Slot* s = q.reserve(29);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->ringStart, 0);
}

}  // namespace
