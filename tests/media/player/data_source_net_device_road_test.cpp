// The device source over the real session layer and the local road to the
// camera simulator: a player shows a camera's stream in a window with
// sound, to its end: multipart previews, plain and encrypted; a recording
// over plain HTTP; a live preview over plain HTTP, ended by the end time
// of its start arguments; multitrans previews of RTP (H.264 with AAC,
// H.265 with G.711 A-law).

#include "media/player/data_source_net_device.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "media/player/player.h"
#include "tests/media/player/device_session_support.h"
#include "tests/media/player/player_play_support.h"
#include "tests/media/transport/data_channel_support.h"
#include "tests/media/transport/session_support.h"
#include "tests/support/log_capture.h"

namespace {

using halvo::test::CommandResult;
using halvo::test::LogCapture;
using halvo::test::ScenarioCamera;
using halvo::test::player::ClipPlayTest;
using halvo::test::player::referencePictures;
using kmedia::player::DataSourceNetDevice;
using kmedia::player::Player;
using kmedia::transport::NetDeviceClient;
using kmedia::transport::SessionParam;
using nlohmann::json;

// The source with a real client on the rig's service.
std::shared_ptr<DataSourceNetDevice> sourceOn(halvo::test::SessionRig& rig, const SessionParam& param) {
    return std::make_shared<DataSourceNetDevice>(param, 1, halvo::test::clientsOn(&rig.driver.service));
}

json multipartScenario(const std::string& file, const std::string& type, bool encrypted) {
    json stream = {{"file", file}, {"type", type}, {"session", 1}};
    json s = {{"kind", "multipart"}, {"boundary", "camb0und"}, {"read_client", true}};
    if (encrypted) {
        stream["encrypt"] = true;
        s["key_exchange"] = {{"nonce", "5eed5eed01"}, {"cipher", "AES_128_CBC"}, {"username", "admin"},
                             {"padding", "PKCS7_16"}, {"algorithm", "MD5"}};
        s["password"] = "cam-pw-7";
    }
    s["units"] = {halvo::test::startReplyPart(), {{"stream", stream}}, halvo::test::finishNoticePart()};
    return s;
}

class DeviceSourcePlayTest : public ClipPlayTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ClipPlayTest::SetUp());
        ASSERT_TRUE(rig.started);
    }

    struct PlayArgs {
        std::function<void()> playing;      // runs once the pictures play
        std::string pictures;               // what was shown is compared with these (the clip's by default)
        kmedia::player::PlayParams params;  // the player's start arguments
        std::string* log = nullptr;         // receives the player's log
    };

    // Plays the camera's stream to its end and checks what was shown and heard.
    void playToTheEnd(const SessionParam& param) { playToTheEnd(param, PlayArgs()); }
    void playToTheEnd(const SessionParam& param, const PlayArgs& args) {
        const int64_t window = stage.window(0, 0, kWidth, kHeight);
        const auto references =
            referencePictures(args.pictures.empty() ? clip : args.pictures, dir.file("ref.rgb"), kSmallW, kSmallH);
        ASSERT_GE(references.size(), 250u);
        ASSERT_TRUE(stage.pulse().startRecording(48000, 2, 16));
        LogCapture log;
        auto player = std::make_shared<Player>(true);
        events.attach(*player);
        ASSERT_TRUE(player->setRenderBindings(kDataId, {{-1, window}}));
        ASSERT_TRUE(player->setDataSource(sourceOn(rig, param), 1, kDataId));
        ASSERT_TRUE(player->play(args.params, kDataId));
        Player::launch(player);
        ASSERT_TRUE(events.waitMedia(2, std::chrono::seconds(30)));
        if (args.playing) args.playing();

        EXPECT_LE(nearestShownPicture(references), 12.0) << "mean difference to the nearest picture of the stream";

        ASSERT_TRUE(events.waitMedia(0, kPlayLimit)) << "the play did not end; the player's log:\n" << log.take();
        Player::stopThreadOf(player);
        Player::joinThread(player);
        expectToneHeard();
        EXPECT_EQ(player->getStatus(kDataId).reason, 1) << "the stream's own end";
        // The source tells 2 at the play and 3 at the first media bytes, once
        // each (the player itself tells 1 and 4 around its program's start).
        std::vector<int32_t> told;
        for (int32_t s : events.sourceStates()) {
            if (s == 2 || s == 3) told.push_back(s);
        }
        EXPECT_EQ(told, (std::vector<int32_t>{2, 3}));
        const std::string text = log.take();
        expectEveryPictureRendered(text);
        if (args.log) *args.log = text;
    }

    halvo::test::SessionRig rig;
};

TEST_F(DeviceSourcePlayTest, MultipartPreviewPlaysToTheDevicesFinish) {
    ScenarioCamera camera;
    ASSERT_TRUE(camera.start(multipartScenario(clip, "video/mp2t", false))) << camera.sim.error();
    playToTheEnd(halvo::test::deviceSession(camera.sim.port("media"), 1, "1.0", "DEV-D1", "cam-pw-7"));
}

TEST_F(DeviceSourcePlayTest, EncryptedMultipartPreviewPlaysToTheDevicesFinish) {
    ScenarioCamera camera;
    ASSERT_TRUE(camera.start(multipartScenario(clip, "video/mp2t", true))) << camera.sim.error();
    playToTheEnd(halvo::test::deviceSession(camera.sim.port("media"), 1, "1.0", "DEV-D1", "cam-pw-7"));
}

// A recording over plain HTTP ends with its connection.
TEST_F(DeviceSourcePlayTest, HttpPlaybackPlaysToTheEndOfTheConnection) {
    ScenarioCamera camera;
    // It closes once the pictures play: a stream closed while its pipe is
    // still being reported connected is never reported broken.
    const std::string cue = dir.file("cue");
    ASSERT_TRUE(camera.start({{"kind", "http"}, {"file", clip}, {"close", cue}})) << camera.sim.error();
    PlayArgs args;
    args.playing = [&] { std::ofstream(cue) << "go"; };
    playToTheEnd(halvo::test::deviceSession(camera.sim.port("media"), 2, "", "DEV-D1", "cam-pw-7"), args);
}

// A live preview over plain HTTP ends at the end time of its start
// arguments: the camera streams the clip in real time and keeps the
// connection open, as a live camera does, until the client closes it.
TEST_F(DeviceSourcePlayTest, HttpPreviewPlaysUntilTheEndTimeOfItsArguments) {
    constexpr int64_t kUtc0 = 1700000000000;
    ScenarioCamera camera;
    const auto bytes = static_cast<int64_t>(std::filesystem::file_size(clip));
    // A little ahead of the pictures, as a camera's buffer sends.
    ASSERT_TRUE(camera.start({{"kind", "http"}, {"file", clip}, {"rate", bytes / 9}, {"close", "client"}}))
        << camera.sim.error();
    SessionParam param = halvo::test::deviceSession(camera.sim.port("media"), 1, "", "DEV-D1", "cam-pw-7");
    // Past the clip's ten seconds by more than the start of a play takes.
    param.detectArgs->startTime = kUtc0;
    param.detectArgs->endTime = kUtc0 + 14000;
    PlayArgs args;
    args.params.startTime = kUtc0;
    std::string log;
    args.log = &log;
    playToTheEnd(param, args);
    EXPECT_NE(log.find("Reach end of stream by check utc time"), std::string::npos) << "ended by time";
    bool closed = false;
    // The stream request, the stream and its close.
    for (const json& j : camera.log("data", 3)) closed |= j.value("kind", "") == "http-close";
    EXPECT_TRUE(closed) << "the client closed the stream";
}

// A live preview over multitrans: the camera answers the preview command
// with its interleave channels and stream configuration, sends the picture
// and sound as RTP in real time, then the stream's finish.
struct MultitransRow {
    const char* name;
    const char* videoCodec;  // as the camera names them
    const char* audioCodec;
};
void PrintTo(const MultitransRow& row, std::ostream* out) { *out << row.name; }

class DeviceSourceMultitransTest : public DeviceSourcePlayTest, public ::testing::WithParamInterface<MultitransRow> {
protected:
    // The row's elementary streams, from the clip or made alike: a 640x360
    // test pattern at 25 pictures a second and a 1 kHz tone.
    bool makeStreams() {
        const MultitransRow& row = GetParam();
        CommandResult made;
        if (std::string(row.videoCodec) == "H264") {
            made = halvo::test::runCommand({"ffmpeg", "-v", "error", "-y", "-i", clip, "-map", "0:v", "-c", "copy",
                                            "-f", "h264", video, "-map", "0:a", "-c", "copy", "-f", "adts", audio});
        } else {
            made = halvo::test::runCommand(
                {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=640x360:r=25:d=10", "-f", "lavfi",
                 "-i", "sine=f=1000:r=8000:d=10", "-map", "0:v", "-c:v", "libx265", "-pix_fmt", "yuv420p",
                 "-x265-params", "log-level=error:keyint=25:bframes=0", "-f", "hevc", video, "-map", "1:a", "-c:a",
                 "pcm_alaw", "-ac", "1", "-f", "alaw", audio});
        }
        EXPECT_EQ(made.exitCode, 0) << made.err;
        return made.exitCode == 0;
    }

    json scenario() const {
        const MultitransRow& row = GetParam();
        const bool aac = std::string(row.audioCodec) == "AAC";
        json config = {{"channel", 0},
                       {"video_codec", row.videoCodec},
                       {"audio_codec", row.audioCodec},
                       {"audio_sampling_rate", aac ? "48" : "8"},
                       {"audio_bitwidth", "16"},
                       {"audio_channels", "1"}};
        if (aac) {
            config["extra_data"] = {{"audio_fmtp", "size-length=13;index-length=3;index-delta-length=3;profile=1;"}};
        }
        const json stream = {{"video", {{"path", video}, {"codec", row.videoCodec}, {"channel", 2}}},
                             {"audio", {{"path", audio}, {"codec", row.audioCodec}, {"channel", 3}}}};
        const json preview = {
            {"params",
             {{"error_code", 0},
              {"session_id", "7"},
              {"interleaved", json::array({{{"channel", 0}, {"interleaved_id", "2-3"}}})},
              {"av_config", json::array({config})}}},
            {"session", 7},
            {"then",
             {{{"rtp_av", stream}},
              {{"notice", {{"event_type", "stream_finish"}, {"reason", "finish"}}}, {"session", 7}}}}};
        return {{"kind", "multitrans"},
                {"auth", "digest"},
                {"user", "admin"},
                {"password", "cam-pw-7"},
                {"answers", {{"preview", preview}}}};
    }

    std::string video = dir.file("v.es");
    std::string audio = dir.file("a.es");
};

TEST_P(DeviceSourceMultitransTest, PlaysToTheDevicesFinish) {
    ASSERT_TRUE(makeStreams());
    ScenarioCamera camera;
    ASSERT_TRUE(camera.start(scenario())) << camera.sim.error();
    PlayArgs args;
    args.pictures = video;
    playToTheEnd(halvo::test::deviceSession(camera.sim.port("media"), 1, "2.0", "DEV-D1", "cam-pw-7"), args);
    bool sent = false;
    for (const json& j : camera.log("data", 1)) sent |= j.value("kind", "") == "rtp-av";
    EXPECT_TRUE(sent) << "the camera sent its whole stream";
}

INSTANTIATE_TEST_SUITE_P(Codecs, DeviceSourceMultitransTest,
                         ::testing::Values(MultitransRow{"H264WithAac", "H264", "AAC"},
                                           MultitransRow{"H265WithAlaw", "H265", "G711alaw"}),
                         [](const ::testing::TestParamInfo<MultitransRow>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
