/*
 * Checks the layout of the ids: the prefix in the top byte, a sequence that counts from zero in
 * the lower 24 bits, and prefixOf to read the prefix back.
 */
#include "util/id_generator.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using kutil::IdGenerator;

// `first` is the prefix times 2^24, the id with sequence zero: 1 gives 16777216.
struct PrefixCase {
    const char* name;
    uint8_t prefix;
    uint32_t first;
};

const PrefixCase kPrefixCases[] = {
    {"pools and counters", 0, 0u},
    {"play requests", 1, 16777216u},
    {"usage statistics", 6, 100663296u},
    {"highest prefix", 255, 0xFF000000u},
};

TEST(IdGeneratorTest, FirstValuesCarryThePrefixOverSequenceZeroOne) {
    for (const PrefixCase& c : kPrefixCases) {
        SCOPED_TRACE(c.name);
        IdGenerator ids(c.prefix);
        EXPECT_EQ(ids.next(), c.first);
        EXPECT_EQ(ids.next(), c.first + 1);
        EXPECT_EQ(ids.next(), c.first + 2);
    }
}

TEST(IdGeneratorTest, SequenceWrapsAfter2To24CallsKeepingThePrefix) {
    for (const PrefixCase& c : kPrefixCases) {
        SCOPED_TRACE(c.name);
        IdGenerator ids(c.prefix);
        uint32_t last = 0;
        // Draws the sequence numbers 0 to 16777215, so `last` has all 24 low bits set. One more
        // step must not carry into the prefix; for prefix 255 such a carry would overflow to 0.
        for (uint32_t i = 0; i < (1u << 24); ++i) last = ids.next();
        EXPECT_EQ(last, c.first | 0xFFFFFFu);
        EXPECT_EQ(ids.next(), c.first) << "call 2^24 + 1 starts the sequence again";
        EXPECT_EQ(ids.next(), c.first + 1);
        EXPECT_EQ(IdGenerator::prefixOf(last), c.prefix);
    }
}

TEST(IdGeneratorTest, PrefixOfReadsTheTopByte) {
    struct Case {
        uint32_t id;
        uint8_t prefix;
    };
    // 0xFFFFFF and 0x1000000 are neighbours on either side of the border between prefixes 0 and 1.
    const Case cases[] = {
        {0u, 0}, {0xFFFFFFu, 0}, {0x1000000u, 1}, {100663296u, 6}, {100663297u, 6}, {0xFFFFFFFFu, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(IdGenerator::prefixOf(c.id), c.prefix);
    }
}

}  // namespace
