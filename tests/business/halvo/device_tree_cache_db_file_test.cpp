// dev.db as a file: the large generated tree written encrypted and read by
// sqlcipher with the key, a plain file made by sqlite3 taken over, and
// saves that fail midway (a full disk, a killed process) leaving the rows
// that were there before.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "business/halvo/device_tree_cache_db.h"
#include "business/halvo/monitor_points.h"
#include "tests/business/halvo/device_list_sim.h"
#include "tests/business/halvo/large_device_tree.h"
#include "tests/support/child_process.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"
#include "util/sql/sqlite_encrypted.h"

namespace {

using halvo::test::platform::DeviceTree;
using kbusiness::HalvoBusiness::DeviceTreeCacheDb;
using kbusiness::HalvoBusiness::deviceList::MonitorPoints;

// The generator runs once per process, on first use. SetUp makes that first call, so the child
// forked in the kill test inherits a finished tree.
const DeviceTree& largeTree() {
    static const DeviceTree tree =
        halvo::test::platform::deviceTreeOf(halvo::test::platform::generatedDeviceLists("large"));
    return tree;
}

class CacheFile : public testing::Test {
protected:
    void SetUp() override {
        if (!halvo::test::haveProgram("sqlcipher")) GTEST_SKIP() << "sqlcipher command line not installed";
        // The tests below compare with these counts as literal text, so a generator that made
        // other sizes must stop here.
        ASSERT_EQ(largeTree().devices.size(), 7000u);
        ASSERT_EQ(largeTree().regions.size(), 200u);
        path_ = dir_.file("dev.db");
        // The key belongs to this path. A test that moves path_ elsewhere has to register it
        // again.
        kutil::sql::SQLiteEncrypted::setKey(path_, key_);
    }
    // Hashes the SQL text of the dump, not the file's bytes, so two equal results mean the same
    // schema and rows even if the pages are laid out differently. The INSERT check keeps two dumps
    // without rows from passing as equal.
    std::string dumpSha() {
        const auto r = halvo::test::sqlcipher(path_, ".dump", key_);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find("INSERT INTO"), std::string::npos) << "a dump of rows";
        return halvo::test::runCommand({"sha256sum"}, r.out).out;
    }
    // A few rows that a save of the large tree must not lose.
    void writePrevious(DeviceTreeCacheDb& db) {
        // The caller owns db, so the shared pointer gets a deleter that does nothing.
        // MonitorPoints only borrows the database and ends with this function.
        MonitorPoints previous(std::shared_ptr<DeviceTreeCacheDb>(&db, [](DeviceTreeCacheDb*) {}));
        auto it = largeTree().devices.begin();
        // Five devices and one region are saved; the later checks for 5 rows rest on this number.
        for (int i = 0; i < 5; ++i, ++it) previous.putRegionDevice(it->second);
        previous.regions.insert(*largeTree().regions.begin());
        previous.saveToCacheAndClear();
    }

    halvo::test::TempDir dir_;
    std::string path_;
    std::string key_ = halvo::test::makeDatabaseKey(4141);
};

TEST_F(CacheFile, TheLargeTreeIsWrittenEncryptedAndReadBackByTheKey) {
    auto db = std::make_shared<DeviceTreeCacheDb>();
    ASSERT_EQ(db->open(path_), 0);
    MonitorPoints points(db);
    points.replaceDevices(largeTree().devices);
    points.regions = largeTree().regions;
    points.saveToCacheAndClear();

    // The third count takes only rows whose Data starts with a monitor object and ends with a
    // storageList array. It must equal the first, so every row has that shape.
    const auto r = halvo::test::sqlcipher(path_, "SELECT count(*) FROM Monitors; SELECT count(*) FROM Regions;"
                                                 "SELECT count(*) FROM Monitors WHERE Data LIKE '{\"monitor\":{%'"
                                                 " AND Data LIKE '%,\"storageList\":[%]}';",
                                          key_);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "7000\n200\n7000\n");
    const auto plain = halvo::test::runCommand({"sqlite3", path_, ".tables"});
    EXPECT_NE(plain.exitCode, 0) << plain.out;
    struct stat st {};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    // The mask keeps just the permission bits: the owner may read and write, and nobody else has
    // access.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    points.reloadFromCache();
    ASSERT_EQ(points.devices().size(), 7000u);
    // Each device is compared by value and the loop stops at the first difference, naming its id.
    for (const auto& [id, d] : largeTree().devices) {
        ASSERT_TRUE(kbusiness::device::json::equalValues(points.devices().at(id), d)) << id;
    }
}

TEST_F(CacheFile, APlainFileIsEncryptedOnOpenAndItsRowsLoad) {
    if (!halvo::test::haveProgram("sqlite3")) GTEST_SKIP() << "sqlite3 not installed";
    const auto made = halvo::test::runCommand(
        {"sqlite3", path_},
        "CREATE TABLE Regions (ID TEXT, Data TEXT, PRIMARY KEY(ID));"
        "INSERT INTO Regions VALUES ('r1', '{\"id\":\"r1\",\"order\":5}');"
        "CREATE TABLE KeyValue (Key TEXT PRIMARY KEY, IntValue INTEGER, StringValue TEXT, BlobValue BLOB);"
        "INSERT INTO KeyValue (Key, StringValue) VALUES ('currentProjectID', 'p9');");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    DeviceTreeCacheDb db;
    ASSERT_EQ(db.open(path_), 0);
    DeviceTreeCacheDb::Regions regions;
    EXPECT_EQ(db.loadRegions(regions), 0);
    ASSERT_EQ(regions.count("r1"), 1u);
    EXPECT_EQ(regions.at("r1").order, 5u);
    EXPECT_EQ(db.getValue(DeviceTreeCacheDb::kCurrentProjectIdKey), "p9");
    // Closed first, so that the command line tools look at the file with no connection of this
    // process on it.
    db.close();
    EXPECT_NE(halvo::test::runCommand({"sqlite3", path_, ".tables"}).exitCode, 0);
    EXPECT_EQ(halvo::test::sqlcipher(path_, "SELECT ID FROM Regions;", key_).out, "r1\n");
}

TEST_F(CacheFile, AWrongKeyIsAnOpenFailureNotAnEmptyCache) {
    {
        DeviceTreeCacheDb db;
        ASSERT_EQ(db.open(path_), 0);
        writePrevious(db);
    }
    kutil::sql::SQLiteEncrypted::setKey(path_, halvo::test::makeDatabaseKey(1));
    DeviceTreeCacheDb db;
    EXPECT_NE(db.open(path_), 0);
    DeviceTreeCacheDb::Devices devices;
    // Loading after a failed open must report an error too. An empty map with a result of 0 would
    // look like a cache that has no devices.
    EXPECT_NE(db.loadMonitors(devices), 0);
    EXPECT_TRUE(devices.empty());
    // With the right key back, the five rows are still there, which shows that the failed open did
    // not replace or empty the file.
    kutil::sql::SQLiteEncrypted::setKey(path_, key_);
    EXPECT_EQ(halvo::test::sqlcipher(path_, "SELECT count(*) FROM Monitors;", key_).out, "5\n");
}

TEST_F(CacheFile, ASaveThatFillsTheDiskLeavesThePreviousRows) {
    // The steps inside report by number: 0 is success, and 10 to 14 tell which step went wrong.
    const auto run = halvo::test::runInMountNamespace([&]() -> int {
        const std::string folder = dir_.file("small");
        // 768 KiB has to hold the five earlier rows but not the 7000 of the large tree; result 12
        // means that the save fitted after all.
        if (mkdir(folder.c_str(), 0700) != 0 || !halvo::test::mountTmpfs(folder, 768 * 1024)) return 10;
        path_ = folder + "/dev.db";
        kutil::sql::SQLiteEncrypted::setKey(path_, key_);
        auto db = std::make_shared<DeviceTreeCacheDb>();
        if (db->open(path_) != 0) return 11;
        writePrevious(*db);
        const std::string before = dumpSha();
        if (db->saveMonitors(largeTree().devices) == 0) return 12;  // the disk must have filled
        DeviceTreeCacheDb::Devices back;
        // The same connection must still be usable after the failed save and see the old rows. The
        // dump after the close then checks the file itself.
        if (db->loadMonitors(back) != 0 || back.size() != 5) return 13;
        db->close();
        return dumpSha() == before ? 0 : 14;
    });
    if (!run.available) GTEST_SKIP() << run.why;
    EXPECT_EQ(run.result, 0);
}

TEST_F(CacheFile, AProcessKilledInsideTheSaveLeavesTheRowsOfOneWholeSave) {
    {
        DeviceTreeCacheDb db;
        ASSERT_EQ(db.open(path_), 0);
        writePrevious(db);
    }
    // Taken after the block above has destroyed its database object, so no connection is open here
    // or carried across the fork, which SQLite does not allow.
    const std::string previous = dumpSha();

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        auto db = std::make_shared<DeviceTreeCacheDb>();
        // _exit ends the child without running the exit handlers and the test framework's code
        // inherited from the parent.
        if (db->open(path_) != 0) _exit(2);
        MonitorPoints points(db);
        points.replaceDevices(largeTree().devices);
        points.regions = largeTree().regions;
        // Tells the parent that the save is about to start, then saves; the
        // parent kills it on that word.
        const char go = 'g';
        if (write(ready[1], &go, 1) != 1) _exit(3);
        points.saveToCacheAndClear();
        // The child never ends by itself once it has saved, so even a save that finishes before
        // the signal ends in a kill, as WIFSIGNALED expects.
        for (;;) pause();
    }
    // The parent gives up its own write end. If the child dies before writing, read then returns 0
    // and the test fails instead of waiting forever.
    close(ready[1]);
    char got = 0;
    ASSERT_EQ(read(ready[0], &got, 1), 1);
    close(ready[0]);
    kill(child, SIGKILL);
    int status = 0;
    // Waiting for the child makes sure it is gone before sqlcipher opens the file.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    // The kill lands inside the transaction or after its commit: either the
    // rows before, or every row of the save, never a mix.
    const auto counts = halvo::test::sqlcipher(path_, "SELECT count(*) FROM Monitors;", key_);
    ASSERT_EQ(counts.exitCode, 0) << counts.err;
    // Five rows mean the save was not committed, and the whole dump must then match the earlier
    // one, regions included. Any other count must be the full 7000.
    if (counts.out == "5\n") {
        EXPECT_EQ(dumpSha(), previous);
    } else {
        EXPECT_EQ(counts.out, "7000\n");
    }
}

}  // namespace
