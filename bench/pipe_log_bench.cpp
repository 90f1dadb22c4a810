// What one pipe-log record costs the thread that writes it (the pipe
// manager's), against the one debug line a developer would otherwise write
// for the same text: kutil::Log::print to a log file. Ours writes that same
// line too, so the difference is building the event and handing it to the
// statistics worker. The worker's delivery into the statistics cache runs
// untimed between batches.
//
// One run is kBatch records; the last line is ours/anchor.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench/support/ratio_main.h"
#include "net/npm/pipe_log.h"
#include "net/statistics/data_statistics_cache_sql.h"
#include "net/statistics/data_statistics_interface.h"
#include "util/log/log.h"
#include "util/sql/sqlite_encrypted.h"

namespace {

constexpr int kBatch = 1000;
const std::string kText = "PipeNotify1, iEC: 0, id:12, type:1, devID:DEV1, channel:1, p2p type:2";

const std::string& folder() {
    static std::string dir = [] {
        char pattern[] = "/tmp/halvo-pipe-log-bench-XXXXXX";
        const char* d = mkdtemp(pattern);
        return std::string(d ? d : "/tmp");
    }();
    return dir;
}

// Both sides write their debug lines to the same kind of file.
struct LogToFile {
    explicit LogToFile(const std::string& name) : level(kutil::Log::level()), outputs(kutil::Log::outputs()) {
        kutil::Log::setFile(folder() + "/" + name + ".log");
        kutil::Log::setOutputs(kutil::Log::OutputFile);
        kutil::Log::setLevel(kutil::Log::Debug);
    }
    ~LogToFile() {
        kutil::Log::setLevel(level);
        kutil::Log::setOutputs(outputs);
    }
    int level;
    unsigned outputs;
};

void ours(benchmark::State& state) {
    kutil::sql::SQLiteEncrypted::setKey(folder() + "/lumds.db", std::string(32, '\x5a'));
    knet::statistics::DataStatisticsInterface stats;
    stats.setMaxCachedRows(100000);
    stats.initialize(knet::statistics::DataBasicInfo{}, "guid", folder(), "", true, false, "", "");
    kutil::IdGenerator ids;
    knet::npm::PipeLogRecorder recorder(&stats, &ids);
    LogToFile log("ours");
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) recorder.record("PipeLog", kText);
        state.PauseTiming();
        recorder.drain();
        stats.cache()->clearAll();
        state.ResumeTiming();
    }
    if (recorder.dropped() != 0) state.SkipWithError("records were dropped");
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void anchor(benchmark::State& state) {
    LogToFile log("anchor");
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            kutil::Log::print(kutil::Log::Debug, "npm", "DataStatistics NPM.log: %s\n", kText.c_str());
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

}  // namespace

int main(int argc, char** argv) {
    for (auto [name, fn] : {std::pair{"pipe_log/ours", &ours}, std::pair{"pipe_log/anchor", &anchor}}) {
        auto* b = benchmark::RegisterBenchmark(name, fn);
        b->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(0.3);
        halvo::bench::repeatForFastest(b, 5);
    }
    return halvo::bench::runRatioMain(
        argc, argv, {{"pipe-log record against one log line, 1000 records", "pipe_log/ours", "pipe_log/anchor"}});
}
