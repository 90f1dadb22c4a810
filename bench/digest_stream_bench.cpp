// Time to the first stream byte of a Digest-protected device stream: the
// local protocol (request, 401, Digest answer, 200, first body byte in the
// receive buffer) against `curl --digest` on the same apache2 URL, whose own
// time_starttransfer is summed (its process start is not counted).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "bench/support/bench_ratio.h"
#include "bench/support/ratio_main.h"
#include "net/p2p/local_ver1_protocol.h"
#include "net/p2p/p2p_error.h"
#include "tests/support/child_process.h"
#include "tests/support/digest_web_server.h"
#include "util/container/system_buffer.h"
#include "util/string/password_scrambler.h"
#include "util/threads/semaphore.h"

namespace {

using halvo::test::DigestWebServer;
using namespace knet::p2p;

constexpr int kStreams = 50;
constexpr const char* kPath = "/stream/video/h264?resolution=vga&channel=1";

struct Peer {
    DigestWebServer server;
    std::string scrambled;
    bool ok = false;
    Peer() {
        kutil::string::scramblePassword("secret", &scrambled);
        ok = server.start("admin", scrambled, {{"stream/video/h264", std::string(4096, 's')}}, true);
    }
};

Peer& peer() {
    static Peer p;
    return p;
}

// One stream opened: the seconds from the first step to the first body byte; < 0 on failure.
double openOnce(int port) {
    auto proto = std::make_shared<LocalVer1Protocol>();
    auto params = std::make_shared<P2PParams>();
    params->strPeerIp = "127.0.0.1";
    params->iPeerPort = port;
    params->vecChannels = {1};
    params->llConnectTimeout = 10000;
    params->strUserName = "admin";
    params->strPassword = "secret";
    auto semaphore = std::shared_ptr<kutil::threads::Semaphore>(kutil::threads::Semaphore::create());
    const auto start = std::chrono::steady_clock::now();
    proto->init(params, std::make_shared<P2PClientInfo>(), std::make_shared<P2PServerInfo>());
    proto->setSemaphore(semaphore);
    proto->firstStep();
    auto buffer = LockedBuffer::create(1 << 16);
    proto->setRecvBuffer(buffer);
    const auto until = start + std::chrono::seconds(30);
    int32_t status = error::kInProgress;
    while ((status = kutil::errorCode(proto->connectStep())) == error::kInProgress) {
        if (std::chrono::steady_clock::now() > until) return -1;
        std::unique_lock<std::mutex> lock(semaphore->mutex);
        semaphore->cond.wait_for(lock, std::chrono::milliseconds(std::min<int64_t>(proto->nextTimeout(), 100)),
                                 [&] { return proto->queuedMessages() > 0; });
    }
    if (status != 0) return -1;
    // The body follows the head; the buffer is polled briefly until it shows.
    while (buffer->locked([](kutil::container::SystemBuffer& b) { return b.readableSize(); }) == 0) {
        if (std::chrono::steady_clock::now() > until) return -1;
        std::this_thread::yield();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_LocalDigestFirstByte(benchmark::State& state) {
    if (!peer().ok) {
        state.SkipWithError("apache2 did not start");
        return;
    }
    kutil::Log::setLevel(kutil::Log::Error);
    for (auto _ : state) {
        double total = 0;
        for (int i = 0; i < kStreams; ++i) {
            const double t = openOnce(peer().server.port());
            if (t < 0) {
                state.SkipWithError("stream failed");
                return;
            }
            total += t;
        }
        state.SetIterationTime(total);
    }
}

void BM_CurlDigestFirstByte(benchmark::State& state) {
    if (!peer().ok) {
        state.SkipWithError("apache2 did not start");
        return;
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(peer().server.port()) + kPath;
    for (auto _ : state) {
        double total = 0;
        for (int i = 0; i < kStreams; ++i) {
            auto r = halvo::test::runCommand({"curl", "-s", "--digest", "-u", "admin:" + peer().scrambled, "-o",
                                              "/dev/null", "-w", "%{time_starttransfer}", "--", url});
            if (r.exitCode != 0) {
                state.SkipWithError("curl failed");
                return;
            }
            total += std::strtod(r.out.c_str(), nullptr);
        }
        state.SetIterationTime(total);
    }
}

BENCHMARK(BM_LocalDigestFirstByte)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond)->Apply([](auto* b) {
    halvo::bench::repeatForFastest(b, 3);
});
BENCHMARK(BM_CurlDigestFirstByte)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond)->Apply([](auto* b) {
    halvo::bench::repeatForFastest(b, 3);
});

}  // namespace

int main(int argc, char** argv) {
    // Ratio of times: ours/curl, goal <= 1.1.
    return halvo::bench::runRatioMain(argc, argv,
                                      {{"50 Digest streams, time to first byte", "BM_LocalDigestFirstByte",
                                        "BM_CurlDigestFirstByte"}});
}
