#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace halvo::test {

// Runs body(0) … body(count - 1) on `count` threads released at the same
// moment, once every one of them has started, and joins them: the bodies
// overlap as far as the scheduler lets them.
inline void runTogether(int count, const std::function<void(int)>& body) {
    std::mutex m;
    std::condition_variable cv;
    int ready = 0;  // guarded by m
    bool go = false;  // guarded by m
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(count));
    for (int t = 0; t < count; ++t) {
        threads.emplace_back([&, t] {
            {
                std::unique_lock<std::mutex> lock(m);
                ++ready;
                cv.notify_all();
                cv.wait(lock, [&] { return go; });
            }
            body(t);
        });
    }
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return ready == count; });
        go = true;
    }
    cv.notify_all();
    for (auto& th : threads) th.join();
}

}  // namespace halvo::test
