// Time to the relay's 101: a relay version 2.0 stream connection (TLS, the
// WebSocket upgrade with "rtsp-rtp", the 101 answer) against a
// python3-websockets client opening the same URL on the same relay
// simulator. Each side opens kOpenings connections one after the other and
// is timed from the first connect to the last 101.

#include <benchmark/benchmark.h>

#include <charconv>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "bench/support/bench_ratio.h"
#include "bench/support/bench_relay.h"
#include "bench/support/ratio_main.h"
#include "net/aio/ssl_manager.h"
#include "net/p2p/p2p_error.h"
#include "net/p2p/relay_ver2_protocol.h"
#include "tests/support/child_process.h"
#include "tests/support/simulator.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "util/threads/semaphore.h"

namespace {

constexpr int kOpenings = 40;
constexpr const char* kPath = "/relayservice?deviceid=DEV1&type=video&resolution=VGA";

// The anchor: opens the URL `count` times with the websockets client and
// prints the seconds spent from each connect to its handshake's end.
constexpr const char* kAnchorScript = R"(
import asyncio, ssl, sys, time
import websockets
url, ca, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
context = ssl.create_default_context(cafile=ca)
async def main():
    spent = 0.0
    for _ in range(count):
        start = time.perf_counter()
        ws = await websockets.connect(url, ssl=context, subprotocols=["rtsp-rtp"], compression=None,
                                      open_timeout=30)
        spent += time.perf_counter() - start
        ws.transport.abort()
    print(spent)
asyncio.run(main())
)";

using Relay = halvo::bench::BenchRelay;

Relay& relay() {
    // 101, no stream, then the relay ends the connection.
    static Relay r("Halvo Relay Upgrade Bench Root", [](halvo::test::TempDir& dir) {
        std::ofstream(dir.file("anchor.py")) << kAnchorScript;
        return std::string(R"({"answers":[{"status":101}],"close_after_stream":true})");
    });
    return r;
}

// One stream connection up to the relay's 101; false when it did not come.
bool openThroughRelayProtocol() {
    auto proto = std::make_shared<knet::p2p::RelayVer2_0Protocol>();
    auto params = relay().params(4);
    auto client = std::make_shared<knet::p2p::P2PClientInfo>();
    client->uuid = "bench";
    if (proto->init(params, client, std::make_shared<knet::p2p::P2PServerInfo>())) return false;
    std::shared_ptr<kutil::threads::Semaphore> wake = kutil::threads::Semaphore::create();
    proto->setSemaphore(wake);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        const int32_t r = kutil::errorCode(proto->connectStep());
        if (r == 0) {
            proto->stopStep();
            return true;
        }
        if (r != knet::p2p::error::kInProgress) return false;
        std::unique_lock<std::mutex> lock(wake->mutex);
        wake->cond.wait_until(lock, deadline, [&] { return proto->queuedMessages() > 0; });
    }
    return false;
}

void BM_RelayProtocolUpgrade(benchmark::State& state) {
    if (!relay().ok) {
        state.SkipWithError("relay simulator did not start");
        return;
    }
    for (auto _ : state) {
        for (int i = 0; i < kOpenings; ++i) {
            if (!openThroughRelayProtocol()) {
                state.SkipWithError("no 101");
                return;
            }
        }
    }
}

void BM_WebsocketsUpgrade(benchmark::State& state) {
    if (!relay().ok) {
        state.SkipWithError("relay simulator did not start");
        return;
    }
    const std::string url = "wss://" + relay().host() + kPath;
    for (auto _ : state) {
        auto r = halvo::test::runCommand({"/usr/bin/python3", relay().dir.file("anchor.py"), url,
                                          relay().ca.certPath(), std::to_string(kOpenings)});
        double seconds = 0;
        const auto read = std::from_chars(r.out.data(), r.out.data() + r.out.size(), seconds);
        if (r.exitCode != 0 || read.ec != std::errc() || seconds <= 0) {
            state.SkipWithError("websockets client failed");
            return;
        }
        // Only the openings count, not the interpreter's start.
        state.SetIterationTime(seconds);
    }
}

BENCHMARK(BM_RelayProtocolUpgrade)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond)->Apply([](auto* b) {
    halvo::bench::repeatForFastest(b, 5);
});
BENCHMARK(BM_WebsocketsUpgrade)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Apply([](auto* b) {
    halvo::bench::repeatForFastest(b, 5);
});

}  // namespace

int main(int argc, char** argv) {
    // Ratio of times to the 101: ours/anchor, goal <= 1.0.
    return halvo::bench::runRatioMain(argc, argv, {{"time to 101 over 40 openings", "BM_RelayProtocolUpgrade",
                                                    "BM_WebsocketsUpgrade"}});
}
