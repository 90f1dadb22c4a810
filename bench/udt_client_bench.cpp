// UDT bulk throughput over loopback: a UDTClient receiving 64 MiB from a UDT
// peer that meets it in rendezvous mode, against the TCP client receiving the
// same number of bytes from socat. The ratio compares the times (ours/anchor
// above 1: the UDT road is slower than TCP).

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <udt/udt.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bench_ratio.h"
#include "bench/support/loopback.h"
#include "bench/support/one_shot.h"
#include "bench/support/ratio_main.h"
#include "bench/support/socat_sender.h"
#include "bench/support/tcp_client_receive.h"
#include "net/aio/udt_client.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kBytes = uint64_t(64) << 20;

// A UDP socket bound to an ephemeral port of 127.0.0.1.
int boundUdpSocket(int* port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    *port = halvo::bench::bindLoopback(fd);
    return fd;
}

// The UDT peer: meets `peerPort` in rendezvous mode on `fd` and sends kBytes
// with UDT's own default buffers.
void udtSender(int fd, int peerPort, std::atomic<bool>* failed) {
    const UDTSOCKET u = UDT::socket(AF_INET, SOCK_STREAM, 0);
    const bool on = true;
    UDT::setsockopt(u, 0, UDT_RENDEZVOUS, &on, sizeof on);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(peerPort));
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (UDT::bind2(u, fd) == UDT::ERROR ||
        UDT::connect(u, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == UDT::ERROR) {
        *failed = true;
        UDT::close(u);
        return;
    }
    std::vector<char> block(1 << 20, 'u');
    for (uint64_t sent = 0; sent < kBytes;) {
        const int n = UDT::send(
            u, block.data(), static_cast<int>(std::min<uint64_t>(block.size(), kBytes - sent)), 0);
        if (n == UDT::ERROR) {
            *failed = true;
            break;
        }
        sent += static_cast<uint64_t>(n);
    }
    // Lingers until the receiver has everything.
    UDT::close(u);
}

void BM_UdtClientReceive(benchmark::State& state) {
    for (auto _ : state) {
        int ourPort = 0, peerPort = 0;
        const int ourFd = boundUdpSocket(&ourPort);
        const int peerFd = boundUdpSocket(&peerPort);
        std::atomic<bool> failed{false};
        std::atomic<uint64_t> received{0};
        halvo::bench::OneShot done;
        auto client = knet::aio::UDTClient::create({"stream", 200});
        knet::aio::ClientCallbacks cb;
        cb.onReceive = [&](const char*, int length) {
            if ((received += static_cast<uint64_t>(length)) >= kBytes) done.raise();
            return length;
        };
        cb.onError = [&](int) { done.raise(); };
        client->setCallbacks(cb);
        const auto start = Clock::now();
        std::thread peer(udtSender, peerFd, ourPort, &failed);
        client->attachSocket(ourFd);
        client->init("127.0.0.1", peerPort);
        const bool ended = done.wait(std::chrono::minutes(3));
        const auto end = Clock::now();
        client->close();
        peer.join();
        if (!ended || failed || received != kBytes) {
            const std::string why =
                "the stream did not arrive whole: " + std::to_string(received.load()) + " bytes" +
                (failed ? ", the sender failed" : "");
            state.SkipWithError(why.c_str());
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void BM_TCPClientReceive(benchmark::State& state) {
    static halvo::bench::SocatSender sender(kBytes);
    halvo::bench::runTcpClientReceive(state, sender, kBytes);
}

#define BULK_BENCH(fn)                  \
    BENCHMARK(fn)                       \
        ->Unit(benchmark::kMillisecond) \
        ->Iterations(1)                 \
        ->UseManualTime()               \
        ->Apply([](auto* b) { halvo::bench::repeatForFastest(b, 3); })
BULK_BENCH(BM_UdtClientReceive);
BULK_BENCH(BM_TCPClientReceive);

}  // namespace

int main(int argc, char** argv) {
    return halvo::bench::runRatioMain(
        argc, argv,
        {{"64 MiB receive time, UDT client against TCP client", "BM_UdtClientReceive",
          "BM_TCPClientReceive"}},
        [](double ours, double anchor) {
            std::printf("64 MiB over loopback: UDT %.1f MB/s, TCP %.1f MB/s\n", kBytes / 1e3 / ours,
                        kBytes / 1e3 / anchor);
        });
}
