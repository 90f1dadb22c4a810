/*
 * Records the decisions of a single detector over a pulsed two-tone signal, then has eight threads
 * repeat the work and compares their results with that record. A mutex, a counter and a flag hold
 * the threads at a common start; after that they share only the input, which they read, and result
 * slots of their own. The main thread checks the results once all have joined.
 */
#include "media/avprocess/audio_process_utility/lum_vad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "media/avprocess/audio_process_utility/lum_spl.h"
#include "media/avprocess/audio_process_utility/lum_vad_front_end.h"

namespace {

// Detectors and front ends created on several threads at once (each
// creation installs the shared kernels) and run side by side, one instance
// per thread: every thread decides its frames as a detector alone would.
TEST(LumVadConcurrencyTest, InstancesOnSeveralThreadsDecideAsAlone) {
    constexpr int kThreads = 8;
    constexpr int kFrames = 200;
    std::vector<int16_t> signal(160 * kFrames);
    for (size_t i = 0; i < signal.size(); ++i) {
        // Tone and silence alternate every 1600 samples, 100 ms or ten frames, so the decisions
        // depend on state carried between frames.
        const bool on = (i / 1600) % 2 == 0;
        signal[i] = static_cast<int16_t>(on ? 9000 * std::sin(2 * M_PI * 170 * i / 16000.0) +
                                                  4000 * std::sin(2 * M_PI * 1130 * i / 16000.0)
                                            : 0);
    }
    auto decide = [&](LumVadInst* vad) {
        std::vector<int> d;
        for (int f = 0; f < kFrames; ++f) d.push_back(LumVad_Process(vad, 16000, &signal[160 * f], 160));
        return d;
    };
    LumVadInst* alone = LumVad_Create();
    ASSERT_NE(alone, nullptr);
    ASSERT_EQ(LumVad_Init(alone), 0);
    const std::vector<int> want = decide(alone);
    LumVad_Free(alone);

    std::mutex m;
    std::condition_variable cv;
    int ready = 0;
    bool go = false;
    std::vector<std::vector<int>> got(kThreads);
    // Plain ints, because std::vector<bool> packs neighbours into shared storage and writes from
    // different threads would collide.
    std::vector<int> frontEndOk(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            {
                std::unique_lock<std::mutex> lock(m);
                ++ready;
                cv.notify_all();
                // The predicate covers spurious wakeups and a flag set before the wait begins.
                cv.wait(lock, [&] { return go; });
            }
            LumVadInst* vad = LumVad_Create();
            LumVadFrontEnd fe{};
            // An early return leaves this thread's slots empty and zero, which fails the checks
            // after the join.
            if (!vad || LumVad_Init(vad) != 0 || LumVadFrontEnd_Init(&fe) != 0) return;
            got[t] = decide(vad);
            // The front end writes attenuated samples back into its buffer, so it must not be
            // given the shared signal.
            std::vector<int16_t> copy(signal.begin(), signal.begin() + 480);
            frontEndOk[t] = LumVadFrontEnd_Process(copy.data(), 480, 16000, &fe) == 0;
            LumVadFrontEnd_Free(&fe);
            LumVad_Free(vad);
        });
    }
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return ready == kThreads; });
        go = true;
    }
    cv.notify_all();
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(got[t], want) << "thread " << t;
        EXPECT_TRUE(frontEndOk[t]) << "thread " << t;
    }
    EXPECT_EQ(LumSpl_KernelInstallCount(), 1);
}

}  // namespace
