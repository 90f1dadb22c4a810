/*
 * Checks that assignZeroed hands out entries that read as zero, whether the array was empty or
 * already held written ones, and that a move passes the entries on and leaves the source empty.
 */
#include "util/container/zeroed_array.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

struct Entry {
    uint32_t count = 0;
    int64_t offset = 0;
};

using kutil::container::ZeroedArray;

TEST(ZeroedArray, EntriesStartZeroAndReassigningClearsWhatWasWritten) {
    ZeroedArray<Entry> a;
    EXPECT_TRUE(a.empty());
    a.assignZeroed(1 << 20);  // large enough to come from fresh pages
    ASSERT_EQ(a.size(), size_t{1} << 20);
    EXPECT_EQ(a[0].count, 0u);
    EXPECT_EQ(a[(1 << 20) - 1].offset, 0);
    // Dirty one entry so the next assignment has something to clear; without it the checks below
    // would pass even if the old contents came back.
    a[7] = Entry{3, -9};
    a.assignZeroed(1 << 20);  // a large block after a large one freed
    EXPECT_EQ(a[7].count, 0u);
    EXPECT_EQ(a[7].offset, 0);
    a[7] = Entry{3, -9};
    a.assignZeroed(16);  // small enough for the heap's reused blocks
    a[3] = Entry{1, 1};
    a.assignZeroed(16);
    for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].count, 0u) << i;
}

TEST(ZeroedArray, MovingHandsTheEntriesOverAndEmptiesTheSource) {
    ZeroedArray<uint32_t> a;
    a.assignZeroed(4);
    a[2] = 42;
    ZeroedArray<uint32_t> b(std::move(a));
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.data(), nullptr);
    ASSERT_EQ(b.size(), 4u);
    EXPECT_EQ(b[2], 42u);
    ZeroedArray<uint32_t> c;
    // The target already holds nine entries, so the move assignment must replace contents, not
    // just fill an empty array.
    c.assignZeroed(9);
    c = std::move(b);
    EXPECT_EQ(c.size(), 4u);
    EXPECT_EQ(c[2], 42u);
    c.clear();
    EXPECT_TRUE(c.empty());
}

}  // namespace
