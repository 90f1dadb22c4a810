#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/video_out/band_shrinker.h"
#include "tests/platform/video_out/band_pictures.h"
#include "tests/support/fixed_seed.h"

namespace {

using platform::video_out::BandShrinker;
using platform::video_out::ShrinkRequest;
using platform::video_out::ShrunkPlanes;
using namespace halvo::test;

// The decoder's thread averages and attaches while a display's thread asks
// for other blocks now and then and lets pictures go, which hands their
// memory back to the decoder; the decoder goes first, its pictures after.
TEST(BandShrinkerConcurrency, DisplaysAskAndLetGoWhileTheDecoderAverages) {
    constexpr int kPictures = 240;
    constexpr int kWidth = 176, kHeight = 144;
    constexpr size_t kQueued = 3;
    const ShrinkRequest requests[] = {{kWidth, kHeight, AV_PIX_FMT_YUV420P, 0, 0, kWidth, kHeight, 4, 4},
                                      {kWidth, kHeight, AV_PIX_FMT_YUV420P, 8, 8, 160, 128, 3, 5}};
    std::mutex lock;
    std::condition_variable changed;
    std::deque<FramePtr> shown;  // guarded by lock
    bool over = false;           // guarded by lock
    int seen = 0, averaged = 0, wrong = 0;

    std::thread display([&] {
        for (;;) {
            FramePtr picture;
            {
                std::unique_lock<std::mutex> hold(lock);
                if (!changed.wait_for(hold, std::chrono::seconds(30), [&] { return over || !shown.empty(); })) return;
                if (shown.empty()) return;
                picture = std::move(shown.front());
                shown.pop_front();
                changed.notify_all();
            }
            const ShrinkRequest& request = requests[(seen++ / 40) % 2];
            ShrunkPlanes planes;
            if (BandShrinker::lookUp(picture.get(), request, &planes)) {
                ++averaged;
                wrong += planesOf(planes) != averagedByDisplay(picture.get(), request);
            }
        }
    });

    std::mt19937 random(testSeed());
    {
        BandShrinker bands;
        for (int i = 0; i < kPictures; ++i) {
            FramePtr decoded = decoding(kWidth, kHeight, 0, 0, 0, random);
            for (const auto& [y, rows] : macroblockBands(kHeight)) bands.onBand(decoded.get(), y, rows, true);
            FramePtr out = givenOut(decoded.get());
            bands.attach(out.get());
            // The display's reference is the last: libavutil's reference
            // counts are atomics the thread checker cannot see.
            decoded.reset();
            // A few pictures queued at most, as a render holds them.
            std::unique_lock<std::mutex> hold(lock);
            if (!changed.wait_for(hold, std::chrono::seconds(30), [&] { return shown.size() < kQueued; })) {
                ADD_FAILURE() << "the display stopped taking pictures";
                break;
            }
            shown.push_back(std::move(out));
            changed.notify_all();
        }
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        over = true;
        changed.notify_all();
    }
    display.join();
    EXPECT_EQ(seen, kPictures);
    EXPECT_EQ(wrong, 0);
    // Only the pictures decoded before the display asked, or asked again,
    // come unaveraged: a few after each of the six requests.
    EXPECT_GE(averaged, kPictures - 6 * 8);
}

}  // namespace
