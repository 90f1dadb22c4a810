// Session parameters built from the delegate's device facts, and the
// statistics collectors of each media instance.

#include <gtest/gtest.h>

#include "business/media/biz_media_player.h"
#include "media/render/render_manager.h"
#include "tests/business/media/biz_player_support.h"
#include "tests/support/log_capture.h"

namespace {

using halvo::test::LogCapture;
using halvo::test::biz::finish;
using halvo::test::biz::item;
using halvo::test::biz::RecordingDelegate;
using halvo::test::biz::TestBizPlayer;
using kbusiness::media::BizMediaPlayer;
using kbusiness::media::DeviceMediaID;

// Holds a player together with the delegate it points to. The delegate is declared first and so
// destroyed last, which keeps the player's pointer valid until the player is released; swapping
// the two members would break that.
struct Stage {
    explicit Stage(uint32_t flags) : player(std::make_shared<TestBizPlayer>(true)) {
        // As a window owner sets them: the option word and the delegate.
        player->flags = flags;
        player->delegate = &delegate;
    }
    // Some tests finish the player themselves, so finish runs a second time here and must accept a
    // player whose thread has already stopped.
    ~Stage() { finish(player); }
    // Returns the data id of the first item, so the list must not be empty. A failed Start is
    // recorded but does not end the test.
    int32_t start(const std::vector<DeviceMediaID>& items) {
        EXPECT_EQ(player->Start(items, nullptr), 0);
        return player->FindDataId(items.front());
    }
    RecordingDelegate delegate;
    std::shared_ptr<TestBizPlayer> player;
};

// The device facts come from the delegate, so without one the result is null and a caller has to
// check it.
TEST(BizMediaPlayerSessionTest, NoDelegateBuildsNoSession) {
    auto player = std::make_shared<TestBizPlayer>(true);
    EXPECT_EQ(player->BuildSessionParam({item("dev", 0, 11)}, 1, 1), nullptr);
}

TEST(BizMediaPlayerSessionTest, SessionCarriesChannelsDeviceAndPermission) {
    Stage s(BizMediaPlayer::kPreview | BizMediaPlayer::kFlagConnectKind4);
    s.delegate.info.deviceKind = 1;
    s.delegate.info.channelCount = 4;
    s.delegate.info.flags[4] = 1;  // the session's first flag
    s.delegate.permission = {true, false, "first", "second"};
    LogCapture log;
    // Two channels of one device in one Start share a single session, whose channel list keeps the
    // order of the items.
    s.start({item("dev", 2, 11), item("dev", 5, 12)});
    ASSERT_EQ(s.player->sessions.size(), 1u);
    const auto& session = s.player->sessions[0];
    ASSERT_TRUE(session && session->detectArgs && session->devParam);
    EXPECT_EQ(session->detectArgs->channels, (std::vector<int32_t>{2, 5}));
    EXPECT_EQ(session->detectArgs->devId, "dev");
    EXPECT_EQ(session->devParam->deviceRecord.devId, "dev");
    EXPECT_EQ(session->deviceKind, 1);
    EXPECT_EQ(session->eventTypesAsList, 1);
    EXPECT_EQ(session->devParam->cameraWithChannels, 1);
    EXPECT_EQ(session->detectArgs->serviceLevel, 4) << "connection kind 4";
    EXPECT_EQ(session->devParam->useBusinessCloud, 1);
    EXPECT_EQ(session->devParam->tryType, 0);
    // One query covers both channels; it is not repeated for each item.
    EXPECT_EQ(s.delegate.permissionQueries, 1);
    EXPECT_EQ(s.delegate.permissionChannels, (std::vector<int32_t>{2, 5}));
    EXPECT_TRUE(session->detectArgs->share);
    EXPECT_EQ(session->devParam->shareFirst, "first");
    EXPECT_EQ(session->detectArgs->shareSecond, "second");
    // The second permission value, false here, becomes the player's audio permission, while the
    // first one sets the share mark checked above.
    EXPECT_FALSE(s.player->AudioPermission());
    EXPECT_NE(log.take().find("SetAudioPermission:: ifHas = 0"), std::string::npos);
}

// The pre-relay flag stays for preview only; a talk takes the talk mode and
// names its channel as its fifth flag says, unless the recorder talk runs.
TEST(BizMediaPlayerSessionTest, FillSessionByType) {
    // The sessionType column is the argument given to FillSessionParam, and playType is what it
    // writes into the session's own sessionType field. For example, 4096 goes in and 3 comes out,
    // while 1 and 2 both give 0.
    struct Row {
        const char* name;
        uint32_t flags;
        int32_t sessionType;
        int32_t playType;
        int32_t streamKind;
        uint8_t preRelay;
        uint8_t namesChannel;
        int32_t audioMode;
    };
    const Row rows[] = {
        {"preview", BizMediaPlayer::kPreview, 1, 0, 0, 1, 0, -1},
        {"playback", BizMediaPlayer::kDevicePlayback, 2, 0, 0, 0, 0, -1},
        {"talk", BizMediaPlayer::kPreview, 4096, 3, 2, 0, 1, 2},
        {"recorder talk", BizMediaPlayer::kPreview | BizMediaPlayer::kFlagRecorderTalk, 4096, 3, 2, 0, 0, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Stage s(r.flags);
        // The talk mode is set for every row, yet only the two talk rows may show it; the others
        // keep audioMode at -1.
        s.player->SetTalkMode(2);
        s.delegate.info.flags[8] = 1;  // the session's fifth flag
        const int32_t dataID = s.start({item("dev", 0, 11)});
        auto session = std::make_shared<kmedia::transport::SessionParam>();
        // The session is built by hand, so both sub-records are allocated before the fill, which
        // works on their fields.
        session->detectArgs = std::make_shared<knet::npm::NetworkStartDetectArgs>();
        session->devParam = std::make_shared<knet::npm::NPMDevParam>();
        // Preset to 1 so that clearing is visible: preview leaves it at 1 and the other three rows
        // end with 0.
        session->devParam->preRelay = 1;
        // Set in every row as well, so the zeros expected in namesChannel come from the session
        // type or the recorder talk flag and not from a missing flag.
        session->flag5 = 1;
        s.player->FillSessionParam(r.sessionType, dataID, *session);
        EXPECT_EQ(session->sessionType, r.playType);
        EXPECT_EQ(session->detectArgs->streamType, r.streamKind);
        EXPECT_EQ(session->devParam->preRelay, r.preRelay);
        EXPECT_EQ(session->talkNamesChannel, r.namesChannel);
        EXPECT_EQ(session->detectArgs->audioMode, r.audioMode);
        EXPECT_EQ(session->detectArgs->serviceLevel, -1);
    }
}

TEST(BizMediaPlayerSessionTest, TalkSessionLogsPlayTypeThree) {
    Stage s(BizMediaPlayer::kPreview);
    const int32_t dataID = s.start({item("dev", 0, 11)});
    // Opened after the start, so the line found below comes from the talk session and not from the
    // preview's own.
    LogCapture log;
    auto session = s.player->BuildSessionParam({item("dev", 0, 11)}, dataID, BizMediaPlayer::kTalkSession);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->sessionType, 3);
    EXPECT_NE(log.take().find("Session playType:3, tryType:0"), std::string::npos);
}

TEST(BizMediaPlayerSessionTest, LocalDeviceGetsNoCollectorsAndNoPermissionQuery) {
    Stage s(BizMediaPlayer::kPreview);
    s.delegate.permission = {true, false, "", ""};
    const int32_t remote = s.start({item("cloud", 0, 11)});
    EXPECT_FALSE(s.player->AudioPermission());
    EXPECT_TRUE(s.player->GetKernelDataCollector(remote));
    EXPECT_TRUE(s.player->GetLogDataCollect(remote));
    // Lookup by render handle and lookup by data id give the same collector, so statistics
    // reported for a window land in its instance's log.
    EXPECT_EQ(s.player->GetLogDataCollectByRender(11), s.player->GetLogDataCollect(remote));

    // The second value turns to true, so a query for the local device would switch the audio
    // permission on. That it stays false shows the delegate was not asked.
    s.delegate.permission = {true, true, "", ""};
    const int32_t local = s.start({item("local", 0, 12, true)});
    EXPECT_EQ(s.delegate.presetIsLocal, 1);
    EXPECT_EQ(s.delegate.permissionQueries, 1) << "only the cloud device was asked";
    EXPECT_FALSE(s.player->AudioPermission()) << "keeps its previous value";
    EXPECT_FALSE(s.player->GetKernelDataCollector(local));
    EXPECT_FALSE(s.player->GetLogDataCollect(local));
    EXPECT_FALSE(s.player->GetLogDataCollectByRender(12));
}

TEST(BizMediaPlayerSessionTest, KernelStatisticsOffMakesNoKernelCollector) {
    Stage s(BizMediaPlayer::kPreview);
    // Set before the start, where the collectors are made. It stops only the kernel collector; the
    // log collector and the session are still created.
    s.player->SetKernelStatistics(false);
    const int32_t dataID = s.start({item("dev", 0, 11)});
    EXPECT_FALSE(s.player->GetKernelDataCollector(dataID));
    ASSERT_TRUE(s.player->GetLogDataCollect(dataID));
    EXPECT_EQ(s.player->sessions.size(), 1u);
    EXPECT_EQ(s.player->GetLogDataCollect(dataID)->snapshot().playType, 1) << "the activity was registered";
}

// A finish with reason 0 reports the reason of the last Stop, or 1.
TEST(BizMediaPlayerSessionTest, FinishReportsTheStopReason) {
    // Reason 0 means that the engine gives none of its own: the reason stored by Stop is used,
    // here 7, or 1 if nothing was stored. A nonzero reason such as -600806 wins over the stored 7.
    struct Row {
        const char* name;
        bool stopFirst;
        int32_t reason;
        int32_t reported;
    };
    const Row rows[] = {
        {"stopped with 7", true, 0, 7},
        {"nothing stored", false, 0, 1},
        {"the engine's own reason", true, -600806, -600806},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Stage s(BizMediaPlayer::kPreview);
        const DeviceMediaID a = item("dev", 0, 11);
        const int32_t dataID = s.start({a});
        // Both collectors are fetched before the finish, so the test holds its own references when
        // it reads the end codes.
        auto kernel = s.player->GetKernelDataCollector(dataID);
        auto log = s.player->GetLogDataCollect(dataID);
        ASSERT_TRUE(kernel && log);
        // The player's thread is stopped first, so that the only finish reported is the one the
        // test sends below.
        finish(s.player);
        if (r.stopFirst) s.player->Stop({a}, 7);
        s.player->notifyFinished(0, dataID, r.reason);
        EXPECT_EQ(kernel->lastEndCode(), r.reported);
        EXPECT_TRUE(log->snapshot().finished);
        EXPECT_EQ(log->snapshot().stopCode, r.reported);
    }
}

// Source states drive the kernel collector; state 4 stamps the first play time.
TEST(BizMediaPlayerSessionTest, SourceStatesReachTheCollectors) {
    Stage s(BizMediaPlayer::kPreview);
    const DeviceMediaID a = item("dev", 0, 11);
    const int32_t dataID = s.start({a});
    finish(s.player);
    auto kernel = s.player->GetKernelDataCollector(dataID);
    auto log = s.player->GetLogDataCollect(dataID);
    EXPECT_EQ(kernel->data().eventName, "Kernel.Preview");
    // State 2 starts the kernel collector's run, and state 4 ends it with code 0. The first play
    // time stays 0 until state 4, so 0 reads as "not yet played".
    s.player->onSourceState(2, {dataID, -1, 11});
    EXPECT_TRUE(kernel->running());
    EXPECT_EQ(log->snapshot().firstPlayTime, 0);
    s.player->onSourceState(4, {dataID, -1, 11});
    EXPECT_FALSE(kernel->running());
    EXPECT_EQ(kernel->lastEndCode(), 0);
    EXPECT_GT(log->snapshot().firstPlayTime, 0);
}

// Render statistics reach the render's log collector and raise bit
// 0x200000; a finished instance, and a player gone, hear no more of them.
TEST(BizMediaPlayerSessionTest, RenderStatisticsCallbacks) {
    // The render manager is one shared instance that outlives the player, so a registration left
    // in it could call into a player already destroyed.
    auto& renders = kmedia::render::RenderManagerWindows::instance();
    constexpr int64_t kHandle = 4711;
    // Held by pointer so that the player can be destroyed in the middle of the test.
    auto s = std::make_unique<Stage>(BizMediaPlayer::kPreview);
    // Switched on before the start, because the start is what registers the statistics callbacks
    // for the handle.
    s->player->renderStatistics = true;
    const int32_t dataID = s->start({item("dev", 0, kHandle)});
    finish(s->player);
    halvo::test::biz::BitRecorder bits;
    bits.attach(*s->player);
    auto log = s->player->GetLogDataCollect(dataID);
    ASSERT_TRUE(log);
    renders.dispatchFrameRate(kHandle, 12);
    renders.dispatchAbnormalRatio(kHandle, 0.25);
    renders.dispatchStatus(kHandle, 1);
    EXPECT_EQ(log->snapshot().fpsSamples, (std::vector<int32_t>{12}));
    EXPECT_DOUBLE_EQ(log->snapshot().lowFpsRate, 0.25);
    const auto calls = bits.take();
    // Three reports were dispatched but only one callback is raised; the frame rate and the ratio
    // are read from the log collector.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].statusType, 0x200000);
    EXPECT_EQ(calls[0].item.renderHandle, kHandle);

    s->player->notifyFinished(0, dataID, 0);
    // Drops the bits gathered up to the finish.
    bits.take();
    renders.dispatchFrameRate(kHandle, 13);
    EXPECT_EQ(log->snapshot().fpsSamples.size(), 1u) << "unregistered at the finish";

    // Registered again, then the player goes first.
    ASSERT_EQ(s->player->Start({item("dev", 0, kHandle)}, nullptr), 0);
    // Destroys the player while its callbacks are registered again. The two reports that follow
    // must return without reaching it, and the log, which the test still holds, keeps its single
    // sample.
    s.reset();
    renders.dispatchFrameRate(kHandle, 14);
    renders.dispatchStatus(kHandle, 1);
    EXPECT_EQ(log->snapshot().fpsSamples.size(), 1u);
    // Leaves no entry for this handle in the shared manager for tests that run later in the same
    // process.
    renders.unregisterStatisticsCallback(kHandle);
}

}  // namespace
