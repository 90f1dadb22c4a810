// Echo cancellers on several threads, each with its own instance, created at
// the same moment: the process-wide kernel table is filled once, and every
// thread's output equals what the same input gives on one thread alone.

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "media/avprocess/audio_process_utility/lum_aec.h"
#include "tests/support/fixed_seed.h"

namespace {

struct Signals {
    std::vector<float> far, near;
};

// The near end is the far end at half amplitude, delaySamples later, with zeros before the echo
// begins. Both signals hold whole 160-sample frames, which cancel() relies on to stay inside the
// vectors.
Signals makeSignals(uint32_t seed, int delaySamples, size_t frames) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 3000.0f);
    Signals s;
    s.far.resize(frames * 160);
    for (auto& x : s.far) x = noise(rng);
    s.near.assign(s.far.size(), 0.0f);
    for (size_t i = static_cast<size_t>(delaySamples); i < s.near.size(); ++i) {
        s.near[i] = 0.5f * s.far[i - static_cast<size_t>(delaySamples)];
    }
    return s;
}

std::vector<float> cancel(const Signals& s, LumAecInst* aec) {
    std::vector<float> out(s.near.size());
    LumAec_Init(aec, 16000, 16000);
    LumAec_SetConfig(aec, LumAecConfig{2, 0, 0, 0});
    for (size_t i = 0, f = 1; i < s.near.size(); i += 160, ++f) {
        LumAec_BufferFarend(aec, &s.far[i], 160);
        const float* near[1] = {&s.near[i]};
        float* outs[1] = {&out[i]};
        LumAec_Process(aec, near, 1, outs, 160, 170, 0, static_cast<int32_t>(f));
    }
    return out;
}

TEST(LumAecConcurrencyTest, InstancesOnFourThreadsMatchOneThread) {
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    constexpr int kThreads = 4;
    std::vector<Signals> signals;
    for (int t = 0; t < kThreads; ++t) signals.push_back(makeSignals(seed + t, 300 + 97 * t, 150));

    // Sized before the threads start, and each thread assigns only its own element, so no lock is
    // needed. A failed create leaves that element empty, which the size check after the join
    // reports.
    std::vector<std::vector<float>> got(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Waiting until all four threads have arrived brings their LumAec_Create calls as
            // close together as possible.
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            LumAecInst* aec = LumAec_Create();
            if (!aec) return;
            got[static_cast<size_t>(t)] = cancel(signals[static_cast<size_t>(t)], aec);
            LumAec_Free(aec);
        });
    }
    for (auto& th : threads) th.join();

    // The reference runs come after the threads: an instance created earlier could fill the shared
    // kernel table first, and the threads would no longer meet it unfilled.
    for (int t = 0; t < kThreads; ++t) {
        LumAecInst* aec = LumAec_Create();
        ASSERT_NE(aec, nullptr);
        const std::vector<float> alone = cancel(signals[static_cast<size_t>(t)], aec);
        LumAec_Free(aec);
        ASSERT_EQ(got[static_cast<size_t>(t)].size(), alone.size()) << "thread " << t;
        // Compared without a tolerance, so even a tiny influence of one instance on another shows.
        EXPECT_TRUE(got[static_cast<size_t>(t)] == alone) << "thread " << t;
    }
}

}  // namespace
