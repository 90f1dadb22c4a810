/*
 * Checks the key/value calls of SQLiteEncrypted against what reaches the database file. The
 * fixture opens a new store in a temporary folder, and the tests write through that one object.
 * Results are read back through the same object or by the sqlcipher command line, which reads the
 * file from a separate process while the object is open. No key is registered here, so the command
 * line needs none. The return codes matter as much as the values, since they tell a missing row, a
 * NULL column and a failed statement apart.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "util/sql/sqlite_encrypted.h"

namespace {

using halvo::test::runCommand;
using halvo::test::TempDir;
using kutil::sql::SQLiteEncrypted;

// Keys that would change meaning if pasted into SQL or matched with LIKE.
const std::vector<std::string> kAwkwardKeys = {
    "plain",      "100%",       "a_b",   "it's",    "\"quoted\"",
    "semi;colon", "-- comment", "x'00'", "汉字/键", "",
};

// Members are destroyed in reverse order, so db is gone before dir is destroyed. Keep dir declared
// first.
class KeyValueTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip or a failed ASSERT here keeps the test body from running, so the tests can rely
        // on an open store.
        if (!halvo::test::haveProgram("sqlcipher"))
            GTEST_SKIP() << "sqlcipher command line not installed";
        path = dir.file("kv.db");
        ASSERT_EQ(db.openKeyValue(path.c_str()), 0);
    }
    std::string cli(const std::string& sql) {
        auto r = runCommand({"sqlcipher", path, sql});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    }
    TempDir dir;
    std::string path;
    SQLiteEncrypted db;
};

TEST_F(KeyValueTest, TableIsCreatedWithItsExactStatement) {
    // sqlite_master keeps the text of the CREATE statement, so even the run of spaces before
    // IntValue has to match.
    EXPECT_EQ(cli("SELECT sql FROM sqlite_master WHERE name = 'KeyValue';"),
              "CREATE TABLE KeyValue (Key TEXT PRIMARY KEY,                  IntValue INTEGER, "
              "StringValue TEXT, "
              "BlobValue BLOB)\n");
    EXPECT_TRUE(db.createKeyValueTable()) << "a second create is harmless";
    EXPECT_EQ(db.closeKeyValue(), 0);
    EXPECT_EQ(db.closeKeyValue(), 0);
}

TEST_F(KeyValueTest, IntegersRoundTripAtTheirLimits) {
    const int ints[] = {0, 1, -1, INT_MAX, INT_MIN};
    const int64_t longs[] = {0, INT64_MAX, INT64_MIN, int64_t{1} << 40};
    // SQLite integers are signed 64-bit, so 2^63 and UINT64_MAX lie beyond the largest stored
    // integer, while 2^63 - 1 is exactly that limit.
    const uint64_t ulongs[] = {0, UINT64_MAX, uint64_t{1} << 63, (uint64_t{1} << 63) - 1};
    for (int v : ints) {
        SCOPED_TRACE(v);
        ASSERT_EQ(db.setInt("int", v), 0);
        // 12345 is none of the values under test, so a getter that returns 0 without writing is
        // noticed.
        int out = 12345;
        EXPECT_EQ(db.getInt("int", &out), 0);
        EXPECT_EQ(out, v);
    }
    for (int64_t v : longs) {
        SCOPED_TRACE(v);
        ASSERT_EQ(db.setInt64("int64", v), 0);
        int64_t out = 12345;
        EXPECT_EQ(db.getInt64("int64", &out), 0);
        EXPECT_EQ(out, v);
    }
    for (uint64_t v : ulongs) {
        SCOPED_TRACE(v);
        ASSERT_EQ(db.setUInt64("uint64", v), 0);
        uint64_t out = 12345;
        EXPECT_EQ(db.getUInt64("uint64", &out), 0);
        EXPECT_EQ(out, v);
    }
    ASSERT_EQ(db.setInt64("shown", -42), 0);
    EXPECT_EQ(cli("SELECT IntValue, typeof(IntValue) FROM KeyValue WHERE Key = 'shown';"),
              "-42|integer\n");
}

TEST_F(KeyValueTest, TextAndBlobsRoundTripUnderAwkwardKeys) {
    for (const std::string& key : kAwkwardKeys) {
        SCOPED_TRACE(key);
        const std::string text = "value of " + key + " with 'quotes', \"double\"; and\nlines";
        ASSERT_EQ(db.setString(key, text), 0);
        std::string out;
        EXPECT_EQ(db.getString(key, &out), 0);
        EXPECT_EQ(out, text);

        // The length 3 is needed: without it the string would end at the leading zero byte.
        const std::string bytes = std::string("\x00\x01\xff", 3) + key;
        ASSERT_EQ(db.setBlob(key + "/blob", bytes.data(), static_cast<int>(bytes.size())), 0);
        std::string got(bytes.size(), '?');
        EXPECT_EQ(db.getBlob(key + "/blob", static_cast<int>(got.size()), got.data()), 0);
        EXPECT_EQ(got, bytes);
    }
    // Ten keys with one string row and one blob row each give 20.
    EXPECT_EQ(cli("SELECT count(*) FROM KeyValue;"),
              std::to_string(2 * kAwkwardKeys.size()) + "\n");
    EXPECT_EQ(cli("SELECT StringValue FROM KeyValue WHERE Key = 'it''s';"),
              "value of it's with 'quotes', \"double\"; and\nlines\n");
}

TEST_F(KeyValueTest, ReadResultsFollowTheRowAndColumnState) {
    ASSERT_EQ(db.setString("text-only", "t"), 0);
    ASSERT_EQ(db.setInt("int-only", 5), 0);
    ASSERT_EQ(db.setBlob("blob", "abc", 3), 0);
    int i = 99;
    std::string s = "unchanged";
    char buf[8] = "xxxxxxx";
    struct Case {
        const char* name;
        int result;
        int expected;
    };
    // The calls run in the order listed while the array is built, so the last two blob reads share
    // buf. Asking for 5 of 3 stored bytes copies "abc" and zeroes two more, and the missing key
    // then leaves buf as it is.
    const Case cases[] = {
        {"missing key", db.getInt("never", &i), SQLiteEncrypted::kKvNoRow},
        {"int of a text key", db.getInt("text-only", &i), SQLiteEncrypted::kKvNull},
        {"text of an int key", db.getString("int-only", &s), SQLiteEncrypted::kKvNull},
        {"text into null", db.getString("text-only", nullptr), SQLiteEncrypted::kKvFailed},
        {"blob into null", db.getBlob("blob", 3, nullptr), SQLiteEncrypted::kKvNullBuffer},
        {"blob longer than stored", db.getBlob("blob", 5, buf), SQLiteEncrypted::kKvShortBlob},
        {"blob of a missing key", db.getBlob("never", 3, buf), SQLiteEncrypted::kKvNoRow},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.name;
    EXPECT_EQ(i, 99) << "reads that fail leave the output alone";
    EXPECT_EQ(s, "unchanged");
    EXPECT_EQ(std::string(buf, 7), std::string("abc\0\0xx", 7))
        << "only the stored bytes, the rest zeroed";
}

TEST_F(KeyValueTest, SetReplacesTheWholeRow) {
    ASSERT_EQ(db.setInt("k", 7), 0);
    ASSERT_EQ(db.setString("k", "seven"), 0);
    int i = 0;
    std::string s;
    // setString on an existing key does not keep the earlier IntValue: 7 is gone and the column is
    // NULL.
    EXPECT_EQ(db.getInt("k", &i), SQLiteEncrypted::kKvNull);
    EXPECT_EQ(db.getString("k", &s), 0);
    EXPECT_EQ(s, "seven");
    EXPECT_EQ(cli("SELECT count(*) FROM KeyValue;"), "1\n");
}

TEST_F(KeyValueTest, InsertAndUpdateRespectWhetherTheKeyExists) {
    EXPECT_EQ(db.insertInt("a", 1), 0);
    EXPECT_EQ(db.insertInt("a", 2), SQLiteEncrypted::kKvFailed) << "insert of an existing key";
    EXPECT_EQ(db.insertString("s", "x"), 0);
    EXPECT_EQ(db.insertInt64("b", INT64_MIN), 0);
    EXPECT_EQ(db.insertUInt64("c", UINT64_MAX), 0);
    // An UPDATE that matches no row is no error in SQL, so 0 does not tell that the key exists.
    EXPECT_EQ(db.updateInt("missing", 1), 0);
    EXPECT_EQ(db.updateString("missing", "x"), 0);
    EXPECT_EQ(cli("SELECT Key FROM KeyValue ORDER BY Key;"), "a\nb\nc\ns\n")
        << "updates create nothing";

    EXPECT_EQ(db.updateInt("a", 10), 0);
    EXPECT_EQ(db.updateString("a", "ten"), 0);
    EXPECT_EQ(db.updateInt64("b", 11), 0);
    EXPECT_EQ(db.updateUInt64("c", 12), 0);
    int a = 0;
    std::string as;
    int64_t b = 0;
    uint64_t c = 0;
    EXPECT_EQ(db.getInt("a", &a), 0);
    EXPECT_EQ(db.getString("a", &as), 0) << "an update keeps the other columns";
    EXPECT_EQ(db.getInt64("b", &b), 0);
    EXPECT_EQ(db.getUInt64("c", &c), 0);
    EXPECT_EQ(a, 10);
    EXPECT_EQ(as, "ten");
    EXPECT_EQ(b, 11);
    EXPECT_EQ(c, 12u);
}

TEST_F(KeyValueTest, PrefixDeletionRemovesExactlyThatGroup) {
    // Near misses for the prefixes below: another letter case, a missing slash, the prefix further
    // inside the key, and the LIKE wildcards % and _. Pasted raw, the pattern "a_b/%" would also
    // match "aXb/1".
    const std::vector<std::string> keys = {
        "appVersionDownload/versionCode",
        "appVersionDownload/md5",
        "appVersionDownload/",
        "appversiondownload/case",
        "appVersionDownloadX",
        "other/appVersionDownload/",
        "100%/a",
        "100%",
        "100x/a",
        "a_b/1",
        "aXb/1",
        "it's/1",
        "its/1",
    };
    for (const auto& k : keys) ASSERT_EQ(db.setInt(k, 1), 0);
    struct Case {
        std::string prefix;
        std::vector<std::string> gone;
    };
    const Case cases[] = {
        {"appVersionDownload/",
         {"appVersionDownload/", "appVersionDownload/md5", "appVersionDownload/versionCode"}},
        {"100%/", {"100%/a"}},
        {"a_b/", {"a_b/1"}},
        {"it's/", {"it's/1"}},
        {"nothing/", {}},
    };
    std::vector<std::string> remaining = keys;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        ASSERT_EQ(db.deleteKeysLike(c.prefix), 0);
        // Cases build on each other, so a key may be listed as gone just once: erase on end()
        // would be undefined.
        for (const auto& k : c.gone)
            remaining.erase(std::find(remaining.begin(), remaining.end(), k));
        for (const auto& k : keys) {
            // Must restart at 0, because countKey adds to it. The return code is ignored since it
            // is kKvNoRow for present and absent keys alike.
            int n = 0;
            db.countKey(k, &n);
            bool kept = std::find(remaining.begin(), remaining.end(), k) != remaining.end();
            EXPECT_EQ(n, kept ? 1 : 0) << k;
        }
    }
    ASSERT_EQ(db.deleteAll(), 0);
    EXPECT_EQ(cli("SELECT count(*) FROM KeyValue;"), "0\n");
}

TEST_F(KeyValueTest, CountKeyAddsOneForAnExistingKey) {
    ASSERT_EQ(db.setInt("k", 1), 0);
    int count = 5;
    // The count goes from 5 to 6 for the found key and stays 6 for the missing one. The code is
    // the same both times, so the count alone carries the answer.
    EXPECT_EQ(db.countKey("k", &count), SQLiteEncrypted::kKvNoRow);
    EXPECT_EQ(count, 6);
    EXPECT_EQ(db.countKey("missing", &count), SQLiteEncrypted::kKvNoRow);
    EXPECT_EQ(count, 6);
    // Without the table the statements themselves fail, which is reported apart from a missing
    // row.
    ASSERT_EQ(db.execSql("DROP TABLE KeyValue;", nullptr, nullptr), 0);
    EXPECT_EQ(db.countKey("k", &count), SQLiteEncrypted::kKvFailed);
    EXPECT_EQ(db.setInt("k", 1), SQLiteEncrypted::kKvFailed);
    int i = 0;
    EXPECT_EQ(db.getInt("k", &i), SQLiteEncrypted::kKvFailed);
}

TEST_F(KeyValueTest, UserVersionIsReadThroughExecSql) {
    ASSERT_EQ(db.execSql("PRAGMA user_version = 17;", nullptr, nullptr), 0);
    int version = 0;
    EXPECT_EQ(db.execSql("PRAGMA user_version;", SQLiteEncrypted::userVersionCallback, &version),
              0);
    EXPECT_EQ(version, 17);
    EXPECT_EQ(db.execSql("SELECT nonsense FROM nowhere;", nullptr, nullptr),
              SQLiteEncrypted::kKvFailed);
    EXPECT_EQ(cli("PRAGMA user_version;"), "17\n");
}

TEST_F(KeyValueTest, NumbersThatDoNotParseLeaveTheOutputAlone) {
    ASSERT_EQ(
        db.execSql(
            "INSERT INTO KeyValue (Key, IntValue) VALUES ('word', 'abc'), ('big', 4294967296);",
            nullptr, nullptr),
        0);
    // SQLite keeps 'abc' as text even in an INTEGER column, and 4294967296 is 2^32, past a 32-bit
    // int. Both reads return 0 yet leave i at 3, so a caller must set the output beforehand to
    // notice.
    int i = 3;
    EXPECT_EQ(db.getInt("word", &i), 0);
    EXPECT_EQ(i, 3);
    EXPECT_EQ(db.getInt("big", &i), 0) << "out of the int range";
    EXPECT_EQ(i, 3);
    int64_t big = 0;
    EXPECT_EQ(db.getInt64("big", &big), 0);
    EXPECT_EQ(big, 4294967296);
}

}  // namespace
