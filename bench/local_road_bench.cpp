// Local road set-up: a pipe request for a plain TCP device (tryType 4,
// local version 2) answered with its PipeResult through the pipe manager's
// thread, the P2P context and the real protocol class, then stopped; against
// a plain blocking connect loop to the same listener.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <thread>

#include "bench/support/bench_ratio.h"
#include "bench/support/loopback.h"
#include "bench/support/one_shot.h"
#include "bench/support/ratio_main.h"
#include "net/npm/network_pipe_manager.h"
#include "net/npm/pipe.h"
#include "net/p2p/generator.h"

namespace {

using halvo::bench::bindLoopback;
using halvo::bench::OneShot;

constexpr int kConnects = 200;

// Both benchmarks connect to this one listener, made on first use, so they differ only in how they
// reach it.
halvo::bench::LoopbackAcceptor& acceptor() {
    static halvo::bench::LoopbackAcceptor a;
    return a;
}

void BM_LocalRoadSetUp(benchmark::State& state) {
    // Made and started before the loop and joined after it, so the manager's own start and end are
    // not timed.
    knet::npm::NetworkPipeManager manager(knet::npm::NpmClock::system(),
                                          std::make_shared<knet::p2p::Generator>());
    if (manager.start()) {
        state.SkipWithError("pipe manager did not start");
        return;
    }
    auto dev = std::make_shared<knet::npm::NPMDevParam>();
    dev->tryType = knet::npm::kLocalBit;
    dev->deviceIp = "127.0.0.1";
    dev->deviceRecord.devicePort = acceptor().port();
    dev->deviceRecord.localVersion = "2.0";
    // Keeps counting across iterations, so an id never comes twice within one manager: DEV0 to
    // DEV199 for one iteration.
    int n = 0;
    for (auto _ : state) {
        for (int i = 0; i < kConnects; ++i) {
            OneShot answered;
            auto args = std::make_shared<knet::npm::NetworkStartDetectArgs>();
            // A device of its own per request: no pipe is reused.
            args->devId = "DEV" + std::to_string(n);
            dev->deviceRecord.devId = args->devId;
            ++n;
            args->channels = {1};
            args->userParam.resultCallback = [&answered](const knet::npm::PipeResult& r) {
                // Zero stays zero, a negative code is kept and a positive one becomes -1: -7 stays
                // -7, while 5 turns into -1.
                answered.raise(r.errorCode == 0 ? 0 : (r.errorCode < 0 ? r.errorCode : -1));
            };
            // The request gets a copy of dev, because the next round writes another devId into the
            // original.
            auto id = manager.requestPipe(args, std::make_shared<knet::npm::NPMDevParam>(*dev));
            // hasValue is tested first, so a refused request is not waited for.
            if (!id.hasValue() || !answered.wait(std::chrono::seconds(60)) || answered.code() != 0) {
                state.SkipWithError("pipe request failed");
                manager.requestStop();
                // Joining before the return matters: the callback holds a reference to answered,
                // which must outlive the manager's thread.
                manager.join();
                return;
            }
            // Inside the timed loop, so the figure covers the stop call as well as the set-up.
            manager.stopPipe(id.value(), knet::npm::kAllKinds);
        }
    }
    // One iteration stands for 200 set-ups. The anchor reports the same number, which keeps the
    // two item rates comparable.
    state.SetItemsProcessed(state.iterations() * kConnects);
    manager.requestStop();
    manager.join();
}

// The connects run one after another on the calling thread, as many as the pipe requests above, so
// the two total times can be divided directly.
void BM_BlockingConnect(benchmark::State& state) {
    for (auto _ : state) {
        if (!halvo::bench::blockingConnects(acceptor().port(), kConnects)) {
            state.SkipWithError("connect failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kConnects);
}

BENCHMARK(BM_LocalRoadSetUp)->Iterations(1)->Unit(benchmark::kMillisecond)->Apply([](auto* b) {
    halvo::bench::repeatForFastest(b, 3);
});
BENCHMARK(BM_BlockingConnect)->Iterations(1)->Unit(benchmark::kMillisecond)->Apply([](auto* b) {
    halvo::bench::repeatForFastest(b, 3);
});

}  // namespace

int main(int argc, char** argv) {
    // Ratio of times: ours/anchor, goal <= 4.
    return halvo::bench::runRatioMain(argc, argv, {{"200 local pipe set-ups time", "BM_LocalRoadSetUp", "BM_BlockingConnect"}});
}
