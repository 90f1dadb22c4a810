// Time to learn the hop count to an address three routers away: our TTL
// probe (quick estimate, then the precise count) against
// `traceroute -I -n -q 1` (one ICMP probe per hop) to the same target, in a
// chain of router namespaces. Needs root and traceroute.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

#include "bench/support/bench_ratio.h"
#include "bench/support/ratio_main.h"
#include "net/p2p/icmp_client.h"
#include "tests/support/network_topology.h"

namespace {

std::unique_ptr<halvo::test::NetworkTopology> gNet;
std::string gTarget;

void BM_TtlProbe(benchmark::State& state) {
    for (auto _ : state) {
        std::mutex mutex;
        std::condition_variable done;
        int reports = 0;
        int last = 0;
        const auto start = std::chrono::steady_clock::now();
        auto probe = knet::p2p::ICMPClient::create();
        const int r = probe->quickGetTtl(gTarget, [&](int ttl, int64_t) {
            std::lock_guard<std::mutex> lock(mutex);
            ++reports;
            last = ttl;
            done.notify_all();
        });
        std::unique_lock<std::mutex> lock(mutex);
        const bool ok = r == 0 && done.wait_for(lock, std::chrono::seconds(60), [&] { return reports >= 2; });
        const auto end = std::chrono::steady_clock::now();
        if (!ok || last != 4) state.SkipWithError("probe failed");
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}

void BM_Traceroute(benchmark::State& state) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto r = gNet->exec("src", {"traceroute", "-I", "-n", "-q", "1", gTarget});
        const auto end = std::chrono::steady_clock::now();
        if (r.exitCode != 0) state.SkipWithError("traceroute failed");
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}

#define TTL_BENCH(fn)                   \
    BENCHMARK(fn)                       \
        ->Unit(benchmark::kMillisecond) \
        ->Iterations(1)                 \
        ->UseManualTime()               \
        ->Apply([](auto* b) { halvo::bench::repeatForFastest(b, 7); })
TTL_BENCH(BM_TtlProbe);
TTL_BENCH(BM_Traceroute);

}  // namespace

int main(int argc, char** argv) {
    gNet = std::make_unique<halvo::test::NetworkTopology>();
    gTarget = gNet->buildChain(3);
    if (!gNet->ok()) {
        std::printf("no router chain: %s\nratio ours/anchor: n/a\n", gNet->why().c_str());
        return 1;
    }
    halvo::test::EnterNamespace in(gNet->nsName("src"));
    if (!in.ok()) {
        std::printf("cannot enter src\nratio ours/anchor: n/a\n");
        return 1;
    }
    const int status = halvo::bench::runRatioMain(
        argc, argv, {{"time to the hop count of a target 3 routers away", "BM_TtlProbe", "BM_Traceroute"}});
    gNet.reset();
    return status;
}
