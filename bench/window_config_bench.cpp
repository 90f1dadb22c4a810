// The window configuration store against the sqlcipher command line on the
// same keyed file format: 1,000 saves of a full record (the 67-statement
// transaction) and 1,000 loads of one window type (its two SELECTs), each
// side in one process per pass.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "bench/support/bench_ratio.h"
#include "bench/support/ratio_main.h"
#include "bench/support/sqlcipher_anchor.h"
#include "business/media/window_config_store.h"
#include "util/sql/sqlite_encrypted.h"

namespace {

using kbusiness::media::WindowConfigRecord;
using kbusiness::media::WindowConfigStore;

// Sets both the loops of the store's benchmarks and the length of the SQL scripts, so the two
// sides do equal work. The printed labels spell out 1,000 and do not follow it.
constexpr int kPasses = 1000;
// The same key goes to the store through setKey and to the command line through the scripts' first
// line.
const std::string kRawKey(32, '\x5a');

const std::string& folder() {
    // The folder is made on the first call and kept for the process, so all four paths below lie
    // in the same place.
    static const std::string dir = halvo::bench::makeScratchFolder("halvo-window-config-bench");
    return dir;
}

std::string ourDb() { return folder() + "/ours.db"; }
std::string anchorDb() { return folder() + "/anchor.db"; }
std::string saveScript() { return folder() + "/save.sql"; }
std::string loadScript() { return folder() + "/load.sql"; }

// All 64 windows occupied, as a page full of cameras.
const WindowConfigRecord& fullRecord() {
    // Built once, on first use. prepare is the first to ask for it, so the timed saves do not pay
    // for putting the strings together.
    static const WindowConfigRecord record = [] {
        WindowConfigRecord r;
        r.ForeNum = 16;
        r.SelectedWindowIndex = 5;
        r.PageLayoutIndex = 3;
        r.TourRoundRate = 30;
        // Window 13, for example, gets device-1013, channel 5, group-1 and quality 1. Sound is on
        // in window 5 alone, the one selected above.
        for (int i = 0; i < WindowConfigRecord::kMaxWindows; ++i) {
            auto& w = r.windows[static_cast<size_t>(i)];
            w.DeviceID = "device-" + std::to_string(1000 + i);
            w.ChannelID = i % 8;
            w.GroupID = "group-" + std::to_string(i / 8);
            w.Quality = i % 2;
            w.DisplayMode = 0;
            w.VoiceEnable = i == 5 ? 1 : 0;
        }
        return r;
    }();
    return record;
}

// The transaction saveAll runs, as SQL text with the values written in.
std::string saveTransaction(const WindowConfigRecord& r) {
    // Text values are placed between the quotes as they are, so they must not contain a single
    // quote; those of fullRecord are letters, digits and hyphens.
    std::string sql = "BEGIN IMMEDIATE;\nREPLACE INTO WindowConfig (WindowType, ForeNum, ForeIndex, "
                      "SelectedWindowIndex, PageLayoutIndex, TourRoundRate) VALUES ('Preview', " +
                      std::to_string(r.ForeNum) + ", " + std::to_string(r.ForeIndex) + ", " +
                      std::to_string(r.SelectedWindowIndex) + ", " + std::to_string(r.PageLayoutIndex) + ", " +
                      std::to_string(r.TourRoundRate) + ");\n";
    // Empty windows would be written too, so the length is fixed: BEGIN, one WindowConfig row, 64
    // WindowInfo rows and COMMIT make the 67 statements.
    for (int i = 0; i < WindowConfigRecord::kMaxWindows; ++i) {
        const auto& w = r.windows[static_cast<size_t>(i)];
        sql += "REPLACE INTO WindowInfo (WindowType, WindowIndex, DeviceID, ChannelID, GroupID, IsLocal, Quality, "
               "DisplayMode, VoiceEnable) VALUES ('Preview', " +
               std::to_string(i) + ", '" + w.DeviceID + "', " + std::to_string(w.ChannelID) + ", '" + w.GroupID +
               "', " + (w.IsLocal ? "1" : "0") + ", " + std::to_string(w.Quality) + ", " +
               std::to_string(w.DisplayMode) + ", " + std::to_string(w.VoiceEnable) + ");\n";
    }
    return sql + "COMMIT;\n";
}

// Has to succeed before any benchmark runs: it writes both scripts and fills both databases, so
// even the first load finds a full page.
bool prepare() {
    const std::string keyLine = halvo::bench::sqlcipherKeyLine(kRawKey);
    std::ofstream save(saveScript());
    std::ofstream load(loadScript());
    // The key line leads each script because sqlcipher needs the key before the first statement
    // that touches the database.
    save << keyLine;
    load << keyLine;
    const std::string transaction = saveTransaction(fullRecord());
    for (int i = 0; i < kPasses; ++i) {
        save << transaction;
        load << "SELECT * FROM WindowConfig WHERE WindowType = 'Preview';\n"
                "SELECT * FROM WindowInfo WHERE WindowType = 'Preview';\n";
    }
    // Catches failed opens and writes so far. The streams close when the function returns, which
    // puts the last buffered text on disk before a script is run.
    if (!save || !load) return false;
    // Both files start with the tables and a full page, written by the store.
    for (const std::string& db : {ourDb(), anchorDb()}) {
        // The key is set for the path before the store opens it. The benchmarks later open the
        // same path without setting it again.
        kutil::sql::SQLiteEncrypted::setKey(db, kRawKey);
        WindowConfigStore store;
        if (!store.open(db, "") || !store.saveAll(WindowConfigStore::kPreviewType, fullRecord())) return false;
    }
    return true;
}

void BM_SaveAll(benchmark::State& state) {
    for (auto _ : state) {
        WindowConfigStore store;
        // Opening is part of the timed pass, as it is for the sqlcipher process, which also opens
        // its file on every pass.
        bool ok = store.open(ourDb(), "");
        for (int i = 0; ok && i < kPasses; ++i) ok = store.saveAll(WindowConfigStore::kPreviewType, fullRecord());
        if (!ok) {
            // The error marks the benchmark as failed, but the loop still has to be left by hand.
            state.SkipWithError("saveAll failed");
            break;
        }
    }
}

void BM_SqlcipherSaveAll(benchmark::State& state) {
    // Works on its own database, so neither side meets the other's locks or changes.
    halvo::bench::runSqlScript(state, "sqlcipher", anchorDb(), saveScript());
}

void BM_Load(benchmark::State& state) {
    for (auto _ : state) {
        WindowConfigStore store;
        bool ok = store.open(ourDb(), "");
        for (int i = 0; ok && i < kPasses; ++i) {
            // A fresh record for each load keeps the result of an earlier one from passing the
            // check. Window 63 is the last of the page, so finding it occupied shows that the load
            // reached the end.
            WindowConfigRecord record;
            ok = store.load(WindowConfigStore::kPreviewType, record) && record.windows[63].isOccupied();
        }
        if (!ok) {
            state.SkipWithError("load failed");
            break;
        }
    }
}

void BM_SqlcipherLoad(benchmark::State& state) {
    halvo::bench::runSqlScript(state, "sqlcipher", anchorDb(), loadScript());
}

// The names registered here must match the strings in main, which pair each benchmark with its
// counterpart.
HALVO_ONE_PASS_BENCH(BM_SaveAll);
HALVO_ONE_PASS_BENCH(BM_SqlcipherSaveAll);
HALVO_ONE_PASS_BENCH(BM_Load);
HALVO_ONE_PASS_BENCH(BM_SqlcipherLoad);

void removeFiles() { halvo::bench::removeScratchFiles(folder(), {ourDb(), anchorDb(), saveScript(), loadScript()}); }

}  // namespace

int main(int argc, char** argv) {
    if (!prepare()) {
        std::fprintf(stderr, "could not prepare the window configuration files\n");
        // A failed preparation may have left some of the files behind, so they are removed on this
        // path too.
        removeFiles();
        return 1;
    }
    const int rc = halvo::bench::runRatioMain(
        argc, argv,
        {{"1,000 saveAll of 64 windows", "BM_SaveAll", "BM_SqlcipherSaveAll"},
         {"1,000 loads of one type", "BM_Load", "BM_SqlcipherLoad"}},
        [](double ours, double anchor) {
            std::printf("1,000 saves: ours %.1f ms, sqlcipher %.1f ms\n", ours, anchor);
        });
    // Comes after the benchmarks, since each sqlcipher pass reads its script and database from
    // this folder.
    removeFiles();
    return rc;
}
