/*
 * Checks a string-keyed cache that evicts its least recently used entry, first on small cases
 * worked out by hand and then on a long random trace. The small cases read the order back with an
 * iterator, which goes from newest to oldest and does not itself count as a use. The random test
 * writes each operation as a line of text and keeps the cache's result beside it; a Python model
 * then replays the text, and the two lists of results are compared by position. Null means that
 * nothing was found, and the trace writes it as 0.
 */
#include "util/container/lru_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/fixed_seed.h"
#include "tests/support/test_paths.h"

namespace {

using Cache = kutil::container::LRUCache<std::string, std::string>;

std::shared_ptr<std::string> value(const std::string& text) { return std::make_shared<std::string>(text); }

// The values of a whole walk, newest first.
std::vector<std::string> walk(Cache& cache) {
    std::vector<std::string> seen;
    auto it = cache.iterator();
    while (it.hasNext()) seen.push_back(*it.next());
    return seen;
}

TEST(LRUCache, RecencyAndEviction) {
    {
        Cache cache(2);
        cache.put("a", value("a"));
        cache.put("b", value("b"));
        // This get moves "a" ahead of "b", which decides what the next put evicts.
        ASSERT_TRUE(cache.get("a"));
        cache.put("c", value("c"));  // "b" is the least recently used
        EXPECT_EQ(walk(cache), (std::vector<std::string>{"c", "a"}));
        EXPECT_FALSE(cache.get("b"));
    }
    {
        Cache cache(2);
        cache.put("a", value("a1"));
        cache.put("b", value("b"));
        // The new value takes the old one's place in the order, so "a" stays the oldest and goes
        // when "c" arrives. Had the put counted as a use, "b" would have gone instead.
        cache.put("a", value("a2"));  // replacing is not a use
        cache.put("c", value("c"));
        EXPECT_EQ(walk(cache), (std::vector<std::string>{"c", "b"}));
        EXPECT_FALSE(cache.get("a"));
    }
    {
        Cache cache(2);
        // A null value is not stored: put leaves the size at 0, and insert reports it by returning
        // false.
        cache.put("a", nullptr);
        EXPECT_EQ(cache.size(), 0u);
        EXPECT_FALSE(cache.insert("a", nullptr));
    }
}

TEST(LRUCache, KeysAndCapacity) {
    Cache cache;
    EXPECT_EQ(cache.capacity(), 32u);
    // Lowering touches ASCII letters only: ABC becomes abc and the two bytes behind it stay.
    // Lowering them as a UTF-8 letter would turn C3 84 into C3 A4, and that key has to miss.
    cache.put("ABC\xC3\x84", value("x"));
    ASSERT_TRUE(cache.get("abc\xC3\x84"));
    EXPECT_FALSE(cache.get("abc\xC3\xA4")) << "bytes outside A-Z are compared unchanged";
    EXPECT_FALSE(cache.find("ABC\xC3\x84", false)) << "the unlocked find takes the key as given";
    // Entries are stored under the lowered key, so a caller of find has to lower the key first to
    // get a hit.
    EXPECT_TRUE(cache.find("abc\xC3\x84", false));

    for (int capacity : {0, -5}) {
        // Neither value is taken as a capacity: reset falls back to the default of 32.
        cache.reset(capacity);
        EXPECT_EQ(cache.capacity(), 32u);
        EXPECT_EQ(cache.size(), 0u);
    }
    cache.reset(256);
    EXPECT_EQ(cache.capacity(), 256u);

    // The reset just above emptied the cache, so no entry stored under the lowering rule is left
    // to mix with the keys that follow.
    cache.setLowerCaseKeys(false);
    cache.put("Up", value("u"));
    EXPECT_FALSE(cache.get("up"));
    EXPECT_TRUE(cache.get("Up"));
}

TEST(LRUCache, ValuesOutliveTheirEntries) {
    Cache cache(1);
    cache.put("a", value("a"));
    auto held = cache.get("a");
    // The cache gives up its own reference only; `held` keeps the string alive.
    cache.clear();
    ASSERT_TRUE(held);
    EXPECT_EQ(*held, "a");
    cache.put("b", value("b"));
    // The keys are lowered as in put, so "B" takes out "b", and a key that is not there is skipped
    // without an error.
    cache.remove({"B", "missing"});
    EXPECT_EQ(cache.size(), 0u);
}

TEST(LRUCache, IteratorWalkAndRemoval) {
    Cache empty;
    auto none = empty.iterator();
    EXPECT_FALSE(none.hasNext());
    EXPECT_FALSE(none.next());

    // Builds a fresh cache of four entries for each block below, as the removals change the list.
    // A put goes to the front, so the keys are put in reverse.
    auto filled = [] {
        auto cache = std::make_unique<Cache>();
        for (const char* k : {"d", "c", "b", "a"}) cache->put(k, value(k));  // walk order a b c d
        return cache;
    };

    {  // removal before the first step changes nothing
        auto cache = filled();
        auto it = cache->iterator();
        it.remove();
        EXPECT_EQ(cache->size(), 4u);
        EXPECT_EQ(*it.next(), "a");
    }
    {  // removing the newest entry goes on with the second
        auto cache = filled();
        auto it = cache->iterator();
        EXPECT_EQ(*it.next(), "a");
        it.remove();
        EXPECT_EQ(*it.next(), "b");
        it.reset();
        EXPECT_EQ(*it.next(), "b") << "the walk starts again after the removed first entry";
        EXPECT_EQ(walk(*cache), (std::vector<std::string>{"b", "c", "d"}));
    }
    {  // removing in the middle goes on with the entry after it; the last ends the walk
        auto cache = filled();
        auto it = cache->iterator();
        it.next();
        EXPECT_EQ(*it.next(), "b");
        it.remove();
        EXPECT_EQ(*it.next(), "c");
        EXPECT_EQ(*it.next(), "d");
        it.remove();
        EXPECT_FALSE(it.hasNext());
        EXPECT_FALSE(it.next());
        EXPECT_EQ(walk(*cache), (std::vector<std::string>{"a", "c"}));
        cache->put("e", value("e"));
        EXPECT_EQ(walk(*cache), (std::vector<std::string>{"e", "a", "c"})) << "the list stays linked";
    }
    {  // after the last entry next() does not move
        auto cache = filled();
        auto it = cache->iterator();
        // Four steps use up the four entries. A fifth returns null, and reset is what lets the
        // walk begin again at "a".
        for (int i = 0; i < 4; ++i) it.next();
        EXPECT_FALSE(it.next());
        it.reset();
        EXPECT_EQ(*it.next(), "a");
    }
}


// Writes a key as two hex digits per byte, so that bytes outside ASCII travel as plain text: "aB"
// becomes k6142 and the empty key becomes k.
std::string hex(const std::string& key) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out = "k";  // never empty, so the empty key keeps its place on the line
    // The bytes are read as unsigned because a signed char would make C3 negative, and the shifted
    // value would then index in front of the digit table.
    for (unsigned char c : key) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// 100,000 random operations, locked and unlocked, on keys that differ in
// case and in bytes outside ASCII, against a model of the cache written
// apart in Python: every result and every walk must agree.
TEST(LRUCache, RandomTraceAgreesWithTheModel) {
    if (!halvo::test::haveProgram("python3")) GTEST_SKIP() << "python3 not installed";
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // Yields 0 to n - 1; n must be positive, since it is the divisor.
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    const std::vector<std::string> keys = {"a", "A", "b", "B", "ab", "aB", "Ab", "c", "C", "d", "e", "f",
                                           "\xC3\xA9", "\xC3\x89", "g1", "G1", "", "h", "H", "i"};
    using IntCache = kutil::container::LRUCache<std::string, int>;
    IntCache cache;
    std::ostringstream trace;
    std::vector<std::string> ours;
    int nextValue = 1;
    for (int step = 0; step < 100000; ++step) {
        const std::string& key = keys[pick(static_cast<int>(keys.size()))];
        // One draw from 0 to 99 picks the operation, and the width of a band is its share in
        // percent: 0 to 29 is a put, 30 to 54 a get, and 98 and 99 are left for clear. Each branch
        // must write one trace line and add one result, because the comparison pairs them by
        // index.
        const int op = pick(100);
        auto valueText = [](const std::shared_ptr<int>& v) { return v ? std::to_string(*v) : std::string("0"); };
        if (op < 30) {
            // About one put in twenty passes a null value, written as 0. Real values count up from
            // 1 and are never reused, so a stale entry is recognised by its number.
            const int v = pick(20) == 0 ? 0 : nextValue++;
            trace << "put " << hex(key) << " " << v << "\n";
            cache.put(key, v ? std::make_shared<int>(v) : nullptr);
            ours.push_back("ok");
        } else if (op < 55) {
            trace << "get " << hex(key) << "\n";
            ours.push_back(valueText(cache.get(key)));
        } else if (op < 63) {
            const bool promote = pick(2);
            trace << "find " << hex(key) << " " << promote << "\n";
            ours.push_back(valueText(cache.find(key, promote)));
        } else if (op < 68) {
            const int v = pick(20) == 0 ? 0 : nextValue++;
            trace << "insert " << hex(key) << " " << v << "\n";
            ours.push_back(cache.insert(key, v ? std::make_shared<int>(v) : nullptr) ? "1" : "0");
        } else if (op < 72) {
            trace << "erase " << hex(key) << "\n";
            cache.erase(key);
            ours.push_back("ok");
        } else if (op < 78) {
            const std::string& other = keys[pick(static_cast<int>(keys.size()))];
            trace << "remove " << hex(key) << " " << hex(other) << "\n";
            cache.remove({key, other});
            ours.push_back("ok");
        } else if (op < 90) {
            // Lies between 0 and size + 1. As i runs from 1 to the size, both extremes remove
            // nothing: with four entries, 0 and 5 leave the cache as it is.
            const int cut = pick(static_cast<int>(cache.size()) + 2);
            trace << "walk " << cut << "\n";
            std::string seen;
            auto it = cache.iterator();
            for (int i = 1; it.hasNext(); ++i) {
                seen += (seen.empty() ? "" : " ") + valueText(it.next());
                if (i == cut) it.remove();
            }
            // One more step past the end has to return null; a value there is added to the text
            // and breaks the match with the model.
            if (it.next()) seen += " (a value after the end)";
            ours.push_back(seen.empty() ? "-" : seen);
        } else if (op < 95) {
            trace << "size\n";
            ours.push_back(std::to_string(cache.size()));
        } else if (op < 97) {
            // Gives -2 to 6, so resets to the default capacity and to very small ones, which evict
            // often, both occur.
            const int capacity = pick(9) - 2;
            trace << "reset " << capacity << "\n";
            cache.reset(capacity);
            ours.push_back("ok");
        } else if (op < 98) {
            const bool lower = pick(4) != 0;
            trace << "lower " << lower << "\n";
            cache.setLowerCaseKeys(lower);
            ours.push_back("ok");
        } else {
            trace << "clear\n";
            cache.clear();
            ours.push_back("ok");
        }
    }
    const auto model = halvo::test::runCommand(
        {"/usr/bin/python3", halvo::test::sourceDir() + "/tests/util/container/lru_cache_model.py"}, trace.str());
    ASSERT_EQ(model.exitCode, 0) << model.err;
    std::istringstream lines(model.out);
    std::istringstream ops(trace.str());
    size_t index = 0;
    // The operation is read along only to name it in a failure message. The loop stops when either
    // text runs out, so the count check after it is what catches a model that printed too few
    // lines.
    for (std::string line, op; std::getline(lines, line) && std::getline(ops, op); ++index) {
        ASSERT_LT(index, ours.size());
        ASSERT_EQ(ours[index], line) << "operation " << index << ": " << op;
    }
    EXPECT_EQ(index, ours.size());
}

}  // namespace
