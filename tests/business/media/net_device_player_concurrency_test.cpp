// The device stream player's listener called from session threads while
// the GUI thread seeks, re-times, changes event types, stops and starts
// again: no data race, and every bit a listener call posts names a window
// of the player.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "business/media/net_device_player.h"
#include "tests/business/media/net_device_support.h"
#include "tests/support/run_together.h"

namespace {

using halvo::test::biz::finish;
using halvo::test::biz::item;
using halvo::test::biz::RecordingDelegate;
using halvo::test::biz::SessionLog;
using kbusiness::media::BizMediaPlayer;
using kbusiness::media::NetDevicePlayer;
using kbusiness::media::NormalPlaybackParams;
using kmedia::transport::SessionKey;
using kmedia::transport::StreamInfo;
using kmedia::transport::StreamInfoType;

constexpr int64_t kStart = 1773126000000;
constexpr int64_t kNextDay = 1773160200000;

TEST(NetDevicePlayerConcurrencyTest, ListenerWhileTheGuiRetimesAndStops) {
    constexpr int kSessionThreads = 3;
    constexpr int kCallsEach = 400;
    constexpr int kGuiRounds = 40;
    RecordingDelegate delegate;
    SessionLog sessions;
    auto player = std::make_shared<NetDevicePlayer>(true);
    player->SetDelegate(&delegate);
    player->SetFlags(BizMediaPlayer::kDevicePlayback | BizMediaPlayer::kFlagConnectKind4);
    auto params = std::make_shared<NormalPlaybackParams>();
    params->version = 2;
    params->eventTypes = {1};
    player->SetPlaybackParams("cam", params);
    sessions.attach(*player);
    std::atomic<long> foreign{0};
    player->SetStatusCallback(
        [&](int32_t, bool isTalk, const kbusiness::media::DeviceMediaID& id, BizMediaPlayer*, void*) {
            if (!isTalk && id.renderHandle != 0 && id.renderHandle != 11 && id.renderHandle != 12) ++foreign;
        },
        nullptr);
    auto args = std::make_shared<kbusiness::media::PlaybackStartArgs>();
    args->startTime = kStart;
    args->endTime = kNextDay;
    ASSERT_EQ(player->Start({item("cam", 2, 11), item("cam", 2, 12)}, args), 0);

    const SessionKey key{"cam", {2}};
    auto region = std::make_shared<StreamInfo>();
    region->channel = 2;
    region->values = {1, 2, 3, 4, 5, 6, 7, 8};
    halvo::test::runTogether(kSessionThreads + 1, [&](int t) {
        if (t == kSessionThreads) {
            for (int i = 0; i < kGuiRounds; ++i) {
                player->Seek(i % 2 ? kNextDay : kStart + i * 1000);
                player->SetPlaybackTime(kStart + i, kNextDay);
                player->UpdateEventTypes("cam", {1 + i % 3}, i % 2 == 0);
                player->UpdateLifeTime();
                player->CheckPlaybackParams("cam");
                if (i % 10 == 9) player->Stop({item("cam", 2, 11), item("cam", 2, 12)}, 0);
            }
            return;
        }
        for (int i = 0; i < kCallsEach; ++i) {
            switch ((i + t) % 6) {
                case 0: player->onResolution(key, i % 3); break;
                case 1: player->onConnectType(key, 1 + i % 2); break;
                case 2: player->onStreamInfo(key, StreamInfoType::ChannelLensMaskInfo, {region}); break;
                case 3:
                    player->onStreamInfo(key, i % 2 ? StreamInfoType::ChannelMotorStatus : StreamInfoType::DetectionRegion,
                                         {region});
                    break;
                case 4: player->onPlaybackRefused(key); break;
                default: {
                    kmedia::transport::ConnectStatisticsInfo stats;
                    stats.retryCount = i;
                    player->onConnectStatistics(key, stats);
                    kmedia::transport::SessionP2PInfo p2p;
                    p2p.kind = 2;
                    player->onP2PInfo(key, p2p);
                }
            }
        }
    });
    player->ClearStatusCallback();
    finish(player);
    EXPECT_EQ(foreign.load(), 0);
    EXPECT_EQ(player->Flags() & BizMediaPlayer::kFlagConnectKind4, 0u);
    EXPECT_GE(sessions.count(), 1u);
}

}  // namespace
