// MsgQueue, used the way every worker inbox uses it (a Semaphore attached as
// the not-empty signal; the consumer waits while the queue is empty, then
// pops all it sees), against the queue a C++ programmer would otherwise
// write: std::mutex + std::deque + std::condition_variable, whose consumer
// waits on the condition and takes everything there under one lock.
//
// Three workloads, each run on both queues in the same process:
//   throughput, 1 producer and 4 producers: kMessages messages to one consumer;
//   ping-pong: two threads, two queues, one message bouncing kRounds times.
// The last line is the geometric mean of the three time ratios.

#include <benchmark/benchmark.h>

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "util/container/message.h"
#include "util/container/msg_queue.h"
#include "util/threads/semaphore.h"
#include "bench/support/bench_ratio.h"

namespace {

using kutil::container::Message;
using kutil::container::MsgQueue;
using kutil::threads::Semaphore;
using MessagePtr = std::shared_ptr<Message>;

constexpr int kMessages = 200000;
constexpr int kRounds = 10000;

// The inbox pattern of the program's workers.
class OursQueue {
public:
    OursQueue() : inbox_(0, true), wake_(Semaphore::create()) { inbox_.setNotEmptySemaphore(wake_); }

    void push(const MessagePtr& m) { inbox_.push(m); }

    // Waits until something is there, pops all of it; returns how many.
    template <typename Sink>
    int drain(Sink&& sink) {
        wake_->waitWhile([this] {
            std::lock_guard<std::mutex> lock(inbox_.mutex());
            return inbox_.size() == 0;
        });
        return inbox_.popAll(sink);
    }

private:
    MsgQueue inbox_;
    std::shared_ptr<Semaphore> wake_;
};

// The usual hand-written blocking queue.
class AnchorQueue {
public:
    void push(const MessagePtr& m) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            items_.push_back(m);
        }
        cond_.notify_one();
    }

    template <typename Sink>
    int drain(Sink&& sink) {
        std::unique_lock<std::mutex> lock(mutex_);
        cond_.wait(lock, [this] { return !items_.empty(); });
        int n = 0;
        while (!items_.empty()) {
            sink(std::move(items_.front()));
            items_.pop_front();
            ++n;
        }
        return n;
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    std::deque<MessagePtr> items_;  // guarded by mutex_
};

// Distinct messages, made once, so that both queues pay the same reference
// counting and neither pays for making messages.
const std::vector<MessagePtr>& messages() {
    static const std::vector<MessagePtr> all = [] {
        std::vector<MessagePtr> v;
        v.reserve(kMessages);
        for (int i = 0; i < kMessages; ++i) {
            auto m = std::make_shared<Message>();
            m->id = i;
            v.push_back(std::move(m));
        }
        return v;
    }();
    return all;
}

template <typename Queue>
void throughput(benchmark::State& state) {
    const int producers = static_cast<int>(state.range(0));
    const auto& all = messages();
    for (auto _ : state) {
        Queue queue;
        int64_t idSum = 0;
        std::thread consumer([&] {
            int received = 0;
            while (received < kMessages) {
                received += queue.drain([&](MessagePtr m) { idSum += m->id; });
            }
        });
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p) {
            threads.emplace_back([&, p] {
                for (int i = p; i < kMessages; i += producers) queue.push(all[static_cast<size_t>(i)]);
            });
        }
        for (auto& t : threads) t.join();
        consumer.join();
        benchmark::DoNotOptimize(idSum);
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}

template <typename Queue>
void pingPong(benchmark::State& state) {
    const MessagePtr ball = messages().front();
    for (auto _ : state) {
        Queue there, back;
        std::thread echo([&] {
            for (int r = 0; r < kRounds; ++r) {
                int got = 0;
                while (got == 0) got = there.drain([&](MessagePtr m) { back.push(m); });
            }
        });
        for (int r = 0; r < kRounds; ++r) {
            there.push(ball);
            int got = 0;
            while (got == 0) got = back.drain([](MessagePtr) {});
        }
        echo.join();
    }
    state.SetItemsProcessed(state.iterations() * kRounds);
}

void add(const std::string& name, void (*fn)(benchmark::State&), int producers) {
    auto* b = benchmark::RegisterBenchmark(name.c_str(), fn);
    if (producers > 0) b->Arg(producers);
    b->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
}

}  // namespace

int main(int argc, char** argv) {
    add("throughput/ours", &throughput<OursQueue>, 1);
    add("throughput/anchor", &throughput<AnchorQueue>, 1);
    add("throughput/ours", &throughput<OursQueue>, 4);
    add("throughput/anchor", &throughput<AnchorQueue>, 4);
    add("ping_pong/ours", &pingPong<OursQueue>, 0);
    add("ping_pong/anchor", &pingPong<AnchorQueue>, 0);

    halvo::bench::RatioReporter reporter;
    if (!halvo::bench::runBenchmarks(argc, argv, reporter)) return 1;
    // Times are per batch in ms; lower is faster.
    const int printed = halvo::bench::printRatios(
        reporter, {{"MsgQueue throughput, 1 producer", "throughput/ours/1", "throughput/anchor/1"},
                   {"MsgQueue throughput, 4 producers", "throughput/ours/4", "throughput/anchor/4"},
                   {"MsgQueue ping-pong latency", "ping_pong/ours", "ping_pong/anchor"}});
    return printed > 0 ? 0 : 1;
}
