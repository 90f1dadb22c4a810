// Latency from posting a message to the pipe manager until the
// "pipeManager" thread has handled it, against the bare round trip a C++
// programmer would write: a std::condition_variable ping-pong between two
// threads. Both legs back to the poster use the same condition variable, so
// the difference is the manager's inbox, wake-up and pass.
//
// One run is kRounds round trips; the last line is ours/anchor.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "bench/support/ratio_main.h"
#include "net/npm/network_pipe_manager.h"
#include "util/container/callback_message.h"

namespace knet::npm {

// Puts a handled-here callable into the manager's inbox, as post() does for
// its own messages.
struct NetworkPipeManagerProbe {
    NetworkPipeManager& m;
    void push(std::shared_ptr<kutil::container::CallbackMessage> msg) { m.inbox->push(std::move(msg)); }
};

}  // namespace knet::npm

namespace {

constexpr int kRounds = 2000;

// The answer leg, shared by both sides: the handler raises the count and
// wakes the poster.
struct Answer {
    std::mutex mutex;
    std::condition_variable cond;
    int count = 0;  // guarded by mutex

    void raise() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++count;
        }
        cond.notify_one();
    }
    void waitFor(int n) {
        std::unique_lock<std::mutex> lock(mutex);
        cond.wait(lock, [&] { return count >= n; });
    }
};

void ours(benchmark::State& state) {
    knet::npm::NetworkPipeManager manager;
    knet::npm::NetworkPipeManagerProbe probe{manager};
    if (manager.start()) {
        state.SkipWithError("pipe manager did not start");
        return;
    }
    Answer answer;
    auto msg = kutil::container::CallbackMessage::create();
    msg->callback = [&answer](std::shared_ptr<kutil::container::Message>) { answer.raise(); };
    int handled = 0;
    for (auto _ : state) {
        for (int i = 0; i < kRounds; ++i) {
            probe.push(msg);
            answer.waitFor(++handled);
        }
    }
    manager.requestStop();
    manager.join();
    state.SetItemsProcessed(state.iterations() * kRounds);
}

void anchor(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable cond;
    int posted = 0;     // guarded by mutex
    bool done = false;  // guarded by mutex
    Answer answer;
    std::thread worker([&] {
        int seen = 0;
        std::unique_lock<std::mutex> lock(mutex);
        while (true) {
            cond.wait(lock, [&] { return done || posted > seen; });
            if (done) return;
            seen = posted;
            lock.unlock();
            answer.raise();
            lock.lock();
        }
    });
    int handled = 0;
    for (auto _ : state) {
        for (int i = 0; i < kRounds; ++i) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                ++posted;
            }
            cond.notify_one();
            answer.waitFor(++handled);
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    cond.notify_one();
    worker.join();
    state.SetItemsProcessed(state.iterations() * kRounds);
}

}  // namespace

int main(int argc, char** argv) {
    for (auto [name, fn] : {std::pair{"post_handled/ours", &ours}, std::pair{"post_handled/anchor", &anchor}}) {
        auto* b = benchmark::RegisterBenchmark(name, fn);
        b->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);
        halvo::bench::repeatForFastest(b, 5);
    }
    return halvo::bench::runRatioMain(
        argc, argv, {{"pipe manager post to handled, 2000 round trips", "post_handled/ours", "post_handled/anchor"}});
}
