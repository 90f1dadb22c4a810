/*
 * Checks a pool that cuts reference-counted blocks out of one arena and, where a limit allows it,
 * out of extra slabs. Most tests work out by hand where a search starting at the cursor places a
 * block, and what a release does to the cursor and the slabs. Layout is read back by parsing what
 * dump prints, and content by filling blocks with a known byte. Two seeded random runs then
 * compare the pool with a list of held blocks. A block's data pointer can change when the arena
 * grows, so tests read it anew or keep a copy to prove that it stayed.
 */
#include "util/container/ref_count_mem_pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/fixed_seed.h"

namespace {

using kutil::RefCountMemBlock;
using kutil::RefCountMemPool;

// Meaningful only for a block inside the arena; a slab is separate memory, so the difference would
// say nothing about its position.
long offsetOf(const RefCountMemPool& pool, const RefCountMemBlock* b) {
    return b->data - pool.arena();
}

// The "(start, end)&ref" items of dump(), in list order.
std::vector<std::string> dumpedBlocks(RefCountMemPool& pool) {
    // The dump goes to standard output, so the capture encloses just that one call.
    testing::internal::CaptureStdout();
    pool.dump();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("RefCountMemPool: ", 0), 0u) << out;
    std::vector<std::string> items;
    std::regex item(R"(0x[0-9a-f]+\((\d+), (\d+)\)&(-?\d+))");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), item); it != std::sregex_iterator();
         ++it) {
        // Turns 0x7f10(0, 900)&1 into "0-900&1". The address is left out because it differs from
        // run to run.
        items.push_back((*it)[1].str() + "-" + (*it)[2].str() + "&" + (*it)[3].str());
    }
    return items;
}

// Checks that the pool lists `count` blocks in address order without
// overlap; the end offset of the last one (0 for none).
long orderedBlocksEnd(RefCountMemPool& pool, size_t count) {
    const std::vector<std::string> items = dumpedBlocks(pool);
    EXPECT_EQ(items.size(), count);
    long lastEnd = 0;
    for (const std::string& it : items) {
        // stol stops at the first character that is no digit, so "1000-2000&1" gives 1000 for the
        // start and, read from behind the dash, 2000 for the end.
        const long start = std::stol(it), end = std::stol(it.substr(it.find('-') + 1));
        // Equality is allowed, as neighbours may touch, and so are gaps; only a start before the
        // previous end is wrong.
        EXPECT_GE(start, lastEnd) << "overlap or out of order";
        lastEnd = end;
    }
    return lastEnd;
}

TEST(RefCountMemPoolTest, NextFitWrapsToTheArenaStart) {
    RefCountMemPool pool(4096, false);
    RefCountMemBlock* b[4];
    for (int i = 0; i < 4; ++i) {
        b[i] = pool.allocate(1000);
        ASSERT_NE(b[i], nullptr);
        // Blocks lie back to back with nothing between them, so four of 1000 bytes start at 0,
        // 1000, 2000 and 3000.
        EXPECT_EQ(offsetOf(pool, b[i]), 1000 * i);
        EXPECT_EQ(b[i]->refCount, 1);
    }
    EXPECT_EQ(pool.size(), 4);
    pool.releaseBlock(b[0]);
    // 96 bytes are free behind the last block: 900 go to the start.
    RefCountMemBlock* front = pool.allocate(900);
    ASSERT_NE(front, nullptr);
    EXPECT_EQ(offsetOf(pool, front), 0);
    EXPECT_EQ(pool.cursor(), front);
    // Free space is 100 bytes at 900 and 96 at 4000. Neither piece holds 1500, and pieces with
    // blocks between them do not add up.
    EXPECT_EQ(pool.allocate(1500), nullptr);
    EXPECT_FALSE(pool.hasSpace(1500));
    EXPECT_TRUE(pool.hasSpace(100)) << "the gap of 100 bytes after the new block";
    EXPECT_EQ(dumpedBlocks(pool),
              (std::vector<std::string>{"0-900&1", "1000-2000&1", "2000-3000&1", "3000-4000&1"}))
        << "the list stays in address order";

    // The search starts at the cursor: the gap right behind it is used first.
    RefCountMemBlock* gap = pool.allocate(100);
    ASSERT_NE(gap, nullptr);
    EXPECT_EQ(offsetOf(pool, gap), 900);
    // Only 4000 to 4096 is free now, so 97 bytes fail and 96 fit exactly.
    EXPECT_EQ(pool.allocate(97), nullptr);
    RefCountMemBlock* tail = pool.allocate(96);
    ASSERT_NE(tail, nullptr);
    EXPECT_EQ(offsetOf(pool, tail), 4000);
}

TEST(RefCountMemPoolTest, ReleaseCountsReferencesAndMovesTheCursor) {
    RefCountMemPool pool(4096, true);
    EXPECT_EQ(pool.cursor(), nullptr);
    RefCountMemBlock* a = pool.allocateLocked(100);
    RefCountMemBlock* b = pool.allocateLocked(100);
    RefCountMemBlock* c = pool.allocateLocked(100);
    ASSERT_TRUE(a && b && c);
    // The lock is taken by hand around retainBlock, while the calls ending in Locked are made
    // without holding it.
    pool.lockPool();
    pool.retainBlock(c);
    pool.unlockPool();
    pool.releaseBlockLocked(c);
    EXPECT_EQ(c->refCount, 1) << "held twice: the first release only decrements";
    EXPECT_EQ(pool.size(), 3);
    EXPECT_EQ(pool.cursor(), c);
    pool.releaseBlockLocked(c);
    EXPECT_EQ(pool.size(), 2);
    EXPECT_EQ(pool.cursor(), b) << "the block before the cursor";

    pool.releaseBlockLocked(a);  // not the cursor: the cursor stays
    EXPECT_EQ(pool.cursor(), b);
    RefCountMemBlock* d = pool.allocateLocked(50);  // behind b
    ASSERT_NE(d, nullptr);
    // Releasing `c` freed the space from 200 on, right behind the cursor `b`, so the new block
    // goes there.
    EXPECT_EQ(offsetOf(pool, d), 200);
    pool.releaseBlockLocked(d);
    EXPECT_EQ(pool.cursor(), b);
    RefCountMemBlock* e = pool.allocateLocked(50);  // wraps to the start: in front of b
    ASSERT_NE(e, nullptr);
    // `b` is the cursor again and ends at 200 with free space behind it, so the block lands there,
    // although 0 to 100 is free as well.
    EXPECT_EQ(offsetOf(pool, e), 200);
    pool.releaseBlockLocked(b);
    // Releasing null changes nothing, and releasing `b` did not touch the cursor either, since
    // that was already on `e`.
    pool.releaseBlockLocked(nullptr);
    EXPECT_EQ(pool.cursor(), e);
    pool.releaseBlockLocked(e);
    EXPECT_EQ(pool.cursor(), nullptr) << "the only block is gone";
    EXPECT_EQ(pool.size(), 0);
}

TEST(RefCountMemPoolTest, ReleasingTheFirstBlockAsCursorPicksTheLast) {
    RefCountMemPool pool(4096, false);
    RefCountMemBlock* a = pool.allocate(1000);
    RefCountMemBlock* b = pool.allocate(1000);
    RefCountMemBlock* c = pool.allocate(1000);
    pool.releaseBlock(b);
    pool.releaseBlock(a);                       // frees space at the start
    RefCountMemBlock* d = pool.allocate(1500);  // no room behind c: placed at the start
    ASSERT_NE(d, nullptr);
    // Behind `c` only 3000 to 4096 is free, 1096 bytes. The places of `a` and `b` together form a
    // gap of 2000 bytes at the start, which takes the 1500.
    EXPECT_EQ(offsetOf(pool, d), 0);
    // `d` is the cursor and the first block, so there is none before it to step back to; the
    // cursor goes to the end of the list instead.
    pool.releaseBlock(d);
    EXPECT_EQ(pool.cursor(), c);
}

TEST(RefCountMemPoolTest, ReallocateGrowsInPlaceOrMoves) {
    RefCountMemPool pool(4096, false);
    RefCountMemBlock* a = pool.allocate(100);
    std::memset(a->data, 'a', 100);
    RefCountMemBlock* same = pool.reallocate(a, 300);
    EXPECT_EQ(same, a) << "free space behind: same block";
    EXPECT_EQ(a->size, 300);
    // Fills the grown part as well, so that the comparison after the move covers all 300 bytes.
    std::memset(a->data, 'a', 300);

    RefCountMemBlock* b = pool.allocate(100);
    ASSERT_EQ(offsetOf(pool, b), 300);
    // `a` ends at 300, where `b` begins, so not even one more byte fits. Asking for the present
    // size counts as possible.
    EXPECT_FALSE(pool.canGrowInPlace(a, 301));
    EXPECT_TRUE(pool.canGrowInPlace(a, 300));
    EXPECT_FALSE(pool.canGrowInPlace(a, 299)) << "smaller than the block";
    EXPECT_FALSE(pool.canGrowInPlace(nullptr, 1));

    RefCountMemBlock* moved = pool.reallocate(a, 400);
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, a);
    // `a` cannot grow over `b`, so its bytes are copied to the free space behind `b`, which ends
    // at 400.
    EXPECT_EQ(offsetOf(pool, moved), 400);
    EXPECT_EQ(std::string(moved->data, 300), std::string(300, 'a'));
    EXPECT_EQ(pool.cursor(), moved);
    EXPECT_EQ(pool.size(), 2) << "the old block had one reference and is gone";
    EXPECT_EQ(pool.reallocate(moved, 5000), nullptr);
    EXPECT_EQ(moved->size, 400) << "a failed reallocation leaves the block";
    EXPECT_EQ(pool.reallocate(nullptr, 10), nullptr);

    // The argument is the number of bytes to add, not the new size: 400 + 100 = 500.
    RefCountMemBlock* grown = pool.reallocateCursor(100);
    EXPECT_EQ(grown, moved);
    EXPECT_EQ(moved->size, 500);

    RefCountMemPool empty(64, true);
    // A pool without blocks has no cursor to grow, so the answer is null.
    EXPECT_EQ(empty.reallocateCursor(10), nullptr);
}

TEST(RefCountMemPoolTest, MovedBlockKeepsItsReferenceCount) {
    RefCountMemPool pool(1000, false);
    RefCountMemBlock* a = pool.allocate(100);
    pool.allocate(100);
    pool.retainBlock(a);
    RefCountMemBlock* moved = pool.reallocate(a, 200);
    ASSERT_NE(moved, nullptr);
    // The new block takes over the count of 2, while the old one loses just one reference and
    // stays. The pool therefore lists three blocks: the old one, its neighbour and the new one.
    EXPECT_EQ(moved->refCount, 2);
    EXPECT_EQ(a->refCount, 1) << "the old block keeps its other holder";
    EXPECT_EQ(pool.size(), 3);
}

TEST(RefCountMemPoolTest, GrowMovesBlocksWithTheArena) {
    RefCountMemPool pool(4096, true);
    RefCountMemBlock* a = pool.allocateLocked(1000);
    RefCountMemBlock* b = pool.allocateLocked(3000);
    std::memset(b->data, 'b', 3000);
    EXPECT_FALSE(pool.hasSpace(200));
    // Zero asks for doubling, 4096 to 8192; another number is added as it stands, so the later
    // grow(100) gives 8292.
    ASSERT_TRUE(pool.grow(0));
    EXPECT_EQ(pool.arenaSize(), 8192u);
    // The arena may now lie at another address, so offsets are compared and the data pointers are
    // read from the blocks again.
    EXPECT_EQ(offsetOf(pool, a), 0);
    EXPECT_EQ(offsetOf(pool, b), 1000);
    EXPECT_EQ(std::string(b->data, 3000), std::string(3000, 'b'));
    // The blocks end at 4000, which leaves 4192 bytes in one piece.
    EXPECT_TRUE(pool.hasSpace(4096));
    ASSERT_TRUE(pool.grow(100));
    EXPECT_EQ(pool.arenaSize(), 8292u);
    EXPECT_FALSE(pool.grow(UINT32_MAX)) << "past 4 GiB";
    EXPECT_EQ(pool.arenaSize(), 8292u);
}

// A slab adds room beside the arena: blocks handed out before stay where
// they are, with their bytes, while new ones go to the slab.
TEST(RefCountMemPoolTest, AddedSlabLeavesHeldBlocksWhereTheyAre) {
    RefCountMemPool pool(4096, true);
    pool.setSlabLimit(3);
    RefCountMemBlock* a = pool.allocateLocked(3000);
    ASSERT_NE(a, nullptr);
    std::memset(a->data, 'a', 3000);
    // Kept apart from the block, because a->data would change along with a move and hide it.
    char* const aData = a->data;
    // Only 1096 of the 4096 bytes are left.
    EXPECT_EQ(pool.allocateLocked(2000), nullptr);

    ASSERT_TRUE(pool.addSlab(0)) << "a slab of the first size";
    EXPECT_EQ(pool.slabCount(), 2);
    EXPECT_EQ(pool.arenaSize(), 8192u);
    EXPECT_EQ(pool.firstSize(), 4096u);
    EXPECT_EQ(a->data, aData);
    RefCountMemBlock* b = pool.allocateLocked(2000);
    ASSERT_NE(b, nullptr);
    // The arena counts as region 0, so the first slab added is 1.
    EXPECT_EQ(b->slab, 1);
    EXPECT_TRUE(b->data < pool.arena() || b->data >= pool.arena() + 4096) << "not in the arena";
    std::memset(b->data, 'b', 2000);
    // The search goes on behind the cursor, in the slab, then wraps round
    // every region to the arena's free end.
    RefCountMemBlock* c = pool.allocateLocked(2096);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->slab, 1);
    EXPECT_EQ(c->data, b->data + 2000);
    RefCountMemBlock* d = pool.allocateLocked(1096);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->slab, 0);
    EXPECT_EQ(offsetOf(pool, d), 3000);
    EXPECT_FALSE(pool.hasSpace(1));
    // In the dump the slab begins where the arena ends, at 4096, although its memory lies
    // elsewhere; `b` therefore appears as 4096 to 6096.
    EXPECT_EQ(dumpedBlocks(pool), (std::vector<std::string>{"0-3000&1", "3000-4096&1", "4096-6096&1", "6096-8192&1"}))
        << "offsets run on across the regions, in list order";
    EXPECT_EQ(a->data, aData);
    EXPECT_EQ(std::string(a->data, 3000), std::string(3000, 'a'));
    EXPECT_EQ(std::string(b->data, 2000), std::string(2000, 'b'));

    // Appending to a slab's block grows it in place or moves it into any region.
    pool.releaseBlockLocked(c);
    // With `c` gone, 2096 bytes are free behind the 2000 of `b`, so it can fill the whole slab of
    // 4096. One byte more fits neither the slab nor the occupied arena.
    RefCountMemBlock* grown = pool.reallocateLocked(b, 4096);
    EXPECT_EQ(grown, b) << "the slab's free end";
    EXPECT_EQ(pool.reallocateLocked(b, 4097), nullptr) << "a block never spans two regions";
    EXPECT_EQ(std::string(b->data, 2000), std::string(2000, 'b'));
}

// The slab limit counts the arena; a slab past it, past 4 GiB in all, or on a
// pool without a limit is refused and changes nothing.
TEST(RefCountMemPoolTest, SlabsStopAtTheLimitAndGoBackWhenEmpty) {
    RefCountMemPool plain(1024, false);
    EXPECT_EQ(plain.slabLimit(), 1);
    EXPECT_FALSE(plain.addSlab(0)) << "no slabs by default";
    EXPECT_EQ(plain.slabCount(), 1);

    RefCountMemPool pool(1024, false);
    pool.setSlabLimit(3);
    EXPECT_FALSE(pool.addSlab(UINT32_MAX)) << "past 4 GiB";
    ASSERT_TRUE(pool.addSlab(0));
    ASSERT_TRUE(pool.addSlab(3000));
    EXPECT_FALSE(pool.addSlab(0)) << "three regions already";
    EXPECT_EQ(pool.slabCount(), 3);
    EXPECT_EQ(pool.arenaSize(), 1024u + 1024u + 3000u);
    pool.setSlabLimit(0);
    EXPECT_EQ(pool.slabLimit(), 1) << "at least the arena";
    EXPECT_EQ(pool.slabCount(), 3) << "lowering the limit frees nothing";
    pool.setSlabLimit(3);

    // Fill every region: arena, slab 1, slab 2.
    RefCountMemBlock* inArena = pool.allocate(1024);
    RefCountMemBlock* inFirst = pool.allocate(1024);
    RefCountMemBlock* inSecond = pool.allocate(3000);
    ASSERT_TRUE(inArena && inFirst && inSecond);
    EXPECT_EQ(inFirst->slab, 1);
    EXPECT_EQ(inSecond->slab, 2);
    pool.retainBlock(inFirst);
    pool.releaseBlock(inFirst);
    EXPECT_EQ(pool.slabCount(), 3) << "still held once";
    pool.releaseBlock(inFirst);
    EXPECT_EQ(pool.slabCount(), 2) << "the slab's last block went back, and the slab with it";
    EXPECT_EQ(pool.arenaSize(), 1024u + 3000u);
    EXPECT_EQ(inSecond->slab, 2) << "the other slab keeps its index";

    // The hole is filled by the next slab, between the regions around it.
    ASSERT_TRUE(pool.addSlab(500));
    RefCountMemBlock* refilled = pool.allocate(500);
    ASSERT_NE(refilled, nullptr);
    EXPECT_EQ(refilled->slab, 1);
    // The block in slab 2 used to start at offset 1024 + 1024 = 2048. With 500 bytes in the slab
    // before it, it starts at 1524, though its memory and its index are unchanged.
    EXPECT_EQ(dumpedBlocks(pool), (std::vector<std::string>{"0-1024&1", "1024-1524&1", "1524-4524&1"}));

    pool.releaseBlock(inSecond);
    pool.releaseBlock(refilled);
    EXPECT_EQ(pool.slabCount(), 1);
    EXPECT_EQ(pool.arenaSize(), 1024u);
    pool.releaseBlock(inArena);
    EXPECT_EQ(pool.size(), 0);
    EXPECT_EQ(pool.arenaSize(), 1024u) << "the arena stays";

    // An empty slab stays until it is used and emptied, or given back.
    ASSERT_TRUE(pool.addSlab(0));
    ASSERT_TRUE(pool.addSlab(0));
    // The arena is empty at this point, so this block fills it and the next fills slab 1. Slab 2
    // never gets a block, which makes it the one that releaseEmptySlabs takes away.
    RefCountMemBlock* kept = pool.allocate(1024);
    RefCountMemBlock* second = pool.allocate(1024);
    ASSERT_TRUE(kept && second);
    ASSERT_EQ(second->slab, 1);
    pool.releaseEmptySlabs();
    EXPECT_EQ(pool.slabCount(), 2) << "slab 2 held nothing";
    pool.releaseBlock(kept);
    pool.releaseBlock(second);
}

// Growing the arena moves only the arena's blocks; a slab's stay put.
TEST(RefCountMemPoolTest, GrowingTheArenaLeavesSlabBlocks) {
    RefCountMemPool pool(1000, true);
    pool.setSlabLimit(2);
    RefCountMemBlock* a = pool.allocateLocked(1000);
    ASSERT_TRUE(pool.addSlab(0));
    RefCountMemBlock* s = pool.allocateLocked(500);
    ASSERT_EQ(s->slab, 1);
    std::memset(a->data, 'a', 1000);
    std::memset(s->data, 's', 500);
    char* const sData = s->data;
    ASSERT_TRUE(pool.grow(0));
    // Doubling applies to the arena's own 1000 bytes, not to the total of 2000: 2000 for the arena
    // and 1000 for the slab make 3000.
    EXPECT_EQ(pool.arenaSize(), 3000u) << "the arena doubled beside the slab";
    EXPECT_EQ(s->data, sData);
    EXPECT_EQ(offsetOf(pool, a), 0);
    EXPECT_EQ(std::string(a->data, 1000), std::string(1000, 'a'));
    EXPECT_EQ(std::string(s->data, 500), std::string(500, 's'));
    // The slab has only 500 bytes left behind `s`, so the search has to go round to the arena,
    // which is free from 1000 on.
    RefCountMemBlock* behind = pool.allocateLocked(1000);
    ASSERT_NE(behind, nullptr) << "the arena's new room, found by wrapping round";
    EXPECT_EQ(behind->slab, 0);
    EXPECT_EQ(offsetOf(pool, behind), 1000);
    // The slab's offsets now start at 2000, because the arena in front of it has grown.
    EXPECT_EQ(dumpedBlocks(pool), (std::vector<std::string>{"0-1000&1", "1000-2000&1", "2000-2500&1"}));
}

TEST(RefCountMemPoolTest, SplitCutsABlockInTwo) {
    RefCountMemPool pool(4096, true);
    RefCountMemBlock* a = pool.allocateLocked(1000);
    RefCountMemBlock* rest = pool.split(a, 300);
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(a->size, 300);
    EXPECT_EQ(offsetOf(pool, rest), 300);
    EXPECT_EQ(rest->size, 700);
    // The new block carries a reference of its own, so each half has to be released separately.
    EXPECT_EQ(rest->refCount, 1);
    EXPECT_EQ(pool.cursor(), rest) << "the split block was the cursor";

    // A cut past the end is clipped to the 700 bytes of `rest`. The new block is then empty and
    // sits at 300 + 700 = 1000, yet it still takes a place in the list.
    RefCountMemBlock* empty = pool.split(rest, 5000);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(rest->size, 700) << "clipped: the block stays whole";
    EXPECT_EQ(empty->size, 0);
    EXPECT_EQ(offsetOf(pool, empty), 1000);
    EXPECT_EQ(pool.split(nullptr, 1), nullptr);
    EXPECT_EQ(dumpedBlocks(pool),
              (std::vector<std::string>{"0-300&1", "300-1000&1", "1000-1000&1"}));
}

// What the live blocks add up to, through every way a block comes, changes
// size and goes.
TEST(RefCountMemPoolTest, LiveBytesFollowEveryBlockChange) {
    RefCountMemPool pool(4096, false);
    EXPECT_EQ(pool.liveBytes(), 0);
    RefCountMemBlock* a = pool.allocate(100);
    RefCountMemBlock* b = pool.allocate(200);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(pool.liveBytes(), 300);
    // Growing in place adds only the difference: 300 + 50 = 350.
    ASSERT_EQ(pool.reallocate(b, 250), b);  // in place
    EXPECT_EQ(pool.liveBytes(), 350);
    // Moved while another holds it: the old block stays for that holder.
    pool.retainBlock(a);
    RefCountMemBlock* moved = pool.reallocate(a, 400);
    ASSERT_TRUE(moved && moved != a);
    // The 100 bytes of `a` still count, because its other holder keeps it alive beside the moved
    // block.
    EXPECT_EQ(pool.liveBytes(), 100 + 250 + 400);
    pool.releaseBlock(a);
    EXPECT_EQ(pool.liveBytes(), 650);
    // Split: the bytes move to the new block.
    RefCountMemBlock* rest = pool.split(moved, 150);
    ASSERT_TRUE(rest);
    // The 400 bytes are now 150 and 250, so the sum does not change.
    EXPECT_EQ(pool.liveBytes(), 650);
    // Cut at the end; sizes outside (0, size) change nothing.
    pool.shrinkBlock(rest, 50);
    EXPECT_EQ(rest->size, 200);
    pool.shrinkBlock(rest, 200);
    pool.shrinkBlock(rest, 0);
    EXPECT_EQ(rest->size, 200);
    EXPECT_EQ(pool.liveBytes(), 600);
    // The move carried the count of 2 over from `a`, which is why this block is released twice.
    for (RefCountMemBlock* block : {b, moved, moved, rest}) pool.releaseBlock(block);  // `moved` had two holders
    EXPECT_EQ(pool.liveBytes(), 0);
}

TEST(RefCountMemPoolTest, BoundedListRefusesBlocks) {
    // The third argument bounds how many blocks the list may hold, not their bytes: the third
    // allocation fails with most of the arena free.
    RefCountMemPool pool(4096, true, 2);
    RefCountMemBlock* a = pool.allocateLocked(10);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(pool.allocateLocked(10), nullptr);
    EXPECT_EQ(pool.allocateLocked(10), nullptr);
    // A split needs a list entry for the second half, so a full list refuses it and the block is
    // not cut.
    EXPECT_EQ(pool.split(a, 5), nullptr);
    EXPECT_EQ(a->size, 10) << "a refused split leaves the block";
    pool.releaseBlockLocked(a);
    EXPECT_NE(pool.allocateLocked(10), nullptr);
}

// Random allocations, resizes and releases against a model: blocks never
// overlap, stay inside the arena, keep their bytes, and the list stays in
// address order.
TEST(RefCountMemPoolTest, SeededRandomUseKeepsBlocksApartAndIntact) {
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    RefCountMemPool pool(64 * 1024, false);
    // One entry of the model: a block and the byte that fills it. The data address is not stored,
    // since growing the arena may move it.
    struct Held {
        RefCountMemBlock* block;
        char fill;
    };
    std::vector<Held> held;
    // An ASSERT inside a lambda leaves only the lambda, so after a failure the random run goes on,
    // but the test is marked as failed.
    auto check = [&] {
        for (const Held& h : held) {
            ASSERT_GE(h.block->data, pool.arena());
            // The end may coincide with the arena's end, hence "at most" and not "less than".
            ASSERT_LE(h.block->data + h.block->size, pool.arena() + pool.arenaSize());
            for (int i = 0; i < h.block->size; ++i) ASSERT_EQ(h.block->data[i], h.fill);
        }
        orderedBlocksEnd(pool, held.size());
        int64_t live = 0;
        for (const Held& h : held) live += h.block->size;
        ASSERT_EQ(pool.liveBytes(), live);
    };
    for (int step = 0; step < 4000; ++step) {
        int op = static_cast<int>(rng() % 10);
        // Half of the steps allocate, two in ten resize and three in ten release. With nothing
        // held an allocation is forced, which also keeps the draws below from dividing by a size
        // of zero.
        if (op < 5 || held.empty()) {
            int n = static_cast<int>(rng() % 9000) + 1;
            RefCountMemBlock* b = pool.allocate(n);
            if (!b) {
                // A refused allocation doubles the arena in about one case in four while it is
                // below 256 KiB, so it goes from 64 to 128 and then to 256 KiB and stops there.
                if (pool.arenaSize() < 256 * 1024 && rng() % 4 == 0) {
                    ASSERT_TRUE(pool.grow(0));
                }
                continue;
            }
            char fill = static_cast<char>(rng());
            std::memset(b->data, fill, static_cast<size_t>(n));
            held.push_back({b, fill});
        } else if (op < 7) {
            Held& h = held[rng() % held.size()];
            // Read before the call, because a block that grows in place already has its new size
            // afterwards.
            const int oldSize = h.block->size;
            int n = oldSize + static_cast<int>(rng() % 2000);
            RefCountMemBlock* b = pool.reallocate(h.block, n);
            // A refused resize leaves the old block as it was, so the model keeps its entry.
            if (!b) continue;
            for (int i = 0; i < oldSize; ++i)
                ASSERT_EQ(b->data[i], h.fill) << "content lost in a move";
            // The added bytes get the same fill, because check compares the block over its full
            // new size.
            std::memset(b->data + oldSize, h.fill, static_cast<size_t>(n - oldSize));
            h.block = b;
        } else {
            size_t i = rng() % held.size();
            pool.releaseBlock(held[i].block);
            held.erase(held.begin() + static_cast<long>(i));
        }
        // Checking compares each held byte and parses a dump, so it runs only on every hundredth
        // step; a step that ended early with continue skips it.
        if (step % 100 == 0) check();
    }
    check();
}

// The seeded run again on a pool that grows by slabs instead: every block
// keeps its address and bytes until it is resized or released, blocks never
// overlap or leave their region, and slabs come and go.
TEST(RefCountMemPoolTest, SeededRandomUseWithSlabsNeverMovesAHeldBlock) {
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    constexpr uint32_t kFirst = 16 * 1024;
    // A region of 16384 bytes cannot hold two of the largest blocks, 2 * 9000 bytes, so requests
    // are soon refused and slabs come into play.
    RefCountMemPool pool(kFirst, false);
    pool.setSlabLimit(6);
    // Here the data address is remembered as well, so that check can tell a moved block from one
    // that stayed.
    struct Held {
        RefCountMemBlock* block;
        char* data;
        char fill;
    };
    std::vector<Held> held;
    int slabsAdded = 0, slabsGone = 0;
    auto check = [&] {
        for (const Held& h : held) {
            ASSERT_EQ(h.block->data, h.data) << "a held block moved";
            for (int i = 0; i < h.block->size; ++i) ASSERT_EQ(h.block->data[i], h.fill);
        }
        const long lastEnd = orderedBlocksEnd(pool, held.size());
        // Dump offsets run on through the regions, so the last end may reach the sum of all region
        // sizes but not pass it.
        ASSERT_LE(lastEnd, static_cast<long>(pool.arenaSize())) << "a block past its region";
    };
    for (int step = 0; step < 4000; ++step) {
        const int op = static_cast<int>(rng() % 10);
        if (op < 5 || held.empty()) {
            const int n = static_cast<int>(rng() % 9000) + 1;
            RefCountMemBlock* b = pool.allocate(n);
            if (!b) {
                const int before = pool.slabCount();
                // A refusal is no failure here: with six regions in use, the run goes on until
                // releases make room again.
                if (pool.addSlab(0)) ++slabsAdded;
                ASSERT_LE(pool.slabCount(), 6);
                ASSERT_GE(pool.slabCount(), before);
                continue;
            }
            const char fill = static_cast<char>(rng());
            std::memset(b->data, fill, static_cast<size_t>(n));
            held.push_back({b, b->data, fill});
        } else if (op < 7) {
            Held& h = held[rng() % held.size()];
            const int oldSize = h.block->size;
            const int n = oldSize + static_cast<int>(rng() % 2000);
            RefCountMemBlock* b = pool.reallocate(h.block, n);
            if (!b) continue;
            for (int i = 0; i < oldSize; ++i) ASSERT_EQ(b->data[i], h.fill) << "content lost in a move";
            std::memset(b->data + oldSize, h.fill, static_cast<size_t>(n - oldSize));
            h.block = b;
            // A resize is the one step that may move a held block, so the remembered address is
            // renewed along with the pointer.
            h.data = b->data;
        } else {
            const size_t i = rng() % held.size();
            // Taken before the release, so that a lower count afterwards shows that the release
            // emptied a slab and gave it back.
            const int before = pool.slabCount();
            pool.releaseBlock(held[i].block);
            held.erase(held.begin() + static_cast<long>(i));
            if (pool.slabCount() < before) ++slabsGone;
        }
        if (step % 100 == 0) check();
    }
    check();
    EXPECT_GT(slabsAdded, 0);
    EXPECT_GT(slabsGone, 0) << "emptied slabs went back";
    // Releases what the model still holds, after which the pool must be down to its arena at its
    // first size.
    for (const Held& h : held) pool.releaseBlock(h.block);
    EXPECT_EQ(pool.slabCount(), 1);
    EXPECT_EQ(pool.arenaSize(), kFirst);
}

}  // namespace
