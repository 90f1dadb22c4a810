#pragma once

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace halvo::bench {

// The answer leg of a round trip: the handler raises the count and wakes
// the poster.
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

// The bare round trip a C++ programmer would write between two threads: a
// std::condition_variable ping-pong, `rounds` per iteration.
inline void conditionVariablePingPong(benchmark::State& state, int rounds) {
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
        for (int i = 0; i < rounds; ++i) {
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
    state.SetItemsProcessed(state.iterations() * rounds);
}

}  // namespace halvo::bench
