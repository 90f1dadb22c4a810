// The management-server player end to end: the simulated server hands out
// the URL of a gst-rtsp-server stream with Digest credentials in it, the
// player opens it without them in the URL and shows its pictures under
// Xvfb, and no log line holds the credentials. Beside it, how handed-out
// URLs are split.

#include "business/media/halvo_private_cloud_player.h"

#include <gtest/gtest.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/business/halvo/platform_sim_fixture.h"
#include "tests/business/media/biz_player_support.h"
#include "tests/business/media/halvo_private_cloud_support.h"
#include "tests/media/transport/rtsp_peer.h"
// Last: it brings in X11, whose macros clash with ordinary names.
#include "tests/media/player/player_play_support.h"
#include "media/render/render_manager.h"
#include "tests/support/log_capture.h"

namespace {

using halvo::test::TempDir;
using halvo::test::biz::finish;
using halvo::test::platform::PlatformSim;
using halvo::test::player::nearestShownPicture;
using halvo::test::player::PlayStage;
using halvo::test::player::referencePictures;
using kbusiness::media::BizMediaPlayer;
using kbusiness::media::DeviceMediaID;
using kbusiness::media::HalvoPrivateCloudCmdHandler;
using kbusiness::media::HalvoPrivateCloudPlayer;
using kbusiness::media::PlayerAllStatus;
using kbusiness::media::PreviewStartArgs;
using nlohmann::json;

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kSmallW = 160;
constexpr int kSmallH = 90;
constexpr auto kLimit = std::chrono::seconds(60);
constexpr const char* kUser = "camviewer";
constexpr const char* kPassword = "Zq7x:w@9";  // both separators inside the password
constexpr const char* kPasswordEscaped = "Zq7x:w%409";

template <typename Done>
bool waitFor(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(HalvoPrivateCloudPlayerUrl, SplitTable) {
    struct Row {
        const char* url;
        bool valid;
        const char* user;
        const char* password;
        const char* plain;
    } rows[] = {
        {"rtsp://admin:secret@10.1.2.3:554/live", true, "admin", "secret", "rtsp://10.1.2.3:554/live"},
        {"rtsp://10.1.2.3:554/live", true, "", "", "rtsp://10.1.2.3:554/live"},
        {"rtsp://admin@10.1.2.3/live", false, "", "", ""},
        {"http://a:b@10.1.2.3/live", false, "", "", ""},
        {"RTSP://a:b@h/x", false, "", "", ""},
        // A password with '@' and ':' in it reaches the password whole; the
        // user name ends at its first ':'.
        {"rtsp://admin:p@ss:w@rd@h:554/x", true, "admin", "p@ss:w@rd", "rtsp://h:554/x"},
        // An '@' in the path is not user-info.
        {"rtsp://h:554/a@b", true, "", "", "rtsp://h:554/a@b"},
        {"rtsp://u:p@h:554/a@b", true, "u", "p", "rtsp://h:554/a@b"},
        {"rtsp://u%3Ax:p%40w+d@h/x", true, "u:x", "p@w+d", "rtsp://h/x"},
        {"rtsp://:@h/x", true, "", "", "rtsp://h/x"},
    };
    for (const Row& row : rows) {
        std::string user, password, plain;
        bool credentials = false;
        EXPECT_EQ(HalvoPrivateCloudPlayer::SplitUrl(row.url, user, password, plain, credentials), row.valid) << row.url;
        if (!row.valid) continue;
        EXPECT_EQ(user, row.user) << row.url;
        EXPECT_EQ(password, row.password) << row.url;
        EXPECT_EQ(plain, row.plain) << row.url;
        EXPECT_EQ(credentials, std::string(row.url).find('@') < std::string(row.url).find('/', 7)) << row.url;
    }
}

TEST(HalvoPrivateCloudPlayerUrl, TryTypeIsAlways16) {
    HalvoPrivateCloudPlayer player(true, [](const std::string&, const std::string&, knet::gateway::CompletionHandler) {
        return false;
    });
    EXPECT_EQ(player.GetTryType(kbusiness::media::DeviceMediaInfo(), 0), 16);
    EXPECT_EQ(player.GetTryType(kbusiness::media::DeviceMediaInfo(), 2), 16);
}

// A start whose first request cannot go out plays nothing and says so.
TEST(HalvoPrivateCloudPlayerStart, RefusedStartsAnswerMissing) {
    auto player = std::make_shared<HalvoPrivateCloudPlayer>(
        true, [](const std::string&, const std::string&, knet::gateway::CompletionHandler) { return false; });
    player->SetFlags(BizMediaPlayer::kPreview);
    DeviceMediaID item;
    item.deviceID = "dev1";
    item.channelID = -1;
    item.renderHandle = 11;
    item.windowHandle = 11;
    EXPECT_EQ(player->Start({}, std::make_shared<PreviewStartArgs>()), -600801);
    EXPECT_EQ(player->Start({item}, nullptr), -600801);
    EXPECT_EQ(player->Start({item}, std::make_shared<PreviewStartArgs>()), -600801);
    const int32_t dataID = player->FindDataId(item);
    if (dataID != -1) {
        EXPECT_EQ(player->getStatus(dataID).status, 0) << "no instance started";
        EXPECT_EQ(player->getProgramStatusById(dataID, -1).status, 0) << "no program started";
    }
    finish(player);
}

// Reports every finish of an instance with the reason an engine gives when
// it lost the stream and the source may be opened again.
class LostStreamPlayer : public HalvoPrivateCloudPlayer {
public:
    using HalvoPrivateCloudPlayer::HalvoPrivateCloudPlayer;
    void onMediaStatus(const kmedia::player::StatusReport& report, const kmedia::player::MediaID& key) override {
        kmedia::player::StatusReport changed = report;
        if (report.status == 0 && lost.load()) {
            changed.reason = kReasonReopen;
            ++finishes;
        }
        HalvoPrivateCloudPlayer::onMediaStatus(changed, key);
    }
    void onProgramStatus(const kmedia::player::StatusReport& report, const kmedia::player::MediaID& key) override {
        kmedia::player::StatusReport changed = report;
        if (report.status == 0 && lost.load()) changed.reason = kReasonReopen;
        HalvoPrivateCloudPlayer::onProgramStatus(changed, key);
    }
    std::atomic<bool> lost{false};
    std::atomic<int> finishes{0};
};

TEST(HalvoPrivateCloudPlayerUrl, OnlyATalkSessionTypeReportsTheTalkPlaying) {
    auto player = std::make_shared<HalvoPrivateCloudPlayer>(
        true, [](const std::string&, const std::string&, knet::gateway::CompletionHandler) { return false; });
    kmedia::transport::NetDeviceClient::BusinessListener& listener = *player;
    for (int32_t type : {0, 1, 2, 4}) {
        listener.onPlayType(kmedia::transport::SessionKey(), type);
        EXPECT_EQ(player->getStatus(BizMediaPlayer::kTalkDataId).status, 0) << type;
    }
    listener.onPlayType(kmedia::transport::SessionKey(), 3);
    EXPECT_EQ(player->getStatus(BizMediaPlayer::kTalkDataId).status, 2);
    EXPECT_EQ(player->getProgramStatusById(BizMediaPlayer::kTalkDataId, 1).status, 2);
}

class PrivateCloudPlay : public testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(stage_.start(1280, 720, &why, false)) << why;
        media_ = dir_.file("av.mp4");
        ASSERT_TRUE(halvo::test::makeRtspMedia(media_, "libx264", mediaSeconds_, kWidth, kHeight));
        ASSERT_TRUE(peer_.start(media_, "h264,aac", "digest", kUser, kPassword, dir_.file("gst.log")));
        const std::string url = peer_.url(std::string(kUser) + ":" + kPasswordEscaped);
        // dev2's URL takes many asks at each channel open, so that what a
        // test does right after a start comes before the stream plays.
        const json business = {
            {"stream_devices",
             {{"dev1", {{"session_id", "S-1"}, {"url", url}, {"not_ready", 1}}},
              {"dev2", {{"session_id", "S-2"}, {"url", url}, {"not_ready", 15}, {"not_ready_per_open", true}}}}}};
        ASSERT_TRUE(sim_.start(json::array(), business)) << sim_.error();
        auto gateway = sim_.gateway();
        player_ = std::make_shared<HalvoPrivateCloudPlayer>(
            true, HalvoPrivateCloudCmdHandler::platformSender([gateway] { return gateway; }));
        window_ = stage_.window(0, 0, kWidth, kHeight);
        item_.deviceID = "dev1";
        item_.channelID = -1;
        item_.renderHandle = window_;
        item_.windowHandle = window_;
    }
    // The engine lets go of the window before the X server goes.
    void TearDown() override {
        if (!player_) return;
        player_->Stop({item_}, 0);
        const int32_t dataID = player_->FindDataId(item_);
        EXPECT_TRUE(dataID == -1 || waitFor([&] { return player_->isStopped(dataID); }));
        finish(player_);
    }

    bool waitState(int state, PlayerAllStatus* last) {
        return waitFor([&] {
            *last = player_->GetPlayerAllStatus(item_, false);
            return last->state == state;
        });
    }

    // Starts a preview of the item and waits until it plays.
    void startPreview() {
        player_->SetFlags(BizMediaPlayer::kPreview);
        ASSERT_EQ(player_->Start({item_}, std::make_shared<PreviewStartArgs>()), 0);
        PlayerAllStatus all;
        ASSERT_TRUE(waitState(2, &all)) << "state " << all.state << " reason " << all.finishReason;
    }

    // A playback of "dev2" (event type 2) from `begin` to the tenth minute
    // after `first`, started but not yet playing.
    void startDev2Playback(int64_t first, int64_t begin) {
        item_.deviceID = "dev2";
        player_->SetFlags(BizMediaPlayer::kDevicePlayback);
        auto params = std::make_shared<kbusiness::media::HalvoPrivateCloudParams>();
        params->eventTypes = {2};
        player_->SetPlaybackParams("dev2", params);
        auto args = std::make_shared<kbusiness::media::PlaybackStartArgs>();
        args->startTime = begin;
        args->endTime = first + 600000;
        ASSERT_EQ(player_->Start({item_}, args), 0);
    }

    // A fresh player whose requests `held` keeps unanswered, with the start
    // arguments of a preview, or of a ten-minute playback of event type 1
    // (on `storage` when given), not yet started.
    std::shared_ptr<kbusiness::media::BizStartArgs> heldPlayer(
        const std::shared_ptr<halvo::test::privatecloud::RecordingSender>& held, int32_t flags,
        const std::string& storage = "") {
        finish(player_);
        player_ = std::make_shared<HalvoPrivateCloudPlayer>(
            true, [held, send = held->sender()](const std::string& path, const std::string& body,
                                                knet::gateway::CompletionHandler done) {
                return send(path, body, std::move(done));
            });
        player_->SetFlags(flags);
        if (flags != BizMediaPlayer::kDevicePlayback) return std::make_shared<PreviewStartArgs>();
        auto params = std::make_shared<kbusiness::media::HalvoPrivateCloudParams>();
        params->eventTypes = {1};
        params->storageDeviceId = storage;
        player_->SetPlaybackParams("dev1", params);
        auto playback = std::make_shared<kbusiness::media::PlaybackStartArgs>();
        playback->startTime = 1700000000000;
        playback->endTime = playback->startTime + 600000;
        return playback;
    }

    // How often `line` stands in the RTSP server's log.
    size_t peerLogCount(const std::string& line) {
        const std::string text = fileText(dir_.file("gst.log"));
        size_t n = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
        return n;
    }

    // How long the served file plays.
    int mediaSeconds_ = 10;
    halvo::test::LogCapture log_;
    TempDir dir_;
    PlayStage stage_;
    std::string media_;
    halvo::test::GstRtspPeer peer_;
    PlatformSim sim_;
    // Outlives the player, which may ask it until it is gone.
    halvo::test::biz::RecordingDelegate delegate_;
    std::shared_ptr<HalvoPrivateCloudPlayer> player_;
    int64_t window_ = 0;
    DeviceMediaID item_;
};

TEST_F(PrivateCloudPlay, APreviewShowsTheStreamTheServerHandsOut) {
    ASSERT_NO_FATAL_FAILURE(startPreview());

    const auto adds = sim_.entriesOf(HalvoPrivateCloudCmdHandler::kAddPreviewChnPath, 1);
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_EQ(adds[0].value("body", ""), R"({"id":"dev1","streamType":0})");
    EXPECT_EQ(sim_.entriesOf(HalvoPrivateCloudCmdHandler::kGetPreviewUrlPath, 2).size(), 2u);
    EXPECT_EQ(player_->RtspUrl(), peer_.url());
    ASSERT_TRUE(waitFor([&] { return fileText(dir_.file("gst.log")).find("DESCRIBE auth=Digest") != std::string::npos; }))
        << fileText(dir_.file("gst.log"));

    const auto references = referencePictures(media_, dir_.file("ref.rgb"), kSmallW, kSmallH);
    ASSERT_GE(references.size(), 200u);
    EXPECT_LE(nearestShownPicture(stage_.xvfb(), kWidth, kHeight, kSmallW, kSmallH, references, dir_.file("screen.ppm")),
              12.0)
        << "mean difference to the nearest picture of the stream";

    player_->Stop({item_}, 0);
    const auto deletes = sim_.entriesOf(HalvoPrivateCloudCmdHandler::kDelPreviewChnPath, 1);
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].value("body", ""), R"({"id":"dev1","sessionId":"S-1"})");

    const std::string logged = log_.take();
    EXPECT_NE(logged.find("get url: rtsp://***@127.0.0.1"), std::string::npos);
    EXPECT_EQ(logged.find(kUser), std::string::npos);
    EXPECT_EQ(logged.find(kPasswordEscaped), std::string::npos);
    EXPECT_EQ(logged.find(kPassword), std::string::npos);
}

// A seek that comes while the engine drains the end of the stream is left
// alone, so the file must outlast the test's steps on a loaded machine.
class PrivateCloudLongPlay : public PrivateCloudPlay {
protected:
    PrivateCloudLongPlay() { mediaSeconds_ = 60; }
};

// The channel is paused and sought through the management server's
// requests only: the RTSP session underneath goes on playing, kept alive
// while paused, and is never paused or sought on the RTSP server (which
// would read the UTC target as a stream position).
TEST_F(PrivateCloudLongPlay, APlaybackSendsItsControlsToTheChannelAndKeepsTheStreamPlaying) {
    using Handler = HalvoPrivateCloudCmdHandler;
    constexpr int64_t kBegin = 1700000000000;
    constexpr int64_t kEnd = kBegin + 600000;
    player_->SetFlags(BizMediaPlayer::kDevicePlayback);
    auto params = std::make_shared<kbusiness::media::HalvoPrivateCloudParams>();
    params->eventTypes = {1, 2};
    player_->SetPlaybackParams("dev1", params);
    auto args = std::make_shared<kbusiness::media::PlaybackStartArgs>();
    args->startTime = kBegin;
    args->endTime = kEnd;
    ASSERT_EQ(player_->Start({item_}, args), 0);
    PlayerAllStatus all;
    ASSERT_TRUE(waitState(2, &all)) << "state " << all.state << " reason " << all.finishReason;
    const auto adds = sim_.entriesOf(Handler::kAddPlaybackChnPath, 1);
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_EQ(adds[0].value("body", ""),
              R"({"endTime":1700000600,"id":[{"videoDevId":"dev1"}],"scale":"1/1","startTime":1700000000,"videoType":[3]})");

    // The seek also reaches the engine, which flushes the play.
    const size_t plays = peerLogCount("PLAY auth=Digest");
    std::string logged = log_.take();
    auto loggedSoFar = [&](const char* line) {
        logged += log_.take();
        return logged.find(line) != std::string::npos;
    };
    EXPECT_TRUE(player_->Seek(kBegin + 5500));
    EXPECT_TRUE(waitFor([&] { return loggedSoFar("Flush["); })) << "the seek's flush did not end";
    ASSERT_EQ(sim_.entriesOf(Handler::kSetPlaybackCfgPath, 1).size(), 1u);
    EXPECT_EQ(player_->GetPlayerAllStatus(item_, false).state, 2);

    // Held past the keep-alive interval, the paused session stays up: the
    // server answers the keep-alive. It handles a connection's requests in
    // order, so by then it would have logged any PLAY sent for the seek.
    EXPECT_TRUE(player_->Pause(item_));
    EXPECT_TRUE(waitFor([&] { return loggedSoFar("Public: OPTIONS"); })) << "no keep-alive answered while paused";
    EXPECT_TRUE(player_->Resume(item_));
    ASSERT_TRUE(waitState(2, &all)) << "state " << all.state << " reason " << all.finishReason;
    const auto suspends = sim_.entriesOf(Handler::kSuspendPlaybackPath, 2);
    ASSERT_EQ(suspends.size(), 2u);
    EXPECT_EQ(suspends[0].value("body", ""), R"({"id":[{"sessionId":"S-1","videoDevId":"dev1"}],"suspendOrNot":1})");
    EXPECT_EQ(suspends[1].value("body", ""), R"({"id":[{"sessionId":"S-1","videoDevId":"dev1"}],"suspendOrNot":0})");
    // Neither the pause nor the seek reached the RTSP server, and the
    // session it opened first plays on.
    EXPECT_EQ(peerLogCount("PAUSE auth=Digest"), 0u) << fileText(dir_.file("gst.log"));
    EXPECT_EQ(peerLogCount("PLAY auth=Digest"), plays) << fileText(dir_.file("gst.log"));
    EXPECT_EQ(peerLogCount("DESCRIBE auth=Digest"), 1u) << fileText(dir_.file("gst.log"));

    // The seek's request was built when it went out: a speed set before
    // that would have ridden along with it.
    EXPECT_TRUE(player_->SetSpeed("dev1", 2, 1));
    const auto configs = sim_.entriesOf(Handler::kSetPlaybackCfgPath, 2);
    ASSERT_EQ(configs.size(), 2u);
    EXPECT_EQ(configs[0].value("body", ""),
              R"({"id":[{"sessionId":"S-1","videoDevId":"dev1"}],"startTime":1700000005})");
    const json speed = json::parse(configs[1].value("body", "{}"));
    EXPECT_EQ(speed.value("scale", ""), "2/1");

    // Past the end the play ends.
    EXPECT_TRUE(player_->Seek(kEnd + 1000));
    ASSERT_TRUE(waitState(4, &all)) << "state " << all.state;
}

// Each stall of the picture is recovered, the one of a stream already
// opened again as well.
TEST_F(PrivateCloudPlay, ARenderThatBrokeDownOpensTheStreamAgain) {
    ASSERT_NO_FATAL_FAILURE(startPreview());
    auto describes = [&] { return peerLogCount("DESCRIBE auth=Digest"); };
    ASSERT_TRUE(waitFor([&] { return describes() >= 1; }));
    for (int stall = 1; stall <= 2; ++stall) {
        SCOPED_TRACE("stall " + std::to_string(stall));
        const size_t before = describes();
        kmedia::render::RenderManagerWindows::instance().dispatchStatus(window_, 2);
        ASSERT_TRUE(waitFor([&] { return describes() > before; })) << fileText(dir_.file("gst.log"));
        ASSERT_TRUE(waitFor([&] { return player_->GetPlayerAllStatus(item_, false).state == 2; }));
    }
    // The play went on: the server's channel stays open.
    EXPECT_TRUE(sim_.loggedEntriesOf(HalvoPrivateCloudCmdHandler::kDelPreviewChnPath).empty());
    EXPECT_EQ(sim_.loggedEntriesOf(HalvoPrivateCloudCmdHandler::kAddPreviewChnPath).size(), 1u);
}

// A stream opened again after its picture stalled is set up in the engine
// as its start set it up, before it plays: live play mode, the audio left
// out for a user without the right to it, or its processing for one with it,
// and a fisheye corridor camera's display and scale modes, which the new
// render then shows.
TEST_F(PrivateCloudPlay, AReopenedStreamIsSetUpAsItsStartSetItUp) {
    struct Row {
        const char* name;
        bool audioAllowed;
        bool fishEye;
    };
    constexpr int32_t kFishEyeMode = 3;
    auto describes = [&] { return peerLogCount("DESCRIBE auth=Digest"); };
    for (const Row row : {Row{"audio refused", false, false}, Row{"audio allowed", true, false},
                          Row{"fisheye corridor camera", true, true}}) {
        SCOPED_TRACE(row.name);
        const size_t earlier = describes();
        player_->SetAudioPermission(row.audioAllowed);
        if (row.fishEye) {
            delegate_.display.fishEyeSupported = true;
            delegate_.display.fishEyeDisplayMode = kFishEyeMode;
            delegate_.display.corridorMode = true;
            delegate_.display.imageSwitch = "on";
            delegate_.display.fishEye = std::make_shared<kmedia::render::FishEyeDisplayInfo>();
            player_->SetDelegate(&delegate_);
        }
        ASSERT_NO_FATAL_FAILURE(startPreview());
        const int32_t dataID = player_->FindDataId(item_);
        ASSERT_NE(dataID, -1);
        ASSERT_TRUE(waitFor([&] { return describes() > earlier; }));
        const size_t before = describes();
        log_.take();

        kmedia::render::RenderManagerWindows::instance().dispatchStatus(window_, 2);
        // Every engine message of the reopen is in the log once its play is.
        std::string lines;
        ASSERT_TRUE(waitFor([&] {
            lines += log_.take();
            return describes() > before && lines.find("Recv msg id:17\n") != std::string::npos &&
                   player_->GetPlayerAllStatus(item_, false).state == 2;
        })) << fileText(dir_.file("gst.log"));
        const size_t play = lines.find("Recv msg id:17\n");
        auto beforePlay = [&](const std::string& message) { return lines.find(message) < play; };
        EXPECT_TRUE(beforePlay("Recv msg id:5\n")) << "no play mode";
        EXPECT_EQ(beforePlay("Recv msg id:22\n"), !row.audioAllowed) << "the audio flag";
        EXPECT_EQ(beforePlay("Recv msg id:16\n"), row.audioAllowed) << "the audio processing";
        const std::string id = std::to_string(dataID);
        EXPECT_EQ(beforePlay("set display mode:" + id + ":" + std::to_string(kFishEyeMode) + "\n"), row.fishEye)
            << "the display mode";
        EXPECT_EQ(beforePlay("set display mode:" + id + ":1\n"), row.fishEye) << "the fisheye information";
        EXPECT_EQ(beforePlay("set scale mode:1\n"), row.fishEye) << "the scale mode";
        if (row.fishEye) {
            // The finished render of before shows nothing: the mode read is the new render's.
            EXPECT_TRUE(waitFor([&] {
                kmedia::render::DisplayParam shown;
                kmedia::render::RenderManagerWindows::instance().getDisplayParam(window_, shown);
                return shown.displayMode == kFishEyeMode;
            })) << "the reopened stream's render shows another display mode";
        }

        player_->Stop({item_}, 0);
        ASSERT_TRUE(waitFor([&] { return player_->isStopped(dataID); }));
    }
}

// Whether the player played the stream to its first picture, and stopped
// it, before the play that is sought before it plays.
class PrivateCloudEarlySeek : public PrivateCloudPlay, public testing::WithParamInterface<bool> {};

TEST_P(PrivateCloudEarlySeek, ASeekBeforeTheStreamPlaysIsCarriedOutWhenItPlays) {
    using Handler = HalvoPrivateCloudCmdHandler;
    constexpr int64_t kBegin = 1700000000000;
    if (GetParam()) {
        ASSERT_NO_FATAL_FAILURE(startDev2Playback(kBegin, kBegin));
        ASSERT_TRUE(waitFor([&] { return player_->PlayConfirmed(); }));
        const int32_t dataID = player_->FindDataId(item_);
        player_->Stop({item_}, 0);
        ASSERT_TRUE(waitFor([&] { return player_->isStopped(dataID); }));
    }
    ASSERT_NO_FATAL_FAILURE(startDev2Playback(kBegin, kBegin));
    ASSERT_TRUE(player_->Seek(kBegin + 90500));
    EXPECT_EQ(player_->PendingSeek(), kBegin + 90500);
    EXPECT_TRUE(sim_.loggedEntriesOf(Handler::kSetPlaybackCfgPath).empty());
    // Once the stream plays, the seek empties its queues and holds it until
    // data near the target's UTC comes; this server's stream carries no UTC,
    // so no picture follows, and the check is on the seek's request alone.
    ASSERT_TRUE(waitFor([&] { return player_->PlayConfirmed(); }));
    const auto configs = sim_.entriesOf(Handler::kSetPlaybackCfgPath, 1);
    ASSERT_EQ(configs.size(), 1u);
    EXPECT_EQ(configs[0].value("body", ""), R"({"id":[{"sessionId":"S-2","videoDevId":"dev2"}],"startTime":1700000090})");
    EXPECT_EQ(player_->PendingSeek(), -1);
}

INSTANTIATE_TEST_SUITE_P(FirstOrLaterPlay, PrivateCloudEarlySeek, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "AfterAnEarlierPlay" : "FirstPlay";
                         });

// A seek waiting for a play that is stopped before it plays: the next play,
// started at its own time, plays there and is not moved to the old place.
TEST_F(PrivateCloudPlay, ASeekWaitingForAStoppedPlayDoesNotMoveTheNextPlay) {
    using Handler = HalvoPrivateCloudCmdHandler;
    constexpr int64_t kBegin = 1700000000000;
    ASSERT_NO_FATAL_FAILURE(startDev2Playback(kBegin, kBegin));
    const int32_t dataID = player_->FindDataId(item_);
    ASSERT_NE(dataID, -1);
    ASSERT_TRUE(player_->Seek(kBegin + 90500));
    ASSERT_EQ(player_->PendingSeek(), kBegin + 90500);
    player_->Stop({item_}, 0);
    ASSERT_TRUE(waitFor([&] { return player_->isStopped(dataID); }));
    EXPECT_EQ(player_->PendingSeek(), -1) << "the stopped play's seek still waits";

    ASSERT_NO_FATAL_FAILURE(startDev2Playback(kBegin, kBegin + 300000));
    PlayerAllStatus all;
    ASSERT_TRUE(waitState(2, &all)) << "state " << all.state;
    ASSERT_TRUE(waitFor([&] { return player_->PlayConfirmed(); }));
    EXPECT_EQ(player_->PendingSeek(), -1);
    EXPECT_TRUE(sim_.loggedEntriesOf(Handler::kSetPlaybackCfgPath).empty()) << "the new play was moved";
}

TEST_F(PrivateCloudPlay, AStreamSwitchOpensANewChannelAndTellsTheWindow) {
    halvo::test::biz::BitRecorder bits;
    bits.attach(*player_);
    ASSERT_NO_FATAL_FAILURE(startPreview());
    ASSERT_TRUE(waitFor([&] { return player_->PlayConfirmed(); }));
    bits.take();
    ASSERT_TRUE(player_->ChangeStreamType(item_, 0));
    const auto adds = sim_.entriesOf(HalvoPrivateCloudCmdHandler::kAddPreviewChnPath, 2);
    ASSERT_EQ(adds.size(), 2u);
    EXPECT_EQ(adds[1].value("body", ""), R"({"id":"dev1","streamType":1})");
    ASSERT_TRUE(waitFor([&] {
        for (const auto& call : bits.calls()) {
            if (call.statusType == static_cast<int32_t>(BizMediaPlayer::kBitResolution)) return true;
        }
        return false;
    }));
    EXPECT_TRUE(player_->PlayConfirmed());
    EXPECT_TRUE(player_->ChangeStreamType(item_, 0)) << "the same stream again";
    EXPECT_EQ(sim_.loggedEntriesOf(HalvoPrivateCloudCmdHandler::kAddPreviewChnPath).size(), 2u);
    player_->ClearStatusCallback();  // the recorder goes first
}

TEST_F(PrivateCloudPlay, ALostStreamIsOpenedAgainAFewTimesAtMost) {
    finish(player_);
    auto gateway = sim_.gateway();
    auto player = std::make_shared<LostStreamPlayer>(
        true, HalvoPrivateCloudCmdHandler::platformSender([gateway] { return gateway; }));
    player_ = player;
    ASSERT_NO_FATAL_FAILURE(startPreview());
    auto describes = [&] { return peerLogCount("DESCRIBE auth=Digest"); };
    ASSERT_TRUE(waitFor([&] { return describes() >= 1; }));
    const size_t before = describes();
    const int32_t dataID = player_->FindDataId(item_);
    ASSERT_NE(dataID, -1);
    // The engine loses the stream: the same URL is opened again.
    player->lost.store(true);
    player_->stopDataId(dataID);
    ASSERT_TRUE(waitFor([&] { return describes() > before; })) << fileText(dir_.file("gst.log"));

    // With the server gone every reopen fails; after a few the play ends
    // and the server's channel is closed, once.
    peer_.stop();
    player_->stopDataId(dataID);
    ASSERT_EQ(sim_.entriesOf(HalvoPrivateCloudCmdHandler::kDelPreviewChnPath, 1).size(), 1u);
    EXPECT_LE(player->finishes.load(), 2 * (HalvoPrivateCloudPlayer::kMaxReopens + 1));
    EXPECT_TRUE(waitFor([&] { return player_->isStopped(dataID); }));
    player->lost.store(false);
}

TEST_F(PrivateCloudPlay, AStreamSwitchDoesNotHangOnAFrozenServer) {
    ASSERT_NO_FATAL_FAILURE(startPreview());
    log_.take();
    ASSERT_EQ(::kill(peer_.pid(), SIGSTOP), 0);
    const bool switched = player_->ChangeStreamType(item_, 0);
    ASSERT_EQ(::kill(peer_.pid(), SIGCONT), 0);
    // Either the engine let go of the frozen stream, or the bounded wait
    // gave up and said so.
    if (!switched) { EXPECT_NE(log_.take().find("did not stop within"), std::string::npos); }
}

TEST_F(PrivateCloudPlay, NewEventTypesRestartThePlayback) {
    using Handler = HalvoPrivateCloudCmdHandler;
    EXPECT_FALSE(player_->UpdateEventTypes("dev1", {1}, false)) << "no playback parameters";
    player_->SetFlags(BizMediaPlayer::kDevicePlayback);
    auto params = std::make_shared<kbusiness::media::HalvoPrivateCloudParams>();
    params->eventTypes = {1, 2};
    player_->SetPlaybackParams("dev1", params);
    EXPECT_FALSE(player_->UpdateEventTypes("dev1", {1}, false)) << "nothing plays";
    auto args = std::make_shared<kbusiness::media::PlaybackStartArgs>();
    args->startTime = 1700000000000;
    args->endTime = 1700000600000;
    ASSERT_EQ(player_->Start({item_}, args), 0);
    PlayerAllStatus all;
    ASSERT_TRUE(waitState(2, &all)) << "state " << all.state;
    ASSERT_TRUE(player_->UpdateEventTypes("dev1", {4}, true));
    const auto adds = sim_.entriesOf(Handler::kAddPlaybackChnPath, 2);
    ASSERT_EQ(adds.size(), 2u);
    EXPECT_EQ(json::parse(adds[1].value("body", "{}")).value("videoType", json()), json::array({4}));
    ASSERT_TRUE(waitFor([&] { return player_->GetPlayerAllStatus(item_, false).state == 2; }));
}

// Holds its processing thread at the start of a pass while shut, so that a
// test lines up what the next pass finds (replies for the handler, which
// runs first, and messages for the engine), and counts finished passes.
class GatedPlayer : public HalvoPrivateCloudPlayer {
public:
    using HalvoPrivateCloudPlayer::HalvoPrivateCloudPlayer;
    bool processOnce() override {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            parked_ = shut_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !shut_; });
            parked_ = false;
        }
        const bool finished = HalvoPrivateCloudPlayer::processOnce();
        std::lock_guard<std::mutex> lock(mutex_);
        ++passes_;
        changed_.notify_all();
        return finished;
    }
    // Shuts the gate and waits until the thread is held at it.
    bool shutAndPark() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            shut_ = true;
        }
        return waitUntil([this] { return parked_; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        shut_ = false;
        changed_.notify_all();
    }
    uint64_t passes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return passes_;
    }
    bool waitPasses(uint64_t count) {
        return waitUntil([this, count] { return passes_ >= count; });
    }

private:
    // `done` under mutex_; an idle loop is woken now and then to come round.
    template <typename Done>
    bool waitUntil(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + kLimit;
        std::unique_lock<std::mutex> lock(mutex_);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            lock.unlock();
            if (auto wake = wakeEvent()) wake->notifyOne();
            lock.lock();
            changed_.wait_for(lock, std::chrono::milliseconds(50), done);
        }
        return true;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool shut_ = false;     // guarded by mutex_
    bool parked_ = false;   // guarded by mutex_
    uint64_t passes_ = 0;   // guarded by mutex_
};

// The server's URL, handled in the same pass as a stop of the window that
// asked for it, starts nothing: not then, and not when the player's loop
// runs again (as the next command to it makes it do).
TEST_F(PrivateCloudPlay, AUrlHandedOutAfterAStopStartsNothing) {
    using Handler = HalvoPrivateCloudCmdHandler;
    // Requests are held here until the test answers them; the player's
    // sender keeps the recorder alive.
    auto held = std::make_shared<halvo::test::privatecloud::RecordingSender>();
    finish(player_);
    auto player = std::make_shared<GatedPlayer>(
        true, [held, send = held->sender()](const std::string& path, const std::string& body,
                                            knet::gateway::CompletionHandler done) {
            return send(path, body, std::move(done));
        });
    player_ = player;
    struct Opener {
        GatedPlayer& player;
        ~Opener() { player.open(); }
    } opener{*player};
    player_->SetFlags(BizMediaPlayer::kPreview);
    ASSERT_EQ(player_->Start({item_}, std::make_shared<PreviewStartArgs>()), 0);
    ASSERT_EQ(held->count(), 1u);
    ASSERT_EQ(held->pathAt(0), Handler::kAddPreviewChnPath);
    held->answer(0, R"({"error_code":0,"result":{"sessionId":"S-1"}})");
    ASSERT_TRUE(waitFor([&] { return held->count() >= 2; }));
    ASSERT_EQ(held->pathAt(1), Handler::kGetPreviewUrlPath);
    const int32_t dataID = player_->FindDataId(item_);
    ASSERT_NE(dataID, -1);

    // The stop and the URL wait for one pass of the player's thread.
    ASSERT_TRUE(player->shutAndPark());
    log_.take();
    player_->Stop({item_}, 0);
    const std::string url = peer_.url(std::string(kUser) + ":" + kPasswordEscaped);
    held->answer(1, json({{"error_code", 0}, {"result", {{"url", url}}}}).dump());
    player->open();
    ASSERT_TRUE(waitFor([&] { return player_->isStopped(dataID); }));

    // The loop ended with the instance; run it again and let it go round.
    const uint64_t passes = player->passes();
    BizMediaPlayer::launch(player_);
    EXPECT_TRUE(player->waitPasses(passes + 2));
    EXPECT_NE(log_.take().find("url dropped"), std::string::npos);
    EXPECT_TRUE(player_->isStopped(dataID));
    EXPECT_EQ(player_->getStatus(dataID).status, 0);
    EXPECT_EQ(peerLogCount("DESCRIBE"), 0u) << fileText(dir_.file("gst.log"));
}

// A render that broke down asks for its stream to be stopped and opened
// again; a stop of the window handled in the same pass ends the play: its
// channel is closed and nothing is opened again.
TEST_F(PrivateCloudPlay, AStopBeforeABrokenRenderIsReopenedEndsThePlay) {
    finish(player_);
    auto gateway = sim_.gateway();
    auto player = std::make_shared<GatedPlayer>(
        true, HalvoPrivateCloudCmdHandler::platformSender([gateway] { return gateway; }));
    player_ = player;
    struct Opener {
        GatedPlayer& player;
        ~Opener() { player.open(); }
    } opener{*player};
    ASSERT_NO_FATAL_FAILURE(startPreview());
    const int32_t dataID = player_->FindDataId(item_);
    ASSERT_NE(dataID, -1);
    auto describes = [&] { return peerLogCount("DESCRIBE auth=Digest"); };
    ASSERT_TRUE(waitFor([&] { return describes() >= 1; }));
    const size_t before = describes();

    ASSERT_TRUE(player->shutAndPark());
    kmedia::render::RenderManagerWindows::instance().dispatchStatus(window_, 2);
    player_->Stop({item_}, 0);
    player->open();
    ASSERT_TRUE(waitFor([&] { return player_->isStopped(dataID); }));
    EXPECT_FALSE(sim_.entriesOf(HalvoPrivateCloudCmdHandler::kDelPreviewChnPath, 1).empty())
        << "the stopped play's channel stays open";
    EXPECT_EQ(describes(), before) << fileText(dir_.file("gst.log"));
    EXPECT_TRUE(player_->isStopped(dataID));
    EXPECT_EQ(player_->GetPlayerAllStatus(item_, false).state, 6) << "the window does not show the end";
}

// A play stopped before the server answered the open of its channel: the
// server opened the channel all the same, and the answer that names its
// session closes it again, though the stopped play's loop has ended and
// reads no reply any more.
TEST_F(PrivateCloudPlay, AChannelOpenedForAPlayStoppedBeforeTheAnswerIsClosed) {
    using Handler = HalvoPrivateCloudCmdHandler;
    struct Case {
        const char* name;
        int32_t flags;
        const char* addPath;
        const char* opened;  // the server's answer to the open
        const char* deletePath;
        const char* deleteBody;
    };
    const Case cases[] = {
        {"preview", BizMediaPlayer::kPreview, Handler::kAddPreviewChnPath,
         R"({"error_code":0,"result":{"sessionId":"S-7"}})", Handler::kDelPreviewChnPath,
         R"({"id":"dev1","sessionId":"S-7"})"},
        {"playback", BizMediaPlayer::kDevicePlayback, Handler::kAddPlaybackChnPath,
         R"({"error_code":0,"result":[{"errorCode":0,"sessionId":"S-8"}]})", Handler::kDeletePlaybackChnPath,
         R"({"id":[{"sessionId":"S-8","videoDevId":"dev1"}]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto held = std::make_shared<halvo::test::privatecloud::RecordingSender>();
        const auto args = heldPlayer(held, c.flags);
        ASSERT_EQ(player_->Start({item_}, args), 0);
        ASSERT_EQ(held->count(), 1u);
        ASSERT_EQ(held->pathAt(0), c.addPath);
        const int32_t dataID = player_->FindDataId(item_);
        ASSERT_NE(dataID, -1);
        player_->Stop({item_}, 0);
        ASSERT_TRUE(waitFor([&] { return player_->isStopped(dataID); }));
        EXPECT_EQ(held->count(), 1u) << "nothing to close before the server names the session";

        held->answer(0, c.opened);
        ASSERT_TRUE(waitFor([&] { return held->count() >= 2; }));
        EXPECT_EQ(held->pathAt(1), c.deletePath);
        EXPECT_EQ(held->bodyAt(1), c.deleteBody);
        EXPECT_EQ(held->count(), 2u) << "no address is asked for a stopped play";
        EXPECT_TRUE(player_->isStopped(dataID));
        EXPECT_EQ(peerLogCount("DESCRIBE"), 0u);
    }
}

// The server opened the play's channel, then refuses its stream address:
// the play ends with the refusal, and the channel, which the server would
// otherwise keep with the device's stream, is closed once. The window can
// play again at once.
TEST_F(PrivateCloudPlay, AChannelWhoseAddressIsRefusedIsClosed) {
    using Handler = HalvoPrivateCloudCmdHandler;
    struct Case {
        const char* name;
        int32_t flags;
        const char* addPath;
        const char* opened;  // the server's answer to the open
        const char* urlPath;
        const char* refused;  // its answer to the ask for the address
        int32_t code;
        const char* deletePath;
        const char* deleteBody;
    };
    const Case cases[] = {
        {"preview of a camera asleep", BizMediaPlayer::kPreview, Handler::kAddPreviewChnPath,
         R"({"error_code":0,"result":{"sessionId":"S-7"}})", Handler::kGetPreviewUrlPath, R"({"error_code":-69601})",
         -69601, Handler::kDelPreviewChnPath, R"({"id":"dev1","sessionId":"S-7"})"},
        {"playback refused on its channel", BizMediaPlayer::kDevicePlayback, Handler::kAddPlaybackChnPath,
         R"({"error_code":0,"result":[{"errorCode":0,"sessionId":"S-8"}]})", Handler::kGetPlaybackUrlPath,
         R"({"error_code":0,"result":[{"errorCode":-80704}]})", -80704, Handler::kDeletePlaybackChnPath,
         R"({"id":[{"sessionId":"S-8","storageDevId":"nvr1","videoDevId":"dev1"}]})"},
        // An address nothing can open is no address: the play must not wait
        // for a stream that never comes, with the channel left open.
        {"preview handed an address of another scheme", BizMediaPlayer::kPreview, Handler::kAddPreviewChnPath,
         R"({"error_code":0,"result":{"sessionId":"S-9"}})", Handler::kGetPreviewUrlPath,
         R"({"error_code":0,"result":{"url":"http://127.0.0.1/live"}})", Handler::kUnreadableReply,
         Handler::kDelPreviewChnPath, R"({"id":"dev1","sessionId":"S-9"})"},
        {"playback handed an empty address", BizMediaPlayer::kDevicePlayback, Handler::kAddPlaybackChnPath,
         R"({"error_code":0,"result":[{"errorCode":0,"sessionId":"S-10"}]})", Handler::kGetPlaybackUrlPath,
         R"({"error_code":0,"result":[{"errorCode":0,"url":""}]})", Handler::kUnreadableReply,
         Handler::kDeletePlaybackChnPath,
         R"({"id":[{"sessionId":"S-10","storageDevId":"nvr1","videoDevId":"dev1"}]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto held = std::make_shared<halvo::test::privatecloud::RecordingSender>();
        const auto args = heldPlayer(held, c.flags, "nvr1");
        ASSERT_EQ(player_->Start({item_}, args), 0);
        ASSERT_EQ(held->count(), 1u);
        ASSERT_EQ(held->pathAt(0), c.addPath);
        const int32_t dataID = player_->FindDataId(item_);
        ASSERT_NE(dataID, -1);
        held->answer(0, c.opened);
        ASSERT_TRUE(waitFor([&] { return held->count() >= 2; }));
        ASSERT_EQ(held->pathAt(1), c.urlPath);

        held->answer(1, c.refused);
        PlayerAllStatus all;
        ASSERT_TRUE(waitFor([&] {
            all = player_->GetPlayerAllStatus(item_, false);
            return all.playerStatus == 6 && player_->isStopped(dataID);
        })) << "state " << all.state << " status " << all.playerStatus;
        EXPECT_EQ(all.finishReason, c.code);
        // The close goes out before the play's end is told, so by now it
        // and any second one are on their way.
        ASSERT_EQ(held->count(), 3u) << "the channel was left open, or closed twice";
        EXPECT_EQ(held->pathAt(2), c.deletePath);
        EXPECT_EQ(held->bodyAt(2), c.deleteBody);

        ASSERT_EQ(player_->Start({item_}, args), 0);
        ASSERT_EQ(held->count(), 4u);
        EXPECT_EQ(held->pathAt(3), c.addPath);
        EXPECT_EQ(held->bodyAt(3), held->bodyAt(0));
        EXPECT_EQ(peerLogCount("DESCRIBE"), 0u);
    }
}

TEST_F(PrivateCloudPlay, AServerRefusalEndsThePlayWithItsCode) {
    sim_.stop();
    PlatformSim refusing;
    const json rules = {{{"match", {{"path", HalvoPrivateCloudCmdHandler::kAddPreviewChnPath}}}, {"error_code", -80322}}};
    ASSERT_TRUE(refusing.start(rules)) << refusing.error();
    auto gateway = refusing.gateway();
    finish(player_);
    player_ = std::make_shared<HalvoPrivateCloudPlayer>(
        true, HalvoPrivateCloudCmdHandler::platformSender([gateway] { return gateway; }));
    player_->SetFlags(BizMediaPlayer::kPreview);
    ASSERT_EQ(player_->Start({item_}, std::make_shared<PreviewStartArgs>()), 0);
    PlayerAllStatus all;
    ASSERT_TRUE(waitFor([&] {
        all = player_->GetPlayerAllStatus(item_, false);
        return all.finishReason != 0;
    })) << "state " << all.state << " status " << all.playerStatus;
    EXPECT_EQ(all.finishReason, -80322);
    EXPECT_TRUE(refusing.entriesOf(HalvoPrivateCloudCmdHandler::kGetPreviewUrlPath, 0).empty());
}

// A battery camera asleep: the server refuses its stream address, which
// ends the play's program and then its instance. The window's owner reads
// the status, clearing it, at each report and acts on the program's state
// when the program bit is set; here its read at the program's end comes
// before the instance's, as a busy window page's can. The failure still
// reaches it, once, as "asleep", and the channel opened for the play is
// closed.
TEST_F(PrivateCloudPlay, ARefusalAsAsleepReachesAnOwnerThatReadsBetweenTheTwoEnds) {
    sim_.stop();
    PlatformSim refusing;
    const json rules = {{{"match", {{"path", HalvoPrivateCloudCmdHandler::kGetPreviewUrlPath}}}, {"error_code", -69601}}};
    const json business = {{"stream_devices", {{"dev1", {{"session_id", "S-1"}, {"url", peer_.url()}}}}}};
    ASSERT_TRUE(refusing.start(rules, business)) << refusing.error();
    auto gateway = refusing.gateway();
    finish(player_);
    player_ = std::make_shared<HalvoPrivateCloudPlayer>(
        true, HalvoPrivateCloudCmdHandler::platformSender([gateway] { return gateway; }));
    std::mutex mutex;
    std::vector<PlayerAllStatus> programReads;  // guarded by mutex
    bool instanceEnded = false;                 // guarded by mutex
    const DeviceMediaID item = item_;
    player_->SetStatusCallback(
        [&mutex, &programReads, &instanceEnded, item](int32_t, bool isTalk, const DeviceMediaID&,
                                                       BizMediaPlayer* player, void*) {
            if (isTalk) return;
            const PlayerAllStatus all = player->GetPlayerAllStatus(item, true);
            std::lock_guard<std::mutex> lock(mutex);
            if (all.statusBits & BizMediaPlayer::kBitProgramStatus) programReads.push_back(all);
            instanceEnded = instanceEnded || all.playerStatus == 6;
        },
        nullptr);
    player_->SetFlags(BizMediaPlayer::kPreview);
    ASSERT_EQ(player_->Start({item_}, std::make_shared<PreviewStartArgs>()), 0);
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return instanceEnded;
    }));
    player_->ClearStatusCallback();

    ASSERT_EQ(refusing.entriesOf(HalvoPrivateCloudCmdHandler::kGetPreviewUrlPath, 1).size(), 1u);
    const auto closes = refusing.entriesOf(HalvoPrivateCloudCmdHandler::kDelPreviewChnPath, 1);
    ASSERT_EQ(closes.size(), 1u) << "the server keeps the channel";
    EXPECT_EQ(closes[0].value("body", ""), R"({"id":"dev1","sessionId":"S-1"})");
    EXPECT_EQ(refusing.loggedEntriesOf(HalvoPrivateCloudCmdHandler::kDelPreviewChnPath).size(), 1u);
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<int32_t> states;
    for (const PlayerAllStatus& read : programReads) states.push_back(read.state);
    ASSERT_EQ(std::count(states.begin(), states.end(), 5), 1) << ::testing::PrintToString(states);
    const PlayerAllStatus& failed = *std::find_if(programReads.begin(), programReads.end(),
                                                  [](const PlayerAllStatus& read) { return read.state == 5; });
    EXPECT_EQ(failed.finishReason, -69601);
    EXPECT_EQ(failed.errorCode, 77);
    EXPECT_EQ(states.back(), 5) << "nothing after the failure shows the play starting again";
}

}  // namespace
