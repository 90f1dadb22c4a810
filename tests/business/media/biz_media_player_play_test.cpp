// A business player variant whose data source is a local file plays a
// transport stream into an X window: the status bits come in the engine's
// order, the snapshot reads playing with a rising play time, and the
// window shows the clip's pictures.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "business/media/biz_media_player.h"
#include "tests/business/media/biz_player_support.h"
#include "tests/media/player/player_play_support.h"

namespace {

using halvo::test::TempDir;
using halvo::test::Xvfb;
using halvo::test::biz::BitRecorder;
using halvo::test::biz::finish;
using halvo::test::biz::TestBizPlayer;
using halvo::test::player::bestMatch;
using halvo::test::player::makeClip;
using halvo::test::player::PlayStage;
using halvo::test::player::referencePictures;
using halvo::test::player::shrink;
using kbusiness::media::BizMediaPlayer;
using kbusiness::media::DeviceMediaID;
using kbusiness::media::PlayerAllStatus;

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kSmallW = 160;
constexpr int kSmallH = 90;
constexpr auto kLimit = std::chrono::seconds(60);

// Polls the snapshot until `done` holds or the deadline passes.
template <typename Done>
bool waitStatus(BizMediaPlayer& player, const DeviceMediaID& item, Done done, PlayerAllStatus* last) {
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        *last = player.GetPlayerAllStatus(item, false);
        if (done(*last)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST(BizMediaPlayerPlayTest, PlaysFileIntoWindow) {
    TempDir dir;
    PlayStage stage;
    std::string why;
    ASSERT_TRUE(stage.start(1280, 720, &why, false)) << why;
    const std::string clip = dir.file("t.ts");
    auto made = makeClip(clip, "1280x720", 10);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const auto references = referencePictures(clip, dir.file("ref.rgb"), kSmallW, kSmallH);
    ASSERT_GE(references.size(), 250u);

    const int64_t window = stage.window(0, 0, kWidth, kHeight);
    DeviceMediaID item;
    item.deviceID = "file-camera";
    item.channelID = 0;
    item.renderHandle = window;
    item.windowHandle = window;
    auto player = std::make_shared<TestBizPlayer>(true);
    // Device playback paces the file by its time stamps (a preview takes it
    // as fast as it comes) and reports the play time; channel 0 is the
    // file's program 1.
    player->SetFlags(BizMediaPlayer::kDevicePlayback);
    player->file = clip;
    BitRecorder bits;
    bits.attach(*player);
    // The player's thread may still run when an assertion ends the test:
    // it stops calling the recorder before the recorder goes.
    struct Detach {
        BizMediaPlayer& player;
        ~Detach() { player.ClearStatusCallback(); }
    } detach{*player};
    ASSERT_EQ(player->Start({item}, nullptr), 0);

    PlayerAllStatus all;
    ASSERT_TRUE(waitStatus(*player, item, [](const PlayerAllStatus& s) { return s.state == 2 && s.loadProgress == 100; },
                           &all))
        << "state " << all.state << " progress " << all.loadProgress;
    const int64_t firstTime = all.playTime;
    ASSERT_TRUE(waitStatus(*player, item, [&](const PlayerAllStatus& s) { return s.playTime > firstTime; }, &all))
        << "play time " << firstTime << " then " << all.playTime << ", bits " << [&] {
               std::string t;
               for (const auto& c : bits.calls()) t += std::to_string(c.statusType) + " ";
               return t;
           }();
    EXPECT_EQ(all.playerStatus, 2);
    // The play time in the snapshot may move before its bit reaches the
    // callback.
    ASSERT_TRUE(bits.waitFor(0x20, kLimit)) << "no play-time bit";

    // The first of each bit, in the order the engine raised them.
    const auto calls = bits.calls();
    auto firstOf = [&](int32_t bit) {
        auto it = std::find_if(calls.begin(), calls.end(), [&](const auto& c) { return c.statusType == bit; });
        return it - calls.begin();
    };
    const auto media = firstOf(0x1), program = firstOf(0x2), source = firstOf(0x200), time = firstOf(0x20);
    ASSERT_LT(time, static_cast<long>(calls.size()));
    EXPECT_LT(media, program);
    EXPECT_LT(program, source);
    EXPECT_LT(source, time);
    for (const auto& call : calls) {
        EXPECT_FALSE(call.isTalk);
        EXPECT_EQ(call.item.deviceID, "file-camera");
        // Instance events name no render.
        if (call.item.renderHandle != 0) { EXPECT_EQ(call.item.renderHandle, window); }
    }

    double best = 1e9;
    for (int tries = 0; tries < 200 && best > 12.0; ++tries) {
        const Xvfb::Image screen = stage.xvfb().grab();
        if (screen.width == 0) continue;
        best = std::min(best, bestMatch(shrink(screen, kWidth, kHeight, kSmallW, kSmallH), references));
        if (best > 12.0 && tries == 199) screen.savePpm(dir.file("screen.ppm"));
    }
    EXPECT_LE(best, 12.0) << "mean difference to the nearest picture of the clip";
    RecordProperty("nearest_picture_difference", std::to_string(best));

    player->Stop({item}, 0);
    ASSERT_TRUE(waitStatus(*player, item, [](const PlayerAllStatus& s) { return s.playerStatus == 6; }, &all));
    EXPECT_EQ(all.state, 6);
    finish(player);
}

}  // namespace
