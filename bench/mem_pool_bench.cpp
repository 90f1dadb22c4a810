// Frame payloads through the reference-counted pool against malloc/free:
// a live-stream mix (a key frame of ~90 KB every 25 frames, P-frames of
// ~16 KB), each frame allocated, touched and released once the frames
// behind it have arrived, as a frame queue holds them.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "util/container/ref_count_mem_pool.h"

namespace {

constexpr int kFrames = 10000;
constexpr size_t kInFlight = 32;            // frames queued between receiver and decoder
constexpr uint32_t kArenaBytes = 8u << 20;  // enough for the frames in flight

const std::vector<int32_t>& frameSizes() {
    static std::vector<int32_t> sizes = [] {
        std::mt19937 rng(20261219u);
        std::vector<int32_t> v;
        for (int i = 0; i < kFrames; ++i) {
            const bool key = i % 25 == 0;
            v.push_back(key ? 80000 + static_cast<int32_t>(rng() % 20000)
                            : 12000 + static_cast<int32_t>(rng() % 8000));
        }
        return v;
    }();
    return sizes;
}

void BM_PoolFrames(benchmark::State& state) {
    kutil::RefCountMemPool pool(kArenaBytes, true, 0);
    const auto& sizes = frameSizes();
    std::deque<kutil::RefCountMemBlock*> live;
    for (auto _ : state) {
        for (int32_t n : sizes) {
            kutil::RefCountMemBlock* b = pool.allocateLocked(n);
            if (!b) {
                state.SkipWithError("pool full");
                return;
            }
            b->data[0] = 1;
            b->data[n - 1] = 2;
            live.push_back(b);
            if (live.size() > kInFlight) {
                pool.releaseBlockLocked(live.front());
                live.pop_front();
            }
        }
        while (!live.empty()) {
            pool.releaseBlockLocked(live.front());
            live.pop_front();
        }
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_MallocFrames(benchmark::State& state) {
    const auto& sizes = frameSizes();
    std::deque<char*> live;
    for (auto _ : state) {
        for (int32_t n : sizes) {
            char* p = static_cast<char*>(std::malloc(static_cast<size_t>(n)));
            if (!p) {
                state.SkipWithError("malloc failed");
                return;
            }
            p[0] = 1;
            p[n - 1] = 2;
            benchmark::DoNotOptimize(p);
            live.push_back(p);
            if (live.size() > kInFlight) {
                std::free(live.front());
                live.pop_front();
            }
        }
        while (!live.empty()) {
            std::free(live.front());
            live.pop_front();
        }
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

double minimum(const std::vector<double>& v) {
    double m = v.empty() ? 0 : v[0];
    for (double x : v) m = x < m ? x : m;
    return m;
}

BENCHMARK(BM_PoolFrames)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(7)
    ->ComputeStatistics("min", minimum)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_MallocFrames)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(7)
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
    const double ours = reporter.fastest("BM_PoolFrames");
    const double anchor = reporter.fastest("BM_MallocFrames");
    if (ours <= 0 || anchor <= 0) {
        std::printf("ratio ours/anchor: n/a\n");
        return 1;
    }
    std::printf(
        "%d frames (key frames ~90 KB, P-frames ~16 KB), %zu in flight: pool %.1f us, malloc %.1f "
        "us\n",
        kFrames, kInFlight, ours, anchor);
    std::printf("ratio ours/anchor: %.3f\n", ours / anchor);
    return 0;
}
