// UDT bulk throughput over loopback: a UDTClient receiving 64 MiB from a UDT
// peer that meets it in rendezvous mode, against the TCP client receiving the
// same number of bytes from socat. The ratio compares the times (ours/anchor
// above 1: the UDT road is slower than TCP).

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <udt/udt.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bench_ratio.h"
#include "net/aio/aio_error.h"
#include "net/aio/tcp_client.h"
#include "net/aio/udt_client.h"
#include "util/log/log.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kBytes = uint64_t(64) << 20;

// A UDP socket bound to an ephemeral port of 127.0.0.1.
int boundUdpSocket(int* port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

// Waits for one flag set by a callback.
struct Done {
    std::mutex m;
    std::condition_variable c;
    bool set = false;
    void raise() {
        std::lock_guard<std::mutex> lock(m);
        set = true;
        c.notify_all();
    }
    bool wait() {
        std::unique_lock<std::mutex> lock(m);
        return c.wait_for(lock, std::chrono::minutes(3), [this] { return set; });
    }
};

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
        Done done;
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
        const bool ended = done.wait();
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

bool isListening(int port) {
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, st;
        fields >> slot >> local >> remote >> st;
        const size_t colon = local.rfind(':');
        if (colon != std::string::npos && st == "0A" &&
            std::stoi(local.substr(colon + 1), nullptr, 16) == port) {
            return true;
        }
    }
    return false;
}

// socat serving kBytes of zeros to every connection.
class TcpSender {
public:
    TcpSender() {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        close(fd);
        port_ = ntohs(a.sin_port);
        std::vector<std::string> argv{
            "socat", "-u", "OPEN:/dev/zero,readbytes=" + std::to_string(kBytes),
            "TCP4-LISTEN:" + std::to_string(port_) + ",bind=127.0.0.1,reuseaddr,fork"};
        std::vector<char*> args;
        for (auto& s : argv) args.push_back(s.data());
        args.push_back(nullptr);
        if (posix_spawnp(&pid_, "socat", nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
        for (int i = 0; i < 1000 && pid_ > 0 && !isListening(port_); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~TcpSender() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    bool ok() const { return pid_ > 0 && isListening(port_); }
    int port() const { return port_; }

private:
    int port_ = 0;
    pid_t pid_ = -1;
};

void BM_TCPClientReceive(benchmark::State& state) {
    static TcpSender sender;
    if (!sender.ok()) {
        state.SkipWithError("socat sender did not start");
        return;
    }
    for (auto _ : state) {
        std::atomic<uint64_t> received{0};
        std::atomic<int> code{0};
        Done done;
        auto client = knet::aio::TCPClient::create({"stream", 200});
        knet::aio::ClientCallbacks cb;
        cb.onReceive = [&](const char*, int length) {
            received += static_cast<uint64_t>(length);
            return length;
        };
        cb.onError = [&](int c) {
            code = c;
            done.raise();
        };
        client->setCallbacks(cb);
        const auto start = Clock::now();
        client->init("127.0.0.1", sender.port());
        const bool ended = done.wait();
        const auto end = Clock::now();
        if (!ended || received != kBytes || code != knet::aio::error::kPeerClosed) {
            state.SkipWithError("the stream did not arrive whole");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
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
    // Per-read lines would measure the console, not the transport.
    kutil::Log::setLevel(kutil::Log::Error);
    halvo::bench::RatioReporter reporter;
    if (!halvo::bench::runBenchmarks(argc, argv, reporter)) return 1;
    const double ours = reporter.fastest("BM_UdtClientReceive");
    const double anchor = reporter.fastest("BM_TCPClientReceive");
    if (ours > 0 && anchor > 0) {
        std::printf("64 MiB over loopback: UDT %.1f MB/s, TCP %.1f MB/s\n", kBytes / 1e3 / ours,
                    kBytes / 1e3 / anchor);
    }
    return halvo::bench::printRatios(reporter,
                                     {{"64 MiB receive time, UDT client against TCP client",
                                       "BM_UdtClientReceive", "BM_TCPClientReceive"}}) > 0
               ? 0
               : 1;
}
