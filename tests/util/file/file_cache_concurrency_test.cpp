/*
 * Stresses one FileCache from several threads at once. Four writers each work on keys of their
 * own, checking for a miss, a successful put and then a hit, and remove every second key, while a
 * fifth thread keeps looking up the first writer's keys. After all threads are joined, the entry
 * count and one surviving file are checked.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"
#include "util/file/file_cache.h"
#include "util/file/file_functions.h"

namespace {

// Threads put, look up and remove their own keys on one cache while another
// thread reads every key: the index stays consistent and every file lands.
TEST(FileCacheConcurrencyTest, ThreadsShareOneCache) {
    halvo::test::TempDir dir;
    kutil::FileCache cache;
    cache.open(dir.file("cache"));
    constexpr int kThreads = 4;
    constexpr int kKeys = 100;
    std::vector<std::thread> threads;
    // One slot per thread, so plain ints need no lock; they are read only after the joins.
    std::vector<int> failures(kThreads + 1, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kKeys; ++i) {
                const std::string key = "k" + std::to_string(t) + "/" + std::to_string(i);
                const std::string source =
                    dir.file("src-" + std::to_string(t) + "-" + std::to_string(i));
                std::ofstream(source) << key;
                std::string path;
                if (cache.getPath(path, key) || !cache.put(source, key, false) ||
                    !cache.getPath(path, key)) {
                    ++failures[static_cast<size_t>(t)];
                }
                if (i % 2 == 1 && !cache.remove(key)) ++failures[static_cast<size_t>(t)];
            }
        });
    }
    threads.emplace_back([&] {
        std::string path;
        for (int round = 0; round < 20; ++round) {
            // Results are ignored because these keys come and go meanwhile.
            for (int i = 0; i < kKeys; ++i) cache.getPath(path, "k0/" + std::to_string(i));
        }
    });
    for (auto& t : threads) t.join();
    for (int f : failures) EXPECT_EQ(f, 0);
    // Odd indices were removed: 4 * 100 / 2 = 200 remain, among them the even "k3/98".
    EXPECT_EQ(cache.entryCount(), static_cast<size_t>(kThreads * kKeys / 2));
    std::string path;
    EXPECT_TRUE(cache.getPath(path, "k3/98"));
    EXPECT_TRUE(kutil::file::exists(path));
    EXPECT_TRUE(cache.clearAndReport());
    EXPECT_EQ(cache.entryCount(), 0u);
}

}  // namespace
