// UDP datagrams per second: a UDPClient sending 1 KiB datagrams over
// loopback into a plain receiving socket, against socat sending the same
// datagrams (`socat -u -b 1024 OPEN:<file> UDP4-SENDTO:...`) into the same
// receiver. Each run ends when the receiver has counted every datagram; the
// ratio compares the times (ours/anchor below 1: we are faster).

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bench_ratio.h"
#include "bench/support/loopback.h"
#include "bench/support/ratio_main.h"
#include "net/aio/udp_client.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDatagrams = 200000;
constexpr int kDatagramBytes = 1024;
// A receiver that has heard nothing for this long has all it will get.
constexpr int kQuietMs = 1000;

std::string gFile;

// Counts datagrams on 127.0.0.1 with a buffer large enough that a fast
// sender loses none while the counter is briefly descheduled.
class Sink {
public:
    Sink() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int size = 64 << 20;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
        port_ = halvo::bench::bindLoopback(fd_);
    }
    ~Sink() { close(fd_); }
    int port() const { return port_; }

    // Counts until `expected` arrived or the line went quiet; the count and
    // the time of the last arrival.
    int count(int expected, Clock::time_point* last) {
        std::vector<char> buffer(65536);
        int n = 0;
        while (n < expected) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, kQuietMs) != 1) break;
            while (recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT) >= 0) ++n;
            *last = Clock::now();
        }
        return n;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

Sink& sink() {
    static Sink s;
    return s;
}

bool makeFile(const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    std::vector<char> block(static_cast<size_t>(kDatagramBytes));
    for (int i = 0; i < kDatagrams && out; ++i) {
        for (size_t k = 0; k < block.size(); ++k) block[k] = static_cast<char>(i + k);
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    return static_cast<bool>(out);
}

void finish(benchmark::State& state, int received, Clock::time_point start,
            Clock::time_point last) {
    if (received < kDatagrams) {
        state.SkipWithError(
            ("the receiver counted " + std::to_string(received) + " datagrams").c_str());
        return;
    }
    state.SetIterationTime(std::chrono::duration<double>(last - start).count());
}

void BM_UdpClientSend(benchmark::State& state) {
    auto client = knet::aio::UDPClient::create({"signal", 64});
    client->setReadTimeout(0);
    if (client->init("127.0.0.1", sink().port())) {
        state.SkipWithError("UDPClient did not bind");
        return;
    }
    std::vector<char> block(static_cast<size_t>(kDatagramBytes));
    for (auto _ : state) {
        const auto start = Clock::now();
        std::thread sender([&] {
            for (int i = 0; i < kDatagrams; ++i) {
                for (size_t k = 0; k < block.size(); ++k) block[k] = static_cast<char>(i + k);
                client->send(block.data(), kDatagramBytes);
            }
        });
        Clock::time_point last = start;
        const int received = sink().count(kDatagrams, &last);
        sender.join();
        finish(state, received, start, last);
    }
    state.SetItemsProcessed(state.iterations() * kDatagrams);
}

void BM_SocatSend(benchmark::State& state) {
    const std::string to = "UDP4-SENDTO:127.0.0.1:" + std::to_string(sink().port());
    std::vector<std::string> argv{"socat",         "-u", "-b", std::to_string(kDatagramBytes),
                                  "OPEN:" + gFile, to};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto _ : state) {
        const auto start = Clock::now();
        pid_t pid = -1;
        if (posix_spawnp(&pid, "socat", nullptr, nullptr, args.data(), environ) != 0) {
            state.SkipWithError("socat did not start");
            return;
        }
        Clock::time_point last = start;
        const int received = sink().count(kDatagrams, &last);
        int status = 0;
        waitpid(pid, &status, 0);
        finish(state, received, start, last);
    }
    state.SetItemsProcessed(state.iterations() * kDatagrams);
}

#define UDP_BENCH(fn)                   \
    BENCHMARK(fn)                       \
        ->Unit(benchmark::kMillisecond) \
        ->Iterations(1)                 \
        ->UseManualTime()               \
        ->Apply([](auto* b) { halvo::bench::repeatForFastest(b, 5); })
UDP_BENCH(BM_UdpClientSend);
UDP_BENCH(BM_SocatSend);

}  // namespace

int main(int argc, char** argv) {
    const char* tmp = std::getenv("TMPDIR");
    gFile =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/halvo-udp-bench-" + std::to_string(getpid());
    if (!makeFile(gFile)) {
        unlink(gFile.c_str());
        std::printf("could not write %s\nratio ours/anchor: n/a\n", gFile.c_str());
        return 1;
    }
    const int status = halvo::bench::runRatioMain(
        argc, argv,
        {{"time to send and count 200000 datagrams", "BM_UdpClientSend", "BM_SocatSend"}},
        [](double ours, double anchor) {
            std::printf("datagrams per second: ours %.0f, socat %.0f\n",
                        kDatagrams / (ours / 1000.0), kDatagrams / (anchor / 1000.0));
        });
    unlink(gFile.c_str());
    return status;
}
