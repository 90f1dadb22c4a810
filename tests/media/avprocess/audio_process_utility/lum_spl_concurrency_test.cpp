#include "media/avprocess/audio_process_utility/lum_spl.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/run_together.h"

namespace {

// Engines created on several threads at once all install the kernels; the
// pointers are stored once and every thread reads the same ones.
TEST(LumSplConcurrencyTest, SixteenThreadsInstallTheKernelsOnce) {
    constexpr int kThreads = 16;
    std::vector<LumSpl_MaxAbs16Fn> seen(kThreads, nullptr);
    halvo::test::runTogether(kThreads, [&](int t) {
        LumSpl_InstallKernels();
        seen[t] = LumSpl_MaxAbs16Kernel();
    });
    EXPECT_EQ(LumSpl_KernelInstallCount(), 1);
    for (auto fn : seen) EXPECT_EQ(fn, &LumSpl_MaxAbs16);
    EXPECT_EQ(LumSpl_Max16Kernel(), &LumSpl_Max16);
    const int16_t v[] = {-5, 9};
    EXPECT_EQ(LumSpl_MaxAbs16Kernel()(v, 2), 9);
}

}  // namespace
