/*
 * Exercises the buffer queue from a single thread, calling each operation and then comparing
 * frames, return values, pool counters and semaphore signals with fixed expectations. Frames
 * usually enter through writeFrame, which runs write, setTailHeader and markEnd in that order, and
 * leave through frontHeader or frontBytes followed by dropFront. Payload lives in a
 * RefCountMemPool that several queues may share, so many tests end by checking that the pool holds
 * no block. The later tests cover timestamp mapping, batches that are queued whole or not at all,
 * and the signals a step sends to each side.
 */
#include "util/container/es_buffer_queue.h"

#include <gtest/gtest.h>

#include <cstdint>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/threads/semaphore.h"

namespace {

using kutil::RefCountMemPool;
using kutil::container::ESBufferFrame;
using kutil::container::ESBufferFrameHeader;
using kutil::container::ESBufferQueue;

// Gives dts the same value as pts, which lets the mapping tests check that both stamps are shifted
// together by comparing them after a read.
ESBufferFrameHeader headerWithPts(int64_t pts, uint32_t type = ESBufferFrameHeader::kVideo) {
    ESBufferFrameHeader h;
    h.setFrameType(type);
    h.pts = pts;
    h.dts = pts;
    return h;
}

// Writes one complete frame of `len` bytes of `fill`.
bool writeFrame(ESBufferQueue& q, int len, char fill, int64_t pts) {
    std::string bytes(static_cast<size_t>(len), fill);
    // A refused write has to return before the header is set, because setTailHeader on a queue
    // without a tail frame queues an empty frame of its own and would change the count.
    if (!q.write(bytes.data(), static_cast<unsigned>(len), true)) return false;
    q.setTailHeader(headerWithPts(pts));
    q.markEnd();
    return true;
}

// Copies the payload out, so the result stays valid after the frame is dropped or its pool memory
// is reused.
std::string frontBytes(ESBufferQueue& q) {
    std::string out;
    q.visitFront([&](const char* data, int size) {
        // A frame without payload may arrive as a null pointer. The empty literal replaces it
        // because std::string::assign needs a valid pointer, and nothing is read from it as the
        // size is then 0.
        out.assign(data ? data : "", static_cast<size_t>(size));
    });
    return out;
}

// Runs one set, get and clear cycle per flag through pointers to members, so a new flag needs just
// one more table row. Comparing the whole flags word, not the getter alone, is what catches a
// setter that touches a neighbouring bit.
TEST(ESBufferFrameTest, AccessorsTouchOnlyTheirBits) {
    ESBufferFrameHeader h;
    EXPECT_EQ(h.flags, 0u);
    EXPECT_EQ(h.pts, -1);
    EXPECT_EQ(h.extra32(), -1);
    EXPECT_EQ(h.extra64(), -1);
    EXPECT_EQ(h.statusValue(), -1);
    struct Bit {
        const char* name;
        void (ESBufferFrameHeader::*set)(bool);
        bool (ESBufferFrameHeader::*get)() const;
        uint32_t mask;
    };
    const Bit bits[] = {
        {"I", &ESBufferFrameHeader::setI, &ESBufferFrameHeader::isI, 1u << 28},
        {"27", &ESBufferFrameHeader::setFlag27, &ESBufferFrameHeader::hasFlag27, 1u << 27},
        {"26", &ESBufferFrameHeader::setFlag26, &ESBufferFrameHeader::hasFlag26, 1u << 26},
        {"extra64", &ESBufferFrameHeader::setHasExtra64, &ESBufferFrameHeader::hasExtra64,
         1u << 25},
        {"extra32", &ESBufferFrameHeader::setHasExtra32, &ESBufferFrameHeader::hasExtra32,
         1u << 24},
        {"23", &ESBufferFrameHeader::setFlag23, &ESBufferFrameHeader::hasFlag23, 1u << 23},
        {"22", &ESBufferFrameHeader::setFlag22, &ESBufferFrameHeader::hasFlag22, 1u << 22},
        {"VirtualI", &ESBufferFrameHeader::setVirtualI, &ESBufferFrameHeader::isVirtualI, 1u << 21},
        {"DecodeOnlyI", &ESBufferFrameHeader::setDecodeOnlyI, &ESBufferFrameHeader::isDecodeOnlyI,
         1u << 20},
        {"19", &ESBufferFrameHeader::setFlag19, &ESBufferFrameHeader::hasFlag19, 1u << 19},
    };
    for (const Bit& b : bits) {
        SCOPED_TRACE(b.name);
        ESBufferFrameHeader x;
        x.flags = 0x5u;  // unused low bits stay
        x.setFrameType(ESBufferFrameHeader::kControl);
        (x.*b.set)(true);
        EXPECT_TRUE((x.*b.get)());
        // The frame type sits in bits 29 and up, and kControl is 2. For the row "I" the word is
        // 0x5 + 0x40000000 + 0x10000000 = 0x50000005, and clearing the flag must bring back
        // 0x40000005.
        EXPECT_EQ(x.flags, 0x5u | (2u << 29) | b.mask);
        (x.*b.set)(false);
        EXPECT_EQ(x.flags, 0x5u | (2u << 29));
        EXPECT_EQ(x.frameType(), 2u);
    }
    ESBufferFrameHeader e;
    e.setExtra32(-7);
    EXPECT_EQ(e.extra, -7) << "sign-extended";
    e.setHasExtra32(true);
    EXPECT_EQ(e.extra32(), -7);
    // 2^40 has 32 zero bits at the bottom, so a getter that cut the value to 32 bits would return
    // 0. The 32-bit flag is still set here and must not narrow the result.
    e.setExtra64(int64_t{1} << 40);
    e.setHasExtra64(true);
    e.setFlag19(true);
    EXPECT_EQ(e.extra64(), int64_t{1} << 40);
    EXPECT_EQ(e.statusValue(), int64_t{1} << 40);
    // 9 is 1001 in binary; the lowest three bits, 001, are what the type field keeps.
    e.setFrameType(9);
    EXPECT_EQ(e.frameType(), 1u) << "three bits";
}

// Separates two views of the same queue: size() counts complete frames, while frontSize() already
// sees the one still open. Until markEnd, dropFront must leave that frame alone, or the writer
// would append to a block that is gone.
TEST(ESBufferQueueTest, FrameBeingWrittenIsNeitherCountedNorDropped) {
    ESBufferQueue q(128, nullptr, true);
    auto notEmpty = std::shared_ptr<kutil::threads::Semaphore>(kutil::threads::Semaphore::create());
    q.setNotEmptySemaphore(notEmpty);
    ASSERT_TRUE(q.write("abcd", 4, true));
    EXPECT_EQ(q.size(), 0);
    q.dropFront();
    EXPECT_EQ(q.frontSize(), 4) << "not dropped while written";
    q.markEnd();
    EXPECT_EQ(q.size(), 1);
    q.dropFront();
    EXPECT_EQ(q.size(), 0);
    // -1 stands for no front frame at all, as distinct from 0, which a queued frame without
    // payload reports.
    EXPECT_EQ(q.frontSize(), -1);
    EXPECT_EQ(q.pool()->size(), 0) << "the block went back to the pool";
}

// Appends twice to one frame, once with free room behind its block and once with that room taken.
// Both queues draw on one pool, which is how the second queue's byte comes to lie right behind the
// tail.
TEST(ESBufferQueueTest, AppendsKeepTheBytesInOrderWhetherTheBlockGrowsOrMoves) {
    for (bool blocked : {false, true}) {
        SCOPED_TRACE(blocked ? "moved" : "in place");
        auto pool = std::make_shared<RefCountMemPool>(4096, true, 0);
        ESBufferQueue q(0, pool, true);
        ESBufferQueue other(0, pool, true);
        ASSERT_TRUE(q.write(std::string(100, 'a').data(), 100, true));
        // A frame of another queue right behind the tail forces a move.
        if (blocked) {
            ASSERT_TRUE(other.write("x", 1, true));
        }
        ASSERT_TRUE(q.write(std::string(20, 'b').data(), 20, false));
        // The second append checks that writing goes on from the right end after a move: the piece
        // belongs at offset 120 of the block's current place.
        ASSERT_TRUE(q.write(std::string(30, 'c').data(), 30, false));
        q.markEnd();
        EXPECT_EQ(q.frontSize(), 150);
        EXPECT_EQ(frontBytes(q),
                  std::string(100, 'a') + std::string(20, 'b') + std::string(30, 'c'));
        // When blocked, the two blocks are the moved frame and the other queue's byte. A count of
        // 3 would mean that the old copy of the tail was kept.
        EXPECT_EQ(pool->size(), blocked ? 2 : 1) << "no block left behind by a move";
        if (blocked) {
            EXPECT_EQ(std::string(other.tailData(), 1), "x")
                << "the other queue's frame is untouched";
        }
    }
}

// With two slots taken, each way of adding a frame must fail on the slot count, although the pool
// has over 4000 bytes free.
TEST(ESBufferQueueTest, FullQueueRefusesWithoutTakingPoolMemory) {
    auto pool = std::make_shared<RefCountMemPool>(4096, true, 0);
    ESBufferQueue q(2, pool, true);
    ASSERT_TRUE(writeFrame(q, 10, 'a', 0));
    ASSERT_TRUE(writeFrame(q, 10, 'b', 1));
    EXPECT_FALSE(q.write("c", 1, true));
    EXPECT_FALSE(q.reserve(1, true));
    EXPECT_EQ(pool->size(), 2);
    // A control frame has no payload and needs no pool memory, so its refusal can come from the
    // missing slot alone.
    ESBufferFrame control;
    control.setFrameType(ESBufferFrameHeader::kControl);
    EXPECT_FALSE(q.push(&control));
    EXPECT_FALSE(q.push(nullptr));
    // Splitting turns one frame into two and so needs a free slot. The cut at 5 lies inside the
    // 10-byte tail, which rules out a bad position as the cause.
    EXPECT_FALSE(q.splitTail(5));
}

// reserve answers whether a write of that length would fit and may enlarge the arena to make it
// so. Three queues cover growth by doubling, growth by fixed steps, and a queue whose frame
// forbids growth.
TEST(ESBufferQueueTest, ReserveGrowsThePoolOnlyWhenAllowed) {
    ESBufferQueue q(0, std::make_shared<RefCountMemPool>(4096, true, 0), true);
    EXPECT_FALSE(q.reserve(0, true));
    EXPECT_FALSE(q.reserve(5000, true));
    EXPECT_EQ(q.pool()->arenaSize(), 4096u);
    q.setGrowWhenEmpty(true);
    EXPECT_TRUE(q.reserve(5000, true));
    EXPECT_EQ(q.pool()->arenaSize(), 8192u) << "mode 0 doubles";

    ESBufferQueue stepped(0, std::make_shared<RefCountMemPool>(4096, true, 0), true);
    stepped.setGrowWhenEmpty(true);
    stepped.setGrowth(1, 300);
    EXPECT_TRUE(stepped.reserve(5000, true));
    // 5000 - 4096 = 904 bytes are lacking. Three steps give 900, just too few, so a fourth is
    // needed: 4096 + 4 * 300 = 5296.
    EXPECT_EQ(stepped.pool()->arenaSize(), 5296u) << "four steps of 300 bytes";

    ESBufferQueue busy(0, std::make_shared<RefCountMemPool>(4096, true, 0), true);
    // The frame takes 3000 of 4096 bytes. Allowing growth changes nothing while it is queued,
    // since enlarging the arena could move bytes that a consumer is reading.
    ASSERT_TRUE(writeFrame(busy, 3000, 'a', 0));
    for (bool grow : {false, true}) {
        busy.setGrowWhenEmpty(grow);
        EXPECT_FALSE(busy.reserve(2000, true)) << "1096 bytes behind the frame, none before it";
    }
    EXPECT_EQ(busy.pool()->arenaSize(), 4096u);
    // Exactly the remaining bytes fit: 4096 - 3000 = 1096, with nothing set aside for bookkeeping.
    EXPECT_TRUE(busy.reserve(1096, true));
}

// Follows growth through write itself: refused when not allowed, allowed in an empty queue, still
// allowed for an open first frame, refused once that frame is complete.
TEST(ESBufferQueueTest, WriteGrowsForTheFirstFrameOnly) {
    ESBufferQueue q(0, std::make_shared<RefCountMemPool>(1024, true, 0), true);
    std::string big(3000, 'z');
    EXPECT_FALSE(q.write(big.data(), 3000, true));
    q.setGrowWhenEmpty(true);
    ASSERT_TRUE(q.write(big.data(), 3000, true));
    // Doubling repeats until the frame fits: 1024 to 2048 is still short of 3000, so the arena
    // ends at 4096.
    EXPECT_EQ(q.pool()->arenaSize(), 4096u);
    ASSERT_TRUE(q.write(big.data(), 3000, false)) << "the only frame may still grow";
    EXPECT_EQ(q.tailSize(), 6000);
    q.markEnd();
    // The append has taken the arena to 8192 bytes, of which 6000 are used. The 2192 left cannot
    // hold 3000 more, so this write would need the growth that a complete frame rules out.
    EXPECT_FALSE(q.write(big.data(), 3000, true)) << "a consumer may hold a pointer now";
    EXPECT_FALSE(q.write(nullptr, 3, true));
    EXPECT_FALSE(q.write("x", 0, true));
}

// A queue that grows its pool by slabs: frames another holder keeps (here a
// second queue on the pool, as a cache keeps pictures) stay where they are
// and keep their bytes while the writer's pool grows in whole steps.
TEST(ESBufferQueueTest, SlabGrowthLeavesHeldFramesInPlace) {
    auto pool = std::make_shared<RefCountMemPool>(4096, true, 0);
    // The limit counts the pool's first region too, so 4 leaves room for three added slabs.
    pool->setSlabLimit(4);
    ESBufferQueue q(8, pool, true);
    ESBufferQueue holder(8, pool, true);
    q.setGrowth(1, 4096);
    q.setGrowBySlabs(true);

    ASSERT_TRUE(writeFrame(q, 3000, 'a', 0));
    // The push takes a reference of its own on the same block without copying the bytes. After the
    // drop below, q is empty while its pool still holds 3000 bytes, the situation in which moving
    // the arena would break the holder's pointer.
    ASSERT_TRUE(holder.push(&q.front()->value));
    q.dropFront();
    const char* held = holder.frontData();
    ASSERT_NE(held, nullptr);

    EXPECT_TRUE(q.reserve(3000, true)) << "the holder's frame leaves 1096 bytes: a slab is added";
    EXPECT_EQ(pool->slabCount(), 2);
    EXPECT_EQ(pool->arenaSize(), 8192u) << "one step";
    ASSERT_TRUE(writeFrame(q, 3000, 'b', 1));
    EXPECT_EQ(holder.frontData(), held);
    EXPECT_EQ(frontBytes(holder), std::string(3000, 'a'));
    EXPECT_EQ(frontBytes(q), std::string(3000, 'b'));

    // A frame still queued here: its consumer is waited for, not outgrown.
    EXPECT_FALSE(q.reserve(3000, true));
    std::string big(3000, 'c');
    EXPECT_FALSE(q.write(big.data(), 3000, true));
    EXPECT_EQ(pool->slabCount(), 2);

    // Appending to the only frame, being written, may grow it into a slab.
    ASSERT_TRUE(holder.push(&q.front()->value));
    q.dropFront();
    // Both regions have 4096 - 3000 = 1096 bytes free, so 1000 bytes fit without growth. The
    // append then needs 3000 in one piece, which neither region has.
    ASSERT_TRUE(q.write(big.data(), 1000, true));
    ASSERT_TRUE(q.write(big.data(), 2000, false)) << "moved into a new slab";
    EXPECT_EQ(q.tailSize(), 3000);
    q.markEnd();
    EXPECT_EQ(pool->slabCount(), 3);
    EXPECT_EQ(frontBytes(q), big);

    // A frame larger than a step takes a slab of whole steps; at the limit
    // the write is refused and leaves no empty slab behind.
    ASSERT_TRUE(holder.push(&q.front()->value));
    q.dropFront();
    std::string huge(9000, 'd');
    // 9000 bytes round up to three steps of 4096, giving a slab of 12288. It is the fourth region
    // and uses up the limit.
    ASSERT_TRUE(q.write(huge.data(), 9000, true));
    q.markEnd();
    EXPECT_EQ(pool->slabCount(), 4);
    EXPECT_EQ(pool->arenaSize(), 8192u + 4096u + 12288u);
    ASSERT_TRUE(holder.push(&q.front()->value));
    q.dropFront();
    EXPECT_FALSE(q.write(huge.data(), 9000, true)) << "four regions at most";
    EXPECT_FALSE(q.reserve(9000, true));
    EXPECT_EQ(pool->slabCount(), 4);
    EXPECT_EQ(frontBytes(holder), std::string(3000, 'a'));
    EXPECT_EQ(holder.frontData(), held);

    // Released frames give their slabs back.
    holder.clear();
    // q was emptied above, so the holder had the last references to all four blocks. The pool's
    // first region is not a slab to give back, which is why the count ends at 1 and not 0.
    EXPECT_EQ(pool->size(), 0);
    EXPECT_EQ(pool->slabCount(), 1);
    EXPECT_EQ(pool->arenaSize(), 4096u);
}

// Cuts one 10-byte frame from both ends, then splits it, checking after the steps that the bytes,
// the header and the pool's live byte count agree.
TEST(ESBufferQueueTest, TailEditsChangeOnlyTheTailBlock) {
    ESBufferQueue q(0, nullptr, true);
    EXPECT_FALSE(q.write("x", 1, false)) << "no tail to append to";
    // Without a tail frame the size reads 0, unlike frontSize, which reads -1 on an empty queue.
    // Callers cannot tell a missing tail from an empty one by the size.
    EXPECT_EQ(q.tailSize(), 0);
    EXPECT_EQ(q.tailData(), nullptr);
    ASSERT_TRUE(q.write("0123456789", 10, true));
    // consumeTail cuts at the start of the tail and shrinkTail at its end: 10 bytes minus 2 in
    // front leaves "23456789", and minus 3 behind leaves "23456".
    q.consumeTail(2);
    EXPECT_EQ(std::string(q.tailData(), static_cast<size_t>(q.tailSize())), "23456789");
    q.shrinkTail(3);
    EXPECT_EQ(std::string(q.tailData(), static_cast<size_t>(q.tailSize())), "23456");
    // The frame has 5 bytes, so 5 tests a cut of the whole payload, which is ignored like the
    // counts beyond it, below zero or at zero. A cut must leave at least one byte.
    for (int n : {5, 9, -1, 0}) {
        q.consumeTail(n);
        q.shrinkTail(n);
        q.consumeFront(n);
    }
    EXPECT_EQ(std::string(q.tailData(), static_cast<size_t>(q.tailSize())), "23456")
        << "out-of-range counts do nothing";
    // The queue holds a single frame, so front and tail are the same block and this cut shows in
    // both views.
    q.consumeFront(1);
    EXPECT_EQ(frontBytes(q), "3456");
    // The pool's count of live bytes follows the cuts.
    EXPECT_EQ(q.pool()->liveBytes(), 4);

    // The cut position is the length of the first part: "3456" becomes "3" and "456". The live
    // byte count stays at 4 because the parts divide the payload and duplicate none of it.
    ASSERT_TRUE(q.splitTail(1));
    EXPECT_EQ(frontBytes(q), "3");
    EXPECT_EQ(q.pool()->liveBytes(), 4);
    EXPECT_EQ(std::string(q.tailData(), static_cast<size_t>(q.tailSize())), "456");
    // The second part starts with a blank header and inherits neither flags nor timestamps, so the
    // writer has to set its header again before ending it.
    ESBufferFrameHeader tail;
    ASSERT_EQ(q.tailHeader(&tail), 0);
    EXPECT_EQ(tail.flags, 0u);
    EXPECT_EQ(tail.pts, -1);
    EXPECT_EQ(tail.extra, -1);
    EXPECT_EQ(q.size(), 1) << "the first part is complete now";
    // The tail is the second part, still open and therefore not counted, so dropping it leaves
    // size() at 1.
    q.dropTail();
    EXPECT_EQ(q.size(), 1);
    q.dropFront();
    EXPECT_EQ(q.pool()->size(), 0);
    ESBufferFrameHeader none;
    EXPECT_EQ(q.tailHeader(&none), -1);
    EXPECT_EQ(q.prevTailHeader(&none), -1);
    EXPECT_FALSE(q.splitTail(1));
}

// Passes one block between two queues and checks who owns it. A block returns to the pool when the
// last queue holding it drops its frame, in whatever order the queues do so.
TEST(ESBufferQueueTest, PushedFramesHoldTheirOwnReference) {
    auto pool = std::make_shared<RefCountMemPool>(4096, true, 0);
    ESBufferQueue a(0, pool, true);
    ESBufferQueue b(0, pool, true);
    ASSERT_TRUE(writeFrame(a, 50, 'p', 1000));
    ESBufferFrame copy;
    // Assigning through the base type replaces the header fields alone; the block pointer is set
    // separately on the next line.
    static_cast<ESBufferFrameHeader&>(copy) = headerWithPts(2000);
    copy.block = a.front()->value.block;
    ASSERT_TRUE(b.push(copy));
    // The two references belong to the queues a and b. The local frame merely names the block and
    // adds none, so it must not be used to reach the bytes once both queues have dropped theirs.
    EXPECT_EQ(copy.block->refCount, 2);
    a.dropFront();
    EXPECT_EQ(frontBytes(b), std::string(50, 'p')) << "still alive for the second queue";
    b.dropFront();
    EXPECT_EQ(pool->size(), 0);

    ESBufferFrame control;
    control.setFrameType(ESBufferFrameHeader::kControl);
    control.setFlag23(true);
    ASSERT_TRUE(b.push(&control));
    EXPECT_EQ(b.frontSize(), 0) << "a control frame without payload";
    EXPECT_EQ(frontBytes(b), "");
}

TEST(ESBufferQueueTest, DestroyedQueueReturnsItsBlocksToASharedPool) {
    auto pool = std::make_shared<RefCountMemPool>(4096, true, 0);
    {
        // The queue lives in an inner scope and the pool outside it, so the pool can still be
        // examined after the queue's destructor has run.
        ESBufferQueue q(0, pool, true);
        ASSERT_TRUE(writeFrame(q, 1000, 'a', 0));
        ASSERT_TRUE(writeFrame(q, 1000, 'b', 1));
        ASSERT_TRUE(q.write("c", 1, true));  // one still being written
        EXPECT_EQ(pool->size(), 3);
    }
    EXPECT_EQ(pool->size(), 0);
    EXPECT_TRUE(pool->hasSpace(4096)) << "the whole arena is free again";
}

TEST(ESBufferQueueTest, ClearEmptiesAndResetsTheMapping) {
    ESBufferQueue q(0, nullptr, true);
    ASSERT_TRUE(writeFrame(q, 10, 'a', 134000000));
    ASSERT_TRUE(q.write("x", 1, true));
    // clear also removes the frame still being written, which dropFront would have refused to
    // touch.
    q.clear();
    EXPECT_EQ(q.size(), 0);
    EXPECT_EQ(q.frontSize(), -1);
    EXPECT_EQ(q.pool()->size(), 0);
    // A fresh mapping: a small timestamp is no longer a wrap.
    ASSERT_TRUE(writeFrame(q, 10, 'b', 5000));
    ESBufferFrameHeader h;
    ASSERT_EQ(q.frontHeader(&h), 0);
    EXPECT_EQ(h.pts, 5000);
}

TEST(ESBufferQueueTest, DropFrameOfTheTailLeavesACompleteQueue) {
    ESBufferQueue q(0, nullptr, true);
    ASSERT_TRUE(writeFrame(q, 10, 'a', 0));
    ASSERT_TRUE(q.write("b", 1, true));
    EXPECT_EQ(q.size(), 1);
    // The dropped node is the open frame, so the queue must also forget that a write is in
    // progress. Otherwise it would take the complete frame left behind for the open one, report a
    // size of 0 and refuse to drop it.
    q.dropFrame(q.tailNode());
    EXPECT_EQ(q.size(), 1);
    q.dropFront();
    EXPECT_EQ(q.size(), 0) << "the remaining frame counts as complete";
    EXPECT_EQ(q.pool()->size(), 0);
}

TEST(ESBufferQueueTest, CountsNormalFramesAndSyncsTheExtraValue) {
    ESBufferQueue q(0, nullptr, true);
    ESBufferFrame control;
    control.setFrameType(ESBufferFrameHeader::kControl);
    control.setHasExtra32(true);
    control.setExtra32(77);
    ASSERT_TRUE(q.push(&control));
    ASSERT_TRUE(writeFrame(q, 4, 'v', 0));
    ESBufferFrame audio;
    audio.setFrameType(ESBufferFrameHeader::kAudio);
    ASSERT_TRUE(q.push(&audio));
    EXPECT_EQ(q.countNormalFrames(), 1);
    // The queue keeps this value apart from its frames: the control frame with 77 is already at
    // the front, yet -1 is read until syncFrontExtra32 copies it over.
    EXPECT_EQ(q.frontExtra32(), -1);
    q.syncFrontExtra32();
    EXPECT_EQ(q.frontExtra32(), 77);
    q.dropFront();
    q.syncFrontExtra32();
    // A sync on a frame without the value keeps the last one known instead of resetting it to -1,
    // so the value outlives the frame it came from.
    EXPECT_EQ(q.frontExtra32(), 77) << "the video frame carries no 32-bit value";
    q.setFrontExtra32(5);
    EXPECT_EQ(q.frontExtra32(), 5);
}

// Timestamps as the consumer sees them: a restart of the input just before
// 2^27 ticks is hidden; until such a wrap the mapping is the identity.
TEST(ESBufferQueueTest, TimestampMappingHidesTheClockWrap) {
    struct Case {
        const char* name;
        std::vector<int64_t> stored;
        std::vector<int64_t> seen;
    };
    const int64_t wrap = int64_t{1} << 27;
    // 2^27 is 134217728, so 134000000 lies 217728 ticks below it; the following 5000 is read as a
    // wrap and shown as 134222728. From 50000000 the same kind of step back is far from the edge
    // and stays as it is. The last two cases make jumps whose difference does not fit in a signed
    // 64-bit integer, so the mapping has to cope with that.
    const std::vector<Case> cases = {
        {"wrap near 2^27", {134000000, 5000, 95000}, {134000000, wrap + 5000, wrap + 95000}},
        {"steady", {1000, 4600, 8200}, {1000, 4600, 8200}},
        {"jumps without a wrap",
         {1000, 90000000, 1000, 200000000},
         {1000, 90000000, 1000, 200000000}},
        {"backwards far from the edge", {50000000, 1000}, {50000000, 1000}},
        // A source's stamps may lie anywhere in the 64-bit range.
        {"at the top of the range", {INT64_MAX - 10, INT64_MAX}, {INT64_MAX - 10, INT64_MAX}},
        {"a jump to the top of the range", {-1000, INT64_MAX}, {-1000, INT64_MAX}},
        {"a jump to the bottom of the range", {1000, INT64_MIN}, {1000, INT64_MIN}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ESBufferQueue q(0, nullptr, true);
        std::vector<int64_t> seen;
        for (int64_t pts : c.stored) {
            // One frame at a time is written, read and dropped, so the mapping meets the stamps in
            // the listed order and each result depends on those before it.
            ASSERT_TRUE(writeFrame(q, 8, 'f', pts));
            ESBufferFrameHeader h;
            ASSERT_EQ(q.frontHeader(&h), 0);
            EXPECT_EQ(h.dts, h.pts) << "dts moves with pts";
            seen.push_back(h.pts);
            // The shift is applied to the header handed out by frontHeader. The node keeps the
            // source's stamp, so a frame passed on to another queue does not carry this queue's
            // offset.
            EXPECT_EQ(q.front()->value.pts, pts) << "the stored frame keeps its timestamp";
            q.dropFront();
        }
        EXPECT_EQ(seen, c.seen);
    }
}

TEST(ESBufferQueueTest, JumpAfterAWrapFollowsTheAlternativeReference) {
    ESBufferQueue q(0, nullptr, true);
    const int64_t wrap = int64_t{1} << 27;
    // The step from 5000 to 60000000 is 59995000 ticks and the last one just 90000. The fourth
    // stamp therefore checks that the reference picked at the jump stays in use for ordinary steps
    // after it.
    const int64_t stored[] = {134000000, 5000, 60000000, 60090000};
    // After the wrap a jump of more than 16 s maps through the old reference
    // (the stream from before the restart), and continues from there.
    const int64_t expected[] = {134000000, wrap + 5000, 60000000, 60090000};
    for (size_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(writeFrame(q, 8, 'f', stored[i]));
        ESBufferFrameHeader h;
        ASSERT_EQ(q.frontHeader(&h), 0);
        EXPECT_EQ(h.pts, expected[i]) << i;
        q.dropFront();
    }
}

TEST(ESBufferQueueTest, ControlFramesAndOtherClockRatesMapAsTheyShould) {
    ESBufferQueue q(0, nullptr, true);
    q.setClockRate(1000);  // a 16 s window of 16000 ticks
    ESBufferFrame control;
    control.setFrameType(ESBufferFrameHeader::kControl);
    control.pts = 123;
    ASSERT_TRUE(q.push(&control));
    ESBufferFrameHeader h;
    ASSERT_EQ(q.frontHeader(&h), 0);
    EXPECT_EQ(h.pts, 123) << "control frames pass unchanged and start nothing";
    q.dropFront();
    // The wrap test uses the window: 134217000 is within 16000 ticks of 2^27.
    const int64_t wrap = int64_t{1} << 27;
    // 134217000 is 728 ticks below 2^27, so 500 counts as past the wrap and is shown as 134217728
    // + 500 = 134218228. The first entry names the pair type because a bare braced list gives the
    // compiler none to deduce.
    for (auto [stored, seen] : {std::pair<int64_t, int64_t>{134210000, 134210000},
                                {134217000, 134217000},
                                {500, wrap + 500}}) {
        ASSERT_TRUE(writeFrame(q, 8, 'f', stored));
        ASSERT_EQ(q.frontHeader(&h), 0);
        EXPECT_EQ(h.pts, seen) << stored;
        q.dropFront();
    }
    ESBufferFrameHeader empty;
    EXPECT_EQ(q.frontHeader(&empty), -1);
}

// Setting a header on an empty queue makes a complete frame without payload: it is counted at once
// and needs no markEnd.
TEST(ESBufferQueueTest, HeaderWithoutATailFrameQueuesAnEmptyFrame) {
    ESBufferQueue q(0, nullptr, true);
    q.setTailHeader(headerWithPts(42));
    EXPECT_EQ(q.size(), 1);
    EXPECT_EQ(q.frontSize(), 0);
    ASSERT_TRUE(writeFrame(q, 3, 'x', 43));
    ESBufferFrameHeader prev;
    // The frame written after it is now the tail, so the previous one is the empty frame with
    // stamp 42.
    ASSERT_EQ(q.prevTailHeader(&prev), 0);
    EXPECT_EQ(prev.pts, 42);
}

// Frames of a batch for writeFrames: head "H<i>" and `bodyLen` bytes of 'a' + i.
struct Batch {
    // Both string vectors get their full length first because frames stores raw pointers into
    // them. Growing them later could move the strings, and short ones such as "H0" may keep their
    // characters inside the string object itself. For the same reason a copied Batch would still
    // point into the original's strings.
    Batch(int count, unsigned bodyLen) : heads(static_cast<size_t>(count)), bodies(static_cast<size_t>(count)) {
        for (int i = 0; i < count; ++i) {
            heads[i] = "H" + std::to_string(i);
            bodies[i] = std::string(bodyLen, static_cast<char>('a' + i));
            ESBufferQueue::FrameBytes f;
            f.header = headerWithPts(100 + i);
            f.head = heads[i].data();
            f.headLen = static_cast<unsigned>(heads[i].size());
            f.body = bodies[i].data();
            f.bodyLen = bodyLen;
            frames.push_back(f);
        }
    }
    std::vector<std::string> heads, bodies;
    std::vector<ESBufferQueue::FrameBytes> frames;
};

// Whole frames or none: a refused batch leaves neither frames nor pool
// blocks, and a batch that grows the arena (moving the blocks already
// filled) keeps every byte.
TEST(ESBufferQueueTest, WriteFramesQueuesAllOrNone) {
    {
        SCOPED_TRACE("arguments");
        ESBufferQueue q(0, nullptr, true);
        Batch b(2, 4);
        EXPECT_FALSE(q.writeFrames(nullptr, 2));
        EXPECT_FALSE(q.writeFrames(b.frames.data(), 0));
        ESBufferQueue::FrameBytes empty;
        EXPECT_FALSE(q.writeFrames(&empty, 1));
        // Keeps bodyLen at 4 while the pointer is null, so the length claims bytes that do not
        // exist. The batch must be refused before anything is copied.
        ESBufferQueue::FrameBytes noData = b.frames[0];
        noData.body = nullptr;
        EXPECT_FALSE(q.writeFrames(&noData, 1));
        EXPECT_EQ(q.size(), 0);
        EXPECT_EQ(q.pool()->size(), 0);
    }
    struct Row {
        const char* name;
        int capacity;       // frame slots
        uint32_t arena;     // pool bytes
        int blockLimit;     // pool blocks, 0: any
        bool growWhenEmpty;
        bool ok;
        int slabLimit = 1;  // regions the pool may grow to by slabs
    };
    // Each frame takes 2 + 100 = 102 bytes, 306 for the batch. An arena of 254 holds two; one of
    // 128 holds a single frame, so growth by slabs needs three regions and a limit of 2 must fail.
    // In the failing rows some frames may already have found room, which tests that the work is
    // undone.
    const Row rows[] = {
        {"room for all", 8, 4096, 0, false, true},
        {"two frame slots for three frames", 2, 4096, 0, false, false},
        {"bytes for two frames", 8, 2 * 102 + 50, 0, false, false},
        {"pool blocks for two frames", 8, 4096, 2, false, false},
        {"the arena grows, moving the filled blocks", 8, 128, 0, true, true},
        {"a slab for each frame past the first", 8, 128, 0, false, true, 3},
        {"regions for two frames", 8, 128, 0, false, false, 2},
        {"slabs, but pool blocks for two frames", 8, 4096, 2, false, false, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ESBufferQueue q(row.capacity, std::make_shared<RefCountMemPool>(row.arena, true, row.blockLimit), true);
        q.setGrowWhenEmpty(row.growWhenEmpty);
        if (row.slabLimit > 1) {
            q.pool()->setSlabLimit(row.slabLimit);
            // The step equals the arena size, so each added slab is 128 bytes and has room for one
            // frame of 102.
            q.setGrowth(1, static_cast<int>(row.arena));
            q.setGrowBySlabs(true);
        }
        Batch b(3, 100);
        ASSERT_EQ(q.writeFrames(b.frames.data(), 3), row.ok);
        if (!row.ok) {
            EXPECT_EQ(q.size(), 0);
            EXPECT_EQ(q.pool()->size(), 0);
            EXPECT_EQ(q.pool()->slabCount(), 1) << "no slab is kept for a refused batch";
            continue;
        }
        if (row.slabLimit > 1) {
            EXPECT_EQ(q.pool()->slabCount(), 3);
        }
        ASSERT_EQ(q.size(), 3);
        for (int i = 0; i < 3; ++i) {
            ESBufferFrameHeader h;
            ASSERT_EQ(q.frontHeader(&h), 0);
            EXPECT_EQ(h.pts, 100 + i);
            // Reading head and body as one range shows that they were joined without a gap in a
            // single block.
            EXPECT_EQ(std::string(q.frontData(), static_cast<size_t>(q.frontSize())), b.heads[i] + b.bodies[i]);
            q.dropFront();
        }
        EXPECT_EQ(q.pool()->size(), 0);
    }
    {
        SCOPED_TRACE("slabs while another queue holds a frame of the pool");
        auto pool = std::make_shared<RefCountMemPool>(128, true, 0);
        pool->setSlabLimit(4);
        ESBufferQueue q(8, pool, true);
        ESBufferQueue holder(8, pool, true);
        q.setGrowth(1, 128);
        q.setGrowBySlabs(true);
        ASSERT_TRUE(writeFrame(q, 100, 'h', 1));
        ASSERT_TRUE(holder.push(&q.front()->value));
        q.dropFront();
        const char* held = holder.frontData();
        Batch b(3, 100);
        ASSERT_TRUE(q.writeFrames(b.frames.data(), 3));
        // The held frame leaves 28 bytes of the first region, too few for 102, so all three frames
        // need a slab of their own: one region plus three.
        EXPECT_EQ(pool->slabCount(), 4);
        EXPECT_EQ(holder.frontData(), held);
        EXPECT_EQ(frontBytes(holder), std::string(100, 'h'));
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(frontBytes(q), b.heads[i] + b.bodies[i]);
            q.dropFront();
        }
        EXPECT_EQ(pool->slabCount(), 1) << "the slabs went back with their frames";
        pool->setSlabLimit(3);
        EXPECT_FALSE(q.writeFrames(b.frames.data(), 3)) << "room for two frames beside the held one";
        // The one remaining block is the holder's. Blocks filled for the first two frames of the
        // refused batch must have gone back, and their slabs with them.
        EXPECT_EQ(pool->size(), 1);
        EXPECT_EQ(pool->slabCount(), 1);
        EXPECT_EQ(frontBytes(holder), std::string(100, 'h'));
    }
    {
        SCOPED_TRACE("no growth while a frame is queued");
        ESBufferQueue q(8, std::make_shared<RefCountMemPool>(128, true, 0), true);
        q.setGrowWhenEmpty(true);
        // 118 bytes stay free, enough for the first frame of 102 but not for the second. The
        // queued frame forbids growth, so the first one must be taken back as well.
        ASSERT_TRUE(writeFrame(q, 10, 'x', 1));
        Batch b(2, 100);
        EXPECT_FALSE(q.writeFrames(b.frames.data(), 2));
        EXPECT_EQ(q.size(), 1);
        EXPECT_EQ(q.pool()->size(), 1);
        EXPECT_EQ(q.pool()->arenaSize(), 128u);
    }
}

}  // namespace

namespace {

// The consumer sleeps on notEmpty until a frame is complete, the producer on
// notFull until a slot or pool room is given back; neither sleep has to end
// by a time-out. So every step that completes a frame signals notEmpty,
// every removal signals notFull (once per frame), and a refused or empty
// step signals nothing, or a sleeper would wake for nothing and the next
// real signal would still be needed.
TEST(ESBufferQueueTest, EachStepWakesTheSideThatWaitsForIt) {
    using kutil::threads::Semaphore;
    struct Row {
        const char* name;
        // Number of slots; 0 sets no limit that these rows reach.
        int capacity;
        int complete;  // frames written and ended before the step
        bool open;     // then one frame left being written (10 bytes)
        std::function<void(ESBufferQueue&)> step;
        // Expected signal counts of the step alone, not of the frames prepared for it.
        uint64_t notEmpty;
        uint64_t notFull;
    };
    ESBufferFrame control;
    control.setFrameType(ESBufferFrameHeader::kControl);
    // These frames have a head and no body, which writeFrames accepts. The rows capture the array
    // and the control frame by reference, so both must outlive the loop below.
    ESBufferQueue::FrameBytes two[2];
    for (auto& f : two) {
        f.head = "ab";
        f.headLen = 2;
    }
    // Starting a frame signals notEmpty even in an empty queue, where nothing is complete yet, so
    // a woken consumer has to check size() again. A split signals once, for the first part it
    // completes. Clearing two complete frames and an open one gives three notFull signals, as the
    // open frame held a slot too.
    const Row rows[] = {
        {"new frame", 0, 0, false, [](ESBufferQueue& q) { q.write("ab", 2, true); }, 1, 0},
        {"append", 0, 0, true, [](ESBufferQueue& q) { q.write("ab", 2, false); }, 0, 0},
        {"end of the frame", 0, 0, true, [](ESBufferQueue& q) { q.markEnd(); }, 1, 0},
        {"complete frame pushed", 0, 1, false, [&](ESBufferQueue& q) { q.push(&control); }, 1, 0},
        {"header without a tail frame", 0, 0, false,
         [](ESBufferQueue& q) { q.setTailHeader(headerWithPts(7)); }, 1, 0},
        {"header of the frame being written", 0, 0, true,
         [](ESBufferQueue& q) { q.setTailHeader(headerWithPts(7)); }, 0, 0},
        {"tail split", 0, 0, true, [](ESBufferQueue& q) { q.splitTail(4); }, 1, 0},
        {"batch of two frames", 0, 0, false,
         [&](ESBufferQueue& q) { q.writeFrames(two, 2); }, 2, 0},
        {"front dropped", 0, 2, false, [](ESBufferQueue& q) { q.dropFront(); }, 0, 1},
        {"only frame still being written", 0, 0, true, [](ESBufferQueue& q) { q.dropFront(); },
         0, 0},
        {"front of an empty queue", 0, 0, false, [](ESBufferQueue& q) { q.dropFront(); }, 0, 0},
        {"tail dropped", 0, 1, true, [](ESBufferQueue& q) { q.dropTail(); }, 0, 1},
        {"tail of an empty queue", 0, 0, false, [](ESBufferQueue& q) { q.dropTail(); }, 0, 0},
        {"frame dropped by its node", 0, 2, false,
         [](ESBufferQueue& q) { q.dropFrame(q.front()); }, 0, 1},
        {"three frames cleared", 0, 2, true, [](ESBufferQueue& q) { q.clear(); }, 0, 3},
        {"empty queue cleared", 0, 0, false, [](ESBufferQueue& q) { q.clear(); }, 0, 0},
        {"new frame into a full queue", 1, 1, false,
         [](ESBufferQueue& q) { q.write("ab", 2, true); }, 0, 0},
        {"push into a full queue", 1, 1, false, [&](ESBufferQueue& q) { q.push(&control); }, 0,
         0},
        {"split in a full queue", 1, 0, true, [](ESBufferQueue& q) { q.splitTail(4); }, 0, 0},
        {"batch larger than the free slots", 2, 1, false,
         [&](ESBufferQueue& q) { q.writeFrames(two, 2); }, 0, 0},
        {"append without a tail frame", 0, 0, false,
         [](ESBufferQueue& q) { q.write("ab", 2, false); }, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ESBufferQueue q(row.capacity, nullptr, true);
        for (int i = 0; i < row.complete; ++i) ASSERT_TRUE(writeFrame(q, 10, 'a', i));
        if (row.open) {
            ASSERT_TRUE(q.write("0123456789", 10, true));
        }
        std::shared_ptr<Semaphore> notEmpty(Semaphore::create());
        std::shared_ptr<Semaphore> notFull(Semaphore::create());
        // The semaphores are attached after the frames are prepared, so the signals of that
        // preparation do not enter the counts.
        q.setNotEmptySemaphore(notEmpty);
        q.setNotFullSemaphore(notFull);
        row.step(q);
        EXPECT_EQ(notEmpty->signalCount(), row.notEmpty) << "notEmpty";
        EXPECT_EQ(notFull->signalCount(), row.notFull) << "notFull";
    }
}

}  // namespace
