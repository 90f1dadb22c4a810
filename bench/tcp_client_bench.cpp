// TCP client: 1 GiB over loopback from a socat sender into a TCPClient,
// against `socat -u TCP:... /dev/null` reading the same sender; and the
// connection set-up rate of TCPClient against a plain blocking connect loop
// to the same listener.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bench_ratio.h"
#include "bench/support/loopback.h"
#include "bench/support/one_shot.h"
#include "bench/support/ratio_main.h"
#include "bench/support/socat_sender.h"
#include "bench/support/tcp_client_receive.h"
#include "net/aio/aio_error.h"
#include "net/aio/tcp_client.h"

extern char** environ;

namespace {

using halvo::bench::bindLoopback;
using halvo::bench::OneShot;
using halvo::bench::runTcpClientReceive;
using halvo::bench::SocatSender;
using knet::aio::TCPClient;

constexpr uint64_t kBytes = 1ull << 30;
constexpr int kConnects = 2000;

pid_t spawn(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

int waitExit(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One socat that serves 1 GiB of zeros to every connection.
SocatSender& sender() {
    static SocatSender s(kBytes);
    return s;
}

halvo::bench::LoopbackAcceptor& acceptor() {
    static halvo::bench::LoopbackAcceptor a;
    return a;
}

void BM_TCPClientReceive(benchmark::State& state) { runTcpClientReceive(state, sender(), kBytes); }

void BM_SocatReceive(benchmark::State& state) {
    if (!sender().ok()) {
        state.SkipWithError("socat sender did not start");
        return;
    }
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = spawn({"socat", "-u", "TCP:127.0.0.1:" + std::to_string(sender().port()), "OPEN:/dev/null"});
        if (pid < 0 || waitExit(pid) != 0) {
            state.SkipWithError("socat reader failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void BM_TCPClientConnect(benchmark::State& state) {
    const int port = acceptor().port();
    for (auto _ : state) {
        for (int i = 0; i < kConnects; ++i) {
            auto client = TCPClient::create({"signal", 64});
            OneShot up;
            knet::aio::ClientCallbacks cb;
            cb.onConnected = [&] { up.raise(); };
            cb.onError = [&](int code) { up.raise(code); };
            client->setCallbacks(cb);
            client->init("127.0.0.1", port);
            if (!up.wait(std::chrono::seconds(120)) || up.code() != 0) {
                state.SkipWithError("connect failed");
                return;
            }
            client->close();
        }
    }
    state.SetItemsProcessed(state.iterations() * kConnects);
}

void BM_BlockingConnect(benchmark::State& state) {
    for (auto _ : state) {
        if (!halvo::bench::blockingConnects(acceptor().port(), kConnects)) {
            state.SkipWithError("connect failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kConnects);
}

BENCHMARK(BM_TCPClientReceive)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond)->Apply([](auto* b) {
    halvo::bench::repeatForFastest(b, 3);
});
BENCHMARK(BM_SocatReceive)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond)->Apply([](auto* b) {
    halvo::bench::repeatForFastest(b, 3);
});
BENCHMARK(BM_TCPClientConnect)->Iterations(1)->Unit(benchmark::kMillisecond)->Apply([](auto* b) {
    halvo::bench::repeatForFastest(b, 5);
});
BENCHMARK(BM_BlockingConnect)->Iterations(1)->Unit(benchmark::kMillisecond)->Apply([](auto* b) {
    halvo::bench::repeatForFastest(b, 5);
});

}  // namespace

int main(int argc, char** argv) {
    // Ratios of times: below 1 means ours is faster.
    return halvo::bench::runRatioMain(
        argc, argv,
        {{"1 GiB receive time", "BM_TCPClientReceive", "BM_SocatReceive"},
         {"2000 connects time", "BM_TCPClientConnect", "BM_BlockingConnect"}},
        [](double ours, double anchor) {
            std::printf("1 GiB receive throughput, ours/socat: %.3f (goal >= 0.8)\n", anchor / ours);
        });
}
