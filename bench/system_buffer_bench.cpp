// SystemBuffer throughput: bytes written in fixed chunks through a 200 KiB
// buffer, peeked into a destination and consumed, against the same bytes
// moved with plain memcpy through a bare ring of the same size.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "util/container/system_buffer.h"

namespace {

constexpr int32_t kRingBytes = 204800;
constexpr int64_t kBytesPerIteration = 64 << 20;

// The anchor: indices and two-piece copies only, one byte kept free as in
// SystemBuffer so that both see the same fill pattern.
class PlainRing {
public:
    explicit PlainRing(int32_t capacity) : data_(static_cast<size_t>(capacity)), cap_(capacity) {}
    int32_t readable() const { return w_ >= r_ ? w_ - r_ : w_ - r_ + cap_; }
    int32_t writable() const { return cap_ - 1 - readable(); }
    void write(const char* src, int32_t n) {
        int32_t first = std::min(n, cap_ - w_);
        std::memcpy(data_.data() + w_, src, static_cast<size_t>(first));
        std::memcpy(data_.data(), src + first, static_cast<size_t>(n - first));
        w_ = (w_ + n) % cap_;
    }
    void read(char* dst, int32_t n) {
        int32_t first = std::min(n, cap_ - r_);
        std::memcpy(dst, data_.data() + r_, static_cast<size_t>(first));
        std::memcpy(dst + first, data_.data(), static_cast<size_t>(n - first));
        r_ = (r_ + n) % cap_;
    }

private:
    std::vector<char> data_;
    int32_t cap_;
    int32_t r_ = 0;
    int32_t w_ = 0;
};

std::vector<char> sourceBytes(size_t n) {
    std::mt19937 rng(20261219u);
    std::vector<char> v(n);
    for (char& c : v) c = static_cast<char>(rng());
    return v;
}

// Fill while a whole chunk fits, then drain one chunk; the same schedule for
// both rings.
template <typename CanWrite, typename Write, typename Readable, typename Drain>
void moveAll(int32_t chunk, CanWrite canWrite, Write write, Readable readable, Drain drain) {
    int64_t written = 0, drained = 0;
    while (drained < kBytesPerIteration) {
        while (written < kBytesPerIteration && canWrite(chunk)) {
            write(chunk);
            written += chunk;
        }
        int32_t n = std::min(chunk, readable());
        drain(n);
        drained += n;
    }
}

void BM_SystemBuffer(benchmark::State& state) {
    const int32_t chunk = static_cast<int32_t>(state.range(0));
    const std::vector<char> src = sourceBytes(static_cast<size_t>(chunk));
    std::vector<char> dst(static_cast<size_t>(chunk));
    kutil::container::SystemBuffer buffer;
    if (!buffer.allocate(kRingBytes)) {
        state.SkipWithError("allocate failed");
        return;
    }
    for (auto _ : state) {
        moveAll(
            chunk, [&](int32_t n) { return buffer.writableSize() >= n; },
            [&](int32_t n) {
                if (buffer.write(src.data(), n)) state.SkipWithError("write refused");
            },
            [&] { return buffer.readableSize(); },
            [&](int32_t n) {
                if (buffer.peek(0, n, dst.data()) || buffer.consume(n)) {
                    state.SkipWithError("read refused");
                }
                benchmark::DoNotOptimize(dst.data());
                benchmark::ClobberMemory();
            });
    }
    state.SetBytesProcessed(state.iterations() * kBytesPerIteration);
}

void BM_PlainRing(benchmark::State& state) {
    const int32_t chunk = static_cast<int32_t>(state.range(0));
    const std::vector<char> src = sourceBytes(static_cast<size_t>(chunk));
    std::vector<char> dst(static_cast<size_t>(chunk));
    PlainRing ring(kRingBytes);
    for (auto _ : state) {
        moveAll(
            chunk, [&](int32_t n) { return ring.writable() >= n; },
            [&](int32_t n) { ring.write(src.data(), n); }, [&] { return ring.readable(); },
            [&](int32_t n) {
                ring.read(dst.data(), n);
                benchmark::DoNotOptimize(dst.data());
                benchmark::ClobberMemory();
            });
    }
    state.SetBytesProcessed(state.iterations() * kBytesPerIteration);
}

double minimum(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

// Repeated and interleaved, and compared by their fastest repetition: the
// machine is shared, and load only ever slows a run down.
BENCHMARK(BM_SystemBuffer)
    ->Arg(4096)
    ->Arg(65536)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", minimum)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_PlainRing)
    ->Arg(4096)
    ->Arg(65536)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", minimum)
    ->ReportAggregatesOnly(true);

// Keeps the fastest real time of each benchmark so the ratio can be printed last.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_None) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "min") continue;
            const std::string key = r.run_name.function_name + "/" + r.run_name.args;
            const double t = r.GetAdjustedRealTime();
            auto it = fastest_.find(key);
            if (it == fastest_.end() || t < it->second) fastest_[key] = t;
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
    // Interleave the repetitions of ours and the anchor unless told otherwise.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    bool given = false;
    for (int i = 1; i < argc; ++i) {
        given = given || std::strncmp(argv[i], "--benchmark_enable_random_interleaving", 38) == 0;
    }
    if (!given) args.insert(args.begin() + 1, interleave.data());
    argc = static_cast<int>(args.size());
    args.push_back(nullptr);
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // One ratio per chunk size, then their geometric mean.
    double logSum = 0;
    int sizes = 0;
    for (const char* chunk : {"4096", "65536"}) {
        double ours = reporter.fastest(std::string("BM_SystemBuffer/") + chunk);
        double anchor = reporter.fastest(std::string("BM_PlainRing/") + chunk);
        if (ours <= 0 || anchor <= 0) continue;
        std::printf("chunk %s bytes: ours/anchor %.3f\n", chunk, ours / anchor);
        logSum += std::log(ours / anchor);
        ++sizes;
    }
    if (sizes == 0) {
        std::printf("ratio ours/anchor: n/a\n");
        return 1;
    }
    std::printf("ratio ours/anchor: %.3f\n", std::exp(logSum / sizes));
    return 0;
}
