// KeyValue set and get through the store wrapper against the same statements
// prepared once and run with the bare SQLite API, on one encrypted file.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "util/sql/key_registry.h"
#include "util/sql/sqlite_encrypted.h"
#include "bench/support/bench_ratio.h"

namespace {

constexpr int kKeys = 256;
// The store and the bare connection open the same file, so both must be given this same key.
const std::string kRawKey(32, '\x5a');

// The folder is made once, on the first call. Later calls must return the same path, since the
// store, the bare connection and the removal in main all have to mean one file.
std::string& dbPath() {
    static std::string path = [] {
        char pattern[] = "/tmp/halvo-kv-bench-XXXXXX";
        const char* dir = mkdtemp(pattern);
        return std::string(dir ? dir : "/tmp") + "/kv.db";
    }();
    return path;
}

// Spreads the keys over 8 groups of 32: key 10 is "bench/group2/key10", as 10 % 8 = 2.
std::string keyOf(int i) {
    return "bench/group" + std::to_string(i % 8) + "/key" + std::to_string(i);
}

// Opens the store on the first call and fills in all the keys, so that the get benchmarks ask for
// rows that exist. The key is set for the path before the file is opened.
kutil::sql::SQLiteEncrypted& store() {
    static kutil::sql::SQLiteEncrypted* db = [] {
        kutil::sql::SQLiteEncrypted::setKey(dbPath(), kRawKey);
        auto* s = new kutil::sql::SQLiteEncrypted;
        if (s->openKeyValue(dbPath().c_str()) != 0) std::abort();
        for (int i = 0; i < kKeys; ++i) s->setInt(keyOf(i), i);
        return s;
    }();
    return *db;
}

// The anchor: one connection of its own on the same file, statements
// prepared once, bound and reset per call.
struct Raw {
    sqlite3* db = nullptr;
    sqlite3_stmt* set = nullptr;
    sqlite3_stmt* get = nullptr;
    Raw() {
        // The store has to come first: it creates and fills the file, and preparing the statements
        // below fails if the KeyValue table is not there.
        store();
        const std::string spec = kutil::sql::KeyRegistry::keySpec(kRawKey);
        if (sqlite3_open(dbPath().c_str(), &db) != SQLITE_OK) std::abort();
        // Must directly follow the open, because preparing a statement reads the schema, which is
        // encrypted as well.
        sqlite3_key(db, spec.data(), static_cast<int>(spec.size()));
        if (sqlite3_prepare_v2(db, "REPLACE INTO KeyValue (Key, IntValue) VALUES (?1, ?2);", -1,
                               &set, nullptr) ||
            sqlite3_prepare_v2(
                db, "SELECT Key, IntValue, StringValue, BlobValue FROM KeyValue WHERE Key = ?1;",
                -1, &get, nullptr)) {
            std::abort();
        }
    }
    int getInt(const std::string& key, int* out) {
        // SQLITE_STATIC makes SQLite keep the pointer without copying the text, so key must stay
        // unchanged until the step is done. Parameters are numbered from 1, while the result
        // columns below count from 0, so column 1 is IntValue.
        sqlite3_bind_text(get, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
        int rc = sqlite3_step(get);
        if (rc == SQLITE_ROW) *out = sqlite3_column_int(get, 1);
        // The value has to be read before the reset, which ends the row. Without the reset the
        // next bind on this statement would be refused.
        sqlite3_reset(get);
        return rc == SQLITE_ROW ? 0 : -3;
    }
    int setInt(const std::string& key, int value) {
        sqlite3_bind_text(set, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
        sqlite3_bind_int(set, 2, value);
        // No transaction is opened around the step, so each set commits by itself and its time
        // includes that commit. A statement without result rows ends in SQLITE_DONE, not
        // SQLITE_OK.
        int rc = sqlite3_step(set);
        sqlite3_reset(set);
        return rc == SQLITE_DONE ? 0 : -1;
    }
};

Raw& raw() {
    static Raw r;
    return r;
}

// Built before the timed loops, so that putting the strings together is not measured.
std::vector<std::string> keys() {
    std::vector<std::string> k;
    for (int i = 0; i < kKeys; ++i) k.push_back(keyOf(i));
    return k;
}

void BM_WrapperGet(benchmark::State& state) {
    auto& db = store();
    const auto k = keys();
    int i = 0, v = 0;
    for (auto _ : state) {
        // Goes round the keys in order: calls 0 to 255 read each key once and call 256 starts
        // again at key 0.
        if (db.getInt(k[static_cast<size_t>(i++ % kKeys)], &v) != 0)
            state.SkipWithError("get failed");
        benchmark::DoNotOptimize(v);
    }
}

void BM_RawGet(benchmark::State& state) {
    auto& r = raw();
    const auto k = keys();
    int i = 0, v = 0;
    for (auto _ : state) {
        if (r.getInt(k[static_cast<size_t>(i++ % kKeys)], &v) != 0)
            state.SkipWithError("get failed");
        benchmark::DoNotOptimize(v);
    }
}

void BM_WrapperSet(benchmark::State& state) {
    auto& db = store();
    const auto k = keys();
    int i = 0;
    for (auto _ : state) {
        // The value is the running count, so a key gets a new value on each round: key 0 is given
        // 0, then 256, then 512.
        if (db.setInt(k[static_cast<size_t>(i % kKeys)], i) != 0) state.SkipWithError("set failed");
        ++i;
    }
}

void BM_RawSet(benchmark::State& state) {
    auto& r = raw();
    const auto k = keys();
    int i = 0;
    for (auto _ : state) {
        if (r.setInt(k[static_cast<size_t>(i % kKeys)], i) != 0) state.SkipWithError("set failed");
        ++i;
    }
}

BENCHMARK(BM_WrapperGet)->Unit(benchmark::kMicrosecond)->Apply([](auto* b) {
    halvo::bench::repeatForFastest(b, 5);
});
BENCHMARK(BM_RawGet)->Unit(benchmark::kMicrosecond)->Apply([](auto* b) {
    halvo::bench::repeatForFastest(b, 5);
});
BENCHMARK(BM_WrapperSet)->Unit(benchmark::kMicrosecond)->Apply([](auto* b) {
    halvo::bench::repeatForFastest(b, 5);
});
BENCHMARK(BM_RawSet)->Unit(benchmark::kMicrosecond)->Apply([](auto* b) {
    halvo::bench::repeatForFastest(b, 5);
});

}  // namespace

int main(int argc, char** argv) {
    halvo::bench::RatioReporter reporter;
    if (!halvo::bench::runBenchmarks(argc, argv, reporter)) return 1;
    const double wGet = reporter.fastest("BM_WrapperGet"), rGet = reporter.fastest("BM_RawGet");
    const double wSet = reporter.fastest("BM_WrapperSet"), rSet = reporter.fastest("BM_RawSet");
    // The folder is the path up to its last slash. The file goes first because rmdir takes only an
    // empty folder, and both go before the results are checked, so missing figures do not keep
    // them.
    const std::string folder = dbPath().substr(0, dbPath().rfind('/'));
    std::remove(dbPath().c_str());
    ::rmdir(folder.c_str());
    // A time of zero or less means that there is no usable figure, for example when a filter left
    // a benchmark out. Dividing by it would give a meaningless ratio, so 0 is printed and the exit
    // code is 1.
    if (wGet <= 0 || rGet <= 0 || wSet <= 0 || rSet <= 0) {
        halvo::bench::printFinalRatio(0);
        return 1;
    }
    std::printf("get: %.2f us against %.2f us, ratio %.3f\n", wGet, rGet, wGet / rGet);
    std::printf("set: %.2f us against %.2f us, ratio %.3f\n", wSet, rSet, wSet / rSet);
    // Divides the sums, so the slower operation weighs more. With gets of 3 against 2 us and sets
    // of 30 against 25 us it gives 33 / 27 = 1.222, not the mean of 1.5 and 1.2.
    halvo::bench::printFinalRatio((wGet + wSet) / (rGet + rSet));
    return 0;
}
