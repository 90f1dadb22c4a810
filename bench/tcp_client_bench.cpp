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
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bench_ratio.h"
#include "net/aio/aio_error.h"
#include "net/aio/tcp_client.h"
#include "util/log/log.h"

extern char** environ;

namespace {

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

bool isListening(int port) {
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        const size_t colon = local.rfind(':');
        if (colon != std::string::npos && state == "0A" && std::stoi(local.substr(colon + 1), nullptr, 16) == port) {
            return true;
        }
    }
    return false;
}

int freePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// One socat that serves 1 GiB of zeros to every connection.
class Sender {
public:
    Sender() : port_(freePort()) {
        pid_ = spawn({"socat", "-u", "OPEN:/dev/zero,readbytes=" + std::to_string(kBytes),
                      "TCP4-LISTEN:" + std::to_string(port_) + ",bind=127.0.0.1,reuseaddr,fork"});
        for (int i = 0; i < 1000 && !isListening(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~Sender() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitExit(pid_);
        }
    }
    bool ok() const { return pid_ > 0 && isListening(port_); }
    int port() const { return port_; }

private:
    int port_;
    pid_t pid_ = -1;
};

Sender& sender() {
    static Sender s;
    return s;
}

// A listener for the set-up rate.
class Acceptor {
public:
    Acceptor() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 1024);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Keeps the last connections open a while: a peer that closes at once
        // can end a connection before its connect is even reported.
        thread_ = std::thread([this] {
            std::deque<int> open;
            for (;;) {
                int c = accept(fd_, nullptr, nullptr);
                if (c < 0) break;
                open.push_back(c);
                if (open.size() > 64) {
                    close(open.front());
                    open.pop_front();
                }
            }
            for (int c : open) close(c);
        });
    }
    ~Acceptor() {
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

Acceptor& acceptor() {
    static Acceptor a;
    return a;
}

// Waits for one flag set by a callback.
struct Signal {
    std::mutex m;
    std::condition_variable c;
    bool set = false;
    int code = 0;
    // The first raise counts: an end of stream after the connect is not a
    // failed connect.
    void raise(int value = 0) {
        std::lock_guard<std::mutex> lock(m);
        if (set) return;
        set = true;
        code = value;
        c.notify_all();
    }
    bool wait() {
        std::unique_lock<std::mutex> lock(m);
        return c.wait_for(lock, std::chrono::seconds(120), [this] { return set; });
    }
};

void BM_TCPClientReceive(benchmark::State& state) {
    if (!sender().ok()) {
        state.SkipWithError("socat sender did not start");
        return;
    }
    for (auto _ : state) {
        auto client = TCPClient::create({"stream", 200});
        Signal ended;
        std::atomic<uint64_t> received{0};
        knet::aio::ClientCallbacks cb;
        cb.onReceive = [&](const char*, int length) {
            received += static_cast<uint64_t>(length);
            return length;
        };
        cb.onError = [&](int code) { ended.raise(code); };
        client->setCallbacks(cb);
        const auto start = std::chrono::steady_clock::now();
        client->init("127.0.0.1", sender().port());
        if (!ended.wait() || received != kBytes || ended.code != knet::aio::error::kPeerClosed) {
            state.SkipWithError("the stream did not arrive whole");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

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
            Signal up;
            knet::aio::ClientCallbacks cb;
            cb.onConnected = [&] { up.raise(); };
            cb.onError = [&](int code) { up.raise(code); };
            client->setCallbacks(cb);
            client->init("127.0.0.1", port);
            if (!up.wait() || up.code != 0) {
                state.SkipWithError("connect failed");
                return;
            }
            client->close();
        }
    }
    state.SetItemsProcessed(state.iterations() * kConnects);
}

void BM_BlockingConnect(benchmark::State& state) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(acceptor().port()));
    for (auto _ : state) {
        for (int i = 0; i < kConnects; ++i) {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                close(fd);
                state.SkipWithError("connect failed");
                return;
            }
            close(fd);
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
    // Per-connection lines would measure the console, not the transport.
    kutil::Log::setLevel(kutil::Log::Error);
    halvo::bench::RatioReporter reporter;
    if (!halvo::bench::runBenchmarks(argc, argv, reporter)) return 1;
    const double ours = reporter.fastest("BM_TCPClientReceive");
    const double anchor = reporter.fastest("BM_SocatReceive");
    if (ours > 0 && anchor > 0) {
        std::printf("1 GiB receive throughput, ours/socat: %.3f (goal >= 0.8)\n", anchor / ours);
    }
    // Ratios of times: below 1 means ours is faster.
    const int printed = halvo::bench::printRatios(
        reporter, {{"1 GiB receive time", "BM_TCPClientReceive",
                    "BM_SocatReceive"},
                   {"2000 connects time", "BM_TCPClientConnect", "BM_BlockingConnect"}});
    return printed > 0 ? 0 : 1;
}
