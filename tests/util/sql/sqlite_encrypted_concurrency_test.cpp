/*
 * Runs four threads against one open SQLiteEncrypted object and then has the sqlcipher command
 * line count the rows left in the file. Each thread writes integers and strings under its own key
 * prefix, reads them back, and finally deletes part of its keys by prefix. Mismatches are counted
 * in one slot per thread and checked after the join, so the threads share no test state that needs
 * a lock.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "util/sql/key_registry.h"
#include "util/sql/sqlite_encrypted.h"

namespace {

using kutil::sql::KeyRegistry;
using kutil::sql::SQLiteEncrypted;

// Statements on one store from several threads run one at a time: every
// write lands and every read sees a whole value.
TEST(SQLiteEncryptedConcurrencyTest, ThreadsShareOneStore) {
    if (!halvo::test::haveProgram("sqlcipher"))
        GTEST_SKIP() << "sqlcipher command line not installed";
    halvo::test::TempDir dir;
    const std::string path = dir.file("shared.db");
    const std::string key(32, '\x17');
    SQLiteEncrypted::setKey(path, key);
    SQLiteEncrypted db;
    ASSERT_EQ(db.openKeyValue(path.c_str()), 0);
    ASSERT_EQ(db.exec("PRAGMA synchronous = OFF;", nullptr, nullptr), 0);

    constexpr int kThreads = 4;
    constexpr int kKeys = 150;
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kKeys; ++i) {
                const std::string k = "t" + std::to_string(t) + "/" + std::to_string(i);
                const std::string text(static_cast<size_t>(i % 40 + 1), static_cast<char>('a' + t));
                int n = -1;
                std::string s;
                if (db.setInt(k, i) != 0 || db.getInt(k, &n) != 0 || n != i) ++failures[t];
                if (db.setString(k + "/s", text) != 0 || db.getString(k + "/s", &s) != 0 ||
                    s != text) {
                    ++failures[t];
                }
                // Looks the key up beside the running statements, so the registry too is used from
                // several threads at once.
                KeyRegistry::instance().keySpecFor(path);
            }
            // The prefix "t0/1" covers the numbers 1, 10 to 19 and 100 to 149, which is 1 + 10 +
            // 50 = 61 keys, together with their "/s" rows.
            if (db.deleteKeysLike("t" + std::to_string(t) + "/1") != 0) ++failures[t];
        });
    }
    for (auto& th : threads) th.join();
    for (int f : failures) EXPECT_EQ(f, 0);
    db.close();
    // Each thread kept its keys outside "tN/1..." : 150 - 61 = 89 keys, two rows each.
    auto r =
        halvo::test::runCommand({"sqlcipher", path}, "PRAGMA key=\"" + KeyRegistry::keySpec(key) +
                                                         "\";\nSELECT count(*) FROM KeyValue;\n");
    EXPECT_EQ(r.out, std::to_string(kThreads * 89 * 2) + "\n") << r.err;
}

}  // namespace
