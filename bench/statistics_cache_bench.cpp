// 100,000 tracked events stored in the encrypted lumds.db through the
// statistics interface (records built, queued, handed to the writer thread
// in queues of 100, written row by row in one transaction per queue),
// against the same rows inserted straight through the SQLCipher C API: one
// prepared INSERT, transactions of 100, the same raw key.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench/support/ratio_main.h"
#include "net/statistics/data_statistics_cache_sql.h"
#include "net/statistics/data_statistics_interface.h"
#include "util/sql/sqlite_encrypted.h"
#include "util/string/hex.h"

namespace {

// Keep this a multiple of kTransactionRows: the raw loop commits only after a full group, here
// 100000 / 100 = 1000 times, and rows of a shorter last group would be rolled back when the
// connection closes.
constexpr int kEvents = 100000;
constexpr int kTransactionRows = 100;
// One key for both sides: setKey receives the bytes themselves, the raw connection their hex form.
const std::string kKey(32, '\x5a');

const std::string& folder() {
    static std::string dir = [] {
        char pattern[] = "/tmp/halvo-stats-cache-bench-XXXXXX";
        const char* d = mkdtemp(pattern);
        return std::string(d ? d : "/tmp");
    }();
    return dir;
}

// BM_TrackEvents sets its key for this path but gives the interface only the folder, so the file
// name here has to be the one the interface opens.
std::string dbPath(const std::string& sub) { return folder() + "/" + sub + "/lumds.db"; }

// Works for the first run and for later ones: removing a missing file and creating an existing
// directory both just return an error, which is ignored.
void freshFolder(const std::string& sub) {
    const std::string dir = folder() + "/" + sub;
    std::remove((dir + "/lumds.db").c_str());
    std::remove((dir + "/lumds.db-journal").c_str());
    ::mkdir(dir.c_str(), 0700);
}

void BM_TrackEvents(benchmark::State& state) {
    kutil::sql::SQLiteEncrypted::setKey(dbPath("ours"), kKey);
    bool lost = false;
    for (auto _ : state) {
        state.PauseTiming();
        freshFolder("ours");
        knet::statistics::DataStatisticsInterface stats;
        // 200,000 against 100,000 tracked events, so the row limit stays well above what one
        // iteration stores.
        stats.setMaxCachedRows(kEvents * 2);
        stats.initialize(knet::statistics::DataBasicInfo{}, "guid", folder() + "/ours", "", true, false, "", "");
        state.ResumeTiming();
        for (int i = 0; i < kEvents; ++i) stats.trackEvent("App.Click", "HalvoClient/Main", nullptr);
        // Inside the timed part, so that the measurement covers storing the queued events and not
        // just queueing them; the count below also expects them to be in the database by now.
        stats.flushCache();
        state.PauseTiming();
        // Once set, lost stays set through later iterations, and the failure is reported after the
        // loop. The count is a query of its own and is therefore not timed.
        lost = lost || stats.cache()->databaseCount() != kEvents;
        state.ResumeTiming();
    }
    if (lost) state.SkipWithError("not every event was stored");
}

void BM_RawInserts(benchmark::State& state) {
    std::string hex;
    kutil::string::toHex(kKey.data(), static_cast<int>(kKey.size()), &hex);
    // The x'...' form with 64 hex digits makes SQLCipher take the 32 bytes as the key itself
    // instead of deriving one from a passphrase. Here the digits are "5a" repeated 32 times.
    const std::string keyPragma = "PRAGMA key = \"x'" + hex + "'\";";
    const std::string usi = "d41d8cd98f00b204e9800998ecf8427e";
    for (auto _ : state) {
        state.PauseTiming();
        freshFolder("anchor");
        state.ResumeTiming();
        sqlite3* db = nullptr;
        sqlite3_stmt* insert = nullptr;
        bool ok = sqlite3_open(dbPath("anchor").c_str(), &db) == SQLITE_OK &&
                  sqlite3_exec(db, keyPragma.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
                  sqlite3_exec(db,
                               "CREATE TABLE IF NOT EXISTS LUMEVENTCACHE (ID TEXT PRIMARY KEY, EID TEXT NOT NULL, "
                               "USI TEXT NOT NULL, CT INTEGER NOT NULL, PATH TEXT, PVI TEXT, EP TEXT, DTY TEXT)",
                               nullptr, nullptr, nullptr) == SQLITE_OK &&
                  sqlite3_prepare_v2(db,
                                     "INSERT INTO LUMEVENTCACHE (ID, EID, USI, CT, PATH, PVI, EP, DTY) VALUES "
                                     "(?, ?, ?, ?, ?, ?, ?, ?)",
                                     -1, &insert, nullptr) == SQLITE_OK;
        const int64_t baseMs = 1700000000000LL;
        for (int i = 0; ok && i < kEvents; ++i) {
            // Starts a transaction at i = 0, 100, 200 and so on; the matching COMMIT follows row
            // 99, 199, 299.
            if (i % kTransactionRows == 0) ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
            // ID is the primary key, so the number has to differ in each row: it ends in
            // 1700000000000 for the first, 1700000000001 for the second.
            const std::string id = "0:App.Click-" + std::to_string(baseMs + i);
            // SQLITE_TRANSIENT makes SQLite copy the text, since id dies at the end of this
            // iteration. The other texts are literals or usi, which outlive the statement, so
            // SQLITE_STATIC saves the copy.
            sqlite3_bind_text(insert, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, "App.Click", -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 3, usi.data(), static_cast<int>(usi.size()), SQLITE_STATIC);
            sqlite3_bind_int64(insert, 4, baseMs + i);
            sqlite3_bind_text(insert, 5, "HalvoClient/Main", -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 6, "", -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 7, "", -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 8, "common", -1, SQLITE_STATIC);
            ok = ok && sqlite3_step(insert) == SQLITE_DONE;
            // A stepped statement must be reset before it can be bound again; without this the
            // next row's binds would be refused.
            sqlite3_reset(insert);
            if (i % kTransactionRows == kTransactionRows - 1) {
                ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
            }
        }
        // Finalized first because sqlite3_close refuses to close a connection that still has a
        // prepared statement. When preparation failed, insert is null and finalizing it does
        // nothing.
        sqlite3_finalize(insert);
        sqlite3_close(db);
        if (!ok) state.SkipWithError("raw inserts failed");
    }
}

BENCHMARK(BM_TrackEvents)->Unit(benchmark::kMillisecond)->Apply([](auto* b) {
    halvo::bench::repeatForFastest(b, 3);
});
BENCHMARK(BM_RawInserts)->Unit(benchmark::kMillisecond)->Apply([](auto* b) {
    halvo::bench::repeatForFastest(b, 3);
});

}  // namespace

int main(int argc, char** argv) {
    // The two names must match the registered functions; the callback receives their times in the
    // same order, ours and then the anchor's.
    return halvo::bench::runRatioMain(
        argc, argv, {{"trackEvent into lumds.db / raw SQLCipher inserts", "BM_TrackEvents", "BM_RawInserts"}},
        [](double ours, double anchor) {
            std::printf("%d events: tracked %.1f ms, raw inserts %.1f ms\n", kEvents, ours, anchor);
        });
}
