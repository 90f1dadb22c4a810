// Half-duplex talk in a playing window: while the user speaks the window's
// sound is gone from the sink, and it comes back at its level afterwards.
// A clip with a 1 kHz tone plays into the default sink of a sound server
// of the test's own, whose microphone hears a tone of its own.

#include <gtest/gtest.h>

#include <cmath>

#include "business/media/biz_media_player.h"
#include "tests/business/media/talk_support.h"
#include "tests/media/player/capture_support.h"
#include "tests/media/player/player_play_support.h"
#include "tests/support/pulse_server.h"
#include "tests/support/temp_dir.h"

namespace {

using halvo::test::TempDir;
using halvo::test::biz::finish;
using halvo::test::biz::Heard;
using halvo::test::biz::item;
using halvo::test::biz::TalkBizPlayer;
using halvo::test::biz::TalkDelegate;
using halvo::test::biz::waitUntil;
using halvo::test::player::makeClip;
using halvo::test::player::PlayStage;
using kbusiness::media::BizMediaPlayer;
using kbusiness::media::DeviceMediaID;

constexpr int kRate = 48000;

class TalkWindow : public ::testing::Test {
protected:
    void TearDown() override {
        if (!player) return;
        player->StopTalk(0);
        player->Stop({played}, 0);
        waitUntil([&] { return player->GetPlayerAllStatus(played, false).playerStatus == 6; });
        finish(player);
        player.reset();
    }

    // The last 0.4 s of 2 s that the sink plays from now.
    Heard listen() { return halvo::test::biz::listenAtSink(pulse, kRate, 1000.0); }

    // The window's tone as it plays when nothing is late: a sound block
    // that reaches the sink late leaves a gap of silence, which lowers what
    // one stretch hears. A stretch with a 20 ms slice far below its whole is
    // heard again, a few times at most; the last one heard is returned.
    Heard listenToTheTone() {
        Heard heard;
        for (int attempt = 0; attempt < 5; ++attempt) {
            heard = listen();
            if (heard.tonePower > 0 && heard.quietestDbfs > heard.dbfs - 10.0) break;
        }
        return heard;
    }

    // A 30 s clip with its tone playing in a window; the sink's level of it.
    void playClip() {
        std::string why;
        ASSERT_TRUE(stage.start(640, 360, &why, false)) << why;
        ASSERT_TRUE(pulse.start(halvo::test::capture::captureLayout())) << pulse.failure();
        ::setenv("PULSE_SERVER", pulse.serverAddress().c_str(), 1);  // the stage unsets it when it goes
        const std::string clip = dir.file("tone.ts");
        auto made = makeClip(clip, "320x180", 30);
        ASSERT_EQ(made.exitCode, 0) << made.err;
        played = item("cam", 0, stage.window(0, 0, 320, 180));
        played.windowHandle = played.renderHandle;
        player = std::make_shared<TalkBizPlayer>(true);
        player->SetFlags(BizMediaPlayer::kDevicePlayback);
        player->SetDelegate(&delegate);
        player->file = clip;
        ASSERT_EQ(player->Start({played}, nullptr), 0);
        ASSERT_TRUE(waitUntil([&] { return player->GetPlayerAllStatus(played, false).state == 2; }));
        ASSERT_TRUE(waitUntil([&] { return player->GetPlayerAllStatus(played, false).volume == 10; }));
        before = listenToTheTone();
        ASSERT_GT(before.tonePower, 0) << "no tone heard";
    }

    TempDir dir;
    PlayStage stage;
    halvo::test::PulseServer pulse;
    TalkDelegate delegate;
    DeviceMediaID played;
    std::shared_ptr<TalkBizPlayer> player;
    Heard before;
};

TEST_F(TalkWindow, TheWindowIsSilentWhileTheUserSpeaks) {
    ASSERT_NO_FATAL_FAILURE(playClip());
    player->StartTalk(played, 0, false);
    player->OnSessionPlayType(3);
    std::string sent;
    ASSERT_TRUE(player->session->waitForBytes(1000, &sent));
    EXPECT_NEAR(10.0 * std::log10(listenToTheTone().tonePower / before.tonePower), 0.0, 0.5)
        << "silent talk, window heard";

    ASSERT_TRUE(player->TalkVoiceOn(played));
    const Heard speaking = listen();
    EXPECT_LT(speaking.dbfs, -90.0);

    ASSERT_TRUE(player->TalkVoiceOff(played));
    const Heard after = listenToTheTone();
    EXPECT_NEAR(10.0 * std::log10(after.tonePower / before.tonePower), 0.0, 0.5);
    EXPECT_EQ(player->GetPlayerAllStatus(played, false).volume, 10);
}

TEST_F(TalkWindow, FullDuplexTakesTheWindowsPlayedSoundAsTheEchoReference) {
    ASSERT_NO_FATAL_FAILURE(playClip());
    player->StartTalk(played, 2, false);
    player->OnSessionPlayType(3);
    ASSERT_TRUE(waitUntil([&] { return player->TalkEchoReference() != nullptr; }));
    // The clip's sound as the window plays it: 48 kHz blocks.
    const int64_t fed = player->TalkEchoFeedState().blocksFed();
    ASSERT_TRUE(waitUntil([&] { return player->TalkEchoFeedState().blocksFed() >= fed + 20; },
                          std::chrono::seconds(20)));
    EXPECT_EQ(player->TalkEchoFeedState().lastSampleRate(), 48000);
    player->StopTalk(0);
    const int64_t stopped = player->TalkEchoFeedState().blocksFed();
    EXPECT_EQ(player->TalkEchoReference(), nullptr);
    EXPECT_EQ(player->TalkEchoRender(), 0);
    // The window plays on, but feeds nothing any more.
    listen();
    EXPECT_EQ(player->TalkEchoFeedState().blocksFed(), stopped);
}

}  // namespace
