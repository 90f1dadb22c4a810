// 10,000 rows stored in one batch through the store wrapper, into an
// encrypted database (raw 256-bit key) against a plain one: what the cipher
// costs a store.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "util/sql/sqlite_encrypted.h"
#include "bench/support/bench_ratio.h"

namespace {

// Used both to build the rows and in the line main prints, so the reported count follows any
// change made here.
constexpr int kRows = 10000;

// The static runs mkdtemp only on the first call, so both benchmarks and the final rmdir in main
// get the same directory. mkdtemp writes the chosen name over the X's, which is why the pattern is
// a writable array.
const std::string& folder() {
    static std::string dir = [] {
        char pattern[] = "/tmp/halvo-batch-bench-XXXXXX";
        const char* d = mkdtemp(pattern);
        return std::string(d ? d : "/tmp");
    }();
    return dir;
}

struct Rows {
    std::vector<std::string> names;
    std::vector<std::vector<kutil::sql::SqlValue>> values;
    Rows() {
        for (int i = 0; i < kRows; ++i)
            names.push_back("device-" + std::to_string(i) + "/channel/name");
        // A second loop, so that names has stopped growing, and its strings have stopped moving,
        // before the values are built from them. Row 3 becomes (3, "device-3/channel/name", 21).
        for (int i = 0; i < kRows; ++i) values.push_back({i, names[static_cast<size_t>(i)], i * 7});
    }
};

const Rows& rows() {
    static Rows r;
    return r;
}

void removeDb(const std::string& path) {
    std::remove(path.c_str());
    // SQLite could take a journal left behind for one that still has to be rolled back into the
    // new database of the same name.
    std::remove((path + "-journal").c_str());
}

void runBatch(benchmark::State& state, bool encrypted) {
    const std::string path = folder() + (encrypted ? "/encrypted.db" : "/plain.db");
    // The key is set by path and before open, which receives nothing but the path.
    kutil::sql::SQLiteEncrypted::setKey(path, encrypted ? std::string(32, '\x42') : std::string());
    for (auto _ : state) {
        state.PauseTiming();
        // CREATE TABLE has no IF NOT EXISTS, so each iteration needs the old file gone; deleting
        // it is kept out of the measured time.
        removeDb(path);
        state.ResumeTiming();
        kutil::sql::SQLiteEncrypted db;
        if (db.open(path) != 0 ||
            db.exec("CREATE TABLE r(id INTEGER PRIMARY KEY, name TEXT, v INTEGER);", nullptr,
                    nullptr) != 0 ||
            db.execBatch("INSERT INTO r VALUES (?1, ?2, ?3);", rows().values) != 0) {
            state.SkipWithError("batch failed");
            break;
        }
        db.close();
    }
    // Also reached after a failed batch. The folder has to be empty by the time main calls rmdir,
    // which does not remove a directory with files in it.
    removeDb(path);
}

void BM_EncryptedBatch(benchmark::State& state) { runBatch(state, true); }
void BM_PlainBatch(benchmark::State& state) { runBatch(state, false); }

BENCHMARK(BM_EncryptedBatch)->Unit(benchmark::kMillisecond)->Apply([](auto* b) {
    halvo::bench::repeatForFastest(b, 5);
});
BENCHMARK(BM_PlainBatch)->Unit(benchmark::kMillisecond)->Apply([](auto* b) {
    halvo::bench::repeatForFastest(b, 5);
});

}  // namespace

int main(int argc, char** argv) {
    halvo::bench::RatioReporter reporter;
    if (!halvo::bench::runBenchmarks(argc, argv, reporter)) return 1;
    ::rmdir(folder().c_str());
    // Results are looked up by the benchmark function's name, so renaming a function means
    // changing its string here too.
    const double ours = reporter.fastest("BM_EncryptedBatch");
    const double anchor = reporter.fastest("BM_PlainBatch");
    std::printf("%d rows in one batch: encrypted %.2f ms, plain %.2f ms\n", kRows, ours, anchor);
    // 30 ms against 20 ms gives 1.5; without an anchor time the ratio is 0 and the exit code below
    // is 1.
    halvo::bench::printFinalRatio(anchor > 0 ? ours / anchor : 0);
    return ours > 0 && anchor > 0 ? 0 : 1;
}
