// Status bits posted from engine-like threads while the GUI thread takes
// clearing snapshots and sets and clears the status callback: no race, and
// no callback runs once ClearStatusCallback has returned.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "business/media/biz_media_player.h"
#include "media/render/render_manager.h"
#include "tests/business/media/biz_player_support.h"

namespace {

using halvo::test::biz::finish;
using halvo::test::biz::item;
using halvo::test::biz::RecordingDelegate;
using halvo::test::biz::TestBizPlayer;
using kbusiness::media::BizMediaPlayer;
using kbusiness::media::DeviceMediaID;

TEST(BizMediaPlayerConcurrencyTest, PostingWhileSnapshottingAndSwappingCallbacks) {
    constexpr int kPosters = 4;
    constexpr int kPostsEach = 4000;
    constexpr int kRounds = 300;
    const std::vector<DeviceMediaID> items = {item("dev", 0, 11), item("dev", 1, 12), item("dev", 2, 13),
                                              item("dev", 3, 14)};
    auto player = std::make_shared<TestBizPlayer>(true);
    player->SetFlags(BizMediaPlayer::kDevicePlayback);
    ASSERT_EQ(player->Start(items, nullptr), 0);
    finish(player);
    const int32_t dataID = player->FindDataId(items[0]);

    std::atomic<int> lastCleared{0};
    std::atomic<int> lateCalls{0};
    std::atomic<long> calls{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> posters;
    for (int t = 0; t < kPosters; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPostsEach && !stop; ++i) {
                player->PostProgramEvent(dataID, items[(t + i) % items.size()].renderHandle, 1u << (i % 20));
            }
        });
    }
    for (int round = 1; round <= kRounds; ++round) {
        player->SetStatusCallback(
            [&, round](int32_t, bool, const DeviceMediaID& id, BizMediaPlayer*, void*) {
                if (lastCleared.load() >= round) ++lateCalls;
                if (id.deviceID == "dev") ++calls;
            },
            nullptr);
        for (const DeviceMediaID& it : items) player->GetPlayerAllStatus(it, round % 2 == 0);
        player->ClearStatusCallback();
        lastCleared = round;
    }
    stop = true;
    for (auto& t : posters) t.join();
    EXPECT_EQ(lateCalls.load(), 0);
    RecordProperty("callbacks", std::to_string(calls.load()));
}

// A render thread reports its frame rate while the engine's thread ends
// the source again and again, and each end unregisters the render's
// statistics callbacks: the dispatch holds the registry's lock while its
// callback looks the handle up in the bindings, so the end must not take
// the registry's lock inside the bindings lock.
TEST(BizMediaPlayerConcurrencyTest, RenderStatisticsWhileTheSourceFinishes) {
    constexpr int64_t kHandle = 4712;
    constexpr int kRounds = 40;
    auto& renders = kmedia::render::RenderManagerWindows::instance();
    RecordingDelegate delegate;
    auto player = std::make_shared<TestBizPlayer>(true);
    player->SetFlags(BizMediaPlayer::kPreview);
    player->SetDelegate(&delegate);
    player->renderStatistics = true;
    std::atomic<bool> stop{false};
    // A channel and a render of its own each round: an ended instance
    // leaves the player on its own thread's time.
    std::thread render([&] {
        for (int32_t rate = 1; !stop; ++rate) renders.dispatchFrameRate(kHandle + rate % kRounds, rate % 30);
    });
    int started = 0;
    for (int round = 0; round < kRounds; ++round) {
        const DeviceMediaID it = item("dev", round, kHandle + round);
        if (player->Start({it}, nullptr) != 0) break;
        ++started;
        player->notifyFinished(0, player->FindDataId(it), 0);
    }
    stop = true;
    render.join();
    finish(player);
    for (int round = 0; round < kRounds; ++round) renders.unregisterStatisticsCallback(kHandle + round);
    EXPECT_EQ(started, kRounds);
}

}  // namespace
