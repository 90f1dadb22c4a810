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
#include "bench/support/bench_ratio.h"

namespace {

// Both benchmarks walk the same list of frame sizes through the same sliding window, a deque that
// frees its oldest entry once more than kInFlight are held, so the allocator is what differs
// between them. main divides their fastest times.
constexpr int kFrames = 10000;
constexpr size_t kInFlight = 32;            // frames queued between receiver and decoder
// At most 33 frames are live at once, two of them key frames: 2 * 99,999 + 31 * 19,999 = 819,967
// payload bytes, well below the 8,388,608 here.
constexpr uint32_t kArenaBytes = 8u << 20;  // enough for the frames in flight

// Built once from a fixed seed; both benchmarks fetch it before their loops, so generating it is
// not timed.
const std::vector<int32_t>& frameSizes() {
    static std::vector<int32_t> sizes = [] {
        std::mt19937 rng(20261219u);
        std::vector<int32_t> v;
        for (int i = 0; i < kFrames; ++i) {
            // Frames 0, 25, 50 and so on get 80,000 to 99,999 bytes, the others 12,000 to 19,999.
            const bool key = i % 25 == 0;
            v.push_back(key ? 80000 + static_cast<int32_t>(rng() % 20000)
                            : 12000 + static_cast<int32_t>(rng() % 8000));
        }
        return v;
    }();
    return sizes;
}

void BM_PoolFrames(benchmark::State& state) {
    // The pool outlives the iterations, so setting it up is not timed.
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
            // The check follows the push, so the count briefly reaches 33 before the oldest frame
            // goes.
            if (live.size() > kInFlight) {
                pool.releaseBlockLocked(live.front());
                live.pop_front();
            }
        }
        // Draining the window gives every block back, so the next iteration starts with no frames
        // held.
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
            // Keeps the compiler from removing a malloc and free pair whose memory is never read.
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

BENCHMARK(BM_PoolFrames)->Unit(benchmark::kMicrosecond)->Apply([](auto* b) {
    halvo::bench::repeatForFastest(b);
});
BENCHMARK(BM_MallocFrames)->Unit(benchmark::kMicrosecond)->Apply([](auto* b) {
    halvo::bench::repeatForFastest(b);
});

}  // namespace

int main(int argc, char** argv) {
    halvo::bench::RatioReporter reporter;
    if (!halvo::bench::runBenchmarks(argc, argv, reporter)) return 1;
    const double ours = reporter.fastest("BM_PoolFrames");
    const double anchor = reporter.fastest("BM_MallocFrames");
    std::printf("%d frames (key frames ~90 KB, P-frames ~16 KB), %zu in flight: pool %.1f us, "
                "malloc %.1f us\n",
                kFrames, kInFlight, ours, anchor);
    // A missing anchor time gives 0 instead of a division by zero, and the exit code below then
    // reports failure.
    halvo::bench::printFinalRatio(anchor > 0 ? ours / anchor : 0);
    return ours > 0 && anchor > 0 ? 0 : 1;
}
