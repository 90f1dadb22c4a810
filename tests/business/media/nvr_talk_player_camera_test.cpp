// Recorder talk against the simulated camera over real device sessions:
// the microphone goes out over the talk session, and the recorder's sound,
// a 440 Hz tone, comes back on the same connection to the return-audio
// session of the incoming instance and plays into the sound server's sink.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "business/media/nvr_talk_player.h"
#include "media/player/data_source_net_device.h"
#include "tests/business/media/talk_support.h"
#include "tests/media/player/capture_support.h"
#include "tests/media/transport/data_channel_support.h"
#include "tests/media/transport/session_support.h"
#include "tests/support/child_process.h"
#include "tests/support/pulse_server.h"
#include "tests/support/temp_dir.h"

namespace {

using halvo::test::TempDir;
using halvo::test::biz::directToCamera;
using halvo::test::biz::finish;
using halvo::test::biz::Heard;
using halvo::test::biz::item;
using halvo::test::biz::listenAtSink;
using halvo::test::biz::TalkDelegate;
using halvo::test::biz::waitUntil;
using kbusiness::media::BizMediaPlayer;
using kbusiness::media::NVRTalkPlayer;
using kmedia::transport::NetDeviceClient;
using kmedia::transport::SessionParam;

constexpr const char* kDevice = "DEV-T1";
constexpr int kSinkRate = 48000;
constexpr double kToneHz = 440.0;
constexpr int kToneSeconds = 60;

// Both halves go through the sessions of the test's own service to the
// camera at `port`, reached directly, so the return audio finds the talk
// it rides on. The player hears its talk session's type as in the product.
class CameraNVRTalkPlayer : public NVRTalkPlayer {
public:
    CameraNVRTalkPlayer(kmedia::transport::NetDeviceService* service, int port)
        : NVRTalkPlayer(true), service_(service), port_(port) {}

    kmedia::player::DataOutNetDevice::SessionFactory TalkSessionFactory() override {
        auto real = kmedia::player::DataOutNetDevice::clientSessions(service_, this, weak_from_this());
        const int port = port_;
        return [real, port](NetDeviceClient::Callback* callback, const SessionParam& param, int type,
                            std::shared_ptr<kutil::container::MsgQueue> queue) {
            return real(callback, directToCamera(param, kDevice, port), type, std::move(queue));
        };
    }

protected:
    std::shared_ptr<kmedia::player::DataSourceNetDevice> MakeIncomingSource(const SessionParam& session) override {
        auto* service = service_;
        return std::make_shared<kmedia::player::DataSourceNetDevice>(
            directToCamera(session, kDevice, port_), 1,
            [service](NetDeviceClient::Callback* callback, const SessionParam& param, int type) {
                auto client = std::make_shared<NetDeviceClient>(callback, param, type);
                client->setService(service);
                return client;
            });
    }

private:
    kmedia::transport::NetDeviceService* service_;
    int port_;
};

// The level in dBFS of the tone alone, from its Goertzel power over the
// 0.4 s a listen measures: a sine of amplitude A over N samples has power
// (A N / 2)^2, and its RMS is A / sqrt 2.
double toneDbfs(const Heard& heard) {
    const double n = kSinkRate * 4 / 10;
    const double amplitude = 2.0 * std::sqrt(heard.tonePower) / n;
    return 20.0 * std::log10(amplitude / std::sqrt(2.0) / 32768.0);
}

// Not silent, without a gap, and the tone at its pitch is the whole of
// what is heard.
bool heardAsSent(const Heard& heard) {
    return heard.tonePower > 0 && heard.dbfs > -40.0 && heard.quietestDbfs > -40.0 &&
           std::fabs(toneDbfs(heard) - heard.dbfs) < 1.0;
}

std::string described(const Heard& heard) {
    return "level " + std::to_string(heard.dbfs) + " dBFS, of it the tone " + std::to_string(toneDbfs(heard)) +
           " dBFS, quietest 20 ms " + std::to_string(heard.quietestDbfs) + " dBFS";
}

TEST(RecorderTalkCamera, TheRecordersToneIsHeardAtTheSinkAndGoesWhileTheUserSpeaks) {
    TempDir dir;
    // The recorder's sound: a 440 Hz tone as AAC in TS, sent back live
    // after what the recorder had buffered, half a second.
    const std::string tone = dir.file("tone.ts");
    const auto made = halvo::test::runCommand(
        {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=16000:duration=" + std::to_string(kToneSeconds), "-ac", "1", "-c:a", "aac",
         "-b:a", "32k", "-f", "mpegts", tone});
    ASSERT_EQ(made.exitCode, 0) << made.err;

    // The microphone hears a 1 kHz tone of the server's own; the window
    // plays into the default sink "t".
    halvo::test::PulseServer pulse;
    ASSERT_TRUE(pulse.start(halvo::test::capture::captureLayout())) << pulse.failure();
    halvo::test::capture::PulseClientEnv env(pulse.serverAddress());

    TempDir saved;
    halvo::test::ScenarioCamera camera;
    const nlohmann::json returned = {{{"stream",
                                       {{"file", tone},
                                        {"type", "audio/mp2t"},
                                        {"session", 1},
                                        {"part_bytes", 376},
                                        {"pace_seconds", kToneSeconds},
                                        {"lead_seconds", 0.5}}}}};
    ASSERT_TRUE(camera.startTalkReader(saved.path(), returned)) << camera.sim.error();
    halvo::test::SessionRig rig;
    ASSERT_TRUE(rig.started);

    TalkDelegate delegate;
    auto player = std::make_shared<CameraNVRTalkPlayer>(&rig.driver.service, camera.sim.port("media"));
    player->SetFlags(BizMediaPlayer::kPreview);
    player->SetDelegate(&delegate);
    const auto talker = item(kDevice, 0, 7201);
    struct Ended {
        std::shared_ptr<CameraNVRTalkPlayer>& player;
        ~Ended() {
            player->StopTalk(0);
            finish(player);
        }
    } ended{player};
    player->StartTalk(talker, 0, false);
    ASSERT_TRUE(player->Flags() & BizMediaPlayer::kFlagRecorderTalk);

    // The recorder's sound reaches the incoming instance while the talk runs.
    ASSERT_TRUE(waitUntil([&] { return player->getReceivedBytes(BizMediaPlayer::kIncomingTalkDataId) > 0; },
                          std::chrono::seconds(30)));
    // Its backlog plays faster until the instance has caught up; from then
    // on the recorder is heard as it speaks: the tone at its own pitch is
    // all that is heard.
    Heard before;
    EXPECT_TRUE(waitUntil(
        [&] {
            before = listenAtSink(pulse, kSinkRate, kToneHz);
            return heardAsSent(before);
        },
        std::chrono::seconds(40)))
        << described(before);
    ASSERT_GT(before.tonePower, 0) << "nothing heard at the sink";
    // ... and stays so.
    const Heard still = listenAtSink(pulse, kSinkRate, kToneHz);
    EXPECT_TRUE(heardAsSent(still)) << described(still);

    // Half duplex: while the user speaks the recorder is not heard.
    ASSERT_TRUE(player->TalkVoiceOn(talker));
    EXPECT_LT(listenAtSink(pulse, kSinkRate, kToneHz).dbfs, -90.0);
    ASSERT_TRUE(player->TalkVoiceOff(talker));
    const Heard after = listenAtSink(pulse, kSinkRate, kToneHz);
    ASSERT_GT(after.tonePower, 0);
    EXPECT_NEAR(10.0 * std::log10(after.tonePower / before.tonePower), 0.0, 1.0);

    // Both halves ran over the one talk connection: the camera heard the talk.
    bool talked = false;
    for (const std::string& line : camera.sim.logLines()) {
        const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_object() && j.value("kind", "") == "client-part" && j.contains("text") &&
            j.value("text", "").find("\"talk\"") != std::string::npos) {
            talked = true;
        }
    }
    EXPECT_TRUE(talked);
}

}  // namespace
