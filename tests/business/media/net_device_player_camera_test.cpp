// The device stream player over a real device session to the simulated
// camera: a live preview and playbacks of a camera and of a recorder
// channel; each command carries what the player chose, and the camera's
// pictures show in the window, one after another as the camera sends them.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "business/media/media_file_paths.h"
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
using halvo::test::biz::BitRecorder;
using halvo::test::biz::finish;
using halvo::test::biz::FinishRecorder;
using halvo::test::biz::item;
using halvo::test::biz::RecordingDelegate;
using halvo::test::biz::waitUntil;
using halvo::test::player::nearestReference;
using halvo::test::player::PlayStage;
using halvo::test::player::referencePictures;
using halvo::test::player::shrink;
using kbusiness::media::BizMediaPlayer;
using kbusiness::media::DevMediaFileInfo;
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
        return std::make_shared<kmedia::player::DataSourceNetDevice>(p, NetDevicePlayer::kNetworkSourceKind,
                                                                     halvo::test::clientsOn(service));
    };
}

// Where in the clip the window's picture lies, as the nearest of the
// clip's pictures; a screen that cannot be read is far from all.
std::pair<size_t, double> shownPicture(const Xvfb& xvfb, const std::vector<std::vector<uint8_t>>& references) {
    const Xvfb::Image screen = xvfb.grab();
    if (screen.width == 0) return {0, 1e9};
    return nearestReference(shrink(screen, kWidth, kHeight, kSmallW, kSmallH), references);
}

// A clip of the lavfi `pattern` ("testsrc2", "testsrc") for `seconds` at
// `size`, its times starting at `offset` seconds, as the stream's
// `program`.
std::string patternClip(TempDir& dir, const std::string& name, const std::string& pattern, const std::string& size,
                        int seconds, int offset, int program = 1) {
    const std::string clip = dir.file(name);
    auto made = halvo::test::runCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                         pattern + "=s=" + size + ":r=25", "-t", std::to_string(seconds), "-c:v",
                                         "libx264", "-g", "25", "-bf", "0", "-pix_fmt", "yuv420p", "-x264-params",
                                         "log-level=error", "-output_ts_offset", std::to_string(offset),
                                         "-mpegts_service_id", std::to_string(program), "-f", "mpegts", clip});
    EXPECT_EQ(made.exitCode, 0) << made.err;
    return clip;
}

// The first video stream's size, the file's format and its length, as
// ffprobe reads them.
std::string probeVideo(const std::string& path) {
    const auto probe = halvo::test::runCommand({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                                "stream=codec_name,width,height:format=format_name,duration", "-of",
                                                "default=nw=1", path});
    return probe.exitCode == 0 ? probe.out : "ffprobe failed: " + probe.err;
}

TEST(NetDevicePlayerCamera, CommandsCarryThePlayersChoicesAndTheStreamRenders) {
    TempDir dir;
    PlayStage stage;
    std::string why;
    ASSERT_TRUE(stage.start(1280, 720, &why, false)) << why;
    // A recorder sends a channel's recording as the program numbered after
    // it, a camera its only channel as program 1.
    // A recorder sends a channel's recording as the program numbered after
    // it, a camera its only channel as program 1.
    const std::string clip = patternClip(dir, "clip.ts", "testsrc2", "640x360", 4, 0);
    const std::string recorderClip = patternClip(dir, "channel3.ts", "testsrc2", "640x360", 4, 0, 4);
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

namespace {

// A local recording of a live preview that the change of resolution
// interrupts goes on in a new file once the camera answers with the new
// stream: the window shows the new pictures and ffprobe reads each file at
// its own size.
TEST(NetDevicePlayerCamera, ARecordingInterruptedByAResolutionChangeGoesOnInANewFile) {
    TempDir dir;
    PlayStage stage;
    std::string why;
    ASSERT_TRUE(stage.start(1280, 720, &why, false)) << why;
    kbusiness::media::AssignMediaRoot(dir.file("media"));
    const std::string before = patternClip(dir, "before.ts", "testsrc2", "640x360", 3, 0);
    // The same picture shape, so that the window shows it whole, and
    // another pattern, so that no picture of the first stream passes for
    // one of it.
    const std::string after = patternClip(dir, "after.ts", "testsrc", "480x270", 3, 3);
    const auto references = referencePictures(after, dir.file("after.rgb"), kSmallW, kSmallH);
    ASSERT_EQ(references.size(), 75u);

    halvo::test::SessionRig rig;
    ASSERT_TRUE(rig.started);
    ScenarioCamera camera;
    const json paced = {{"session", 1}, {"pace_seconds", 3}, {"lead_seconds", 0.5}};
    json first = paced, second = paced;
    first["file"] = before;
    second["file"] = after;
    const json change = {{"params", {{"error_code", 0}}}, {"then", json::array({{{"stream", second}}})}};
    ASSERT_TRUE(camera.start({{"kind", "multipart"},
                              {"boundary", "camb0und"},
                              {"read_client", true},
                              {"units", {halvo::test::startReplyPart(), {{"stream", first}}}},
                              {"answers", {{"change_resolutions", change}}}}))
        << camera.sim.error();
    auto logged = [&](const char* kind) {
        for (const std::string& line : camera.sim.logLines()) {
            json j = json::parse(line, nullptr, false);
            if (j.is_object() && j.value("kind", "") == kind) return true;
        }
        return false;
    };

    RecordingDelegate delegate;
    auto player = std::make_shared<NetDevicePlayer>(true);
    player->SetDelegate(&delegate);
    player->SetFlags(BizMediaPlayer::kPreview);
    player->SetSourceFactory(directTo(rig, camera.sim.port("media")));
    BitRecorder bits;
    bits.attach(*player);
    FinishRecorder finished;
    finished.attach(*player);
    const int64_t handle = stage.window(0, 0, kWidth, kHeight);
    auto window = item("DEV-P1", 0, handle);
    window.windowHandle = handle;
    ASSERT_EQ(player->Start({window}, nullptr), 0);
    const int32_t dataID = player->FindDataId(window);
    ASSERT_TRUE(waitUntil([&] { return player->getReceivedBytes(dataID) > 0; }));
    constexpr int32_t kMp4 = 1;
    ASSERT_TRUE(player->StartRecord(window, kMp4));
    ASSERT_TRUE(waitUntil([&] { return player->getRecordStatus(dataID, handle).recording; }));
    // The first stream has gone out whole before the camera is asked to change.
    ASSERT_TRUE(waitUntil([&] { return logged("multipart"); }));

    ASSERT_TRUE(player->ChangeStreamType(window, 2));
    ASSERT_TRUE(finished.waitCount(1, std::chrono::seconds(60))) << "the interrupted recording never ended";
    ASSERT_TRUE(bits.waitFor(BizMediaPlayer::kBitResolution, std::chrono::seconds(60)));
    ASSERT_TRUE(waitUntil([&] { return player->getRecordStatus(dataID, handle).recording; }))
        << "no recording after the change";
    EXPECT_FALSE(player->RecordInterrupted());
    // The new pictures reach the window up to the last second of the new
    // stream, so the new recording holds them.
    std::pair<size_t, double> shown{0, 1e9};
    EXPECT_TRUE(waitUntil(
        [&] {
            shown = shownPicture(stage.xvfb(), references);
            return shown.second <= kNear && shown.first >= 50;
        },
        std::chrono::seconds(60)))
        << "nearest picture of the new stream: " << shown.first << " at " << shown.second;
    ASSERT_TRUE(player->StopRecord(window));
    ASSERT_TRUE(finished.waitCount(2, std::chrono::seconds(60))) << "the new recording never ended";

    const std::vector<DevMediaFileInfo> results = finished.results();
    ASSERT_EQ(results.size(), 2u);
    std::vector<std::string> paths;
    for (const DevMediaFileInfo& info : results) {
        EXPECT_EQ(info.errorCode, 0);
        ASSERT_EQ(info.files.size(), 1u);
        paths.push_back(info.files[0].path);
    }
    EXPECT_NE(paths[0], paths[1]);
    const std::string old = probeVideo(paths[0]);
    EXPECT_NE(old.find("width=640\nheight=360"), std::string::npos) << old;
    const std::string fresh = probeVideo(paths[1]);
    EXPECT_NE(fresh.find("codec_name=h264"), std::string::npos) << fresh;
    EXPECT_NE(fresh.find("width=480\nheight=270"), std::string::npos) << fresh;
    EXPECT_NE(fresh.find("format_name=mov,mp4"), std::string::npos) << fresh;
    // It holds the new stream up to the picture shown, two seconds in.
    const size_t at = fresh.find("duration=");
    ASSERT_NE(at, std::string::npos) << fresh;
    EXPECT_GE(std::stod(fresh.substr(at + 9)), 1.5) << fresh;

    player->Stop({window}, 0);
    ASSERT_TRUE(waitUntil([&] { return player->isStopped(dataID); }));
    finish(player);
    kbusiness::media::AssignMediaRoot("");
}

}  // namespace
