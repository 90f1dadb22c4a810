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

namespace {

constexpr int kRows = 10000;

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
        for (int i = 0; i < kRows; ++i) values.push_back({i, names[static_cast<size_t>(i)], i * 7});
    }
};

const Rows& rows() {
    static Rows r;
    return r;
}

void removeDb(const std::string& path) {
    std::remove(path.c_str());
    std::remove((path + "-journal").c_str());
}

void runBatch(benchmark::State& state, bool encrypted) {
    const std::string path = folder() + (encrypted ? "/encrypted.db" : "/plain.db");
    kutil::sql::SQLiteEncrypted::setKey(path, encrypted ? std::string(32, '\x42') : std::string());
    for (auto _ : state) {
        state.PauseTiming();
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
    removeDb(path);
}

void BM_EncryptedBatch(benchmark::State& state) { runBatch(state, true); }
void BM_PlainBatch(benchmark::State& state) { runBatch(state, false); }

double minimum(const std::vector<double>& v) {
    double m = v.empty() ? 0 : v[0];
    for (double x : v) m = x < m ? x : m;
    return m;
}

BENCHMARK(BM_EncryptedBatch)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", minimum)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_PlainBatch)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", minimum)
    ->ReportAggregatesOnly(true);

// Keeps the fastest time of each benchmark so the ratio can be printed last.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_None) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "min") continue;
            const double t = r.GetAdjustedRealTime();
            auto it = fastest_.find(r.run_name.function_name);
            if (it == fastest_.end() || t < it->second) fastest_[r.run_name.function_name] = t;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double fastest(const std::string& key) const {
        auto it = fastest_.find(key);
        return it == fastest_.end() ? 0 : it->second;
    }

private:
    std::map<std::string, double> fastest_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    ::rmdir(folder().c_str());
    const double ours = reporter.fastest("BM_EncryptedBatch");
    const double anchor = reporter.fastest("BM_PlainBatch");
    if (ours <= 0 || anchor <= 0) {
        std::printf("ratio ours/anchor: n/a\n");
        return 1;
    }
    std::printf("%d rows in one batch: encrypted %.2f ms, plain %.2f ms\n", kRows, ours, anchor);
    std::printf("ratio ours/anchor: %.3f\n", ours / anchor);
    return 0;
}
