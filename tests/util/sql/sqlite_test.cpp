#include "util/sql/sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "util/log/log.h"
#include "util/sql/cipher_functions.h"
#include "util/sql/sql_text.h"

namespace {

using halvo::test::runCommand;
using halvo::test::TempDir;
using kutil::sql::SQLite;
using kutil::sql::SqlValue;
using kutil::sql::Statement;

std::string cli(const std::string& db, const std::string& sql) {
    auto r = runCommand({"sqlcipher", db, sql});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

int countRows(void* arg, int, char**, char**) {
    ++*static_cast<int*>(arg);
    return 0;
}

class SQLiteTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!halvo::test::haveProgram("sqlcipher"))
            GTEST_SKIP() << "sqlcipher command line not installed";
        path = dir.file("t.db");
    }
    TempDir dir;
    std::string path;
};

TEST_F(SQLiteTest, OpenCreatesAPrivateDatabaseAndRefusesASecondOpen) {
    SQLite db;
    ASSERT_EQ(db.open(path.c_str()), 0);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ASSERT_EQ(db.execDb("CREATE TABLE t(a); INSERT INTO t VALUES (7);", nullptr, nullptr), 0);
    EXPECT_EQ(db.open(path.c_str()), SQLite::kAlreadyOpen);
    EXPECT_EQ(db.openWithKey(dir.file("other.db").c_str(), "k", 1), SQLite::kAlreadyOpen);
    int rows = 0;
    EXPECT_EQ(db.execDb("SELECT a FROM t;", countRows, &rows), 0)
        << "the first connection stays usable";
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(db.closeDb(), 0);
    EXPECT_EQ(db.closeDb(), 0);
    EXPECT_EQ(cli(path, "SELECT a FROM t;"), "7\n");

    struct stat journal {};
    EXPECT_NE(stat((path + "-journal").c_str(), &journal), 0) << "no journal left after close";
}

TEST_F(SQLiteTest, OpenInAMissingFolderFailsWithCantOpen) {
    SQLite db;
    EXPECT_EQ(db.open(dir.file("no/such/folder/t.db").c_str()), SQLITE_CANTOPEN);
    EXPECT_EQ(db.open(path.c_str()), SQLite::kAlreadyOpen)
        << "the failed handle is held until closed";
    db.closeDb();
    EXPECT_EQ(db.open(path.c_str()), 0);
}

TEST_F(SQLiteTest, ClosedObjectRefusesWork) {
    SQLite db;
    EXPECT_EQ(db.closeDb(), 0);
    EXPECT_EQ(db.rekey("k", 1), SQLite::kNotOpen);
    EXPECT_NE(db.execDb("SELECT 1;", nullptr, nullptr), 0);
    EXPECT_NE(db.execBound("SELECT 1;", {}), 0);
    EXPECT_NE(db.execBlob("SELECT ?1;", "x", 1), 0);
}

// Stores learn a failure only as a code; the reason goes to the log, at the
// error level under "SQLite", in SQLite's own words (never "not an error").
// execBlob reports by its code alone.
TEST_F(SQLiteTest, FailuresAreLoggedAsErrorsWithSQLitesMessage) {
    SQLite db;
    ASSERT_EQ(db.open(path.c_str()), 0);
    ASSERT_EQ(db.execDb("CREATE TABLE t(a PRIMARY KEY); INSERT INTO t VALUES (1);", nullptr,
                        nullptr),
              0);
    SQLite closed;  // its open fails below, after which it is closed
    SQLite busy;
    const std::string misuse =
        "SQLite: database error: " + std::string(sqlite3_errstr(SQLITE_MISUSE)) + "\n\n";
    sqlite3_stmt* pending = nullptr;

    struct Case {
        const char* name;
        std::function<int()> run;
        int expected;
        std::string logged;
    };
    const Case cases[] = {
        {"open in a missing folder",
         [&] {
             const int rc = closed.open(dir.file("no/such/folder/t.db").c_str());
             closed.closeDb();
             return rc;
         },
         SQLITE_CANTOPEN, "SQLite: Can't open database: unable to open database file\n\n"},
        {"statement text", [&] { return db.execDb("SELECT a FROM nowhere;", nullptr, nullptr); },
         SQLITE_ERROR, "SQLite: database error: no such table: nowhere\n\n"},
        {"bound statement", [&] { return db.execBound("INSERT INTO t VALUES (?1);", {1}); },
         SQLITE_CONSTRAINT, "SQLite: database error: UNIQUE constraint failed: t.a\n\n"},
        // Right after the failure above, whose message the connection still holds.
        {"value without a parameter",
         [&] { return db.execBound("INSERT INTO t VALUES (?1);", {2, 3}); }, SQLITE_RANGE,
         "SQLite: database error: bind or column index out of range\n\n"},
        {"blob statement",
         [&] { return db.execBlob("INSERT INTO nowhere VALUES (?1);", "x", 1); }, SQLITE_ERROR,
         ""},
        {"statement on a closed object",
         [&] { return closed.execDb("SELECT 1;", nullptr, nullptr); }, SQLITE_MISUSE, misuse},
        {"bound statement on a closed object", [&] { return closed.execBound("SELECT ?1;", {1}); },
         SQLITE_MISUSE, misuse},
        {"batch on a closed object",
         [&] { return closed.execBatch("INSERT INTO t VALUES (?1);", {{5}}); }, SQLITE_MISUSE,
         misuse},
        {"close with a statement still prepared",
         [&] {
             if (busy.open(dir.file("busy.db").c_str()) != 0) return -1;
             sqlite3_prepare_v2(busy.handle(), "SELECT 1;", -1, &pending, nullptr);
             return busy.closeDb();
         },
         SQLITE_BUSY,
         "SQLite: Close database error: unable to close due to unfinalized statements or unfinished "
         "backups\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        halvo::test::LogCapture log;
        kutil::Log::setLevel(kutil::Log::Error);
        EXPECT_EQ(c.run(), c.expected);
        EXPECT_EQ(log.take(), c.logged);
    }
    EXPECT_FALSE(busy.isOpen()) << "a failed close still leaves the object closed";
    sqlite3_finalize(pending);
}

TEST_F(SQLiteTest, ExecDbHandsEveryRowAsTextAndStopsOnRequest) {
    SQLite db;
    ASSERT_EQ(db.open(path.c_str()), 0);
    ASSERT_EQ(db.execDb("CREATE TABLE t(a, b); INSERT INTO t VALUES (1, NULL); INSERT INTO t "
                        "VALUES ('x', 2.5);",
                        nullptr, nullptr),
              0);
    std::vector<std::string> seen;
    auto collect = [](void* arg, int n, char** values, char** names) {
        auto* out = static_cast<std::vector<std::string>*>(arg);
        for (int i = 0; i < n; ++i)
            out->push_back(std::string(names[i]) + "=" + (values[i] ? values[i] : "NULL"));
        return 0;
    };
    EXPECT_EQ(db.execDb("SELECT a, b FROM t ORDER BY rowid;", collect, &seen), 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"a=1", "b=NULL", "a=x", "b=2.5"}));

    auto stop = [](void*, int, char**, char**) { return 1; };
    EXPECT_EQ(db.execDb("SELECT a FROM t;", stop, nullptr), SQLITE_ABORT);
    EXPECT_EQ(db.execDb("SELECT nothing FROM nowhere;", nullptr, nullptr), SQLITE_ERROR);
}

TEST_F(SQLiteTest, ExecBlobStoresBytesAndReportsEachOutcome) {
    SQLite db;
    ASSERT_EQ(db.open(path.c_str()), 0);
    ASSERT_EQ(db.execDb("CREATE TABLE b(id INTEGER PRIMARY KEY, v BLOB);", nullptr, nullptr), 0);
    const char bytes[] = {'\x00', '\x01', '\'', '"', ';', '\xff'};

    struct Case {
        const char* name;
        std::string sql;
        const void* data;
        int length;
        int expected;
    };
    const Case cases[] = {
        {"insert", "INSERT INTO b(id, v) VALUES (1, ?1);", bytes, 6, 0},
        {"empty blob", "INSERT INTO b(id, v) VALUES (2, ?1);", bytes, 0, 0},
        {"statement with a row", "SELECT ?1;", bytes, 6, SQLITE_ROW},
        {"syntax error", "INSERT INTO nowhere VALUES (?1);", bytes, 6, SQLITE_ERROR},
        // No parameter to bind to: nothing may run, or a row without its
        // value would be stored.
        {"no parameter", "INSERT INTO b(id, v) VALUES (3, NULL);", bytes, 6, SQLITE_RANGE},
        {"constraint", "INSERT INTO b(id, v) VALUES (1, ?1);", bytes, 6, SQLITE_CONSTRAINT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(db.execBlob(c.sql, c.data, c.length), c.expected);
    }
    db.closeDb();
    EXPECT_EQ(cli(path, "SELECT id, hex(v), typeof(v) FROM b ORDER BY id;"),
              "1|000127223BFF|blob\n2||blob\n");
}

TEST_F(SQLiteTest, ExecBoundBindsEveryKindAndReadsItBack) {
    SQLite db;
    ASSERT_EQ(db.open(path.c_str()), 0);
    ASSERT_EQ(db.execDb("CREATE TABLE v(i, r, t, b, n);", nullptr, nullptr), 0);
    const std::string text = "it's \"quoted\"; DROP TABLE v; --";
    const char raw[] = {'a', '\0', 'b'};
    ASSERT_EQ(db.execBound("INSERT INTO v VALUES (?1, ?2, ?3, ?4, ?5);",
                           {INT64_MIN, 0.25, text, SqlValue::blob(raw, 3), nullptr}),
              0);

    int rows = 0;
    ASSERT_EQ(db.execBound("SELECT i, r, t, b, n FROM v WHERE t = ?1;", {text},
                           [&](const Statement& row) -> bool {
                               ++rows;
                               EXPECT_EQ(row.columnInt64(0), INT64_MIN);
                               EXPECT_EQ(row.columnDouble(1), 0.25);
                               EXPECT_EQ(row.columnText(2), text);
                               EXPECT_EQ(row.columnBytes(3), 3);
                               EXPECT_EQ(
                                   std::string(static_cast<const char*>(row.columnBlob(3)), 3),
                                   std::string(raw, 3));
                               EXPECT_TRUE(row.isNull(4));
                               EXPECT_EQ(row.columnIndex("t"), 2);
                               EXPECT_EQ(row.columnIndex("missing"), -1);
                               return true;
                           }),
              0);
    EXPECT_EQ(rows, 1);
    db.closeDb();
    EXPECT_EQ(cli(path, "SELECT count(*) FROM v;"), "1\n") << "the text was bound, never run";
}

TEST_F(SQLiteTest, ExecBoundReportsRefusalsWithoutRunning) {
    SQLite db;
    ASSERT_EQ(db.open(path.c_str()), 0);
    ASSERT_EQ(db.execDb("CREATE TABLE v(a); INSERT INTO v VALUES (1); INSERT INTO v VALUES (2);",
                        nullptr, nullptr),
              0);
    struct Case {
        const char* name;
        std::string sql;
        std::vector<SqlValue> params;
        int expected;
    };
    const std::vector<Case> cases = {
        {"too many values", "INSERT INTO v VALUES (?1);", {1, 2}, SQLITE_RANGE},
        {"syntax error", "INSERT INTO v VALUES (;", {}, SQLITE_ERROR},
        {"no statement", "  -- nothing", {}, SQLITE_MISUSE},
        {"fewer values bind NULL", "INSERT INTO v VALUES (?1);", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(db.execBound(c.sql, c.params), c.expected);
    }
    int seen = 0;
    EXPECT_EQ(db.execBound("SELECT a FROM v;", {}, [&](const Statement&) { return ++seen < 1; }),
              SQLITE_ABORT);
    EXPECT_EQ(seen, 1);
    db.closeDb();
    EXPECT_EQ(cli(path, "SELECT count(*), count(a) FROM v;"), "3|2\n");
}

TEST_F(SQLiteTest, ExecBatchStoresAllRowsOrNone) {
    SQLite db;
    ASSERT_EQ(db.open(path.c_str()), 0);
    ASSERT_EQ(db.execDb("CREATE TABLE r(id INTEGER PRIMARY KEY, name TEXT);", nullptr, nullptr), 0);

    std::vector<std::string> names;
    for (int i = 0; i < 10000; ++i) names.push_back("row-" + std::to_string(i));
    std::vector<std::vector<SqlValue>> rows;
    for (int i = 0; i < 10000; ++i) rows.push_back({i, names[static_cast<size_t>(i)]});
    EXPECT_EQ(db.execBatch("INSERT INTO r VALUES (?1, ?2);", rows), 0);
    EXPECT_EQ(db.execBatch("INSERT INTO r VALUES (?1, ?2);", {}), 0);

    // A duplicate in the middle: the rows before it must not stay.
    std::vector<std::vector<SqlValue>> clash = {{20000, "a"}, {5, "dup"}, {20001, "b"}};
    EXPECT_EQ(db.execBatch("INSERT INTO r VALUES (?1, ?2);", clash), SQLITE_CONSTRAINT);
    EXPECT_NE(db.execBatch("INSERT INTO nowhere VALUES (?1);", {{1}}), 0);
    // The connection is usable afterwards (no transaction left open).
    EXPECT_EQ(db.execBatch("INSERT INTO r VALUES (?1, ?2);", {{30000, "after"}}), 0);
    db.closeDb();
    EXPECT_EQ(cli(path, "SELECT count(*), min(id), max(id) FROM r;"), "10001|0|30000\n");
    EXPECT_EQ(cli(path, "SELECT name FROM r WHERE id = 9999;"), "row-9999\n");
}

TEST_F(SQLiteTest, ReplaceAllKeepsTheOldRowsWhenAStatementFails) {
    SQLite db;
    ASSERT_EQ(db.open(path.c_str()), 0);
    ASSERT_EQ(db.execDb("CREATE TABLE t(id TEXT PRIMARY KEY, v TEXT NOT NULL);", nullptr, nullptr), 0);
    const std::string clear = "DELETE FROM t;";
    const std::string put = "REPLACE INTO t VALUES (?1, ?2);";
    EXPECT_EQ(db.replaceAll(clear, put, {{"a", "1"}, {"b", "2"}}), 0);
    // A NULL in the middle fails the row: neither the DELETE nor the rows
    // before it stay.
    EXPECT_EQ(db.replaceAll(clear, put, {{"c", "3"}, {"d", nullptr}, {"e", "5"}}), SQLITE_CONSTRAINT);
    EXPECT_NE(db.replaceAll(clear, "REPLACE INTO nowhere VALUES (?1, ?2);", {{"x", "y"}}), 0);
    db.closeDb();
    EXPECT_EQ(cli(path, "SELECT group_concat(id || v) FROM t;"), "a1,b2\n");

    ASSERT_EQ(db.open(path.c_str()), 0);
    EXPECT_EQ(db.replaceAll(clear, put, {{"b", "x"}, {"b", "y"}}), 0);
    EXPECT_EQ(db.replaceAll("DELETE FROM nowhere;", put, {}), SQLITE_ERROR);
    db.closeDb();
    EXPECT_EQ(cli(path, "SELECT group_concat(id || v) FROM t;"), "by\n");
    ASSERT_EQ(db.open(path.c_str()), 0);
    EXPECT_EQ(db.replaceAll(clear, put, {}), 0);  // no rows: an empty table
    db.closeDb();
    EXPECT_EQ(cli(path, "SELECT count(*) FROM t;"), "0\n");
    SQLite closed;
    EXPECT_NE(closed.replaceAll(clear, put, {}), 0);
}

TEST_F(SQLiteTest, TransactionCommitsTheBodyOrNothing) {
    SQLite db;
    ASSERT_EQ(db.open(path.c_str()), 0);
    ASSERT_EQ(db.execDb("CREATE TABLE t(id TEXT PRIMARY KEY, v TEXT NOT NULL);", nullptr, nullptr), 0);
    const std::string put = "INSERT INTO t VALUES (?1, ?2);";
    EXPECT_EQ(db.transaction([&](SQLite::Transaction& t) {
        return t.execBound(put, {SqlValue("a"), SqlValue("1")}) == 0 && t.exec("SAVEPOINT s;") == 0 &&
               t.execBound(put, {SqlValue("b"), SqlValue("2")}) == 0 && t.exec("ROLLBACK TO s;") == 0 &&
               t.exec("RELEASE s;") == 0;
    }), 0);
    // A failing statement the body gives up on: what ran before it goes too.
    EXPECT_EQ(db.transaction([&](SQLite::Transaction& t) {
        return t.execBound(put, {SqlValue("c"), SqlValue("3")}) == 0 &&
               t.execBound(put, {SqlValue("d"), SqlValue(nullptr)}) == 0;
    }), SQLITE_ABORT);
    int rows = 0;
    EXPECT_EQ(db.transaction([&](SQLite::Transaction& t) {
        return t.execBound("SELECT id FROM t;", {}, [&](const Statement&) { return ++rows > 0; }) == 0;
    }), 0);
    EXPECT_EQ(rows, 1);
    EXPECT_NE(db.transaction([](SQLite::Transaction& t) { return t.exec("not sql") == 0; }), 0);
    db.closeDb();
    EXPECT_EQ(cli(path, "SELECT group_concat(id || v) FROM t;"), "a1\n");
    EXPECT_NE(db.transaction([](SQLite::Transaction&) { return true; }), 0) << "a closed connection refuses";
}

TEST_F(SQLiteTest, PreparedStatementsAreReusedSafely) {
    SQLite db;
    ASSERT_EQ(db.open(path.c_str()), 0);
    ASSERT_EQ(db.execDb("CREATE TABLE t(a);", nullptr, nullptr), 0);
    const std::string insert = "INSERT INTO t(a) VALUES (?1);";
    ASSERT_EQ(db.execBound(insert, {1}), 0);
    ASSERT_EQ(db.execBound(insert, {}), 0) << "no value left bound from the last run";
    // The schema changes under a kept statement: it is prepared again.
    ASSERT_EQ(db.execDb("DROP TABLE t; CREATE TABLE t(a, b DEFAULT 'new');", nullptr, nullptr), 0);
    ASSERT_EQ(db.execBound(insert, {2}), 0);
    // More distinct statements than are kept.
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(db.execBound("INSERT INTO t(a) VALUES (?1 + " + std::to_string(i) + ");", {0}),
                  0);
    int seen = 0;
    ASSERT_EQ(db.execBound("SELECT a FROM t;", {}, [&](const Statement&) { return ++seen < 3; }),
              SQLITE_ABORT);
    EXPECT_EQ(db.closeDb(), 0) << "no statement keeps the connection from closing";
    EXPECT_EQ(cli(path, "SELECT count(*), count(a), max(b) FROM t;"), "101|101|new\n");
}

TEST(SqlTextTest, EscapeQuotesDoublesApostrophesOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"plain \"text\"; --", "plain \"text\"; --"},
        {"it's", "it''s"},
        {"''", "''''"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(kutil::sql::escapeQuotes(in), out) << in;
}

TEST(CipherFunctionsTest, NullArgumentsAreRefused) {
    EXPECT_EQ(kutil::sql::lum_sqlite3_isEncrypted(nullptr), 1);
    EXPECT_EQ(kutil::sql::lum_sqlite3_key(nullptr, "k", 1), 1);
    EXPECT_EQ(kutil::sql::lum_sqlite3_rekey(nullptr, "k", 1), 1);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    EXPECT_EQ(kutil::sql::lum_sqlite3_key(db, nullptr, 1), 1);
    EXPECT_EQ(kutil::sql::lum_sqlite3_key(db, "k", 0), 1);
    EXPECT_EQ(kutil::sql::lum_sqlite3_isEncrypted(db), kutil::sql::kNoCipher);
    EXPECT_EQ(kutil::sql::lum_sqlite3_rekey(db, "k", 1), 0) << "no cipher: nothing to do";
    sqlite3_close(db);
}

}  // namespace
