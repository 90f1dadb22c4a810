#include "media/avprocess/audio_process_utility/lum_spl.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Engines created on several threads at once all install the kernels; the
// pointers are stored once and every thread reads the same ones.
TEST(LumSplConcurrencyTest, SixteenThreadsInstallTheKernelsOnce) {
    constexpr int kThreads = 16;
    std::mutex m;
    std::condition_variable cv;
    int ready = 0;
    bool go = false;
    std::vector<LumSpl_MaxAbs16Fn> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            {
                std::unique_lock<std::mutex> lock(m);
                ++ready;
                cv.notify_all();
                cv.wait(lock, [&] { return go; });
            }
            LumSpl_InstallKernels();
            seen[t] = LumSpl_MaxAbs16Kernel();
        });
    }
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return ready == kThreads; });
        go = true;
    }
    cv.notify_all();
    for (auto& th : threads) th.join();
    EXPECT_EQ(LumSpl_KernelInstallCount(), 1);
    for (auto fn : seen) EXPECT_EQ(fn, &LumSpl_MaxAbs16);
    EXPECT_EQ(LumSpl_Max16Kernel(), &LumSpl_Max16);
    const int16_t v[] = {-5, 9};
    EXPECT_EQ(LumSpl_MaxAbs16Kernel()(v, 2), 9);
}

}  // namespace
