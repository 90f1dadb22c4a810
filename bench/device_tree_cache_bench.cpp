// The device-tree cache of the large generated enterprise (7,000 monitor
// points, 200 regions): reading Monitors and Regions into the monitor
// points at start-up against the sqlcipher command line running the same
// two SELECTs to /dev/null (and sqlite3 on a plaintext copy beside it), and
// writing both back against sqlcipher running the same DELETEs and 7,200
// REPLACEs in one transaction from a SQL file.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "bench/support/bench_ratio.h"
#include "bench/support/large_enterprise.h"
#include "bench/support/ratio_main.h"
#include "bench/support/sqlcipher_anchor.h"
#include "business/device/json/dump.h"
#include "business/device/json/record_io.h"
#include "business/halvo/device_tree_cache_db.h"
#include "business/halvo/monitor_points.h"
#include "tests/business/halvo/large_device_tree.h"
#include "tests/support/child_process.h"
#include "util/sql/sqlite_encrypted.h"

namespace {

using kbusiness::HalvoBusiness::DeviceTreeCacheDb;
using kbusiness::HalvoBusiness::deviceList::MonitorPoints;

// Measures reading and writing the device-tree cache against command-line shells that run
// equivalent SQL scripts. prepare() builds what the benchmarks need from one generated tree: the
// scripts, two keyed databases with the same rows and a plaintext copy. The reads leave their
// files unchanged, while each of the two save benchmarks rewrites a database of its own. main()
// removes the files on both the failing and the normal way out.
constexpr int kSeed = 1;
// Reaches our side through setKey() and the shell through the key line of its scripts, so both
// open files written with the same key.
const std::string kRawKey(32, '\x5a');

const std::string& folder() {
    static const std::string dir = halvo::bench::makeScratchFolder("halvo-tree-cache-bench");
    return dir;
}

std::string ourDb() { return folder() + "/dev.db"; }
std::string anchorDb() { return folder() + "/anchor.db"; }
std::string plainDb() { return folder() + "/plain.db"; }
std::string selectScript() { return folder() + "/select.sql"; }
std::string plainSelectScript() { return folder() + "/select-plain.sql"; }
std::string saveScript() { return folder() + "/save.sql"; }

// Generated once from the fixed seed. The databases, the save script and the timed save all take
// their rows from this one object, which keeps the two sides comparable.
halvo::test::platform::DeviceTree& tree() {
    static halvo::test::platform::DeviceTree t =
        halvo::test::platform::deviceTreeOf(halvo::bench::largeEnterpriseLists(kSeed));
    return t;
}

// Quotes text as an SQL literal by doubling each single quote: O'Brien becomes 'O''Brien'. JSON
// data may contain quotes, which would otherwise end the literal early.
std::string lit(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// Appends one line for each record, such as REPLACE INTO Regions (ID, Data) VALUES ('id',
// '{...}'); with the record as compact JSON. Earlier contents of `sql` stay in front.
template <class Map>
void replaces(std::string& sql, const char* table, const Map& map) {
    namespace dj = kbusiness::device::json;
    for (const auto& [id, record] : map) {
        sql += std::string("REPLACE INTO ") + table + " (ID, Data) VALUES (" + lit(id) + ", " +
               lit(dj::dumpCompact(dj::toJson(record))) + ");\n";
    }
}

bool saveOurs(const std::string& path) {
    auto db = std::make_shared<DeviceTreeCacheDb>();
    // These calls report success as 0. Regions are not written if saving the monitors fails.
    if (db->open(path) != 0) return false;
    return db->saveMonitors(tree().devices) == 0 && db->saveRegions(tree().regions) == 0;
}

bool prepare() {
    // The benchmarks check for the same two counts and the printed labels name them, so a
    // generator that yields another size is stopped here.
    if (tree().devices.size() != 7000 || tree().regions.size() != 200) return false;
    const std::string keyLine = halvo::bench::sqlcipherKeyLine(kRawKey);
    const std::string select = "SELECT * FROM Monitors; SELECT * FROM Regions;\n";
    std::ofstream(selectScript()) << keyLine << select;
    std::ofstream(plainSelectScript()) << select;
    // The key line has to precede BEGIN, since the key must be set before the database is first
    // read. Because the script deletes before it inserts, every run ends with the same 7,200 rows
    // and can be repeated.
    std::string save = keyLine + "BEGIN;\nDELETE FROM Monitors;\nDELETE FROM Regions;\n";
    replaces(save, "Monitors", tree().devices);
    replaces(save, "Regions", tree().regions);
    std::ofstream(saveScript()) << save << "COMMIT;\n";

    // Keys are registered by path, so each file needs its own call before it is opened. The
    // anchor's file is also filled through our save, because the save script contains no CREATE
    // TABLE.
    for (const std::string& db : {ourDb(), anchorDb()}) {
        kutil::sql::SQLiteEncrypted::setKey(db, kRawKey);
        if (!saveOurs(db)) return false;
    }
    // The plaintext copy of the same rows, for sqlite3.
    const std::string exportSql = keyLine + "ATTACH DATABASE " + lit(plainDb()) +
                                  " AS plaintext KEY ''; SELECT sqlcipher_export('plaintext'); DETACH DATABASE "
                                  "plaintext;\n";
    // Runs after the loop because it copies the rows just saved in our database. With -bail the
    // shell stops at the first failing statement with a nonzero exit code, so a failed export
    // makes prepare() fail.
    return halvo::test::runCommand({"sqlcipher", "-bail", ourDb()}, exportSql).exitCode == 0;
}

void BM_ReloadFromCache(benchmark::State& state) {
    for (auto _ : state) {
        // Nothing is carried over between passes, so each one opens the file again, as the shell
        // does.
        auto db = std::make_shared<DeviceTreeCacheDb>();
        MonitorPoints points(db);
        if (db->open(ourDb()) != 0) {
            state.SkipWithError("open failed");
            break;
        }
        points.reloadFromCache();
        if (points.devices().size() != 7000 || points.regions.size() != 200) {
            state.SkipWithError("rows missing");
            break;
        }
    }
}

void BM_SqlcipherSelect(benchmark::State& state) {
    halvo::bench::runSqlScript(state, "sqlcipher", ourDb(), selectScript());
}

void BM_Sqlite3PlainSelect(benchmark::State& state) {
    halvo::bench::runSqlScript(state, "sqlite3", plainDb(), plainSelectScript());
}

void BM_SaveToCacheAndClear(benchmark::State& state) {
    for (auto _ : state) {
        // Copying the 7,000 devices and 200 regions into the points is setup and stays untimed.
        // Opening the database comes after the timer resumes, because the anchor's time includes
        // opening its file as well.
        state.PauseTiming();
        auto db = std::make_shared<DeviceTreeCacheDb>();
        MonitorPoints points(db);
        points.replaceDevices(tree().devices);
        points.regions = tree().regions;
        state.ResumeTiming();
        if (db->open(ourDb()) != 0) {
            state.SkipWithError("open failed");
            break;
        }
        points.saveToCacheAndClear();
    }
}

void BM_SqlcipherSave(benchmark::State& state) {
    // Writes to the anchor's own database, so neither save benchmark changes the file the other
    // one works on.
    halvo::bench::runSqlScript(state, "sqlcipher", anchorDb(), saveScript());
}

HALVO_ONE_PASS_BENCH(BM_ReloadFromCache);
HALVO_ONE_PASS_BENCH(BM_SqlcipherSelect);
HALVO_ONE_PASS_BENCH(BM_Sqlite3PlainSelect);
HALVO_ONE_PASS_BENCH(BM_SaveToCacheAndClear);
HALVO_ONE_PASS_BENCH(BM_SqlcipherSave);

void removeFiles() {
    // The list has to name every file that prepare() creates; a new one must be added here too.
    halvo::bench::removeScratchFiles(
        folder(), {ourDb(), anchorDb(), plainDb(), selectScript(), plainSelectScript(), saveScript()});
}

}  // namespace

int main(int argc, char** argv) {
    if (!prepare()) {
        std::fprintf(stderr, "could not prepare the device-tree cache files\n");
        // prepare() can fail halfway, with some of the files already written, so they are removed
        // here as well.
        removeFiles();
        return 1;
    }
    const int rc = halvo::bench::runRatioMain(
        argc, argv,
        {{"reload of 7,000 monitors and 200 regions vs sqlcipher", "BM_ReloadFromCache", "BM_SqlcipherSelect"},
         {"reload vs sqlite3 on a plaintext copy", "BM_ReloadFromCache", "BM_Sqlite3PlainSelect"},
         {"save of both tables vs sqlcipher", "BM_SaveToCacheAndClear", "BM_SqlcipherSave"}},
        [](double ours, double anchor) {
            std::printf("reload: ours %.1f ms, sqlcipher %.1f ms\n", ours, anchor);
        });
    removeFiles();
    return rc;
}
