// Time to map a UDP port on a home router through UPnP: our client
// (discovery, external address, any-port mapping) against `upnpc -a` (the
// miniupnpc tool: discovery and the same mapping), both on one miniupnpd in
// a namespace topology. Each mapping is deleted outside the timed part.
// Needs root, miniupnpd, upnpc and nft.

#include <chrono>
#include <cstdio>
#include <memory>

#include "bench/support/bench_ratio.h"
#include "bench/support/ratio_main.h"
#include "net/p2p/upnp/upnp.h"
#include "tests/net/p2p/upnp_gateway.h"

namespace {

std::unique_ptr<halvo::test::UpnpGateway> gGateway;
constexpr int kPort = 48000;

void removeMapping() {
    gGateway->upnpc("lanA", {"-d", std::to_string(kPort), "UDP"});
}

void BM_UpnpMapping(benchmark::State& state) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        knet::p2p::upnp::UPnP upnp;
        const bool ok = upnp.discover() == 0 && upnp.refreshExternalIp() == 0 &&
                        upnp.addPortMapping("bench", kPort, kPort, true).hasValue();
        const auto end = std::chrono::steady_clock::now();
        if (!ok) state.SkipWithError("mapping failed");
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        removeMapping();
    }
}

void BM_UpnpcMapping(benchmark::State& state) {
    const std::string p = std::to_string(kPort);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto r = gGateway->upnpc("lanA", {"-e", "bench", "-a", "192.168.1.2", p, p, "UDP"});
        const auto end = std::chrono::steady_clock::now();
        if (r.exitCode != 0) state.SkipWithError("upnpc failed");
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        removeMapping();
    }
}

#define UPNP_BENCH(fn)                  \
    BENCHMARK(fn)                       \
        ->Unit(benchmark::kMillisecond) \
        ->Iterations(1)                 \
        ->UseManualTime()               \
        ->Apply([](auto* b) { halvo::bench::repeatForFastest(b, 5); })
UPNP_BENCH(BM_UpnpMapping);
UPNP_BENCH(BM_UpnpcMapping);

}  // namespace

int main(int argc, char** argv) {
    gGateway = std::make_unique<halvo::test::UpnpGateway>();
    if (!gGateway->ok()) {
        std::printf("no UPnP gateway: %s\nratio ours/anchor: n/a\n", gGateway->why().c_str());
        return 1;
    }
    halvo::test::EnterNamespace in(gGateway->net.nsName("lanA"));
    if (!in.ok()) {
        std::printf("cannot enter lanA\nratio ours/anchor: n/a\n");
        return 1;
    }
    const int status = halvo::bench::runRatioMain(
        argc, argv, {{"time to discover the router and map a UDP port", "BM_UpnpMapping", "BM_UpnpcMapping"}});
    gGateway.reset();
    return status;
}
