#include "net/statistics/data_statistics_cache_sql.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "net/statistics/data_statistics_interface.h"
#include "net/statistics/statistics_error.h"
#include "tests/net/statistics/statistics_test_support.h"
#include "tests/support/thread_names.h"

namespace knet::statistics {
namespace {

using halvo::test::statistics::CacheFolder;
using halvo::test::statistics::eventually;
using halvo::test::statistics::FakeClock;
using Records = DataStatisticsCache::Records;

DataEventRecord makeRecord(const std::string& name, int64_t createTime, uint32_t seq = 0,
                           const std::string& category = "common") {
    DataEventRecord r;
    r.name = name;
    r.createTime = createTime;
    r.seq = seq;
    r.category = category;
    r.userHash = "d41d8cd98f00b204e9800998ecf8427e";
    r.path = "HalvoClient/Main";
    r.pvi = "p123451700000000000";
    r.params = R"({"k":"v"})";
    return r;
}

class CacheTest : public ::testing::Test {
protected:
    std::shared_ptr<DataStatisticsCacheSql> openCache(int32_t limit = 100) {
        return std::make_shared<DataStatisticsCacheSql>(stats_, limit, folder_.path());
    }
    // Adds `count` records named "E<i>" with times from `from` on.
    static void add(DataStatisticsCacheSql& cache, int count, int64_t from = 1000) {
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(cache.addRecord(makeRecord("E" + std::to_string(from + i), from + i)), 0);
        }
    }
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
    DataStatisticsInterface stats_{clock_};
    CacheFolder folder_;
};

TEST_F(CacheTest, NewFileIsEncryptedAtVersionTwoAndCountsRows) {
    {
        auto cache = openCache();
        EXPECT_EQ(cache->openResult(), 0);
        add(*cache, 7);
        cache->flush(true);
        EXPECT_EQ(cache->databaseCount(), 7);
    }
    EXPECT_EQ(folder_.query("PRAGMA user_version; SELECT count(*) FROM LUMEVENTCACHE;"), "2\n7");
    // Without the key the file does not open.
    const auto plain = halvo::test::sqlcipher(folder_.dbPath(), "SELECT count(*) FROM LUMEVENTCACHE;");
    EXPECT_NE(plain.out, "7\n");
    auto again = openCache();
    EXPECT_EQ(again->databaseCount(), 7);
    EXPECT_EQ(folder_.query("PRAGMA user_version;"), "2");
}

TEST_F(CacheTest, OldSchemasAreMigratedOrLeftAtVersionZero) {
    struct Row {
        const char* name;
        const char* create;
        std::string version;
        std::string ids;
    };
    const Row rows[] = {
        {"version 0 gains DTY and the seq prefix",
         "CREATE TABLE LUMEVENTCACHE (ID TEXT PRIMARY KEY, EID TEXT NOT NULL, USI TEXT NOT NULL, CT INTEGER NOT "
         "NULL, PATH TEXT, PVI TEXT, EP TEXT);",
         "2", "0:A-5|0:B-6"},
        {"a failing ALTER keeps version 0 and the keys",
         "CREATE TABLE LUMEVENTCACHE (ID TEXT PRIMARY KEY, EID TEXT NOT NULL, USI TEXT NOT NULL, CT INTEGER NOT "
         "NULL, PATH TEXT, PVI TEXT, EP TEXT, DTY TEXT);",
         "0", "A-5|B-6"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CacheFolder folder(7);
        ASSERT_EQ(folder.query(std::string(row.create) +
                               "INSERT INTO LUMEVENTCACHE (ID, EID, USI, CT) VALUES ('A-5', 'A', 'u', 5), "
                               "('B-6', 'B', 'u', 6); PRAGMA user_version = 0;"),
                  "");
        auto cache = std::make_shared<DataStatisticsCacheSql>(stats_, 100, folder.path());
        EXPECT_EQ(cache->databaseCount(), 2);
        EXPECT_EQ(folder.query("PRAGMA user_version;"), row.version);
        EXPECT_EQ(folder.query("SELECT group_concat(ID, '|') FROM (SELECT ID FROM LUMEVENTCACHE ORDER BY ID);"),
                  row.ids);
        Records out;
        ASSERT_EQ(cache->fetchRecords(10, out), 2);
        EXPECT_EQ(out[0].category, "common") << "an old row has no DTY value";
        EXPECT_EQ(out[0].seq, 0u);
        EXPECT_EQ(out[0].createTime, 5);
        cache->removeRecords(out, true);
        EXPECT_EQ(cache->databaseCount(), 0) << "removal goes by the key the row was read with";
    }
}

// A row's parameters text may have been changed outside this program: the
// record read back still writes out as one JSON object, a text that is no
// JSON (or nests past the bound of outside JSON) going as a string.
TEST_F(CacheTest, ParametersChangedOutsideWriteOutAsJsonOrAsText) {
    // n '[' then n ']', made by the database so the command line stays short.
    const auto nested = [](int n) {
        const std::string zeros = "hex(zeroblob(" + std::to_string(n) + "))";
        return "replace(" + zeros + ", '00', '[') || replace(" + zeros + ", '00', ']')";
    };
    struct Row {
        const char* name;
        std::string ep;  // an SQL expression
        std::string json;
    };
    const Row rows[] = {
        {"an object comes back as it is", R"('{"k":[1,{"b":true}]}')", R"({"k":[1,{"b":true}]})"},
        {"a text that is no JSON goes as a string", "'not json {'", R"("not json {")"},
        {"JSON behind the value is no JSON", R"('{"a":1} x')", R"("{\"a\":1} x")"},
        {"nesting at the bound is kept", nested(64), std::string(64, '[') + std::string(64, ']')},
        {"nesting past the bound goes as a string", nested(65),
         '"' + std::string(65, '[') + std::string(65, ']') + '"'},
        // Deep enough to overflow the stack of a recursive copy or dump.
        {"a row nested 200000 deep is written out whole, as a string", nested(200000),
         '"' + std::string(200000, '[') + std::string(200000, ']') + '"'},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CacheFolder folder(7);
        ASSERT_EQ(folder.query("CREATE TABLE LUMEVENTCACHE (ID TEXT PRIMARY KEY, EID TEXT NOT NULL, USI TEXT NOT "
                               "NULL, CT INTEGER NOT NULL, PATH TEXT, PVI TEXT, EP TEXT, DTY TEXT); "
                               "INSERT INTO LUMEVENTCACHE (ID, EID, USI, CT, EP) VALUES ('3:P-5', 'P', 'u', 5, " +
                               row.ep + "); PRAGMA user_version = 2;"),
                  "");
        auto cache = std::make_shared<DataStatisticsCacheSql>(stats_, 100, folder.path());
        Records out;
        ASSERT_EQ(cache->fetchRecords(10, out), 1);
        EXPECT_EQ(out[0].seq, 3u);
        EXPECT_EQ(compactJson(out[0].toJson()), R"({"ct":5,"dty":"common","eid":"P","ep":)" + row.json + R"(,"usi":"u"})");
    }
}

// Row keys changed outside this program: the sequence number is read only
// from decimal text within 32 bits, and every row leaves the table after its
// upload, so none is sent again on every turn. Rows without a key (the table
// takes any number of NULL keys) are given one when the file is opened.
TEST_F(CacheTest, RowKeysChangedOutsideReadTheirSequenceSafelyAndAreRemoved) {
    struct Row {
        const char* name;
        std::vector<std::string> ids;  // SQL values of the ID column, one row each
        uint32_t seq;
        std::string keys;  // the keys the rows are read with
    };
    const Row rows[] = {
        {"a decimal sequence", {"'7:P-5'"}, 7, "7:P-5"},
        {"the largest 32-bit sequence", {"'4294967295:P-5'"}, 4294967295u, "4294967295:P-5"},
        {"one past 32 bits does not wrap", {"'4294967296:P-5'"}, 0, "4294967296:P-5"},
        {"past 64 bits", {"'18446744073709551617:P-5'"}, 0, "18446744073709551617:P-5"},
        {"a letter", {"'x7:P-5'"}, 0, "x7:P-5"},
        {"a sign", {"'-1:P-5'"}, 0, "-1:P-5"},
        {"a blank", {"' 7:P-5'"}, 0, " 7:P-5"},
        {"nothing before the colon", {"':P-5'"}, 0, ":P-5"},
        {"no colon", {"'P-5'"}, 0, "P-5"},
        {"an empty key", {"''"}, 0, "0:P-5~1"},
        {"two NULL keys", {"NULL", "NULL"}, 0, "0:P-5~1|0:P-5~2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CacheFolder folder(7);
        std::string values;
        for (const std::string& id : row.ids) values += (values.empty() ? "(" : ", (") + id + ", 'P', 'u', 5)";
        ASSERT_EQ(folder.query("CREATE TABLE LUMEVENTCACHE (ID TEXT PRIMARY KEY, EID TEXT NOT NULL, USI TEXT NOT "
                               "NULL, CT INTEGER NOT NULL, PATH TEXT, PVI TEXT, EP TEXT, DTY TEXT); "
                               "INSERT INTO LUMEVENTCACHE (ID, EID, USI, CT) VALUES " +
                               values + "; PRAGMA user_version = 2;"),
                  "");
        auto cache = std::make_shared<DataStatisticsCacheSql>(stats_, 100, folder.path());
        Records out;
        ASSERT_GT(cache->fetchRecords(10, out), 0);
        std::string keys;
        for (const DataEventRecord& record : out) {
            EXPECT_EQ(record.seq, row.seq);
            keys += (keys.empty() ? "" : "|") + record.rowKey;
        }
        EXPECT_EQ(keys, row.keys);
        cache->removeRecords(out, true);
        EXPECT_EQ(cache->databaseCount(), 0);
        EXPECT_EQ(folder.query("SELECT count(*) FROM LUMEVENTCACHE;"), "0");
    }
}

TEST_F(CacheTest, TheRecordAfterAFullQueueMovesItToTheWriter) {
    auto cache = openCache(100);
    add(*cache, 100);
    EXPECT_EQ(cache->memoryCount(), 100);
    EXPECT_EQ(cache->databaseCount(), 0);
    add(*cache, 1, 5000);
    EXPECT_EQ(cache->memoryCount(), 1);
    EXPECT_EQ(cache->totalCount(), 101);
    ASSERT_TRUE(eventually([&] { return cache->databaseCount() == 100; }));
    EXPECT_EQ(folder_.query("SELECT count(*) FROM LUMEVENTCACHE;"), "100");
    EXPECT_EQ(halvo::test::threadsNamed("DS Sql"), 1) << "one writer thread";
}

TEST_F(CacheTest, SameKeysAndLargeQueuesAreAllStored) {
    struct Row {
        const char* name;
        int32_t limit;
        int count;
        int sameKey;  // records that share one key
    };
    const Row rows[] = {
        {"two same-millisecond events among 100", 100, 100, 2},
        {"a queue past the statement parameter limit", 500, 500, 0},
        {"many same keys", 100, 20, 20},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CacheFolder folder(11);
        auto cache = std::make_shared<DataStatisticsCacheSql>(stats_, row.limit, folder.path());
        for (int i = 0; i < row.count; ++i) {
            const int64_t t = i < row.sameKey ? 42 : 1000 + i;
            ASSERT_EQ(cache->addRecord(makeRecord("Same", t)), 0);
        }
        cache->flush(true);
        EXPECT_EQ(cache->databaseCount(), row.count);
        EXPECT_EQ(folder.query("SELECT count(*) FROM LUMEVENTCACHE;"), std::to_string(row.count));
        Records out;
        ASSERT_EQ(cache->fetchAllRecords(out), row.count);
        cache->removeRecords(out, true);
        EXPECT_EQ(cache->databaseCount(), 0);
    }
}

TEST_F(CacheTest, RecordsComeBackFieldForField) {
    auto cache = openCache();
    const DataEventRecord written = makeRecord("NPM.relay", 1700000000123LL, 4294967295u, "exception");
    ASSERT_EQ(cache->addRecord(written), 0);
    cache->flush(true);
    Records out;
    ASSERT_EQ(cache->fetchRecords(5, out), 1);
    const DataEventRecord& read = out[0];
    EXPECT_EQ(read.key(), written.key());
    EXPECT_EQ(read.rowKey, written.key());
    EXPECT_EQ(compactJson(read.toJson()), compactJson(written.toJson()));
    EXPECT_EQ(read.seq, written.seq);
    EXPECT_EQ(folder_.query("SELECT ID, EID, CT, DTY FROM LUMEVENTCACHE;"),
              "4294967295:NPM.relay-1700000000123|NPM.relay|1700000000123|exception");
}

TEST_F(CacheTest, FetchTakesRowsFirstThenMemory) {
    auto cache = openCache(100);
    Records out;
    add(*cache, 40, 100);
    ASSERT_EQ(cache->fetchRecords(50, out), 40) << "empty table: memory only";
    EXPECT_EQ(out.front().name, "E100");
    cache->flush(true);
    cache->setMemoryLimit(100);
    add(*cache, 30, 200);
    cache->flush(true);
    Records rows;
    cache->fetchAllRecords(rows);
    ASSERT_EQ(rows.size(), 70u);
    // Keep 30 rows in the table and 40 records in memory.
    cache->removeRecords(Records(rows.begin(), rows.begin() + 40), true);
    ASSERT_EQ(cache->databaseCount(), 30);
    add(*cache, 40, 300);
    ASSERT_EQ(cache->fetchRecords(50, out), 50);
    EXPECT_EQ(out[0].name, "E200");
    EXPECT_EQ(out[29].name, "E229");
    EXPECT_EQ(out[30].name, "E300");
    EXPECT_EQ(out[49].name, "E319");
    EXPECT_FALSE(out[29].rowKey.empty());
    EXPECT_TRUE(out[30].rowKey.empty());
    cache->fetchAllRecords(out);
    EXPECT_EQ(out.front().name, "E300") << "all records: memory first";
    EXPECT_EQ(out.size(), 70u);
}

TEST_F(CacheTest, RemovalKeepsExceptionsWhenAskedAndStopsAtAStrangerInMemory) {
    auto cache = openCache(100);
    ASSERT_EQ(cache->addRecord(makeRecord("Crash", 1, 0, "exception")), 0);
    ASSERT_EQ(cache->addRecord(makeRecord("Plain", 2)), 0);
    cache->flush(true);
    Records out;
    cache->fetchRecords(10, out);
    cache->removeRecords(out, false);
    EXPECT_EQ(folder_.query("SELECT EID FROM LUMEVENTCACHE;"), "Crash");
    Records exceptions;
    cache->collectExceptionRecords(out, exceptions);
    ASSERT_EQ(exceptions.size(), 1u);
    EXPECT_EQ(exceptions[0].name, "Crash");

    cache->clearAll();
    for (const char* name : {"E10", "Stranger", "E11"}) ASSERT_EQ(cache->addRecord(makeRecord(name, 10)), 0);
    cache->fetchRecords(10, out);
    Records batch = {out[0], out[2]};  // E10 and E11, as fetched
    cache->removeRecords(batch, true);
    cache->fetchAllRecords(out);
    ASSERT_EQ(out.size(), 2u) << "the stranger stops the matching";
    EXPECT_EQ(out[0].name, "Stranger");
    EXPECT_EQ(out[1].name, "E11");
}

TEST_F(CacheTest, SameKeyRecordsFetchedFromMemoryLeaveTheTableWhenStoredMeanwhile) {
    // Fetched from memory for an upload; the queue then goes to the table
    // (a flush or a full queue) before the accepted batch is removed, so the
    // later twin is stored under a suffixed key.
    auto cache = openCache(100);
    ASSERT_EQ(cache->addRecord(makeRecord("Same", 42)), 0);
    ASSERT_EQ(cache->addRecord(makeRecord("Same", 42)), 0);
    ASSERT_EQ(cache->addRecord(makeRecord("Other", 43)), 0);
    Records batch;
    ASSERT_EQ(cache->fetchRecords(2, batch), 2);
    cache->flush(true);
    ASSERT_EQ(cache->databaseCount(), 3);
    cache->removeRecords(batch, true);
    EXPECT_EQ(cache->databaseCount(), 1);
    EXPECT_EQ(folder_.query("SELECT EID FROM LUMEVENTCACHE;"), "Other") << "an uploaded record stayed to go again";
}

TEST_F(CacheTest, RowsAreCappedOldestFirst) {
    stats_.setMaxCachedRows(150);
    auto cache = openCache(100);
    add(*cache, 100, 0);
    cache->flush(true);
    add(*cache, 100, 100);
    cache->flush(true);
    EXPECT_EQ(cache->databaseCount(), 150);
    EXPECT_EQ(folder_.query("SELECT min(CT), max(CT), count(*) FROM LUMEVENTCACHE;"), "50|199|150");
}

TEST_F(CacheTest, DestructionWritesWhatMemoryHolds) {
    {
        auto cache = openCache(10);
        add(*cache, 25);  // two full queues to the writer, five in memory
    }
    EXPECT_EQ(folder_.query("SELECT count(*) FROM LUMEVENTCACHE;"), "25");
}

// How many descriptors of this process are open on `path`.
int descriptorsOn(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    if (!real) return 0;
    const std::string target = real;
    free(real);
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        char link[4096];
        const ssize_t n = readlinkat(dirfd(dir), entry->d_name, link, sizeof link - 1);
        if (n <= 0) continue;
        link[n] = '\0';
        if (target == link) ++count;
    }
    closedir(dir);
    return count;
}

// A cache whose file does not open stays in service with its connection
// closed: records are queued and lost on the flush, and nothing is left
// open on a file it could not read.
TEST_F(CacheTest, AnUnopenableFileLeavesAUsableCacheWithNothingOpen) {
    enum class Spoil { MissingFolder, NotADatabase, AnotherKey };
    const struct {
        const char* name;
        Spoil spoil;
    } kRows[] = {{"missing folder", Spoil::MissingFolder},
                 {"not a database", Spoil::NotADatabase},
                 {"another key", Spoil::AnotherKey}};
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.name);
        CacheFolder folder(31);
        std::string dataFolder = folder.path();
        if (row.spoil == Spoil::MissingFolder) {
            dataFolder += "/missing/deeper";
        } else if (row.spoil == Spoil::NotADatabase) {
            std::ofstream(folder.dbPath(), std::ios::binary) << std::string(4096, '\x5a') << "not a database";
        } else {
            const auto made = halvo::test::sqlcipher(folder.dbPath(), "CREATE TABLE LUMEVENTCACHE (ID TEXT);",
                                                     halvo::test::makeDatabaseKey(32));
            ASSERT_EQ(made.exitCode, 0) << made.err;
        }
        const bool haveFile = row.spoil != Spoil::MissingFolder;
        const std::string before = haveFile ? halvo::test::fileSha256(folder.dbPath()) : std::string();
        auto cache = std::make_shared<DataStatisticsCacheSql>(stats_, 100, dataFolder);
        EXPECT_EQ(cache->openResult(), kCacheOpenFailed);
        EXPECT_EQ(descriptorsOn(folder.dbPath()), 0);
        EXPECT_EQ(cache->addRecord(makeRecord("A", 1)), 0);
        cache->flush(true);
        EXPECT_EQ(cache->databaseCount(), 0);
        cache.reset();
        if (haveFile) {
            EXPECT_EQ(halvo::test::fileSha256(folder.dbPath()), before);
        }
    }
}

// Made without an interface, the cache takes records as the process-wide
// one admits them (every name while its whitelist is empty).
TEST_F(CacheTest, WithoutAnInterfaceTheProcessWideOneAdmits) {
    auto cache = std::make_shared<DataStatisticsCacheSql>(100, folder_.path());
    EXPECT_EQ(cache->openResult(), 0);
    add(*cache, 3);
    cache->flush(true);
    EXPECT_EQ(cache->databaseCount(), 3);
    EXPECT_EQ(folder_.query("SELECT count(*) FROM LUMEVENTCACHE;"), "3");
}

}  // namespace
}  // namespace knet::statistics
