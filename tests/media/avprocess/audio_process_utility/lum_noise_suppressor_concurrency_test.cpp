#include "media/avprocess/audio_process_utility/lum_noise_suppressor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "tests/support/run_together.h"

namespace {

std::vector<int16_t> denoise(uint32_t rate, uint32_t seed) {
    LumNsInst* ns = LumNs_Create();
    EXPECT_NE(ns, nullptr);
    EXPECT_EQ(LumNs_Init(ns, rate), 0);
    LumNs_SetPolicy(ns, 2);
    const size_t n = rate == 8000 ? 80 : 160;
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0.0, 2500.0);
    std::vector<int16_t> all;
    for (int f = 0; f < 300; ++f) {
        std::vector<int16_t> block(n);
        for (auto& x : block) x = static_cast<int16_t>(std::clamp(g(rng), -32768.0, 32767.0));
        int16_t* bands[1] = {block.data()};
        LumNs_Process(ns, bands, 1, bands);
        all.insert(all.end(), block.begin(), block.end());
    }
    LumNs_Free(ns);
    return all;
}

// Engines on several threads create, initialise and run their own instances
// at the same moment; the process-wide kernels are installed once and each
// thread's output equals the same work done alone.
TEST(LumNoiseSuppressorConcurrencyTest, FourThreadsRunTheirOwnInstances) {
    constexpr int kThreads = 4;
    const uint32_t rates[kThreads] = {8000, 16000, 32000, 16000};
    std::vector<std::vector<int16_t>> results(kThreads);
    halvo::test::runTogether(kThreads, [&](int t) {
        results[t] = denoise(rates[t], 100 + t);
    });
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(results[t], denoise(rates[t], 100 + t)) << "thread " << t;
}

}  // namespace
