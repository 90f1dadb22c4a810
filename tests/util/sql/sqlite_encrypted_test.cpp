/*
 * Checks how a store gets and keeps its encryption: opening with a registered key, turning a
 * plaintext file into an encrypted one, refusing a wrong key, and changing a key. The key is
 * registered for a path before the open, because the open looks it up and, when the file is still
 * plaintext, migrates it before returning. Files are judged from outside by sqlcipher, sha256sum
 * and strings, so the wrapper is not its own witness. Work that needs a fresh registry, special
 * mounts or a second connection runs apart and reports through a result code.
 */
#include "util/sql/sqlite_encrypted.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/fixed_seed.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/temp_dir.h"
#include "util/sql/key_registry.h"
#include "util/sql/plaintext_migration.h"
#include "util/string/hex.h"

namespace {

using halvo::test::runCommand;
using halvo::test::TempDir;
using kutil::sql::KeyRegistry;
using kutil::sql::SQLite;
using kutil::sql::SQLiteEncrypted;

const char kNotADatabase[] = "file is encrypted or is not a database";

// A raw 256-bit key from the test seed; `salt` tells several keys apart.
std::string makeKey(uint32_t salt) {
    // With the same seed, the same salt gives the same key. The factor 31 keeps neighbouring seeds
    // apart as long as salts stay below 31; the largest in use is 23.
    std::mt19937 rng(halvo::test::testSeed() * 31u + salt);
    std::string key(32, '\0');
    for (char& c : key) c = static_cast<char>(rng());
    return key;
}

std::string keyPragma(const std::string& key) {
    // Quoting the digits as x'...' makes sqlcipher take the 32 bytes as the key itself rather than
    // as a passphrase to derive one from.
    std::string hex;
    kutil::string::toHex(key.data(), static_cast<int>(key.size()), &hex);
    return "PRAGMA key=\"x'" + hex + "'\";\n";
}

// The sqlcipher command line as the oracle: without a key the query goes on
// the command line, with one the key pragma and the query go on stdin.
halvo::test::CommandResult cli(const std::string& db, const std::string& sql,
                               const std::string& key = {}) {
    if (key.empty()) return runCommand({"sqlcipher", db, sql});
    return runCommand({"sqlcipher", db}, keyPragma(key) + sql + "\n");
}

std::string sha256(const std::string& file) {
    auto r = runCommand({"sha256sum", file});
    return r.exitCode == 0 ? r.out.substr(0, 64) : "failed: " + r.err;
}

bool exists(const std::string& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0;
}

unsigned modeOf(const std::string& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// A plaintext store made by the command line: a KeyValue table of `rows`
// rows, an index, a view and user_version 42.
void makePlaintextStore(const std::string& db, int rows) {
    // IntValue runs from 1 to rows, so the view kv_big holds rows - 10 entries. The texts "key/"
    // and "value " are searched for later in the raw file.
    std::string sql =
        "PRAGMA user_version = 42;"
        "CREATE TABLE KeyValue (Key TEXT PRIMARY KEY, IntValue INTEGER, StringValue TEXT, "
        "BlobValue BLOB);"
        "CREATE INDEX kv_int ON KeyValue(IntValue);"
        "CREATE VIEW kv_big AS SELECT Key FROM KeyValue WHERE IntValue > 10;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(rows) +
        ") INSERT INTO KeyValue SELECT 'key/' || i, i, printf('value %d', i), randomblob(64) FROM "
        "n;";
    auto r = runCommand({"sqlcipher", db, sql});
    // A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

// Provides a path but creates no file, so each test decides whether the store starts absent,
// plaintext or encrypted.
class SQLiteEncryptedTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!halvo::test::haveProgram("sqlcipher"))
            GTEST_SKIP() << "sqlcipher command line not installed";
        std::printf("key seed: %u\n", halvo::test::testSeed());
        path = dir.file("store.db");
    }
    TempDir dir;
    std::string path;
};

TEST_F(SQLiteEncryptedTest, RegisteredKeyEncryptsANewDatabase) {
    const std::string key = makeKey(1);
    SQLiteEncrypted::setKey(path, key);
    {
        SQLiteEncrypted db;
        ASSERT_EQ(db.openKeyValue(path.c_str()), 0);
        ASSERT_EQ(db.setString("greeting", "hello"), 0);
    }
    EXPECT_EQ(modeOf(path), 0600u);
    // A separate process must fail with the not-a-database message when it has no key, and see the
    // row when it has one: together these show that the file is encrypted, and with this very key.
    auto plain = cli(path, "SELECT count(*) FROM KeyValue;");
    EXPECT_NE(plain.exitCode, 0);
    EXPECT_NE(plain.err.find(kNotADatabase), std::string::npos) << plain.err;
    auto keyed = cli(path, "SELECT StringValue FROM KeyValue;", key);
    EXPECT_EQ(keyed.exitCode, 0) << keyed.err;
    EXPECT_EQ(keyed.out, "hello\n");

    SQLiteEncrypted again;
    ASSERT_EQ(again.open(path), 0) << "the same key opens it again";
    std::string value;
    EXPECT_EQ(again.getString("greeting", &value), 0);
    EXPECT_EQ(value, "hello");
}

TEST_F(SQLiteEncryptedTest, PlaintextStoreIsMigratedWhenAKeyIsRegistered) {
    const std::string key = makeKey(2);
    makePlaintextStore(path, 500);
    // A stale temporary file of an interrupted attempt must not be used.
    {
        std::ofstream stale(kutil::sql::migrationTempPath(path), std::ios::binary);
        stale << "left over from an interrupted migration";
    }
    SQLiteEncrypted::setKey(path, key);

    SQLiteEncrypted db;
    // The migration happens inside this open, so a 0 means that the store is already encrypted
    // when the first statement runs.
    ASSERT_EQ(db.open(path), 0);
    int count = 0;
    EXPECT_EQ(db.execSql(
                  "SELECT count(*) FROM KeyValue;",
                  [](void* arg, int, char** v, char**) {
                      *static_cast<int*>(arg) = std::atoi(v[0]);
                      return 0;
                  },
                  &count),
              0);
    EXPECT_EQ(count, 500);
    // user_version lives in the file header and not in a table, so copying the tables alone would
    // lose it.
    int version = -1;
    EXPECT_EQ(db.execSql("PRAGMA user_version;", SQLiteEncrypted::userVersionCallback, &version),
              0);
    EXPECT_EQ(version, 42);
    db.close();

    auto plain = cli(path, "select count(*) from KeyValue");
    EXPECT_NE(plain.exitCode, 0);
    EXPECT_NE(plain.err.find(kNotADatabase), std::string::npos) << plain.err;
    EXPECT_EQ(cli(path, "select count(*) from KeyValue;", key).out, "500\n");
    EXPECT_EQ(cli(path, "PRAGMA user_version;", key).out, "42\n");
    EXPECT_EQ(cli(path, "SELECT type, name FROM sqlite_master ORDER BY name;", key).out,
              "table|KeyValue\nview|kv_big\nindex|kv_int\nindex|sqlite_autoindex_KeyValue_1\n");
    // Rows 11 to 500 satisfy IntValue > 10, which makes 490.
    EXPECT_EQ(cli(path, "SELECT count(*) FROM kv_big;", key).out, "490\n");
    EXPECT_FALSE(exists(kutil::sql::migrationTempPath(path))) << "no temporary file remains";
    EXPECT_EQ(modeOf(path), 0600u);
}

TEST_F(SQLiteEncryptedTest, WrongKeyIsRefusedAndChangesNothing) {
    const std::string right = makeKey(3);
    const std::string wrong = makeKey(4);
    auto made = cli(path, "CREATE TABLE t(a); INSERT INTO t VALUES (1);", right);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string before = sha256(path);
    SQLiteEncrypted::setKey(path, wrong);

    SQLiteEncrypted db;
    // open names the reason with its own code, while openKeyValue below reports the same refusal
    // as -1.
    EXPECT_EQ(db.open(path), SQLite::kKeyRefused);
    db.close();
    EXPECT_EQ(db.openKeyValue(path.c_str()), -1);
    EXPECT_FALSE(db.isOpen()) << "a failed open leaves the object closed";
    EXPECT_EQ(sha256(path), before);
    EXPECT_FALSE(exists(kutil::sql::migrationTempPath(path)));
    EXPECT_EQ(cli(path, "SELECT a FROM t;", right).out, "1\n");
}

TEST_F(SQLiteEncryptedTest, WithoutAKeyAnEncryptedFileOpensButCannotBeRead) {
    const std::string key = makeKey(5);
    ASSERT_EQ(cli(path, "CREATE TABLE t(a);", key).exitCode, 0);
    const std::string before = sha256(path);
    SQLiteEncrypted::setKey(path, "");  // this path has no key
    SQLiteEncrypted db;
    // SQLite reads no page when it opens a file, so without a key to check the open succeeds and
    // the first statement brings the error.
    EXPECT_EQ(db.open(path), 0);
    EXPECT_EQ(db.exec("SELECT * FROM t;", nullptr, nullptr), SQLITE_NOTADB);
    db.close();
    EXPECT_EQ(sha256(path), before);
}

TEST_F(SQLiteEncryptedTest, KeyedOpenResultsOfTheWrapper) {
    const std::string key = makeKey(6);
    const std::string spec = KeyRegistry::keySpec(key);
    // 32 bytes give 64 hex digits, and the x and two quotes make 67.
    ASSERT_EQ(spec.size(), 67u);
    ASSERT_EQ(cli(path, "CREATE TABLE t(a);").exitCode, 0);

    struct Case {
        const char* name;
        const char* key;
        int length;
        int expected;
    };
    // A null key or a length of zero or less means no key, so the plaintext file opens. A real key
    // is checked against the existing file and refused, without the migration that
    // SQLiteEncrypted::open would do.
    const Case cases[] = {
        {"plaintext with a key", spec.c_str(), static_cast<int>(spec.size()), SQLite::kKeyRefused},
        {"null key", nullptr, 10, 0},
        {"zero length", spec.c_str(), 0, 0},
        {"negative length", spec.c_str(), -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SQLite db;
        EXPECT_EQ(db.openWithKey(path.c_str(), c.key, c.length), c.expected);
    }
    SQLite fresh;
    EXPECT_EQ(
        fresh.openWithKey(dir.file("new.db").c_str(), spec.c_str(), static_cast<int>(spec.size())),
        0)
        << "an empty file takes any key";
}

TEST_F(SQLiteEncryptedTest, RekeyReencryptsEveryPage) {
    const std::string first = makeKey(7);
    const std::string second = makeKey(8);
    SQLiteEncrypted::setKey(path, first);
    {
        SQLiteEncrypted db;
        ASSERT_EQ(db.openKeyValue(path.c_str()), 0);
        for (int i = 0; i < 200; ++i) ASSERT_EQ(db.setInt("n/" + std::to_string(i), i), 0);
        const std::string spec = KeyRegistry::keySpec(second);
        EXPECT_EQ(db.rekey(spec.data(), static_cast<int>(spec.size())), 0);
    }
    // The new key must read the rows and the old one must fail, so the change has to be complete
    // in the file once db is gone.
    EXPECT_EQ(cli(path, "SELECT count(*) FROM KeyValue;", second).out, "200\n");
    EXPECT_NE(cli(path, "SELECT count(*) FROM KeyValue;", first).exitCode, 0);

    // A plaintext database has no cipher to change.
    const std::string plainPath = dir.file("plain.db");
    ASSERT_EQ(cli(plainPath, "CREATE TABLE t(a);").exitCode, 0);
    SQLite plain;
    ASSERT_EQ(plain.open(plainPath.c_str()), 0);
    // The 0 is no sign of encryption: the command line still reads this file without a key
    // afterwards.
    EXPECT_EQ(plain.rekey("x", 1), 0);
    plain.closeDb();
    EXPECT_EQ(cli(plainPath, "SELECT count(*) FROM t;").out, "0\n");
}

TEST(KeyRegistryTest, KeySpecTurnsRawKeysIntoTheirHexForm) {
    std::string hex;
    // Byte 0xab repeated 32 times becomes 64 lower-case digits. With one byte fewer the string
    // comes back unchanged, so the length decides between the two.
    for (int i = 0; i < 32; ++i) hex += "ab";
    EXPECT_EQ(KeyRegistry::keySpec(std::string(32, '\xab')), "x'" + hex + "'");
    EXPECT_EQ(KeyRegistry::keySpec(std::string(31, '\xab')), std::string(31, '\xab'))
        << "not raw: a passphrase";
    EXPECT_EQ(KeyRegistry::keySpec("passphrase"), "passphrase");
    EXPECT_EQ(KeyRegistry::keySpec(""), "");
}

// The default entry is process-wide and fixed once made, so each scenario
// runs in a fresh process (a death test re-executes the test program) and
// reports through its exit code.
int defaultEntryWithoutRegistration() {
    // Each non-zero result names the check that failed, and 0 means that all passed.
    TempDir dir;
    SQLiteEncrypted db;
    if (db.openKeyValue(dir.file("a.db").c_str()) != 0) return 1;
    if (db.setInt("x", 1) != 0) return 2;
    db.closeKeyValue();
    // The first open made the default entry, empty; a later registration
    // changes nothing.
    SQLiteEncrypted::setDefaultKey(makeKey(9));
    // b.db has no key of its own, so the lookup falls back to the default entry, which is still
    // empty.
    if (!KeyRegistry::instance().keySpecFor(dir.file("b.db")).empty()) return 3;
    if (cli(dir.file("a.db"), "SELECT IntValue FROM KeyValue;").out != "1\n")
        return 4;  // stored unencrypted
    return 0;
}

int defaultEntryRegisteredFirst() {
    TempDir dir;
    const std::string key = makeKey(9);
    SQLiteEncrypted::setDefaultKey(key);
    SQLiteEncrypted::setDefaultKey(makeKey(10));  // too late: the first one stays
    SQLiteEncrypted db;
    if (db.openKeyValue(dir.file("c.db").c_str()) != 0) return 1;
    if (db.setInt("x", 2) != 0) return 2;
    db.closeKeyValue();
    if (cli(dir.file("c.db"), "SELECT IntValue FROM KeyValue;").exitCode == 0) return 3;
    // Reading with the first key shows that the second registration did not replace it.
    if (cli(dir.file("c.db"), "SELECT IntValue FROM KeyValue;", key).out != "2\n") return 4;
    return 0;
}

TEST(KeyRegistryDeathTest, DefaultEntryIsFixedByTheFirstOpenOrRegistration) {
    if (!halvo::test::haveProgram("sqlcipher"))
        GTEST_SKIP() << "sqlcipher command line not installed";
    // The fast style would fork this process along with a default entry that earlier tests may
    // have made; this one starts the program anew.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(defaultEntryWithoutRegistration()), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(std::_Exit(defaultEntryRegisteredFirst()), ::testing::ExitedWithCode(0), "");
}

// Failing migrations, staged in a private mount namespace (root ignores
// file modes). Each leaves the original byte for byte as it was.
class MigrationFailureTest : public SQLiteEncryptedTest {};

TEST_F(MigrationFailureTest, ReadOnlyFolderLeavesTheOriginalUntouched) {
    makePlaintextStore(path, 50);
    const std::string before = sha256(path);
    const std::string key = makeKey(11);
    // Result 100 means that the mount failed, 1 that the open gave some other code, and 0 that it
    // was refused.
    auto run = halvo::test::runInMountNamespace([&] {
        if (!halvo::test::bindReadOnly(dir.path())) return 100;
        SQLiteEncrypted::setKey(path, key);
        SQLiteEncrypted db;
        int rc = db.open(path);
        // The open must not fall back to using the store unencrypted: with a key registered, a
        // migration that cannot write its copy ends in a refusal.
        return rc == SQLite::kKeyRefused ? 0 : 1;
    });
    if (!run.available) GTEST_SKIP() << "no mount namespace: " << run.why;
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(sha256(path), before);
    EXPECT_FALSE(exists(kutil::sql::migrationTempPath(path)));
    EXPECT_EQ(cli(path, "SELECT count(*) FROM KeyValue;").out, "50\n");
}

TEST_F(MigrationFailureTest, FullDiskLeavesTheOriginalUntouched) {
    const std::string key = makeKey(12);
    const std::string disk = dir.file("disk");
    ASSERT_EQ(::mkdir(disk.c_str(), 0755), 0);
    const std::string db = disk + "/store.db";
    // Codes: 0 refused as expected; others name the failing step.
    auto run = halvo::test::runInMountNamespace([&] {
        // 380 blobs of 1000 bytes make 380,000 bytes, and two such copies 760,000, more than the
        // 655,360 bytes of this disk.
        if (!halvo::test::mountTmpfs(disk, 640 * 1024)) return 100;
        // About 400 KiB of plaintext: its encrypted copy cannot fit beside it.
        std::string sql =
            "PRAGMA user_version = 3; CREATE TABLE KeyValue (Key TEXT PRIMARY KEY, IntValue "
            "INTEGER, StringValue "
            "TEXT, BlobValue BLOB); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
            "WHERE i < 380) "
            "INSERT INTO KeyValue SELECT 'k' || i, i, NULL, randomblob(1000) FROM n;";
        if (runCommand({"sqlcipher", db, sql}).exitCode != 0) return 101;
        // The hash and the checks run inside the callback because the tmpfs is visible just in its
        // own mount namespace.
        const std::string before = sha256(db);
        SQLiteEncrypted::setKey(db, key);
        SQLiteEncrypted store;
        if (store.open(db) != SQLite::kKeyRefused) return 1;
        store.close();
        if (sha256(db) != before) return 2;
        if (exists(kutil::sql::migrationTempPath(db))) return 3;
        if (runCommand({"sqlcipher", db, "SELECT count(*) FROM KeyValue;"}).out != "380\n")
            return 4;
        return 0;
    });
    if (!run.available) GTEST_SKIP() << "no mount namespace: " << run.why;
    EXPECT_EQ(run.result, 0);
}

// What `strings` finds in a file.
std::string printableTextOf(const std::string& file) {
    auto r = runCommand({"strings", "-a", file});
    return r.exitCode == 0 ? r.out : "strings failed: " + r.err;
}

// A second connection to a store, in a child process: it runs `sql`, keeps
// the connection open until end(), then ends without closing it, as a
// crashed writer does (its write-ahead log stays behind).
class OtherProcessConnection {
public:
    OtherProcessConnection() = default;
    // The object owns a child process and a pipe end; a copy would close and wait for them a
    // second time.
    OtherProcessConnection(const OtherProcessConnection&) = delete;
    OtherProcessConnection& operator=(const OtherProcessConnection&) = delete;
    // Lets the child go when a failed ASSERT leaves the test early. After an explicit end() it
    // does nothing, as both members are back at -1.
    ~OtherProcessConnection() { end(); }

    // True once the child has run `sql` and holds the connection.
    bool start(const std::string& db, const std::string& sql) {
        // ready carries one byte from the child, '1' when the SQL ran. go carries no data: closing
        // its write end is the signal to finish.
        int ready[2], go[2];
        // Close-on-exec keeps the pipe ends out of programs started meanwhile; a write end of go
        // left open in one of them would delay the child's end of file.
        if (::pipe2(ready, O_CLOEXEC) != 0) return false;
        if (::pipe2(go, O_CLOEXEC) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return false;
        }
        pid_ = ::fork();
        // The child has to close its own copy of go's write end, or its read below would wait for
        // itself forever.
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            SQLite connection;
            const bool ok =
                connection.open(db.c_str()) == 0 && connection.execDb(sql, nullptr, nullptr) == 0;
            const char answer = ok ? '1' : '0';
            if (::write(ready[1], &answer, 1) != 1) std::_Exit(2);
            char byte;
            // Returns when end() closes the pipe (or the test process dies).
            while (::read(go[0], &byte, 1) < 0 && errno == EINTR) {
            }
            // _Exit runs no destructors, so SQLite gets no chance to checkpoint and remove the
            // log.
            std::_Exit(ok ? 0 : 1);
        }
        ::close(ready[1]);
        ::close(go[0]);
        go_ = go[1];
        char answer = '0';
        // Waits at most 60 seconds. If the child dies first, poll wakes on the hang-up and read
        // returns 0 instead of 1, so start() returns false.
        pollfd wait{ready[0], POLLIN, 0};
        const bool answered = pid_ > 0 && ::poll(&wait, 1, 60000) == 1 &&
                              ::read(ready[0], &answer, 1) == 1;
        ::close(ready[0]);
        return answered && answer == '1';
    }

    // Ends the child without closing its connection; true when it ran well.
    bool end() {
        // Closing must come before the wait: the child ends when it sees end of file, and waiting
        // first would block for good.
        if (go_ >= 0) ::close(go_);
        go_ = -1;
        if (pid_ <= 0) return false;
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    pid_t pid_ = -1;
    int go_ = -1;  // closed to let the child end
};

// Another connection to the plaintext store at the moment of the migration.
// While one holds it, the encrypted copy must not take its place: a
// write-ahead log left beside the encrypted file is opened with it by the
// next connection, and its plaintext pages checkpointed into it. The open is
// refused and the store left as it was; once the holder is gone (here ended
// without closing, so its log stays), the migration takes every row.
TEST_F(SQLiteEncryptedTest, MigrationWaitsUntilNoOtherConnectionHoldsTheStore) {
    if (!halvo::test::haveProgram("strings")) GTEST_SKIP() << "strings (binutils) not installed";
    const std::string logRow = "row kept in the write-ahead log";
    // With automatic checkpoints off, the two inserts stay in the log. Their numbers 1001 and 1002
    // lie above the store's 1 to 50, so a query can pick them out.
    const std::string logRows =
        "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
        "INSERT INTO KeyValue VALUES ('log/1', 1001, '" + logRow + " 1', NULL);"
        "INSERT INTO KeyValue VALUES ('log/2', 1002, '" + logRow + " 2', NULL);";
    // BEGIN alone takes no lock; the SELECT does, and the open transaction keeps it.
    const std::string readTransaction = "BEGIN; SELECT count(*) FROM KeyValue;";
    struct Case {
        const char* name;
        const std::string* sql;  // what the other connection runs
        bool heldDuringMigration;
        const char* rows;        // what the encrypted store holds afterwards
    };
    // The store starts with 50 rows and a WAL writer adds 2, hence 52; the reader adds none.
    const Case cases[] = {
        {"a writer in WAL mode, its rows only in its log", &logRows, true, "52\n"},
        {"a reader inside a transaction", &readTransaction, true, "50\n"},
        {"a writer in WAL mode that ended before, leaving its log", &logRows, false, "52\n"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string db = dir.file("held" + std::to_string(++index) + ".db");
        const std::string key = makeKey(20 + index);
        makePlaintextStore(db, 50);
        OtherProcessConnection other;
        ASSERT_TRUE(other.start(db, *c.sql));
        // True for the WAL writers and false for the reader, whose store has no log; later checks
        // compare against it.
        const bool logged = exists(db + "-wal");
        if (logged) {
            EXPECT_EQ(printableTextOf(db).find(logRow), std::string::npos)
                << "the new rows are in the log only";
        }
        SQLiteEncrypted::setKey(db, key);
        if (c.heldDuringMigration) {
            const std::string before = sha256(db);
            SQLiteEncrypted early;
            // kStoreInUse and not kKeyRefused: the key is fine, and the same open succeeds below
            // once the holder has gone.
            EXPECT_EQ(early.open(db), SQLite::kStoreInUse);
            EXPECT_FALSE(early.isOpen());
            EXPECT_EQ(sha256(db), before) << "the store is left as it was";
            EXPECT_EQ(exists(db + "-wal"), logged);
            EXPECT_FALSE(exists(kutil::sql::migrationTempPath(db)));
        }
        ASSERT_TRUE(other.end());
        EXPECT_EQ(exists(db + "-wal"), logged) << "the log outlives its writer";
        if (c.heldDuringMigration) {
            // This read is a connection too, and SQLite may fold a leftover log into the file when
            // the last connection closes. The third case skips it and so hands the migration a log
            // still in place.
            EXPECT_EQ(cli(db, "SELECT count(*) FROM KeyValue;").out, c.rows)
                << "the plaintext store still reads";
        }

        SQLiteEncrypted store;
        EXPECT_EQ(store.open(db), 0);
        store.close();
        // A page copied unencrypted would show up here as readable text. "value 1" also matches
        // "value 10" to "value 19".
        const std::string text = printableTextOf(db);
        EXPECT_EQ(text.find(logRow), std::string::npos) << "a row of the log in plaintext";
        EXPECT_EQ(text.find("value 1"), std::string::npos) << "a row of the store in plaintext";
        EXPECT_EQ(text.find("key/"), std::string::npos) << "a key of the store in plaintext";
        EXPECT_FALSE(exists(db + "-wal"));
        EXPECT_FALSE(exists(db + "-shm"));
        EXPECT_FALSE(exists(kutil::sql::migrationTempPath(db)));
        EXPECT_NE(cli(db, "SELECT count(*) FROM KeyValue;").exitCode, 0) << "no key, no rows";
        EXPECT_EQ(cli(db, "SELECT count(*) FROM KeyValue;", key).out, c.rows);
        EXPECT_EQ(cli(db, "SELECT StringValue FROM KeyValue WHERE Key = 'key/7';", key).out,
                  "value 7\n");
        if (logged) {
            EXPECT_EQ(cli(db, "SELECT StringValue FROM KeyValue WHERE IntValue > 1000 ORDER BY "
                              "IntValue;",
                          key)
                          .out,
                      logRow + " 1\n" + logRow + " 2\n");
        }
    }
}

}  // namespace
