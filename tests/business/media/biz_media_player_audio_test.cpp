// Volume, muting and the audio permission of play windows. A clip with a
// 1 kHz tone plays into a sound server of the test's own; what its null
// sink plays is recorded and the tone's level compared.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "business/media/biz_media_player.h"
#include "tests/business/media/biz_player_support.h"
#include "tests/media/player/player_play_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/pulse_server.h"
#include "tests/support/temp_dir.h"

namespace {

using halvo::test::goertzelPower;
using halvo::test::LogCapture;
using halvo::test::pcm16Channel;
using halvo::test::TempDir;
using halvo::test::biz::finish;
using halvo::test::biz::item;
using halvo::test::biz::TestBizPlayer;
using halvo::test::biz::waitUntil;
using halvo::test::player::makeClip;
using halvo::test::player::PlayStage;
using kbusiness::media::BizMediaPlayer;
using kbusiness::media::DeviceMediaID;
using kbusiness::media::PlayerAllStatus;

constexpr int kRate = 48000;
constexpr int64_t kBytesPerSecond = kRate * 2;  // mono 16-bit
// Each level is heard for 2 s; the last 0.4 s, long after any buffered
// audio of the previous level, is measured.
constexpr int64_t kHeardBytes = 2 * kBytesPerSecond;
constexpr size_t kMeasuredSamples = kRate * 4 / 10;

class PlayerAudio : public ::testing::Test {
protected:
    void TearDown() override {
        if (!player) return;
        player->Stop({played}, 0);
        EXPECT_TRUE(waitUntil([&] { return player->GetPlayerAllStatus(played, false).playerStatus == 6; }));
        finish(player);
        player.reset();
    }

    void play(uint32_t playType, bool withSound) {
        std::string why;
        ASSERT_TRUE(stage.start(640, 360, &why, withSound)) << why;
        const std::string clip = dir.file("tone.ts");
        auto made = makeClip(clip, "320x180", 25);
        ASSERT_EQ(made.exitCode, 0) << made.err;
        const int64_t window = stage.window(0, 0, 320, 180);
        played = item("cam", 0, window);
        played.windowHandle = window;
        player = std::make_shared<TestBizPlayer>(true);
        player->SetFlags(playType);
        player->file = clip;
        ASSERT_EQ(player->Start({played}, nullptr), 0);
        ASSERT_TRUE(waitUntil([&] { return player->GetPlayerAllStatus(played, false).state == 2; }));
    }

    int32_t reportedVolume() { return player->GetPlayerAllStatus(played, false).volume; }

    // The tone's power in what the sink plays now.
    double tonePower() {
        auto& pulse = stage.pulse();
        if (!pulse.startRecording(kRate, 1, 16)) return -1;
        const bool heard = waitUntil([&] { return pulse.recordedBytes() >= kHeardBytes; });
        const std::vector<double> samples = pcm16Channel(pulse.stopRecording(), 1, 0);
        if (!heard || samples.size() < kMeasuredSamples) return -1;
        // The median of 20 ms windows: on a loaded machine the sound
        // server can underrun for a moment, and a gap of silence in one
        // long window would move its level by more than the tolerance.
        std::vector<double> powers;
        const size_t window = kRate / 50;
        for (size_t at = samples.size() - kMeasuredSamples; at + window <= samples.size(); at += window) {
            const std::vector<double> part(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                           samples.begin() + static_cast<std::ptrdiff_t>(at + window));
            powers.push_back(goertzelPower(part, kRate, 1000.0));
        }
        std::nth_element(powers.begin(), powers.begin() + powers.size() / 2, powers.end());
        return powers[powers.size() / 2];
    }

    static double decibels(double power, double reference) { return 10.0 * std::log10(power / reference); }

    TempDir dir;
    PlayStage stage;
    DeviceMediaID played;
    std::shared_ptr<TestBizPlayer> player;
};

TEST_F(PlayerAudio, VolumeMuteAndRenderOnlyVolumeChangeWhatIsHeard) {
    play(BizMediaPlayer::kDevicePlayback, true);
    ASSERT_TRUE(waitUntil([&] { return reportedVolume() == 10; })) << reportedVolume();
    const double full = tonePower();
    ASSERT_GT(full, 0) << "no tone heard";

    ASSERT_TRUE(player->SetVolume(played, 0.5f, false));
    ASSERT_TRUE(waitUntil([&] { return reportedVolume() == 5; }));
    EXPECT_NEAR(decibels(tonePower(), full), -6.02, 0.5);

    ASSERT_TRUE(player->SetVolume(played, 1.0f, false));
    ASSERT_TRUE(waitUntil([&] { return reportedVolume() == 10; }));
    player->SetRenderMuted(played, true, -1.0f);
    const double muted = tonePower();
    EXPECT_TRUE(muted == 0.0 || decibels(muted, full) < -90.0) << decibels(muted, full);
    EXPECT_EQ(reportedVolume(), 10) << "a muted window reports the volume it returns to";
    player->SetRenderMuted(played, true, 0.2f);  // already muted: nothing changes
    player->SetRenderMuted(played, false, -1.0f);
    EXPECT_NEAR(decibels(tonePower(), full), 0.0, 0.5);
    EXPECT_EQ(reportedVolume(), 10);

    ASSERT_TRUE(player->SetVolume(played, 0.5f, true));
    EXPECT_NEAR(decibels(tonePower(), full), -6.02, 0.5);
    EXPECT_EQ(reportedVolume(), 10) << "the render-only volume is not the program's";
}

TEST_F(PlayerAudio, AMutedBindingStaysMutedAcrossAPlaybackRebind) {
    play(BizMediaPlayer::kDevicePlayback, false);
    player->SetRenderMuted(played, true, 0.7f);
    const int32_t dataID = player->FindDataId(played);
    player->Stop({played}, 0);
    ASSERT_TRUE(waitUntil([&] { return player->getStatus(dataID).status == 0; }));
    // The same window plays the channel again: its binding is made anew.
    const DeviceMediaID again = played;
    ASSERT_EQ(player->Start({again}, nullptr), 0);
    ASSERT_EQ(player->FindDataId(again), dataID);
    {
        auto instance = player->GetInstance(dataID);
        ASSERT_TRUE(instance);
        std::shared_lock<std::shared_mutex> lock(instance->bindingsLock);
        ASSERT_EQ(instance->bindings.size(), 1u);
        const auto& binding = instance->bindings.at(again.renderHandle);
        EXPECT_TRUE(binding.muted);
        EXPECT_FLOAT_EQ(binding.savedVolume, 0.7f);
    }
    ASSERT_TRUE(waitUntil([&] { return player->GetPlayerAllStatus(again, false).state == 2; }));
    EXPECT_EQ(reportedVolume(), 7);
    player->SetRenderMuted(again, false, -1.0f);
    EXPECT_TRUE(waitUntil([&] { return player->getVolume(dataID, again.renderHandle) > 0.69f; }));
    EXPECT_EQ(reportedVolume(), 7);
}

// A background preview window is muted, its stream drops and the same
// window plays again; the window owner mutes it once more, right after the
// start or once it plays. Selecting it later brings back the volume it had
// before the first mute, not the mute's 0.
TEST_F(PlayerAudio, AMutedPreviewPlayedAgainUnmutesToItsVolume) {
    play(BizMediaPlayer::kPreview, true);
    ASSERT_TRUE(waitUntil([&] { return reportedVolume() == 10; })) << reportedVolume();
    const double full = tonePower();
    ASSERT_GT(full, 0) << "no tone heard";
    const int32_t dataID = player->FindDataId(played);
    struct Row {
        const char* name;
        bool muteOncePlaying;
    };
    for (const Row row : {Row{"muted right after the start", false}, Row{"muted once playing", true}}) {
        SCOPED_TRACE(row.name);
        player->SetRenderMuted(played, true, -1.0f);
        ASSERT_TRUE(waitUntil([&] { return player->getVolume(dataID, played.renderHandle) == 0.0f; }));
        player->Stop({played}, 0);
        ASSERT_TRUE(waitUntil([&] { return player->getStatus(dataID).status == 0; }));
        ASSERT_EQ(player->Start({played}, nullptr), 0);
        ASSERT_EQ(player->FindDataId(played), dataID);
        if (!row.muteOncePlaying) player->SetRenderMuted(played, true, -1.0f);
        ASSERT_TRUE(waitUntil([&] { return player->GetPlayerAllStatus(played, false).state == 2; }));
        if (row.muteOncePlaying) player->SetRenderMuted(played, true, -1.0f);
        EXPECT_EQ(reportedVolume(), 10) << "a muted window reports the volume it returns to";
        player->SetRenderMuted(played, false, -1.0f);
        // Well within the clip, so that a failed row leaves the next one a
        // clip still playing.
        EXPECT_TRUE(waitUntil([&] { return player->getVolume(dataID, played.renderHandle) > 0.99f; },
                              std::chrono::seconds(10)))
            << player->getVolume(dataID, played.renderHandle);
        EXPECT_EQ(reportedVolume(), 10);
        // Heard at its level again, not at half (-6 dB) or not at all: a
        // restarted preview's level wanders by a little under 1 dB.
        EXPECT_NEAR(decibels(tonePower(), full), 0.0, 3.0);
    }
}

// The permission decides the preview's audio processing and program flag.
TEST_F(PlayerAudio, PermissionSwitchesPreviewProcessingAndFlag) {
    struct Row {
        bool allowed;
        bool processors;
        bool flag;
    };
    for (const Row row : {Row{true, true, false}, Row{false, false, true}}) {
        SCOPED_TRACE(row.allowed ? "allowed" : "refused");
        LogCapture log;
        auto p = std::make_shared<TestBizPlayer>(true);
        p->SetFlags(BizMediaPlayer::kPreview);
        p->SetAudioPermission(row.allowed);
        EXPECT_EQ(p->AudioPermission(), row.allowed);
        ASSERT_EQ(p->Start({item("cam", 0, 81)}, nullptr), 0);
        // The play message comes after everything the start asked for.
        std::string lines;
        ASSERT_TRUE(waitUntil([&] {
            lines += log.take();
            return lines.find("Recv msg id:17") != std::string::npos;
        }));
        EXPECT_NE(lines.find(std::string("SetAudioPermission:: ifHas = ") + (row.allowed ? "1" : "0")),
                  std::string::npos);
        EXPECT_EQ(lines.find("Recv msg id:16") != std::string::npos, row.processors) << lines;
        EXPECT_EQ(lines.find("Enable one audio processor:6") != std::string::npos, row.processors);
        EXPECT_EQ(lines.find("Enable one audio processor:1") != std::string::npos, row.processors);
        EXPECT_EQ(lines.find("Recv msg id:22") != std::string::npos, row.flag);
        finish(p);
    }
}

}  // namespace
