// The device stream player against a real engine with recording sources:
// the session each start asks for, the connection kinds it may try, the
// playback parameter check, the listener's reactions to what the sessions
// report, and the re-timing of playback (seek, time window, event types).

#include <gtest/gtest.h>

#include <cstring>

#include "business/media/biz_media_error_codes.h"
#include "business/media/net_device_player.h"
#include "net/statistics/log_service.h"
#include "tests/business/media/net_device_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/zone_guard.h"

namespace {

using halvo::test::biz::BitRecorder;
using halvo::test::biz::finish;
using halvo::test::biz::item;
using halvo::test::biz::RecordingDelegate;
using halvo::test::biz::SessionLog;
using halvo::test::biz::waitUntil;
using kbusiness::media::BizMediaPlayer;
using kbusiness::media::DeviceMediaID;
using kbusiness::media::DeviceMediaInfo;
using kbusiness::media::LogDataCollect;
using kbusiness::media::NetDevicePlayer;
using kbusiness::media::NormalPlaybackParams;
using kbusiness::media::PlaybackStartArgs;
using kmedia::transport::SessionKey;
using kmedia::transport::StreamInfo;
using kmedia::transport::StreamInfoType;
using knet::statistics::Activity;
using knet::statistics::EventP2P;
using knet::statistics::EventRelay;
using knet::statistics::EventRelay2P2P;

// 2026-03-10 15:00:00 and 23:59:59, 2026-03-11 00:30:00 and 2026-03-10
// 07:30:00, all at UTC+8.
constexpr int64_t kStart = 1773126000000;
constexpr int64_t kEndOfStartDay = 1773158399000;
constexpr int64_t kNextDay = 1773160200000;
constexpr int64_t kSameDayMorning = 1773099000000;

std::shared_ptr<StreamInfo> info(int32_t channel, std::vector<int32_t> values) {
    auto i = std::make_shared<StreamInfo>();
    i->channel = channel;
    i->values = std::move(values);
    return i;
}

class NetDevicePlayerTest : public ::testing::Test {
protected:
    void make(uint32_t flags) {
        player = std::make_shared<NetDevicePlayer>(true);
        player->SetDelegate(&delegate);
        player->SetFlags(flags);
        sessions->attach(*player);
        bits.attach(*player);
    }
    void start(const std::vector<DeviceMediaID>& items, int64_t startTime = -1, int64_t endTime = -1) {
        auto args = std::make_shared<PlaybackStartArgs>();
        args->startTime = startTime;
        args->endTime = endTime;
        const size_t before = sessions->count();
        ASSERT_EQ(player->Start(items, args), 0);
        ASSERT_EQ(sessions->count(), before + 1);
        ASSERT_TRUE(sessions->source(before)->waitPlays(1));
    }
    std::shared_ptr<NormalPlaybackParams> params(int32_t version, std::vector<int32_t> types = {1}) {
        auto p = std::make_shared<NormalPlaybackParams>();
        p->version = version;
        p->clientId = "client-7";
        p->eventTypes = std::move(types);
        return p;
    }
    // The bits of `bit` posted since the last look.
    std::vector<BitRecorder::Call> posted(uint32_t bit) {
        std::vector<BitRecorder::Call> out;
        for (const BitRecorder::Call& c : bits.take()) {
            if (static_cast<uint32_t>(c.statusType) == bit) out.push_back(c);
        }
        return out;
    }
    void stopAndWait(const DeviceMediaID& id) {
        const int32_t dataID = player->FindDataId(id);
        player->Stop({id}, 0);
        ASSERT_TRUE(waitUntil([&] { return player->isStopped(dataID); }));
    }
    void TearDown() override {
        if (player) {
            player->ClearStatusCallback();
            finish(player);
        }
    }

    // The next row of a table starts afresh.
    void reset() {
        TearDown();
        player.reset();
        sessions = std::make_unique<SessionLog>();
        bits.take();
    }

    RecordingDelegate delegate;
    std::unique_ptr<SessionLog> sessions = std::make_unique<SessionLog>();
    BitRecorder bits;
    // Outlives the player, whose collectors may report to it.
    knet::statistics::LogService logService;
    std::shared_ptr<NetDevicePlayer> player;
};

// What each start asks the device for.

TEST_F(NetDevicePlayerTest, SessionCarriesThePlayTypeAndPlaybackParameters) {
    struct Row {
        const char* name;
        uint32_t flags;
        int32_t version;  // -1: no parameters
        bool exclude;
        int32_t sessionType;
        const char* protocol;
        bool timestamp;
        int32_t serviceLevel;
    };
    const Row rows[] = {
        {"preview", BizMediaPlayer::kPreview, -1, false, 1, "", false, -1},
        {"preview on the reserved connection", BizMediaPlayer::kPreview | BizMediaPlayer::kFlagConnectKind4, -1,
         false, 1, "", false, 4},
        {"playback version 2", BizMediaPlayer::kDevicePlayback, 2, false, 2, "1.1", true, -1},
        {"playback version 1, excluded kinds", BizMediaPlayer::kDevicePlayback, 1, true, 2, "1.0", false, -1},
        {"playback without parameters", BizMediaPlayer::kDevicePlayback, -1, false, 2, "", false, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        make(row.flags);
        player->SetPlaybackContext(424242);
        if (row.version >= 0) {
            auto p = params(row.version, {3, 5});
            p->excludeEventTypes = row.exclude;
            p->speedNumerator = 2;
            p->speedDenominator = 1;
            player->SetPlaybackParams("cam", p);
        }
        start({item("cam", 3, 11)}, kStart, kEndOfStartDay);
        const kmedia::transport::SessionParam s = sessions->session(0);
        const knet::npm::NetworkStartDetectArgs d = sessions->detect(0);
        EXPECT_EQ(s.sessionType, row.sessionType);
        EXPECT_EQ(s.playbackVersion, row.protocol);
        EXPECT_EQ(s.timestamp, row.timestamp ? 424242u : 0u);
        EXPECT_EQ(d.serviceLevel, row.serviceLevel);
        EXPECT_EQ(d.channels, std::vector<int32_t>{3});
        if (row.sessionType == 1) {
            EXPECT_EQ(d.resolution, -1) << "the instance's stream type, unset";
        } else if (row.version >= 0) {
            EXPECT_EQ(d.clientId, "client-7");
            EXPECT_EQ(d.scale, "2/1");
            EXPECT_EQ(d.eventTypes, (std::vector<int32_t>{3, 5}));
            EXPECT_EQ(d.typeExclude, row.exclude);
            EXPECT_EQ(d.startTime, kStart);
            EXPECT_EQ(d.endTime, kEndOfStartDay);
        } else {
            EXPECT_TRUE(d.clientId.empty());
            EXPECT_TRUE(d.scale.empty());
        }
        reset();
    }
}

TEST(NetDevicePlayerTryType, FollowsTheCapabilityBits) {
    struct Row {
        const char* name;
        bool local;
        int32_t preview, playback;
        int32_t sessionType;
        int32_t expected;
    };
    const Row rows[] = {
        {"local device", true, 6, 6, 1, 4},
        {"preview, P2P and relay", false, 6, 0, 1, 3},
        {"preview, P2P only", false, 2, 0, 1, 2},
        {"preview, relay only", false, 4, 0, 1, 1},
        {"preview, neither", false, 1, 6, 1, 0},
        {"playback reads its own value", false, 0, 6, 2, 3},
        {"talk with relay", false, 4, 0, 4096, 1},
        {"talk without relay", false, 2, 0, 4096, 0},
    };
    auto player = std::make_shared<NetDevicePlayer>(true);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DeviceMediaInfo info;
        info.flags[DeviceMediaInfo::kFlagIsLocal] = row.local ? 1 : 0;
        info.numbers[NetDevicePlayer::kPreviewCapabilityNumber] = row.preview;
        info.numbers[NetDevicePlayer::kPlaybackCapabilityNumber] = row.playback;
        EXPECT_EQ(player->GetTryType(info, row.sessionType), row.expected);
    }
}

TEST(NetDevicePlayerCheck, RefusesOnlyAnOldProtocolWithoutKinds) {
    struct Row {
        const char* name;
        int32_t version;  // -1: no parameters
        bool exclude;
        std::vector<int32_t> types;
        bool passes;
    };
    const Row rows[] = {
        {"no parameters", -1, false, {}, true},
        {"version 0, empty list", 0, false, {}, false},
        {"version 1, empty list", 1, false, {}, false},
        {"version 1, empty list excluded", 1, true, {}, true},
        {"version 1 with kinds", 1, false, {2}, true},
        {"version 2, empty list", 2, false, {}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto player = std::make_shared<NetDevicePlayer>(true);
        if (row.version >= 0) {
            auto p = std::make_shared<NormalPlaybackParams>();
            p->version = row.version;
            p->excludeEventTypes = row.exclude;
            p->eventTypes = row.types;
            player->SetPlaybackParams("cam", p);
        }
        EXPECT_EQ(player->CheckPlaybackParams("cam"), row.passes);
    }
}

TEST(NetDevicePlayerOwner, StartWithoutSharedOwnerFails) {
    RecordingDelegate delegate;
    NetDevicePlayer player(true);
    player.SetDelegate(&delegate);
    player.SetFlags(BizMediaPlayer::kPreview);
    EXPECT_EQ(player.Start({item("cam", 0, 11)}, nullptr), kbusiness::media::kBizErrorMissing);
}

// The listener.

TEST_F(NetDevicePlayerTest, ResolutionOnAChannelInTwoWindowsPostsOnce) {
    make(BizMediaPlayer::kPreview);
    start({item("cam", 2, 11), item("cam", 2, 12)});
    const int32_t dataID = player->FindDataId(item("cam", 2, 11));
    bits.take();
    player->onResolution({"cam", {2}}, 1);
    const auto calls = posted(BizMediaPlayer::kBitResolution);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].item.renderHandle == 11 || calls[0].item.renderHandle == 12);
    EXPECT_EQ(player->GetInstance(dataID)->streamType, 1);
    EXPECT_EQ(player->GetPlayerAllStatus(calls[0].item, false).statusBits & BizMediaPlayer::kBitResolution,
              BizMediaPlayer::kBitResolution);

    struct Row {
        const char* name;
        SessionKey key;
    };
    const Row misses[] = {
        {"another device", {"other", {2}}},
        {"another channel", {"cam", {5}}},
        {"no channel", {"cam", {}}},
    };
    for (const Row& row : misses) {
        SCOPED_TRACE(row.name);
        player->onResolution(row.key, 0);
        EXPECT_TRUE(posted(BizMediaPlayer::kBitResolution).empty());
        EXPECT_EQ(player->GetInstance(dataID)->streamType, 1);
    }
}

TEST_F(NetDevicePlayerTest, ResolutionRestartsAnInterruptedRecording) {
    make(BizMediaPlayer::kPreview);
    start({item("cam", 2, 11)});
    player->StartRecord(item("cam", 2, 11), 1);
    player->SetRecordInterrupted(true);
    player->onResolution({"cam", {2}}, 0);
    EXPECT_FALSE(player->RecordInterrupted());
    // Without an interrupted recording nothing is recorded again.
    player->onResolution({"cam", {2}}, 1);
    EXPECT_FALSE(player->RecordInterrupted());
}

TEST_F(NetDevicePlayerTest, ConnectTypeAndPlayTypeAndIgnoredSlots) {
    make(BizMediaPlayer::kPreview);
    start({item("cam", 2, 11)});
    const int32_t dataID = player->FindDataId(item("cam", 2, 11));
    bits.take();
    player->onConnectType({"cam", {2}}, 1);
    EXPECT_EQ(posted(BizMediaPlayer::kBitConnectKind).size(), 1u);
    EXPECT_EQ(player->GetInstance(dataID)->connectKind, 1);
    player->onConnectType({"cam", {9}}, 2);
    EXPECT_TRUE(posted(BizMediaPlayer::kBitConnectKind).empty());
    EXPECT_EQ(player->GetInstance(dataID)->connectKind, 1);

    // Only a relay session is kept alive.
    EXPECT_TRUE(player->UpdateLifeTime());
    EXPECT_TRUE(sessions->source(0)->waitLifeTimes(1));
    player->onConnectType({"cam", {2}}, 2);
    EXPECT_FALSE(player->UpdateLifeTime());
    bits.take();

    for (int32_t type : {1, 2, 4, 0}) player->onPlayType({"cam", {2}}, type);
    player->onGreeterFileId({"cam", {2}}, 7);
    player->onPictureId({"cam", {2}}, 8);
    for (const auto& c : bits.take()) {
        EXPECT_FALSE(c.isTalk) << "only a talk session's type plays anything";
        EXPECT_NE(static_cast<uint32_t>(c.statusType), BizMediaPlayer::kBitConnectKind);
    }
    EXPECT_EQ(player->getStatus(BizMediaPlayer::kTalkDataId).status, 0);
    player->onPlayType({"cam", {2}}, 3);
    EXPECT_EQ(player->getStatus(BizMediaPlayer::kTalkDataId).status, 2);
}

TEST_F(NetDevicePlayerTest, RefusedPlaybackDropsTheReservedConnection) {
    make(BizMediaPlayer::kDevicePlayback | BizMediaPlayer::kFlagConnectKind4);
    player->SetPlaybackParams("cam", params(2));
    start({item("cam", 2, 11)}, kStart);
    EXPECT_EQ(sessions->detect(0).serviceLevel, 4);
    bits.take();
    player->onPlaybackRefused({"cam", {}});
    EXPECT_NE(player->Flags() & BizMediaPlayer::kFlagConnectKind4, 0u) << "a key without channels names nothing";
    player->onPlaybackRefused({"cam", {2}});
    EXPECT_EQ(posted(BizMediaPlayer::kBitPlaybackRefused).size(), 1u);
    EXPECT_EQ(player->Flags() & BizMediaPlayer::kFlagConnectKind4, 0u);

    stopAndWait(item("cam", 2, 11));
    start({item("cam", 2, 11)}, kStart);
    EXPECT_EQ(sessions->detect(1).serviceLevel, -1);
}

TEST_F(NetDevicePlayerTest, StreamNotices) {
    make(BizMediaPlayer::kPreview);
    start({item("cam", 2, 11)});
    const int32_t dataID = player->FindDataId(item("cam", 2, 11));
    auto instance = player->GetInstance(dataID);
    const SessionKey key{"cam", {2}};
    // The running session posts its own bits (state, play time, size) at
    // any moment; only the notices' bits are counted.
    const auto notices = [&] {
        std::vector<BitRecorder::Call> out;
        for (const BitRecorder::Call& c : bits.take()) {
            const auto type = static_cast<uint32_t>(c.statusType);
            if (type == BizMediaPlayer::kBitLensMask || type == BizMediaPlayer::kBitMotorStatus ||
                type == BizMediaPlayer::kBitDetectionRegion) {
                out.push_back(c);
            }
        }
        return out;
    };
    bits.take();
    struct Row {
        const char* name;
        StreamInfoType kind;
        std::vector<int32_t> values;
        uint32_t bit;
        size_t posts;
    };
    const Row rows[] = {
        {"lens mask on", StreamInfoType::ChannelLensMaskInfo, {1}, BizMediaPlayer::kBitLensMask, 1},
        {"lens mask still on", StreamInfoType::ChannelLensMaskInfo, {5}, BizMediaPlayer::kBitLensMask, 0},
        {"lens mask off", StreamInfoType::ChannelLensMaskInfo, {0}, BizMediaPlayer::kBitLensMask, 1},
        // The stream's own notices, whatever their number, change nothing.
        {"stream sequence", StreamInfoType::StreamSequence, {1}, 0, 0},
        {"stream finish", StreamInfoType::StreamFinish, {3, 0}, 0, 0},
        {"motor moving", StreamInfoType::ChannelMotorStatus, {3, 0}, BizMediaPlayer::kBitMotorStatus, 1},
        {"motor unchanged still posts", StreamInfoType::ChannelMotorStatus, {3, 0}, BizMediaPlayer::kBitMotorStatus, 1},
        {"motor still", StreamInfoType::ChannelMotorStatus, {0, 0}, BizMediaPlayer::kBitMotorStatus, 1},
        {"region", StreamInfoType::DetectionRegion, {1, 10, 20, 30, 40, 0, 99, 0}, BizMediaPlayer::kBitDetectionRegion,
         1},
        {"region: only time and index change", StreamInfoType::DetectionRegion, {1, 10, 20, 30, 40, 7, 5, 3},
         BizMediaPlayer::kBitDetectionRegion, 0},
        {"region moved", StreamInfoType::DetectionRegion, {1, 11, 20, 30, 40, 7, 5, 3},
         BizMediaPlayer::kBitDetectionRegion, 1},
        {"region too short", StreamInfoType::DetectionRegion, {2, 2, 2}, BizMediaPlayer::kBitDetectionRegion, 0},
        {"smart codec", StreamInfoType::ChannelSmartCodecInfo, {1}, 0, 0},
        {"passenger flow", StreamInfoType::ChannelPassengerFlowInfo, {1, 2, 3}, 0, 0},
        {"preview parameters", StreamInfoType::ChannelPreviewParams, {1, 2}, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        player->onStreamInfo(key, row.kind, {info(2, row.values)});
        const auto calls = notices();
        EXPECT_EQ(calls.size(), row.posts);
        for (const auto& c : calls) EXPECT_EQ(static_cast<uint32_t>(c.statusType), row.bit);
    }
    EXPECT_EQ(instance->lensMask, 0);
    EXPECT_EQ(instance->motorStatus, 0);
    int32_t region[8];
    std::memcpy(region, instance->detectionRegion.data(), sizeof(region));
    EXPECT_EQ(std::vector<int32_t>(region, region + 8), (std::vector<int32_t>{1, 11, 20, 30, 40, 7, 5, 3}));
    // Old region values stay when only the last three changed.
    player->onStreamInfo(key, StreamInfoType::DetectionRegion, {info(2, {1, 11, 20, 30, 40, 1, 1, 1})});
    std::memcpy(region, instance->detectionRegion.data(), sizeof(region));
    EXPECT_EQ(region[5], 7);
    // Nothing without a match.
    player->onStreamInfo({"cam", {4}}, StreamInfoType::ChannelLensMaskInfo, {info(4, {1})});
    EXPECT_TRUE(notices().empty());
    EXPECT_EQ(instance->lensMask, 0);
}

TEST_F(NetDevicePlayerTest, StatisticsFromTheSession) {
    make(BizMediaPlayer::kPreview | BizMediaPlayer::kFlagConnectKind4);
    start({item("cam", 2, 11)});
    const int32_t dataID = player->FindDataId(item("cam", 2, 11));
    // The instance's collector reports to the test's service.
    auto collect = std::make_shared<LogDataCollect>(logService);
    collect->setDeviceTexts("cam", "M1", "fw-1");
    collect->registerActivity(BizMediaPlayer::kPreview);
    const int64_t activityID = collect->activityID();
    ASSERT_GT(activityID, 0);
    player->GetInstance(dataID)->logCollector = collect;

    kmedia::transport::SessionP2PInfo relay;
    relay.kind = 1;
    relay.stopReason = -5;
    relay.startTime = 10;
    relay.streamStartTime = 20;
    relay.endTime = 30;
    relay.bytesReceived = 4000;
    kmedia::transport::SessionP2PInfo p2p = relay;
    p2p.kind = 2;
    p2p.sessionID = "s-9";
    kmedia::transport::SessionP2PInfo other = relay;
    other.kind = 7;
    player->onP2PInfo({"cam", {2}}, relay);
    player->onP2PInfo({"cam", {2}}, other);
    player->onP2PInfo({"cam", {3}}, p2p);  // no such channel
    player->onRelayToStun({"cam", {2}}, kmedia::transport::Relay2StunInfo{-7, 100, 200});
    // A frame-rate sample makes the preview bit of the player's options
    // hold the P2P event for the low-frame-rate figure.
    collect->addFpsSample(24);
    player->onP2PInfo({"cam", {2}}, p2p);
    ASSERT_EQ(logService.pendingActivity(activityID).value_or(Activity{}).events.size(), 2u);
    collect->fillLowFPSToEvent(0.25);

    const Activity activity = logService.pendingActivity(activityID).value_or(Activity{});
    ASSERT_EQ(activity.events.size(), 3u);
    const auto* relayEvent = dynamic_cast<const EventRelay*>(activity.events[0].get());
    ASSERT_TRUE(relayEvent);
    EXPECT_EQ(relayEvent->type, "relay");
    EXPECT_EQ(relayEvent->stopReason, -5);
    EXPECT_EQ(relayEvent->startTime, 10);
    EXPECT_EQ(relayEvent->streamStartTime, 20);
    EXPECT_EQ(relayEvent->endTime, 30);
    EXPECT_EQ(relayEvent->bytesReceived, 4000);
    const auto* r2p = dynamic_cast<const EventRelay2P2P*>(activity.events[1].get());
    ASSERT_TRUE(r2p);
    EXPECT_EQ(r2p->count, 1);
    EXPECT_EQ(r2p->errorCode, -7);
    EXPECT_EQ(r2p->startTime, 100);
    EXPECT_EQ(r2p->endTime, 200);
    const auto* p2pEvent = dynamic_cast<const EventP2P*>(activity.events[2].get());
    ASSERT_TRUE(p2pEvent);
    EXPECT_EQ(p2pEvent->sessionID, "s-9");
    EXPECT_EQ(p2pEvent->streamStartTime, 20);
    EXPECT_DOUBLE_EQ(p2pEvent->lowFPSRate, 0.25);
    ASSERT_TRUE(p2pEvent->instantLog);
    EXPECT_EQ(p2pEvent->instantLog->fps, std::vector<int32_t>{24});

    kmedia::transport::ConnectStatisticsInfo stats;
    stats.connectionType = 2;
    stats.retryCount = 3;
    player->onConnectStatistics({"cam", {2}}, stats);
    EXPECT_EQ(player->GetKernelDataCollector(dataID)->data().retryCount, 3);
    EXPECT_EQ(player->GetKernelDataCollector(dataID)->data().strategyVersion, "7");
    stats.talk = 1;
    stats.retryCount = 9;
    player->onConnectStatistics({"cam", {2}}, stats);
    EXPECT_EQ(player->GetKernelDataCollector(BizMediaPlayer::kTalkDataId)->data().retryCount, 9);
    EXPECT_EQ(player->GetKernelDataCollector(dataID)->data().retryCount, 3);
}

// Re-timing of playback.

TEST_F(NetDevicePlayerTest, SeekOnAStoppedInstance) {
    struct Row {
        const char* name;
        int64_t time;
        bool restarts;
    };
    const Row rows[] = {
        {"same server day restarts there", kSameDayMorning, true},
        {"another day does nothing", kNextDay, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        make(BizMediaPlayer::kDevicePlayback);
        player->SetPlaybackParams("cam", params(2));
        start({item("cam", 2, 11)}, kStart, kNextDay + 3600000);
        stopAndWait(item("cam", 2, 11));
        EXPECT_TRUE(player->Seek(row.time));
        if (row.restarts) {
            ASSERT_EQ(sessions->count(), 2u);
            EXPECT_EQ(sessions->detect(1).startTime, row.time);
        } else {
            EXPECT_EQ(sessions->count(), 1u);
            EXPECT_EQ(player->BuildPlayParams("cam").startTime, kStart);
        }
        reset();
    }
}

TEST_F(NetDevicePlayerTest, SeekWhilePlayingStaysInTheServerDay) {
    struct Row {
        const char* name;
        const char* zone;
        int64_t time;
        int64_t expected;
    };
    // The computer's zone must not matter: New York's day of 07:30 UTC+8 is
    // the day before that of 15:00 UTC+8.
    const Row rows[] = {
        {"same day", "Asia/Shanghai", kSameDayMorning, kSameDayMorning},
        {"another day", "Asia/Shanghai", kNextDay, kEndOfStartDay},
        {"same day, New York", "America/New_York", kSameDayMorning, kSameDayMorning},
        {"another day, New York", "America/New_York", kNextDay, kEndOfStartDay},
        {"another day, UTC", "UTC", kNextDay, kEndOfStartDay},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        halvo::test::ZoneGuard zone(row.zone);
        make(BizMediaPlayer::kDevicePlayback);
        player->SetPlaybackContext(77);
        player->SetPlaybackParams("cam", params(2));
        start({item("cam", 2, 11)}, kStart, kNextDay + 3600000);
        EXPECT_TRUE(player->Seek(row.time));
        auto source = sessions->source(0);
        ASSERT_TRUE(source->waitOptions(1));
        const auto options = source->options();
        EXPECT_EQ(options[0].startTime, row.expected);
        EXPECT_EQ(options[0].endTime, -1);
        EXPECT_EQ(options[0].timestamp, 77u);
        EXPECT_EQ(sessions->count(), 1u);
        reset();
    }
}

TEST(NetDevicePlayerDays, ServerDayArithmetic) {
    struct Row {
        int64_t time;
        int32_t offset;
        int64_t end;
    };
    const Row rows[] = {
        {kStart, 8, kEndOfStartDay},
        {kEndOfStartDay, 8, kEndOfStartDay},
        {kEndOfStartDay + 1000, 8, kEndOfStartDay + 86400000},
        {kStart, 0, 1773187199000},  // 2026-03-10 23:59:59 UTC
        {-1, 0, -1000},              // just before 1970 is its last day
    };
    for (const Row& row : rows) {
        EXPECT_EQ(NetDevicePlayer::EndOfServerDay(row.time, row.offset), row.end) << row.time;
    }
    EXPECT_EQ(NetDevicePlayer::ServerDay(kSameDayMorning, 8), NetDevicePlayer::ServerDay(kStart, 8));
    EXPECT_NE(NetDevicePlayer::ServerDay(kSameDayMorning, 0), NetDevicePlayer::ServerDay(kStart, 0));
}

TEST_F(NetDevicePlayerTest, SetPlaybackTimeRetimesOnlyVersionTwo) {
    struct Row {
        const char* name;
        int32_t version;
        bool retimed;
    };
    const Row rows[] = {
        {"version 1 only stores", 1, false},
        {"version 2 while playing changes the options", 2, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        make(BizMediaPlayer::kDevicePlayback);
        player->SetPlaybackContext(5);
        player->SetPlaybackParams("cam", params(row.version));
        start({item("cam", 2, 11)}, kStart, kNextDay);
        const int32_t dataID = player->FindDataId(item("cam", 2, 11));
        ASSERT_TRUE(waitUntil([&] { return player->getAllStatus(dataID, 0).status == 2; }));
        player->SetPlaybackTime(kSameDayMorning, kEndOfStartDay);
        EXPECT_EQ(player->BuildPlayParams("cam").startTime, kSameDayMorning);
        EXPECT_EQ(player->BuildPlayParams("cam").endTime, kEndOfStartDay);
        auto source = sessions->source(0);
        if (row.retimed) {
            ASSERT_TRUE(source->waitOptions(1));
            EXPECT_EQ(source->options()[0].startTime, kSameDayMorning);
            EXPECT_EQ(source->options()[0].endTime, kEndOfStartDay);
            EXPECT_EQ(source->options()[0].timestamp, 5u);
        } else {
            // A channel change after it has reached the source: no options came before.
            ASSERT_TRUE(player->UpdateChannels(item("cam", 2, 11), {}, {}));
            ASSERT_TRUE(source->waitChannelChanges(1));
            EXPECT_TRUE(source->options().empty());
        }
        EXPECT_EQ(sessions->count(), 1u);
        reset();
    }
}

TEST_F(NetDevicePlayerTest, SetPlaybackTimeSkipsAnInstanceWithoutParameters) {
    make(BizMediaPlayer::kDevicePlayback);
    player->SetPlaybackParams("cam", params(2));
    start({item("plain", 1, 21)}, kStart, kNextDay);
    start({item("cam", 2, 11)}, kStart, kNextDay);
    const int32_t camID = player->FindDataId(item("cam", 2, 11));
    ASSERT_TRUE(waitUntil([&] { return player->getAllStatus(camID, 0).status == 2; }));
    player->SetPlaybackTime(kSameDayMorning, kEndOfStartDay);
    ASSERT_TRUE(sessions->source(1)->waitOptions(1)) << "the second instance is re-timed whatever the map's order";
    EXPECT_EQ(sessions->source(1)->options()[0].startTime, kSameDayMorning);
}

TEST_F(NetDevicePlayerTest, UpdateEventTypes) {
    make(BizMediaPlayer::kDevicePlayback);
    halvo::test::LogCapture log;
    EXPECT_FALSE(player->UpdateEventTypes("cam", {4}, false)) << "no parameters";
    EXPECT_NE(log.take().find("get playbackParam failed, devID: cam"), std::string::npos);

    auto p = params(1, {1});
    player->SetPlaybackParams("cam", p);
    EXPECT_FALSE(player->UpdateEventTypes("cam", {4, 6}, true)) << "no instance";
    EXPECT_EQ(p->eventTypes, (std::vector<int32_t>{4, 6}));
    EXPECT_TRUE(p->excludeEventTypes);

    // Version 1: the running session ends and a new one asks for the new list.
    start({item("cam", 2, 11)}, kStart, kNextDay);
    EXPECT_TRUE(player->UpdateEventTypes("cam", {8}, false));
    ASSERT_EQ(sessions->count(), 2u);
    EXPECT_EQ(sessions->detect(1).eventTypes, std::vector<int32_t>{8});
    EXPECT_FALSE(sessions->detect(1).typeExclude);
}

TEST_F(NetDevicePlayerTest, UpdateEventTypesVersionTwoWhilePlaying) {
    make(BizMediaPlayer::kDevicePlayback);
    player->SetPlaybackContext(9);
    player->SetPlaybackParams("cam", params(2, {1}));
    start({item("cam", 2, 11)}, kStart, kNextDay);
    const int32_t dataID = player->FindDataId(item("cam", 2, 11));
    ASSERT_TRUE(waitUntil([&] { return player->getAllStatus(dataID, 0).status == 2; }));
    EXPECT_TRUE(player->UpdateEventTypes("cam", {2, 3}, true));
    auto source = sessions->source(0);
    ASSERT_TRUE(source->waitOptions(1));
    const auto o = source->options()[0];
    EXPECT_TRUE(o.hasEventFilter);
    EXPECT_TRUE(o.excludeEvents);
    EXPECT_EQ(o.eventTypes, (std::vector<int32_t>{2, 3}));
    EXPECT_EQ(o.timestamp, 9u);
    EXPECT_EQ(sessions->count(), 1u);
}

}  // namespace
