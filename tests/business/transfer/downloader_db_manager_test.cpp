/*
 * Checks the table of download records from two sides: through DownloaderDBManager, and through
 * the sqlcipher command line, which shows what really is on disk. The fixture supplies one keyed
 * database file, and its tests open one or more managers over that file's folder. Where rows are
 * planted from the command line into a keyed file, a manager is opened and dropped first so that
 * the table exists. Blocks close a manager before the file is inspected or hashed. The last test
 * goes through the location set for the factory function instead, and has to put that setting
 * back.
 */
#include "business/transfer/downloader_db_manager.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/keyed_database_file.h"
#include "tests/support/log_capture.h"
#include "tests/support/sqlcipher_cli.h"

namespace {

using kbusiness::transfer::DownloaderDBManager;
using kbusiness::transfer::DownloadListRecord;

// Ordered by path, so the output can be compared as one string of "path|status" lines whatever
// order the rows were written in.
const char kRows[] = "SELECT Path, Status FROM DownloadList ORDER BY Path;";

// The fixed numbers differ from one another (3, 40, 1, 2), so two columns swapped on the way in or
// out would show. The JSON in `data` brings double quotes along. The id is left at its default.
DownloadListRecord item(const std::string& path, int32_t status) {
    DownloadListRecord record;
    record.deviceId = "DEV-1";
    record.channelId = 3;
    record.data = R"({"baseUrl":"https://cs/clip","duration":30})";
    record.status = status;
    record.path = path;
    record.progress = 40;
    record.downloadMode = 1;
    record.videoType = 2;
    return record;
}

// Joins the fields into one string, so a single comparison covers the whole record and a failure
// prints both sides in full.
std::string describe(const DownloadListRecord& r) {
    return std::to_string(r.id) + "|" + r.deviceId + "|" + std::to_string(r.channelId) + "|" + r.data + "|" +
           std::to_string(r.status) + "|" + r.path + "|" + std::to_string(r.progress) + "|" +
           std::to_string(r.downloadMode) + "|" + std::to_string(r.videoType);
}

class DownloadListFile : public testing::Test {
protected:
    void SetUp() override {
        if (!halvo::test::haveProgram("sqlcipher")) GTEST_SKIP() << "sqlcipher command line not installed";
    }
    // Each call makes a separate manager over the same file. The object is built directly in the
    // caller's variable, without a copy or move.
    DownloaderDBManager open() { return DownloaderDBManager("", file_.folder()); }

    halvo::test::KeyedDatabaseFile file_{"_downloader.db", 1060};
};

TEST_F(DownloadListFile, RowsAreStoredUnderTheKeyAndASecondWriteOfAPathReplacesIt) {
    {
        DownloaderDBManager db = open();
        ASSERT_TRUE(db.isOpen());
        EXPECT_EQ(db.GetCountByStatus({3}), 0) << "a fresh file holds the empty table";
        ASSERT_TRUE(db.InsertOrReplace(item("/v/a.mp4", 2)));
        ASSERT_TRUE(db.InsertOrReplace(item("/v/b.mp4", 5)));
        DownloadListRecord second = item("/v/a.mp4", 3);
        // Progress changes along with the status, to prove that the second write replaces the
        // row's other columns too.
        second.progress = 100;
        ASSERT_TRUE(db.InsertOrReplace(second));
    }
    struct stat info {};
    ASSERT_EQ(::stat(file_.path().c_str(), &info), 0);
    // The mask drops the file type bits from st_mode. What remains must be read and write for the
    // owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(file_.cli(kRows), "/v/a.mp4|3\n/v/b.mp4|5\n");
    EXPECT_EQ(file_.cli("SELECT Progress FROM DownloadList WHERE Path='/v/a.mp4';"), "100\n");
    // The same tool without the key must fail, which shows that the rows are encrypted and not
    // merely stored in a file that also has a key.
    const auto plain = halvo::test::runCommand({"sqlcipher", file_.path(), "SELECT count(*) FROM DownloadList;"});
    EXPECT_NE(plain.exitCode, 0) << "readable without the key: " << plain.out;
}

TEST_F(DownloadListFile, RecordsRoundTripWithIdZeroAndTextKeptByteForByte) {
    DownloaderDBManager db = open();
    // A single quote, bytes outside ASCII, and a double quote followed by SQL punctuation: pasted
    // into a statement's text, some of these would break it or change its meaning.
    const std::vector<std::string> paths = {"/v/it's.mp4", "/v/\xe5\xbd\x95\xe5\x83\x8f 1.mp4", "/v/a\"b;--.mp4"};
    for (const std::string& path : paths) {
        DownloadListRecord record = item(path, 4);
        // The id is not stored. 77 goes in and 0 comes back, so the expected record is set to 0
        // before the comparison.
        record.id = 77;
        ASSERT_TRUE(db.InsertOrReplace(record)) << path;
        DownloadListRecord out;
        ASSERT_TRUE(db.GetByPath(path, out)) << path;
        record.id = 0;
        EXPECT_EQ(describe(out), describe(record));
    }
    // A miss must leave the caller's record as it was, not clear it.
    DownloadListRecord untouched = item("/kept", 1);
    EXPECT_FALSE(db.GetByPath("/v/missing.mp4", untouched));
    EXPECT_EQ(untouched.path, "/kept");
}

TEST_F(DownloadListFile, NullColumnsKeepTheDefaultsOfAFreshRecord) {
    { DownloaderDBManager db = open(); }
    // Naming only Path leaves the other columns NULL, a state InsertOrReplace does not produce
    // from item()'s records.
    file_.cli("INSERT INTO DownloadList (Path) VALUES ('/v/bare.mp4');");
    DownloaderDBManager db = open();
    DownloadListRecord out;
    ASSERT_TRUE(db.GetByPath("/v/bare.mp4", out));
    DownloadListRecord fresh;
    fresh.path = "/v/bare.mp4";
    EXPECT_EQ(describe(out), describe(fresh));
}

TEST_F(DownloadListFile, StatusQueriesAppendUpToTheLimitAndCount) {
    DownloaderDBManager db = open();
    // i % 6 over ten rows gives statuses 0 to 3 twice and 4 and 5 once. So {0, 1, 2, 4, 5} matches
    // 2+2+2+1+1 = 8 rows and {3} matches 2, the numbers in the table below.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(db.InsertOrReplace(item("/v/" + std::to_string(i), i % 6)));
    struct Case {
        const char* name;
        std::vector<int32_t> statuses;
        int32_t limit;
        // Tells a query that ran and found nothing from one that was refused: a limit of 0 still
        // returns true, an empty status list returns false.
        bool ran;
        size_t appended;
        int32_t count;
    } cases[] = {
        {"unfinished", {0, 1, 2, 4, 5}, 100, true, 8, 8},
        {"finished", {3}, 100, true, 2, 2},
        {"limit cuts", {0, 1, 2, 4, 5}, 3, true, 3, 8},
        {"limit 0", {0, 1, 2, 4, 5}, 0, true, 0, 8},
        {"repeated status counts once", {3, 3, 3}, 100, true, 2, 2},
        {"nothing matches", {9}, 100, true, 0, 0},
        {"empty list", {}, 100, false, 0, 0},
    };
    for (const Case& c : cases) {
        // The vector starts with one element, so a query that cleared it would come out one short.
        // The id check therefore begins at index 1.
        std::vector<DownloadListRecord> out(1);  // never cleared
        EXPECT_EQ(db.GetByStatus(out, c.statuses, c.limit), c.ran) << c.name;
        EXPECT_EQ(out.size(), 1 + c.appended) << c.name;
        for (size_t i = 1; i < out.size(); ++i) EXPECT_EQ(out[i].id, 0) << c.name;
        // The count takes no limit: in the "limit cuts" case 3 rows are appended while 8 are
        // counted.
        EXPECT_EQ(db.GetCountByStatus(c.statuses), c.count) << c.name;
    }
}

TEST_F(DownloadListFile, ListsLongerThanTheVariableLimitRunInParts) {
    { DownloaderDBManager made = open(); }
    // The recursive query yields 0 to 1999, so 2000 rows, and /v/stays.mp4 makes 2001. All of them
    // have status 1.
    file_.cli("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1999)"
              " INSERT INTO DownloadList (Path, Status) SELECT '/v/clip' || i || '.mp4', 1 FROM n;"
              "INSERT INTO DownloadList (Path, Status) VALUES ('/v/stays.mp4', 1);");
    DownloaderDBManager db = open();
    // The limit of Debian's SQLCipher build, whatever this build allows.
    sqlite3_limit(db.handle(), SQLITE_LIMIT_VARIABLE_NUMBER, 999);
    std::vector<std::string> paths;
    for (int i = 0; i < 2000; ++i) paths.push_back("/v/clip" + std::to_string(i) + ".mp4");

    // 3001 values need at least four statements at 999 variables each. Only the part holding
    // status 1 finds rows, so the parts' results must be added up; keeping just the last part's
    // count would be wrong.
    std::vector<int32_t> statuses;
    for (int32_t s = -1500; s <= 1500; ++s) statuses.push_back(s);
    std::vector<DownloadListRecord> out;
    ASSERT_TRUE(db.GetByStatus(out, statuses, 5000));
    EXPECT_EQ(out.size(), 2001u);
    EXPECT_EQ(db.GetCountByStatus(statuses), 2001);

    paths.insert(paths.begin() + 1000, "");
    // 2000 paths take at least three statements. The one row not listed must survive all of them.
    EXPECT_TRUE(db.DeleteByPaths(paths));
    EXPECT_EQ(file_.cli(kRows), "/v/stays.mp4|1\n");
}

TEST_F(DownloadListFile, DeleteSkipsEmptyPathsAndRefusesAListWithoutOne) {
    DownloaderDBManager db = open();
    for (const char* p : {"/v/a", "/v/b", "/v/c"}) ASSERT_TRUE(db.InsertOrReplace(item(p, 3)));
    EXPECT_TRUE(db.DeleteByPaths({"/v/a", "", "/v/c"}));
    EXPECT_FALSE(db.DeleteByPaths({}));
    EXPECT_FALSE(db.DeleteByPaths({"", ""}));
    // True means that the delete ran, not that a row was removed.
    EXPECT_TRUE(db.DeleteByPaths({"/v/never"}));
    EXPECT_EQ(file_.cli(kRows), "/v/b|3\n");
}

TEST_F(DownloadListFile, PlaintextFileIsMigratedAndItsRowsRead) {
    if (!halvo::test::haveProgram("sqlite3")) GTEST_SKIP() << "sqlite3 command line not installed";
    // Plain sqlite3 builds the file under the name the manager will open, with the SQL fed through
    // standard input. Opening it must then encrypt it in place and keep the row.
    const auto made = halvo::test::runCommand(
        {"sqlite3", file_.path()},
        "CREATE TABLE IF NOT EXISTS DownloadList (DeviceID TEXT, ChannelID INTEGER, Data TEXT, Status INTEGER,"
        " Path TEXT PRIMARY KEY, Progress INTEGER, DownloadMode INTEGER, VideoType INTEGER);"
        "INSERT INTO DownloadList VALUES ('OLD', 1, '{}', 3, '/v/old.mp4', 100, 0, 0);\n");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    {
        DownloaderDBManager db = open();
        DownloadListRecord out;
        ASSERT_TRUE(db.GetByPath("/v/old.mp4", out));
        EXPECT_EQ(out.deviceId, "OLD");
    }
    const auto plain = halvo::test::runCommand({"sqlite3", file_.path(), "SELECT count(*) FROM DownloadList;"});
    EXPECT_NE(plain.exitCode, 0) << "still plaintext: " << plain.out;
    EXPECT_EQ(file_.cli(kRows), "/v/old.mp4|3\n");
}

TEST_F(DownloadListFile, UnreadableFilesFailToOpenAreLoggedAndKept) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> make;
    } cases[] = {
        {"garbage",
         [](const std::string& path) {
             std::string bytes;
             // A fixed pattern, so a failure can be repeated. It begins with bytes 7 and 138, not
             // with SQLite's plaintext header, so the file cannot pass for a database waiting to
             // be migrated.
             for (int i = 0; i < 8192; ++i) bytes.push_back(static_cast<char>(i * 131 + 7));
             halvo::test::runCommand({"tee", path}, bytes);
         }},
        {"another key",
         [](const std::string& path) {
             // A sound encrypted database, but under a key other than the fixture's. It must be
             // refused and kept just like the garbage, since its content is still good for whoever
             // has its key.
             halvo::test::sqlcipher(path, "CREATE TABLE t(x); INSERT INTO t VALUES (1);",
                                    halvo::test::makeDatabaseKey(9));
         }},
    };
    for (const Case& c : cases) {
        ::unlink(file_.path().c_str());
        c.make(file_.path());
        // Hashed before the open and again after the manager is gone, so that a write made while
        // closing would be noticed as well.
        const std::string before = halvo::test::fileSha256(file_.path());
        halvo::test::LogCapture log;
        {
            DownloaderDBManager db = open();
            EXPECT_FALSE(db.isOpen()) << c.name;
            EXPECT_FALSE(db.InsertOrReplace(item("/v/a", 1))) << c.name;
            EXPECT_EQ(db.GetCountByStatus({1}), 0) << c.name;
        }
        EXPECT_NE(log.take().find("download list"), std::string::npos) << c.name;
        EXPECT_EQ(halvo::test::fileSha256(file_.path()), before) << c.name;
    }
}

// Two managers open over the same file at once (two pages of the download
// list): each has its own connection, and what one stores the other reads
// and may replace, the file's own locking keeping them apart.
TEST_F(DownloadListFile, TwoManagersOverOneFileSeeEachOthersRows) {
    DownloaderDBManager first = open();
    DownloaderDBManager second = open();
    ASSERT_TRUE(first.isOpen());
    ASSERT_TRUE(second.isOpen());
    ASSERT_TRUE(first.InsertOrReplace(item("/v/a.mp4", 2)));
    DownloadListRecord seen;
    ASSERT_TRUE(second.GetByPath("/v/a.mp4", seen));
    EXPECT_EQ(seen.status, 2);
    ASSERT_TRUE(second.InsertOrReplace(item("/v/a.mp4", 3)));
    ASSERT_TRUE(second.InsertOrReplace(item("/v/b.mp4", 5)));
    // The first manager has to go back to the file here: status 3 was written through the other
    // connection.
    ASSERT_TRUE(first.GetByPath("/v/a.mp4", seen));
    EXPECT_EQ(seen.status, 3);
    EXPECT_EQ(first.GetCountByStatus({3, 5}), 2);
    ASSERT_TRUE(first.DeleteByPaths({"/v/b.mp4"}));
    EXPECT_EQ(second.GetCountByStatus({5}), 0);
    EXPECT_EQ(file_.cli(kRows), "/v/a.mp4|3\n");
}

TEST(DownloadListLocation, AnEmptyFolderOpensNothing) {
    halvo::test::TempDir dir;
    kbusiness::transfer::setDownloaderDBLocation("", "");
    // The factory still returns an object when it cannot open a file, so callers need no null
    // check. Its writes, deletes and lookups return false, and its count is 0.
    auto db = kbusiness::transfer::makeDownloaderDBManager();
    EXPECT_FALSE(db->isOpen());
    EXPECT_FALSE(db->InsertOrReplace(item("/v/a", 1)));
    std::vector<DownloadListRecord> out;
    EXPECT_FALSE(db->GetByStatus(out, {1}, 10));
    EXPECT_FALSE(db->DeleteByPaths({"/v/a"}));
    DownloadListRecord kept = item("/kept", 1);
    EXPECT_FALSE(db->GetByPath("/v/a", kept));
    EXPECT_EQ(kept.path, "/kept");
    EXPECT_EQ(db->GetCountByStatus({1}), 0);

    // The key is registered under the file's full path before a manager opens it. The name is the
    // location's first argument followed by _downloader.db, so the two lines must agree.
    kutil::sql::SQLiteEncrypted::setKey(dir.file("u7_downloader.db"), halvo::test::makeDatabaseKey(1061));
    kbusiness::transfer::setDownloaderDBLocation("u7", dir.path());
    EXPECT_TRUE(kbusiness::transfer::makeDownloaderDBManager()->InsertOrReplace(item("/v/a", 1)));
    struct stat info {};
    EXPECT_EQ(::stat(dir.file("u7_downloader.db").c_str(), &info), 0);
    // The location outlasts this test but the temporary folder does not, so a later manager must
    // not be pointed at it.
    kbusiness::transfer::setDownloaderDBLocation("", "");
}

}  // namespace
