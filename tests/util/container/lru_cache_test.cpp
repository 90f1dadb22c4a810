#include "util/container/lru_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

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
        ASSERT_TRUE(cache.get("a"));
        cache.put("c", value("c"));  // "b" is the least recently used
        EXPECT_EQ(walk(cache), (std::vector<std::string>{"c", "a"}));
        EXPECT_FALSE(cache.get("b"));
    }
    {
        Cache cache(2);
        cache.put("a", value("a1"));
        cache.put("b", value("b"));
        cache.put("a", value("a2"));  // replacing is not a use
        cache.put("c", value("c"));
        EXPECT_EQ(walk(cache), (std::vector<std::string>{"c", "b"}));
        EXPECT_FALSE(cache.get("a"));
    }
    {
        Cache cache(2);
        cache.put("a", nullptr);
        EXPECT_EQ(cache.size(), 0u);
        EXPECT_FALSE(cache.insert("a", nullptr));
    }
}

TEST(LRUCache, KeysAndCapacity) {
    Cache cache;
    EXPECT_EQ(cache.capacity(), 32u);
    cache.put("ABC\xC3\x84", value("x"));
    ASSERT_TRUE(cache.get("abc\xC3\x84"));
    EXPECT_FALSE(cache.get("abc\xC3\xA4")) << "bytes outside A-Z are compared unchanged";
    EXPECT_FALSE(cache.find("ABC\xC3\x84", false)) << "the unlocked find takes the key as given";
    EXPECT_TRUE(cache.find("abc\xC3\x84", false));

    for (int capacity : {0, -5}) {
        cache.reset(capacity);
        EXPECT_EQ(cache.capacity(), 32u);
        EXPECT_EQ(cache.size(), 0u);
    }
    cache.reset(256);
    EXPECT_EQ(cache.capacity(), 256u);

    cache.setLowerCaseKeys(false);
    cache.put("Up", value("u"));
    EXPECT_FALSE(cache.get("up"));
    EXPECT_TRUE(cache.get("Up"));
}

TEST(LRUCache, ValuesOutliveTheirEntries) {
    Cache cache(1);
    cache.put("a", value("a"));
    auto held = cache.get("a");
    cache.clear();
    ASSERT_TRUE(held);
    EXPECT_EQ(*held, "a");
    cache.put("b", value("b"));
    cache.remove({"B", "missing"});
    EXPECT_EQ(cache.size(), 0u);
}

TEST(LRUCache, IteratorWalkAndRemoval) {
    Cache empty;
    auto none = empty.iterator();
    EXPECT_FALSE(none.hasNext());
    EXPECT_FALSE(none.next());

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
        for (int i = 0; i < 4; ++i) it.next();
        EXPECT_FALSE(it.next());
        it.reset();
        EXPECT_EQ(*it.next(), "a");
    }
}

}  // namespace
