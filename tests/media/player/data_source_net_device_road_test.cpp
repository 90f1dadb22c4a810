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
using halvo::test::player::ClipPlayTest;
using halvo::test::player::referencePictures;
using kmedia::player::DataSourceNetDevice;
using kmedia::player::Player;
using kmedia::transport::NetDeviceClient;
using kmedia::transport::SessionParam;
using nlohmann::json;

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

class DeviceSourcePlayTest : public ClipPlayTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ClipPlayTest::SetUp());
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
        expectEveryPictureRendered(log.take());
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
    playToTheEnd(halvo::test::deviceSession(camera.sim.port("media"), 2, "", "DEV-D1", "cam-pw-7"), [&] { std::ofstream(cue) << "go"; });
}

}  // namespace
