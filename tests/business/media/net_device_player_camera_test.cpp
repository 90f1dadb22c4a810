// The device stream player over a real device session to the simulated
// camera: a live preview and playbacks of a camera and of a recorder
// channel; each command carries what the player chose, and the camera's
// pictures show in the window, one after another as the camera sends them.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "business/media/net_device_player.h"
#include "tests/business/media/biz_player_support.h"
#include "tests/media/player/device_session_support.h"
#include "tests/media/player/player_play_support.h"
#include "tests/media/transport/data_channel_support.h"
#include "tests/media/transport/session_support.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using halvo::test::ScenarioCamera;
using halvo::test::TempDir;
using halvo::test::Xvfb;
using halvo::test::biz::finish;
using halvo::test::biz::item;
using halvo::test::biz::RecordingDelegate;
using halvo::test::biz::waitUntil;
using halvo::test::player::nearestReference;
using halvo::test::player::PlayStage;
using halvo::test::player::referencePictures;
using halvo::test::player::shrink;
using kbusiness::media::BizMediaPlayer;
using kbusiness::media::NetDevicePlayer;
using kbusiness::media::NormalPlaybackParams;
using nlohmann::json;

constexpr int64_t kStart = 1773126000000;
constexpr int64_t kEnd = 1773129600000;
constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kSmallW = 160;  // pictures are compared at a quarter of their size
constexpr int kSmallH = 90;
constexpr double kNear = 12.0;  // mean difference per colour value of a picture of the clip

// The player's session, sent straight to the camera at `port` through the
// rig's session service: the connection facts come from the local road,
// everything the player chose is kept.
NetDevicePlayer::SourceFactory directTo(halvo::test::SessionRig& rig, int port) {
    auto* service = &rig.driver.service;
    return [service, port](const kmedia::transport::SessionParam& chosen) {
        kmedia::transport::SessionParam p =
            halvo::test::deviceSession(port, chosen.sessionType, "1.0", "DEV-P1");
        const knet::npm::NetworkStartDetectArgs& c = *chosen.detectArgs;
        p.playbackVersion = chosen.playbackVersion;
        p.eventTypesAsList = chosen.eventTypesAsList;
        p.timestamp = chosen.timestamp;
        p.detectArgs->channels = c.channels;
        p.detectArgs->clientId = c.clientId;
        p.detectArgs->scale = c.scale;
        p.detectArgs->startTime = c.startTime;
        p.detectArgs->endTime = c.endTime;
        p.detectArgs->eventTypes = c.eventTypes;
        p.detectArgs->typeExclude = c.typeExclude;
        p.detectArgs->resolution = c.resolution;
        return std::make_shared<kmedia::player::DataSourceNetDevice>(
            p, NetDevicePlayer::kNetworkSourceKind,
            [service](kmedia::transport::NetDeviceClient::Callback* cb, const kmedia::transport::SessionParam& s,
                      int type) {
                auto client = std::make_shared<kmedia::transport::NetDeviceClient>(cb, s, type);
                client->setService(service);
                return client;
            });
    };
}

// Where in the clip the window's picture lies, as the nearest of the
// clip's pictures; a screen that cannot be read is far from all.
std::pair<size_t, double> shownPicture(const Xvfb& xvfb, const std::vector<std::vector<uint8_t>>& references) {
    const Xvfb::Image screen = xvfb.grab();
    if (screen.width == 0) return {0, 1e9};
    return nearestReference(shrink(screen, kWidth, kHeight, kSmallW, kSmallH), references);
}

TEST(NetDevicePlayerCamera, CommandsCarryThePlayersChoicesAndTheStreamRenders) {
    TempDir dir;
    PlayStage stage;
    std::string why;
    ASSERT_TRUE(stage.start(1280, 720, &why, false)) << why;
    // A recorder sends a channel's recording as the program numbered after
    // it, a camera its only channel as program 1.
    auto clipOf = [&](int32_t channel) {
        const std::string clip = dir.file("clip" + std::to_string(channel) + ".ts");
        auto made = halvo::test::runCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                             "testsrc2=s=640x360:r=25", "-t", "4", "-c:v", "libx264", "-g", "25",
                                             "-bf", "0", "-pix_fmt", "yuv420p", "-x264-params", "log-level=error",
                                             "-mpegts_service_id", std::to_string(channel + 1), "-f", "mpegts", clip});
        EXPECT_EQ(made.exitCode, 0) << made.err;
        return clip;
    };
    const std::string clip = clipOf(0);
    const std::string recorderClip = clipOf(3);
    const auto references = referencePictures(clip, dir.file("ref.rgb"), kSmallW, kSmallH);
    ASSERT_EQ(references.size(), 100u);
    struct Row {
        const char* name;
        int32_t version;
        int32_t channel;
        bool exclude;
        const char* command;
        bool hasEnd;  // the first version's command carries no end
    };
    const Row rows[] = {
        {"live preview of a camera", 0, 0, false, "preview", false},
        {"version 2 on a camera", 2, 0, false, "playback2", true},
        {"version 2 on a recorder channel, kinds left out", 2, 3, true, "playback2", true},
        {"version 1 on a recorder channel", 1, 3, false, "playback", false},
    };
    halvo::test::SessionRig rig;
    ASSERT_TRUE(rig.started);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScenarioCamera camera;
        // As a camera streams: over the clip's length.
        const json stream = {{"file", row.channel == 0 ? clip : recorderClip}, {"session", 1}, {"pace_seconds", 4}, {"lead_seconds", 0.5}};
        ASSERT_TRUE(camera.start({{"kind", "multipart"},
                                  {"boundary", "camb0und"},
                                  {"read_client", true},
                                  {"units", {halvo::test::startReplyPart(), {{"stream", stream}}}}}))
            << camera.sim.error();
        RecordingDelegate delegate;
        // The device takes its event kinds as a list.
        delegate.info.flags[kbusiness::media::DeviceMediaInfo::kFirstSessionFlag] = 1;
        auto player = std::make_shared<NetDevicePlayer>(true);
        player->SetDelegate(&delegate);
        const bool playback = row.version > 0;
        player->SetFlags(playback ? BizMediaPlayer::kDevicePlayback : BizMediaPlayer::kPreview);
        player->SetPlaybackContext(31337);
        auto params = std::make_shared<NormalPlaybackParams>();
        params->version = row.version;
        params->clientId = "917";
        params->eventTypes = {2, 5};
        params->excludeEventTypes = row.exclude;
        player->SetPlaybackParams("DEV-P1", params);
        player->SetSourceFactory(directTo(rig, camera.sim.port("media")));
        auto args = std::make_shared<kbusiness::media::PlaybackStartArgs>();
        args->startTime = kStart;
        args->endTime = kEnd;
        const int64_t handle = stage.window(0, 0, kWidth, kHeight);
        auto window = item("DEV-P1", row.channel, handle);
        window.windowHandle = handle;
        ASSERT_EQ(player->Start({window}, args), 0);
        const int32_t dataID = player->FindDataId(window);
        // The stream reaches the engine: it counts the camera's bytes.
        ASSERT_TRUE(waitUntil([&] { return player->getReceivedBytes(dataID) > 0; }, std::chrono::seconds(60)));
        // A person sees the clip, and it moves: a picture of the clip, then
        // a later one.
        std::pair<size_t, double> first{0, 1e9};
        EXPECT_TRUE(waitUntil(
            [&] {
                first = shownPicture(stage.xvfb(), references);
                return first.second <= kNear;
            },
            std::chrono::seconds(60)))
            << "nearest picture of the clip differs by " << first.second;
        std::pair<size_t, double> later = first;
        EXPECT_TRUE(waitUntil(
            [&] {
                later = shownPicture(stage.xvfb(), references);
                return later.second <= kNear && later.first > first.first;
            },
            std::chrono::seconds(60)))
            << "picture " << first.first << " then " << later.first << " at " << later.second;

        json request;
        ASSERT_TRUE(waitUntil(
            [&] {
                for (const std::string& line : camera.sim.logLines()) {
                    json j = json::parse(line, nullptr, false);
                    if (!j.is_object() || j.value("kind", "") != "client-part" || !j.contains("text")) continue;
                    json text = json::parse(j.value("text", ""), nullptr, false);
                    if (text.is_object() && text.contains("params") && text["params"].contains(row.command)) {
                        request = text["params"][row.command];
                        return true;
                    }
                }
                return false;
            },
            std::chrono::seconds(30)));
        EXPECT_EQ(request["channels"], json::array({row.channel})) << request.dump();
        if (!playback) {
            EXPECT_FALSE(request.contains("client_id")) << request.dump();
            player->Stop({window}, 0);
            ASSERT_TRUE(waitUntil([&] { return player->isStopped(dataID); }));
            finish(player);
            continue;
        }
        EXPECT_EQ(request["client_id"].is_string() ? request["client_id"].get<std::string>()
                                                   : request["client_id"].dump(),
                  "917")
            << request.dump();
        EXPECT_EQ(request.value("scale", ""), "1/1") << request.dump();
        // Seconds, as text or as a number by the command's version.
        auto seconds = [&](const char* name) {
            const json& v = request[name];
            return v.is_string() ? v.get<std::string>() : v.dump();
        };
        EXPECT_EQ(seconds("start_time"), std::to_string(kStart / 1000)) << request.dump();
        if (row.hasEnd) { EXPECT_EQ(seconds("end_time"), std::to_string(kEnd / 1000)) << request.dump(); }
        const char* kinds = row.exclude ? "event_type_exclude" : "event_type";
        ASSERT_TRUE(request.contains(kinds)) << request.dump();
        EXPECT_EQ(request[kinds].size(), 2u) << request.dump();
        EXPECT_EQ(request.contains("timestamp"), row.version == 2) << request.dump();
        player->Stop({window}, 0);
        ASSERT_TRUE(waitUntil([&] { return player->isStopped(dataID); }));
        finish(player);
    }
}

}  // namespace
