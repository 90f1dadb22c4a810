// Commands from four threads to one driving thread: 10^6 player messages
// through Engine::enqueue and the dispatch of Engine::runOnce, the driver
// waiting on the wake semaphore while idle as a player thread does, against
// the relay a programmer could put between threads instead: one line per
// message written to a UNIX socket by four threads, moved by socat, and
// counted by the consumer on socat's output.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/ratio_main.h"
#include "media/player/engine.h"
#include "util/threads/semaphore.h"

// Measures how fast four threads can hand a million small messages to one consumer, first through
// the engine's queue and then through a socat process. In both cases the producers split the
// numbers among themselves and the consumer counts arrivals until all are in. SocatRelay owns the
// child process, its socket and the pipe the consumer reads, and main registers the two functions
// under the names the ratio is computed from.
extern char** environ;

namespace {

using kmedia::player::Engine;

constexpr int kProducers = 4;
constexpr int kMessages = 1000000;

// The benchmark thread is the driver: it alone calls runOnce, while the producers only enqueue.
void ours(benchmark::State& state) {
    for (auto _ : state) {
        auto engine = Engine::create(nullptr);
        std::shared_ptr<kutil::threads::Semaphore> wake = kutil::threads::Semaphore::create();
        engine->setWakeSemaphore(wake);
        // The counter can be a plain integer because the messages that raise it run inside
        // runOnce, not on the producers.
        int64_t handled = 0;  // driving thread only
        std::vector<std::thread> producers;
        for (int p = 0; p < kProducers; ++p) {
            producers.emplace_back([&, p] {
                // Producer p takes every fourth number from p on, so producer 1 posts 1, 5, 9 up
                // to 999,997, and together they post each number once.
                for (int i = p; i < kMessages; i += kProducers) {
                    engine->enqueue(Engine::PlayerMsg::create(i, [&handled] {
                        ++handled;
                        return Engine::kContinue;
                    }));
                }
            });
        }
        for (;;) {
            engine->runOnce();
            // Done once the last message has run: no post ends a wait after
            // it, which would add its whole time-out to the time.
            if (handled >= kMessages) break;
            std::unique_lock<std::mutex> lock(wake->mutex);
            // Idleness is tested with the mutex held, and the wait releases it only while
            // sleeping. There is no predicate: a spurious wake or the time-out just leads to
            // another runOnce.
            if (engine->isIdle()) wake->cond.wait_for(lock, std::chrono::milliseconds(100));
        }
        // A producer may still be returning from its last enqueue when the count is reached, so
        // they are joined before the engine and the counter go out of scope.
        for (auto& t : producers) t.join();
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}

// socat relaying every connection to its UNIX socket onto one pipe.
class SocatRelay {
public:
    // Each early return leaves pid_ at -1, so ok() reports the failure and the destructor removes
    // whatever was already made.
    SocatRelay() {
        char dir[] = "/tmp/halvo-bench-XXXXXX";
        if (!mkdtemp(dir)) return;
        dir_ = dir;
        path_ = dir_ + "/in.sock";
        int fds[2];
        // Close-on-exec keeps both pipe ends out of the child; the copy made onto its standard
        // output doesn't carry the flag and stays open.
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        out_ = fds[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        // With fork, socat serves each connection in a process of its own, so four producers can
        // be connected at once while all output goes to the same pipe.
        std::vector<std::string> argv{"socat", "-u", "UNIX-LISTEN:" + path_ + ",fork", "STDOUT"};
        std::vector<char*> args;
        // These pointers lead into the strings of argv, which must not change until the spawn is
        // done.
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (posix_spawnp(&pid_, "socat", &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent gives up its write end, otherwise its reads would never see end of file.
        close(fds[1]);
        // The socket file appears only once socat is listening, so this polls for up to 1000 x 5
        // ms = 5 s, or not at all if the spawn failed.
        for (int i = 0; i < 1000 && pid_ > 0 && access(path_.c_str(), F_OK) != 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~SocatRelay() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            // Reaps the child so that no zombie remains.
            waitpid(pid_, &status, 0);
        }
        if (out_ >= 0) close(out_);
        // The socket has to go first, since rmdir only removes an empty directory.
        if (!path_.empty()) unlink(path_.c_str());
        if (!dir_.empty()) rmdir(dir_.c_str());
    }
    bool ok() const { return pid_ > 0 && access(path_.c_str(), F_OK) == 0; }
    int output() const { return out_; }

    // The caller owns the returned descriptor and closes it; -1 means no connection.
    int connectOne() const {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path_.c_str());
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
        if (fd >= 0) close(fd);
        return -1;
    }

private:
    std::string dir_;
    std::string path_;
    pid_t pid_ = -1;
    int out_ = -1;
};

void anchor(benchmark::State& state) {
    // The relay is started once, outside the timed loop, so its start-up isn't measured.
    SocatRelay relay;
    if (!relay.ok()) {
        state.SkipWithError("socat did not start");
        return;
    }
    std::vector<char> buffer(1 << 16);
    for (auto _ : state) {
        std::vector<std::thread> producers;
        for (int p = 0; p < kProducers; ++p) {
            producers.emplace_back([&, p] {
                const int fd = relay.connectOne();
                // A producer without a connection sends nothing; the count then stays short and
                // the run is reported as failed.
                if (fd < 0) return;
                char line[32];
                for (int i = p; i < kMessages; i += kProducers) {
                    const int n = std::snprintf(line, sizeof line, "msg %d\n", i);
                    if (write(fd, line, static_cast<size_t>(n)) != n) break;
                }
                close(fd);
            });
        }
        int64_t lines = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (lines < kMessages && std::chrono::steady_clock::now() < deadline) {
            pollfd p{relay.output(), POLLIN, 0};
            // Polling for at most a second lets the loop check the 120 s deadline even when no
            // data comes.
            if (poll(&p, 1, 1000) <= 0) continue;
            const ssize_t n = read(relay.output(), buffer.data(), buffer.size());
            if (n <= 0) break;
            // Counting newlines works wherever a read cuts the stream, even in the middle of a
            // line.
            for (ssize_t i = 0; i < n; ++i) lines += buffer[static_cast<size_t>(i)] == '\n';
        }
        for (auto& t : producers) t.join();
        if (lines < kMessages) {
            state.SkipWithError("socat lost lines");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}

}  // namespace

int main(int argc, char** argv) {
    for (auto [name, fn] : {std::pair{"messages/ours", &ours}, std::pair{"messages/anchor", &anchor}}) {
        // One iteration is already a million messages. Real time is used because much of the work
        // happens on other threads and in socat, which the calling thread's CPU time would miss.
        halvo::bench::repeatForFastest(benchmark::RegisterBenchmark(name, fn), 3)
            ->Iterations(1)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    return halvo::bench::runRatioMain(
        argc, argv, {{"10^6 messages from 4 threads to one", "messages/ours", "messages/anchor"}});
}
