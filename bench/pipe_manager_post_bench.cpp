// Latency from posting a message to the pipe manager until the
// "pipeManager" thread has handled it, against the bare round trip a C++
// programmer would write: a std::condition_variable ping-pong between two
// threads. Both legs back to the poster use the same condition variable, so
// the difference is the manager's inbox, wake-up and pass.
//
// One run is kRounds round trips; the last line is ours/anchor.

#include <benchmark/benchmark.h>

#include "bench/support/cv_ping_pong.h"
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

using halvo::bench::Answer;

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

void anchor(benchmark::State& state) { halvo::bench::conditionVariablePingPong(state, kRounds); }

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
