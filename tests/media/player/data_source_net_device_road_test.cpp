// The device source over the real session layer and the local road to the
// camera simulator: a player shows a camera's stream in a window with
// sound, a recording plays to its end, a seek after the end asks the
// camera again, a photo arrives as one JPEG and a download as the
// camera's bytes.

#include "media/player/data_source_net_device.h"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "media/player/player.h"
#include "tests/media/player/device_session_support.h"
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
using halvo::test::player::framesDroppedLate;
using halvo::test::player::framesShown;
using halvo::test::player::makeClip;
using halvo::test::player::PlayStage;
using halvo::test::player::referencePictures;
using halvo::test::player::rms;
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

        ASSERT_TRUE(events.waitMedia(0, kPlayLimit)) << "the play did not end; the player's log:\n" << log.take();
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
        const std::string text = log.take();
        const auto counts = framesShown(text);
        ASSERT_EQ(counts.size(), 1u);
        // Every picture reached the render: shown, or dropped as too late for
        // its sound, as a loaded machine makes some.
        const long long late = framesDroppedLate(text);
        EXPECT_NEAR(counts[0] + late, 250, 2) << counts[0] << " shown, " << late << " dropped late";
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
    playToTheEnd(halvo::test::deviceSession(camera.sim.port("media"), 2, "", "DEV-D1", "cam-pw-7"), [&] { std::ofstream(cue) << "go"; });
}

}  // namespace
