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
#include "bench/support/bench_ratio.h"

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

// Repeated and interleaved, and compared by their fastest repetition.
BENCHMARK(BM_SystemBuffer)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond)->Apply([](auto* b) {
    halvo::bench::repeatForFastest(b, 5);
});
BENCHMARK(BM_PlainRing)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond)->Apply([](auto* b) {
    halvo::bench::repeatForFastest(b, 5);
});

}  // namespace

int main(int argc, char** argv) {
    halvo::bench::RatioReporter reporter;
    if (!halvo::bench::runBenchmarks(argc, argv, reporter)) return 1;
    // One ratio per chunk size, then their geometric mean.
    const int printed = halvo::bench::printRatios(
        reporter, {{"chunk 4096 bytes", "BM_SystemBuffer/4096", "BM_PlainRing/4096"},
                   {"chunk 65536 bytes", "BM_SystemBuffer/65536", "BM_PlainRing/65536"}});
    return printed > 0 ? 0 : 1;
}
