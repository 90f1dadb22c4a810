// The status snapshot of a render target and of the talk: window state,
// play error key, volume, loading progress and the clearing of bits.

#include <gtest/gtest.h>

#include "business/media/biz_media_player.h"
#include "tests/business/media/biz_player_support.h"

namespace {

using halvo::test::biz::finish;
using halvo::test::biz::item;
using halvo::test::biz::RecordingDelegate;
using halvo::test::biz::TestBizPlayer;
using kbusiness::media::BizMediaPlayer;
using kbusiness::media::DeviceMediaID;
using kbusiness::media::PlayerAllStatus;

// A player that started `items` and whose thread is stopped again, so
// that only the test reports engine events.
std::shared_ptr<TestBizPlayer> started(uint32_t flags, const std::vector<DeviceMediaID>& items) {
    auto player = std::make_shared<TestBizPlayer>(true);
    player->SetFlags(flags);
    EXPECT_EQ(player->Start(items, nullptr), 0);
    finish(player);
    return player;
}

TEST(BizMediaPlayerStatusTest, UnknownItemGivesDefaults) {
    auto player = std::make_shared<TestBizPlayer>(true);
    const PlayerAllStatus all = player->GetPlayerAllStatus(item("nobody", 0, 5), true);
    EXPECT_EQ(all.statusBits, 0u);
    EXPECT_EQ(all.state, 0);
    EXPECT_EQ(all.errorCode, -1);
    EXPECT_EQ(all.streamType, -1);
    EXPECT_EQ(all.playTime, -1);
    EXPECT_EQ(all.programValue, -1);
    EXPECT_EQ(all.lensMask, -1);
    EXPECT_EQ(all.motorStatus, 1);
    EXPECT_EQ(all.volume, 0);
    EXPECT_EQ(all.loadProgress, 0);
}

// A finished program: its reason, the play type and a running talk give
// the window state and the error key.
TEST(BizMediaPlayerStatusTest, FinishedProgramGivesStateAndErrorKey) {
    struct Row {
        const char* name;
        uint32_t flags;
        int32_t reason;
        bool offline;
        int32_t state;
        int32_t errorCode;
    };
    const Row rows[] = {
        {"cloud storage played out", BizMediaPlayer::kCloudPlayback, 1, false, 4, 42},
        {"device playback played out", BizMediaPlayer::kDevicePlayback, 1, false, 4, -1},
        {"open playback played out", BizMediaPlayer::kOpenPlayback, 1, false, 4, -1},
        {"preview ended", BizMediaPlayer::kPreview, 1, false, 5, 2},
        {"preview ended, offline", BizMediaPlayer::kPreview, 1, true, 5, 14},
        {"preview ended while talking", BizMediaPlayer::kPreview | BizMediaPlayer::kFlagTalking, 1, false, 6, -1},
        {"stopped", BizMediaPlayer::kPreview, 0, false, 6, -1},
        {"password refused", BizMediaPlayer::kPreview, -600806, false, 5, 1},
        {"device unreachable online", BizMediaPlayer::kPreview, -600803, false, 5, 0},
        {"device unreachable offline", BizMediaPlayer::kPreview, -600803, true, 5, 14},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        RecordingDelegate delegate;
        delegate.offline = r.offline;
        const DeviceMediaID a = item("dev", 0, 11);
        auto player = started(r.flags, {a});
        player->SetDelegate(&delegate);
        const int32_t dataID = player->FindDataId(a);
        const int32_t programID = BizMediaPlayer::ProgramIDForChannel(0, player->PlayType());
        player->notifyStatus(0, {dataID, programID, 11}, r.reason);
        player->notifyFinished(0, dataID, r.reason);
        const PlayerAllStatus all = player->GetPlayerAllStatus(a, false);
        EXPECT_EQ(all.playerStatus, 6);
        EXPECT_EQ(all.state, r.state);
        EXPECT_EQ(all.errorCode, r.errorCode);
        EXPECT_EQ(all.finishReason, r.reason);
        EXPECT_EQ(delegate.offlineQueries, r.state == 5 ? 1 : 0) << "asked only for a failure";
    }
}

TEST(BizMediaPlayerStatusTest, StartedInstanceForcesStartingState) {
    const DeviceMediaID a = item("dev", 0, 11);
    auto player = started(BizMediaPlayer::kPreview, {a});
    const int32_t dataID = player->FindDataId(a);
    // The engine may have reported the instance running before its thread
    // stopped: put it back to starting, as it stands right after Start.
    player->notifyFinished(1, dataID, 0);
    player->notifyStatus(2, {dataID, -1, 11}, 0);
    PlayerAllStatus all = player->GetPlayerAllStatus(a, false);
    EXPECT_EQ(all.playerStatus, 1);
    EXPECT_EQ(all.state, 1);
    player->notifyFinished(2, dataID, 0);
    all = player->GetPlayerAllStatus(a, false);
    EXPECT_EQ(all.playerStatus, 2);
    EXPECT_EQ(all.state, 2);
}

// The owner reads a window's state when the program bit is set. A
// program's end read while its instance still counts as starting shows as
// starting; the bit outlives that read, so the read after the instance's
// own end (which sets only the instance bit) still gives the failure,
// once. A refused stream address of a battery camera ends the program
// first, then the instance: read in between, the window stayed "starting"
// for good.
TEST(BizMediaPlayerStatusTest, ProgramEndReadBeforeItsInstanceEndIsReadAgain) {
    struct Row {
        const char* name;
        int32_t reason;
        int32_t errorCode;
    };
    const Row rows[] = {
        {"refused as asleep", -69601, 77},
        {"password refused", -600806, 1},
        {"source ended", 1, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const DeviceMediaID a = item("dev", 0, 11);
        auto player = started(BizMediaPlayer::kPreview, {a});
        const int32_t dataID = player->FindDataId(a);
        // As right after Start, its news read.
        player->notifyFinished(1, dataID, 0);
        player->notifyStatus(1, {dataID, -1, 11}, 0);
        EXPECT_EQ(player->GetPlayerAllStatus(a, true).state, 1);

        player->notifyStatus(0, {dataID, -1, 11}, r.reason);
        PlayerAllStatus all = player->GetPlayerAllStatus(a, true);
        EXPECT_TRUE(all.statusBits & BizMediaPlayer::kBitProgramStatus);
        EXPECT_EQ(all.state, 1) << "the instance still starts";

        player->notifyFinished(0, dataID, r.reason);
        all = player->GetPlayerAllStatus(a, true);
        EXPECT_TRUE(all.statusBits & BizMediaPlayer::kBitProgramStatus) << "the program's end is told again";
        EXPECT_EQ(all.state, 5);
        EXPECT_EQ(all.errorCode, r.errorCode);

        all = player->GetPlayerAllStatus(a, true);
        EXPECT_FALSE(all.statusBits & BizMediaPlayer::kBitProgramStatus) << "told once the failure is read";
        EXPECT_EQ(all.state, 5);
    }
}

TEST(BizMediaPlayerStatusTest, MutedRenderReportsSavedVolume) {
    const DeviceMediaID a = item("dev", 0, 11), b = item("dev", 1, 12);
    auto player = started(BizMediaPlayer::kPreview, {a, b});
    auto instance = player->GetInstance(player->FindDataId(a));
    instance->bindings[11].muted = true;
    instance->bindings[11].savedVolume = 0.75f;
    EXPECT_EQ(player->GetPlayerAllStatus(a, false).volume, 7);
    EXPECT_EQ(player->GetPlayerAllStatus(b, false).volume, 10) << "the engine's 1.0 until one is set";
}

// Clearing removes one render's word in device playback with a channel,
// every word of the instance otherwise.
TEST(BizMediaPlayerStatusTest, ClearingRemovesTheRightWords) {
    struct Row {
        const char* name;
        uint32_t flags;
        int32_t channel;
        uint32_t otherAfter;
    };
    const Row rows[] = {
        {"device playback", BizMediaPlayer::kDevicePlayback, 0, 0x20},
        {"preview", BizMediaPlayer::kPreview, 0, 0},
        {"open playback", BizMediaPlayer::kOpenPlayback, 0, 0},
        {"device playback without channel", BizMediaPlayer::kDevicePlayback, -1, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const DeviceMediaID a = item("dev", r.channel, 11), b = item("dev", 5, 12);
        auto player = started(r.flags, {a, b});
        const int32_t dataID = player->FindDataId(a);
        player->GetPlayerAllStatus(a, true);
        player->GetPlayerAllStatus(b, true);
        player->PostProgramEvent(dataID, 11, 0x20);
        player->PostProgramEvent(dataID, 12, 0x20);
        EXPECT_EQ(player->GetPlayerAllStatus(a, true).statusBits, 0x20u);
        EXPECT_EQ(player->GetPlayerAllStatus(b, false).statusBits, r.otherAfter);
    }
}

TEST(BizMediaPlayerStatusTest, SourceStateGivesLoadProgress) {
    const std::pair<int32_t, int32_t> rows[] = {{1, 9}, {2, 73}, {8, 73}, {3, 96}, {9, 96}, {4, 100},
                                                {6, 5}, {7, 32}, {5, 0},  {0, 0},  {10, 0}};
    const DeviceMediaID a = item("dev", 0, 11);
    auto player = started(BizMediaPlayer::kPreview, {a});
    const int32_t dataID = player->FindDataId(a);
    for (const auto& [state, progress] : rows) {
        player->onSourceState(state, {dataID, -1, 11});
        EXPECT_EQ(player->GetPlayerAllStatus(a, false).loadProgress, progress) << "state " << state;
    }
}

TEST(BizMediaPlayerStatusTest, TalkStatus) {
    auto player = std::make_shared<TestBizPlayer>(true);
    auto talk = BizMediaPlayer::kTalkDataId;
    kbusiness::media::TalkStatus status = player->GetTalkStatus(true);
    EXPECT_EQ(status.state, 6) << "no talk yet reads as stopped";
    EXPECT_EQ(status.errorCode, -1);
    player->PostProgramEvent(talk, 0, 0x100);
    EXPECT_EQ(player->GetTalkStatus(false).statusBits, 0u) << "bits only with clearing";
    EXPECT_EQ(player->GetTalkStatus(true).statusBits, 0x100u);
    EXPECT_EQ(player->GetTalkStatus(true).statusBits, 0u);
    player->notifyStatus(0, {talk, -1, 0}, 1);
    status = player->GetTalkStatus(false);
    EXPECT_EQ(status.state, 5);
    EXPECT_EQ(status.errorCode, 2);
    player->addOptions(BizMediaPlayer::kFlagTalking);
    EXPECT_EQ(player->GetTalkStatus(false).state, 6);
    player->notifyStatus(0, {talk, -1, 0}, -600818);
    status = player->GetTalkStatus(false);
    EXPECT_EQ(status.state, 5);
    EXPECT_EQ(status.errorCode, 2) << "a capture failure has no row of its own";
}

}  // namespace
