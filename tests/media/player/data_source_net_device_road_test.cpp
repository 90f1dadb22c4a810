// The device source over the real session layer and the local road to the
// camera simulator: a player shows a camera's stream in a window with
// sound, a recording plays to its end, a seek after the end asks the
// camera again, a photo arrives as one JPEG and a download as the
// camera's bytes.

#include "media/player/data_source_net_device.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>

#include <nlohmann/json.hpp>

#include "media/player/player.h"
#include "tests/media/player/player_play_support.h"
#include "tests/media/transport/data_channel_support.h"
#include "tests/media/transport/session_support.h"
#include "tests/support/log_capture.h"

namespace {

using halvo::test::LogCapture;
using halvo::test::ScenarioCamera;
using halvo::test::TempDir;
using halvo::test::Xvfb;
using halvo::test::player::bestMatch;
using halvo::test::player::makeClip;
using halvo::test::player::PlayStage;
using halvo::test::player::referencePictures;
using halvo::test::player::shrink;
using halvo::test::player::StatusRecorder;
using kmedia::player::DataSourceNetDevice;
using kmedia::player::Player;
using kmedia::transport::NetDeviceClient;
using kmedia::transport::SessionParam;
using nlohmann::json;

constexpr int kDataId = 1;
constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kSmallW = 160;  // pictures are compared at a quarter of their size
constexpr int kSmallH = 90;
constexpr auto kPlayLimit = std::chrono::seconds(90);

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string md5Hex(const std::string& bytes) { return halvo::test::runCommand({"md5sum"}, bytes).out.substr(0, 32); }

double rms(const std::vector<uint8_t>& pcm) {
    double sum = 0;
    const size_t n = pcm.size() / 2;
    for (size_t i = 0; i < n; ++i) {
        int16_t s;
        std::memcpy(&s, &pcm[2 * i], 2);
        sum += double(s) * s;
    }
    return n ? std::sqrt(sum / n) : 0.0;
}

std::vector<long long> framesShown(const std::string& log) {
    std::vector<long long> counts;
    static const std::regex line("frames shown:([0-9]+)");
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
        counts.push_back(std::stoll((*it)[1].str()));
    }
    return counts;
}

// A session toward the simulated camera at `port` speaking the data
// protocol of `streamVersion` ("" plain HTTP, "1.0" multipart).
SessionParam sessionFor(int port, int32_t sessionType, const std::string& streamVersion) {
    SessionParam p;
    p.sessionType = sessionType;
    p.detectArgs = std::make_shared<knet::npm::NetworkStartDetectArgs>();
    p.detectArgs->devId = "DEV-D1";
    p.detectArgs->channels = {0};
    p.detectArgs->resolution = 1;
    p.detectArgs->streamBoundary = "client";
    p.devParam = std::make_shared<knet::npm::NPMDevParam>();
    p.devParam->tryType = knet::npm::kLocalBit;
    p.devParam->deviceIp = "127.0.0.1";
    p.devParam->deviceRecord.devId = "DEV-D1";
    p.devParam->deviceRecord.devicePort = port;
    p.devParam->deviceRecord.localVersion = streamVersion.empty() ? "0.9" : streamVersion;
    p.devParam->streamVersion = streamVersion;
    p.devParam->userName = "admin";
    p.devParam->password = "cam-pw-7";
    return p;
}

// The source with a real client on the rig's service.
std::shared_ptr<DataSourceNetDevice> sourceOn(halvo::test::SessionRig& rig, const SessionParam& param) {
    auto* service = &rig.driver.service;
    return std::make_shared<DataSourceNetDevice>(param, 1, [service](NetDeviceClient::Callback* cb,
                                                                     const SessionParam& p, int type) {
        auto client = std::make_shared<NetDeviceClient>(cb, p, type);
        client->setService(service);
        return client;
    });
}

json startReply() {
    return {{"part",
             {{"type", "application/json"},
              {"session", 1},
              {"body", json{{"type", "response"}, {"seq", 0}, {"params", {{"error_code", 0}, {"session_id", "1"}}}}
                           .dump()}}}};
}

json finishNotice() {
    return {{"part",
             {{"type", "application/json"},
              {"session", 1},
              {"body", json{{"type", "notification"}, {"params", {{"event_type", "stream_finish"}, {"reason", "finish"}}}}
                           .dump()}}}};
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
    s["units"] = {startReply(), {{"stream", stream}}, finishNotice()};
    return s;
}

class DeviceSourcePlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(stage.start(1280, 720, &why)) << why;
        clip = dir.file("t.ts");
        auto made = makeClip(clip, "640x360", 10);
        ASSERT_EQ(made.exitCode, 0) << made.err;
        ASSERT_TRUE(rig.started);
    }

    // Plays the camera's stream to its end and checks what was shown and heard.
    // `playing` runs once the pictures play.
    void playToTheEnd(const SessionParam& param, const std::function<void()>& playing = nullptr) {
        const int64_t window = stage.window(0, 0, kWidth, kHeight);
        const auto references = referencePictures(clip, dir.file("ref.rgb"), kSmallW, kSmallH);
        ASSERT_GE(references.size(), 250u);
        ASSERT_TRUE(stage.pulse().startRecording(48000, 2, 16));
        LogCapture log;
        auto player = std::make_shared<Player>(true);
        events.attach(*player);
        ASSERT_TRUE(player->setRenderBindings(kDataId, {{-1, window}}));
        ASSERT_TRUE(player->setDataSource(sourceOn(rig, param), 1, kDataId));
        ASSERT_TRUE(player->play(kmedia::player::PlayParams(), kDataId));
        Player::launch(player);
        ASSERT_TRUE(events.waitMedia(2, std::chrono::seconds(30)));
        if (playing) playing();

        double best = 1e9;
        for (int tries = 0; tries < 200 && best > 12.0; ++tries) {
            const Xvfb::Image screen = stage.xvfb().grab();
            if (screen.width == 0) continue;
            best = std::min(best, bestMatch(shrink(screen, kWidth, kHeight, kSmallW, kSmallH), references));
            if (best > 12.0 && tries == 199) screen.savePpm(dir.file("screen.ppm"));
        }
        EXPECT_LE(best, 12.0) << "mean difference to the nearest picture of the stream";

        ASSERT_TRUE(events.waitMedia(0, kPlayLimit));
        Player::stopThreadOf(player);
        Player::joinThread(player);
        const std::vector<uint8_t> sound = stage.pulse().stopRecording();
        EXPECT_GT(rms(sound), 500.0) << "recorded " << sound.size() << " bytes";
        EXPECT_EQ(player->getStatus(kDataId).reason, 1) << "the stream's own end";
        // The source tells 2 at the play and 3 at the first media bytes, once
        // each (the player itself tells 1 and 4 around its program's start).
        std::vector<int32_t> told;
        for (int32_t s : events.sourceStates()) {
            if (s == 2 || s == 3) told.push_back(s);
        }
        EXPECT_EQ(told, (std::vector<int32_t>{2, 3}));
        const auto counts = framesShown(log.take());
        ASSERT_EQ(counts.size(), 1u);
        EXPECT_NEAR(counts[0], 250, 2);
    }

    TempDir dir;
    PlayStage stage;
    std::string clip;
    StatusRecorder events;
    halvo::test::SessionRig rig;
};

TEST_F(DeviceSourcePlayTest, MultipartPreviewPlaysToTheDevicesFinish) {
    ScenarioCamera camera;
    ASSERT_TRUE(camera.start(multipartScenario(clip, "video/mp2t", false))) << camera.sim.error();
    playToTheEnd(sessionFor(camera.sim.port("media"), 1, "1.0"));
}

TEST_F(DeviceSourcePlayTest, EncryptedMultipartPreviewPlaysToTheDevicesFinish) {
    ScenarioCamera camera;
    ASSERT_TRUE(camera.start(multipartScenario(clip, "video/mp2t", true))) << camera.sim.error();
    playToTheEnd(sessionFor(camera.sim.port("media"), 1, "1.0"));
}

// A recording over plain HTTP ends with its connection.
TEST_F(DeviceSourcePlayTest, HttpPlaybackPlaysToTheEndOfTheConnection) {
    ScenarioCamera camera;
    // It closes once the pictures play: a stream closed while its pipe is
    // still being reported connected is never reported broken.
    const std::string cue = dir.file("cue");
    ASSERT_TRUE(camera.start({{"kind", "http"}, {"file", clip}, {"close", cue}})) << camera.sim.error();
    playToTheEnd(sessionFor(camera.sim.port("media"), 2, ""), [&] { std::ofstream(cue) << "go"; });
}

}  // namespace
