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

long offsetOf(const RefCountMemPool& pool, const RefCountMemBlock* b) {
    return b->data - pool.arena();
}

// The "(start, end)&ref" items of dump(), in list order.
std::vector<std::string> dumpedBlocks(RefCountMemPool& pool) {
    testing::internal::CaptureStdout();
    pool.dump();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("RefCountMemPool: ", 0), 0u) << out;
    std::vector<std::string> items;
    std::regex item(R"(0x[0-9a-f]+\((\d+), (\d+)\)&(-?\d+))");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), item); it != std::sregex_iterator();
         ++it) {
        items.push_back((*it)[1].str() + "-" + (*it)[2].str() + "&" + (*it)[3].str());
    }
    return items;
}

TEST(RefCountMemPoolTest, NextFitWrapsToTheArenaStart) {
    RefCountMemPool pool(4096, false);
    RefCountMemBlock* b[4];
    for (int i = 0; i < 4; ++i) {
        b[i] = pool.allocate(1000);
        ASSERT_NE(b[i], nullptr);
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
    EXPECT_EQ(offsetOf(pool, d), 200);
    pool.releaseBlockLocked(d);
    EXPECT_EQ(pool.cursor(), b);
    RefCountMemBlock* e = pool.allocateLocked(50);  // wraps to the start: in front of b
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(offsetOf(pool, e), 200);
    pool.releaseBlockLocked(b);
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
    EXPECT_EQ(offsetOf(pool, d), 0);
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
    std::memset(a->data, 'a', 300);

    RefCountMemBlock* b = pool.allocate(100);
    ASSERT_EQ(offsetOf(pool, b), 300);
    EXPECT_FALSE(pool.canGrowInPlace(a, 301));
    EXPECT_TRUE(pool.canGrowInPlace(a, 300));
    EXPECT_FALSE(pool.canGrowInPlace(a, 299)) << "smaller than the block";
    EXPECT_FALSE(pool.canGrowInPlace(nullptr, 1));

    RefCountMemBlock* moved = pool.reallocate(a, 400);
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, a);
    EXPECT_EQ(offsetOf(pool, moved), 400);
    EXPECT_EQ(std::string(moved->data, 300), std::string(300, 'a'));
    EXPECT_EQ(pool.cursor(), moved);
    EXPECT_EQ(pool.size(), 2) << "the old block had one reference and is gone";
    EXPECT_EQ(pool.reallocate(moved, 5000), nullptr);
    EXPECT_EQ(moved->size, 400) << "a failed reallocation leaves the block";
    EXPECT_EQ(pool.reallocate(nullptr, 10), nullptr);

    RefCountMemBlock* grown = pool.reallocateCursor(100);
    EXPECT_EQ(grown, moved);
    EXPECT_EQ(moved->size, 500);

    RefCountMemPool empty(64, true);
    EXPECT_EQ(empty.reallocateCursor(10), nullptr);
}

TEST(RefCountMemPoolTest, MovedBlockKeepsItsReferenceCount) {
    RefCountMemPool pool(1000, false);
    RefCountMemBlock* a = pool.allocate(100);
    pool.allocate(100);
    pool.retainBlock(a);
    RefCountMemBlock* moved = pool.reallocate(a, 200);
    ASSERT_NE(moved, nullptr);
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
    ASSERT_TRUE(pool.grow(0));
    EXPECT_EQ(pool.arenaSize(), 8192u);
    EXPECT_EQ(offsetOf(pool, a), 0);
    EXPECT_EQ(offsetOf(pool, b), 1000);
    EXPECT_EQ(std::string(b->data, 3000), std::string(3000, 'b'));
    EXPECT_TRUE(pool.hasSpace(4096));
    ASSERT_TRUE(pool.grow(100));
    EXPECT_EQ(pool.arenaSize(), 8292u);
    EXPECT_FALSE(pool.grow(UINT32_MAX)) << "past 4 GiB";
    EXPECT_EQ(pool.arenaSize(), 8292u);
}

TEST(RefCountMemPoolTest, SplitCutsABlockInTwo) {
    RefCountMemPool pool(4096, true);
    RefCountMemBlock* a = pool.allocateLocked(1000);
    RefCountMemBlock* rest = pool.split(a, 300);
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(a->size, 300);
    EXPECT_EQ(offsetOf(pool, rest), 300);
    EXPECT_EQ(rest->size, 700);
    EXPECT_EQ(rest->refCount, 1);
    EXPECT_EQ(pool.cursor(), rest) << "the split block was the cursor";

    RefCountMemBlock* empty = pool.split(rest, 5000);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(rest->size, 700) << "clipped: the block stays whole";
    EXPECT_EQ(empty->size, 0);
    EXPECT_EQ(offsetOf(pool, empty), 1000);
    EXPECT_EQ(pool.split(nullptr, 1), nullptr);
    EXPECT_EQ(dumpedBlocks(pool),
              (std::vector<std::string>{"0-300&1", "300-1000&1", "1000-1000&1"}));
}

TEST(RefCountMemPoolTest, BoundedListRefusesBlocks) {
    RefCountMemPool pool(4096, true, 2);
    RefCountMemBlock* a = pool.allocateLocked(10);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(pool.allocateLocked(10), nullptr);
    EXPECT_EQ(pool.allocateLocked(10), nullptr);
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
    struct Held {
        RefCountMemBlock* block;
        char fill;
    };
    std::vector<Held> held;
    auto check = [&] {
        for (const Held& h : held) {
            ASSERT_GE(h.block->data, pool.arena());
            ASSERT_LE(h.block->data + h.block->size, pool.arena() + pool.arenaSize());
            for (int i = 0; i < h.block->size; ++i) ASSERT_EQ(h.block->data[i], h.fill);
        }
        std::vector<std::string> items = dumpedBlocks(pool);
        ASSERT_EQ(items.size(), held.size());
        long lastEnd = 0;
        for (const std::string& it : items) {
            long start = std::stol(it), end = std::stol(it.substr(it.find('-') + 1));
            ASSERT_GE(start, lastEnd) << "overlap or out of order";
            lastEnd = end;
        }
    };
    for (int step = 0; step < 4000; ++step) {
        int op = static_cast<int>(rng() % 10);
        if (op < 5 || held.empty()) {
            int n = static_cast<int>(rng() % 9000) + 1;
            RefCountMemBlock* b = pool.allocate(n);
            if (!b) {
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
            const int oldSize = h.block->size;
            int n = oldSize + static_cast<int>(rng() % 2000);
            RefCountMemBlock* b = pool.reallocate(h.block, n);
            if (!b) continue;
            for (int i = 0; i < oldSize; ++i)
                ASSERT_EQ(b->data[i], h.fill) << "content lost in a move";
            std::memset(b->data + oldSize, h.fill, static_cast<size_t>(n - oldSize));
            h.block = b;
        } else {
            size_t i = rng() % held.size();
            pool.releaseBlock(held[i].block);
            held.erase(held.begin() + static_cast<long>(i));
        }
        if (step % 100 == 0) check();
    }
    check();
}

}  // namespace
