// The configuration store's getters and setters against the same statements
// prepared once and run with the bare SQLCipher API, same key, same file.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/halvo_app_config_manager.h"
#include "bench/support/bench_ratio.h"
#include "platform/secret_store/secret_store.h"
#include "util/log/log.h"
#include "util/sql/key_registry.h"

namespace {

// Measures what the configuration store adds on top of bare SQL by running the same alternating
// writes and reads through the store and through two prepared statements. Both sides work on one
// database file in a temporary folder, and the store has to open first because the raw connection
// needs its key and its table. main then compares the fastest times, closes the store and removes
// the folder.
constexpr int kCalls = 20000;  // getter and setter calls per iteration, half each
constexpr int kDevices = 64;

// The path is made on first use and stays the same afterwards, so the store, the raw connection
// and the cleanup in main all agree on it.
std::string& folder() {
    static std::string path = [] {
        // In memory: the disk's sync per write would hide both sides' costs.
        char pattern[] = "/dev/shm/halvo-appconfig-bench-XXXXXX";
        // mkdtemp writes the final name into its argument, so the pattern must be a writable array
        // and not a string literal.
        const char* dir = mkdtemp(pattern);
        return std::string(dir ? dir : "/tmp");
    }();
    return path;
}

std::vector<std::string> devices() {
    std::vector<std::string> out;
    for (int i = 0; i < kDevices; ++i) out.push_back("AA:BB:CC:00:00:" + std::to_string(i));
    return out;
}

HalvoAppConfigManager& store() {
    static HalvoAppConfigManager* manager = [] {
        // The backend and key folder are set before openDatabases, so the key comes from this
        // run's own folder.
        platform::SecretStore::setBackend(platform::SecretStore::Backend::KeyFile);
        platform::SecretStore::setKeyFolder(folder() + "/keys");
        auto* m = &HalvoAppConfigManager::instance();
        m->openDatabases(folder());
        // A trial write: if the database did not open properly, the run stops here and not in the
        // middle of a measurement.
        if (m->setTrayOnClose(0) != 0) std::abort();
        return m;
    }();
    return *manager;
}

// The anchor: a connection of its own on appconfig.db, the store's two
// statements prepared once, bound and reset per call.
struct Raw {
    sqlite3* db = nullptr;
    sqlite3_stmt* set = nullptr;
    sqlite3_stmt* get = nullptr;
    Raw() {
        // Opens the store first, since preparing a statement fails when the KeyValue table does
        // not exist yet.
        store();
        const std::string spec = kutil::sql::KeyRegistry::keySpec(
            platform::SecretStore::secret(platform::SecretStore::kDatabaseKey));
        if (sqlite3_open((folder() + "/appconfig.db").c_str(), &db) != SQLITE_OK) std::abort();
        // The key must be given before anything else touches the connection; the first read of an
        // encrypted file without it fails.
        sqlite3_key(db, spec.data(), static_cast<int>(spec.size()));
        // sqlite3_prepare_v2 returns 0 on success, so a nonzero result from either call aborts.
        if (sqlite3_prepare_v2(db, "REPLACE INTO KeyValue (Key, IntValue) VALUES (?1, ?2);", -1, &set, nullptr) ||
            sqlite3_prepare_v2(db, "SELECT IntValue FROM KeyValue WHERE Key = ?1;", -1, &get, nullptr)) {
            std::abort();
        }
    }
    int getInt(const std::string& key, int fallback) {
        // SQLITE_STATIC makes SQLite keep the pointer without copying, so key must stay alive
        // until the step is done. The next call binds anew before it steps.
        sqlite3_bind_text(get, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
        int value = fallback;
        // A missing row or a value that is not an integer leaves the fallback in place.
        if (sqlite3_step(get) == SQLITE_ROW && sqlite3_column_type(get, 0) == SQLITE_INTEGER) {
            value = sqlite3_column_int(get, 0);
        }
        // Ends the read; without the reset the next bind on this statement would be refused.
        sqlite3_reset(get);
        return value;
    }
    int setInt(const std::string& key, int value) {
        sqlite3_bind_text(set, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
        sqlite3_bind_int(set, 2, value);
        int rc = sqlite3_step(set);
        sqlite3_reset(set);
        // A REPLACE returns no rows, so SQLITE_DONE is its only success.
        return rc == SQLITE_DONE ? 0 : -1;
    }
};

Raw& raw() {
    static Raw r;
    return r;
}

void BM_StoreCalls(benchmark::State& state) {
    // Fetched before the loop so that opening the database and building the ids stay out of the
    // timing.
    auto& s = store();
    const auto ids = devices();
    for (auto _ : state) {
        long sum = 0;
        // Each round is one write and one read, so 10,000 rounds make the 20,000 calls. The ids
        // repeat after 64 rounds: round 70 uses id 6 and writes 70 & 7 = 6.
        for (int i = 0; i < kCalls / 2; ++i) {
            const std::string& id = ids[static_cast<size_t>(i % kDevices)];
            if (s.setFishEyeDisplayMode(i & 7, id) != 0) state.SkipWithError("set failed");
            sum += s.fishEyeDisplayMode(id);
        }
        benchmark::DoNotOptimize(sum);
    }
}

void BM_RawCalls(benchmark::State& state) {
    auto& r = raw();
    const auto ids = devices();
    for (auto _ : state) {
        long sum = 0;
        for (int i = 0; i < kCalls / 2; ++i) {
            // The key is built per call as the store builds it.
            const std::string key = "dev" + ids[static_cast<size_t>(i % kDevices)] + "/fishEyeDisplayMode";
            if (r.setInt(key, i & 7) != 0) state.SkipWithError("set failed");
            // Written values lie between 0 and 7, so -1 can't be mistaken for a stored one.
            sum += r.getInt(key, -1);
        }
        benchmark::DoNotOptimize(sum);
    }
}

// One iteration is already 20,000 calls. Apply takes a function with a single argument, so the
// lambda supplies the 3.
BENCHMARK(BM_StoreCalls)->Unit(benchmark::kMillisecond)->Iterations(1)->Apply([](auto* b) {
    halvo::bench::repeatForFastest(b, 3);
});
BENCHMARK(BM_RawCalls)->Unit(benchmark::kMillisecond)->Iterations(1)->Apply([](auto* b) {
    halvo::bench::repeatForFastest(b, 3);
});

}  // namespace

int main(int argc, char** argv) {
    kutil::Log::setLevel(kutil::Log::Error);
    halvo::bench::RatioReporter reporter;
    if (!halvo::bench::runBenchmarks(argc, argv, reporter)) return 1;
    const double ours = reporter.fastest("BM_StoreCalls"), anchor = reporter.fastest("BM_RawCalls");
    // Closed before the folder holding its files is deleted.
    HalvoAppConfigManager::instance().closeDatabases();
    std::system(("rm -rf -- '" + folder() + "'").c_str());
    // A time of zero or less is no measurement, and this also keeps the division below from a zero
    // anchor.
    if (ours <= 0 || anchor <= 0) {
        halvo::bench::printFinalRatio(0);
        return 1;
    }
    std::printf("%d calls: %.2f ms against %.2f ms of prepared statements\n", kCalls, ours, anchor);
    // Above 1 the store is slower: 300 ms against 150 ms gives 2.
    halvo::bench::printFinalRatio(ours / anchor);
    return 0;
}
