// Relayed stream throughput: a relay version 1.2 live stream pulled from the
// relay simulator over HTTPS into the receive buffer, against curl pulling
// the same stream from the same relay.

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "bench/support/bench_ratio.h"
#include "bench/support/bench_relay.h"
#include "bench/support/ratio_main.h"
#include "net/aio/ssl_manager.h"
#include "net/p2p/p2p_error.h"
#include "net/p2p/relay_ver1_2_protocol.h"
#include "tests/support/child_process.h"
#include "tests/support/simulator.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "util/threads/semaphore.h"

namespace {

constexpr int64_t kStreamBytes = 64ll << 20;
constexpr const char* kPath = "/relayservice?deviceid=DEV1&type=video&resolution=VGA";

using Relay = halvo::bench::BenchRelay;

Relay& relay() {
    static Relay r("Halvo Relay Bench Root", [](halvo::test::TempDir& dir) {
        std::ofstream out(dir.file("stream.bin"), std::ios::binary);
        std::string block(1 << 20, '\0');
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
        for (int64_t n = 0; n < kStreamBytes; n += static_cast<int64_t>(block.size())) out << block;
        return R"({"chunk":65536,"close_after_stream":true,"stream":")" + dir.file("stream.bin") + "\"}";
    });
    return r;
}

// One relayed stream, start to end: the bytes received, or -1.
int64_t pullThroughRelayProtocol() {
    auto proto = std::make_shared<knet::p2p::RelayVer1_2Protocol>();
    auto params = relay().params(2);
    auto client = std::make_shared<knet::p2p::P2PClientInfo>();
    client->uuid = "bench";
    if (proto->init(params, client, std::make_shared<knet::p2p::P2PServerInfo>())) return -1;
    std::shared_ptr<kutil::threads::Semaphore> wake = kutil::threads::Semaphore::create();
    proto->setSemaphore(wake);
    auto buffer = knet::p2p::LockedBuffer::create(8 << 20);
    // As the pipe does: every write into the buffer wakes the reader.
    buffer->buffer->onWrite = wake;
    proto->setRecvBuffer(buffer);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int64_t received = 0;
    bool streaming = false;
    while (received < kStreamBytes && std::chrono::steady_clock::now() < deadline) {
        if (!streaming) {
            const int32_t r = kutil::errorCode(proto->connectStep());
            if (r == 0) {
                streaming = true;
            } else if (r != knet::p2p::error::kInProgress) {
                return -1;
            }
        }
        received += buffer->locked([](kutil::container::SystemBuffer& b) {
            const int32_t n = b.readableSize();
            if (n > 0) b.consume(n);
            return static_cast<int64_t>(n);
        });
        std::unique_lock<std::mutex> lock(wake->mutex);
        wake->cond.wait_for(lock, std::chrono::milliseconds(5), [&] {
            return proto->queuedMessages() > 0 || buffer->mayHoldBytes();
        });
    }
    return received;
}

void BM_RelayProtocolStream(benchmark::State& state) {
    if (!relay().ok) {
        state.SkipWithError("relay simulator did not start");
        return;
    }
    for (auto _ : state) {
        if (pullThroughRelayProtocol() != kStreamBytes) {
            state.SkipWithError("stream incomplete");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * kStreamBytes);
}

void BM_CurlStream(benchmark::State& state) {
    if (!relay().ok) {
        state.SkipWithError("relay simulator did not start");
        return;
    }
    const std::string url = "https://" + relay().host() + kPath;
    for (auto _ : state) {
        auto r = halvo::test::runCommand({"curl", "-s", "--cacert", relay().ca.certPath(), "-o", "/dev/null",
                                          "-w", "%{size_download}", url});
        if (r.exitCode != 0 || r.out != std::to_string(kStreamBytes)) {
            state.SkipWithError("curl stream incomplete");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * kStreamBytes);
}

BENCHMARK(BM_RelayProtocolStream)->Iterations(1)->Unit(benchmark::kMillisecond)->Apply([](auto* b) {
    halvo::bench::repeatForFastest(b, 3);
});
BENCHMARK(BM_CurlStream)->Iterations(1)->Unit(benchmark::kMillisecond)->Apply([](auto* b) {
    halvo::bench::repeatForFastest(b, 3);
});

}  // namespace

int main(int argc, char** argv) {
    // Ratio of times: ours/anchor, goal <= 1.1 (throughput >= 0.9 of curl's).
    return halvo::bench::runRatioMain(argc, argv,
                                      {{"64 MiB relayed stream time", "BM_RelayProtocolStream", "BM_CurlStream"}});
}
