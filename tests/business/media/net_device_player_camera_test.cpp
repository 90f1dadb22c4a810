// The device stream player over a real device session to the simulated
// camera: a live preview and playbacks of a camera and of a recorder
// channel; each command carries what the player chose, and the camera's
// stream reaches the engine.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "business/media/net_device_player.h"
#include "tests/business/media/biz_player_support.h"
#include "tests/media/player/device_session_support.h"
#include "tests/media/transport/data_channel_support.h"
#include "tests/media/transport/session_support.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using halvo::test::ScenarioCamera;
using halvo::test::TempDir;
using halvo::test::biz::finish;
using halvo::test::biz::item;
using halvo::test::biz::RecordingDelegate;
using halvo::test::biz::waitUntil;
using kbusiness::media::BizMediaPlayer;
using kbusiness::media::NetDevicePlayer;
using kbusiness::media::NormalPlaybackParams;
using nlohmann::json;

constexpr int64_t kStart = 1773126000000;
constexpr int64_t kEnd = 1773129600000;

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

TEST(NetDevicePlayerCamera, CommandsCarryThePlayersChoicesAndTheStreamPlays) {
    TempDir dir;
    const std::string clip = dir.file("clip.ts");
    auto made = halvo::test::runCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                         "testsrc2=s=320x240:r=25", "-t", "2", "-c:v", "libx264", "-g", "25", "-bf",
                                         "0", "-pix_fmt", "yuv420p", "-x264-params", "log-level=error", "-f",
                                         "mpegts", clip});
    ASSERT_EQ(made.exitCode, 0) << made.err;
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
        ASSERT_TRUE(camera.start({{"kind", "multipart"},
                                  {"boundary", "camb0und"},
                                  {"read_client", true},
                                  {"units",
                                   {halvo::test::startReplyPart(), {{"stream", {{"file", clip}, {"session", 1}}}}}}}))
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
        const auto window = item("DEV-P1", row.channel, 41);
        ASSERT_EQ(player->Start({window}, args), 0);
        const int32_t dataID = player->FindDataId(window);
        // The stream reaches the engine: it counts the camera's bytes.
        ASSERT_TRUE(waitUntil([&] { return player->getReceivedBytes(dataID) > 0; }, std::chrono::seconds(60)));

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
