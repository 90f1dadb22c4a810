/*
 * Runs imageUndistort from several threads on one shared input while the lens changes from call to
 * call. The wanted planes are worked out by the plain rule before any thread starts, and the
 * threads then only read them and count mismatches.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "media/avprocess/panorama/panorama_image.h"
#include "media/avprocess/panorama/panorama_lens.h"
#include "tests/media/avprocess/panorama/undistort_rule.h"
#include "util/threads/thread_name.h"

namespace {

using namespace kmedia::avprocess::panorama;
using halvo::test::avprocess::plainUndistort;
using halvo::test::avprocess::planesOf;

// Threads undistorting with other lenses at once each get their own lens's
// picture, though what one call keeps for the next changes under them.
TEST(PanoramaLensConcurrencyTest, UndistortFromThreadsWithOtherLenses) {
    constexpr int kThreads = 4;
    constexpr int kCalls = 40;
    // One over the squared half diagonal of the 80x60 picture, 1/2500, so 0.1 * unit times that
    // squared radius is 0.1 at the corners.
    const double unit = 1.0 / (40.0 * 40 + 30.0 * 30);
    const double lenses[] = {0.1 * unit, 0.6 * unit, -0.2 * unit};
    std::vector<uint8_t> bytes(80 * 60 * 3 / 2);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 7);
    PanoramaImage* in = nullptr;
    uint8_t* buffers[] = {bytes.data()};
    const int32_t sizes[] = {static_cast<int32_t>(bytes.size())};
    ASSERT_EQ(imageConstruct(&in, buffers, sizes, 1, 80, 60, 80, kFormatI420, ImageMode::kReference), 0);
    std::vector<std::vector<uint8_t>> want;
    for (double k1 : lenses) {
        PanoramaImage* out = nullptr;
        ASSERT_EQ(imageUndistort(k1, 0, *in, &out, 16, 32, 48), 0);
        want.push_back(plainUndistort(k1, 0, *in, *out, 16, 32, 48));
        imageFree(&out);
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop goes on changing it; the other captures outlive the
        // threads, which are joined below.
        threads.emplace_back([&, t] {
            kutil::threads::setThreadName(("undistort" + std::to_string(t)).c_str());
            for (int call = 0; call < kCalls; ++call) {
                // Neighbouring threads start on different lenses, 0, 1, 2, 0, and move to the next
                // one with every call.
                const size_t lens = static_cast<size_t>(t + call) % std::size(lenses);
                PanoramaImage* out = nullptr;
                if (imageUndistort(lenses[lens], 0, *in, &out, 16, 32, 48) != 0 || planesOf(*out) != want[lens]) {
                    ++wrong;
                }
                imageFree(&out);
            }
        });
    }
    // The joins must come before the count is read and before the shared input is freed.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    imageFree(&in);
}

}  // namespace
