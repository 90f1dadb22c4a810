// Recorder talk against the simulated camera over real device sessions:
// the microphone goes out over the talk session, and the recorder's sound,
// a 440 Hz tone, comes back on the same connection to the return-audio
// session of the incoming instance and plays into the sound server's sink.
// In full duplex that sink is the room the microphone hears, and the echo
// canceller keeps the recorder's own sound out of what it is sent.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/media/nvr_talk_player.h"
#include "media/player/data_source_net_device.h"
#include "tests/business/media/talk_support.h"
#include "tests/media/player/capture_support.h"
#include "tests/media/player/device_session_support.h"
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
using halvo::test::biz::keptTalkAudio;
using halvo::test::biz::listenAtSink;
using halvo::test::biz::muLawSamples;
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

// The sound of `lavfi` (an ffmpeg source of 16 kHz mono) as the recorder
// sends its sound: AAC in TS.
std::string recorderSound(const TempDir& dir, const std::string& lavfi) {
    const std::string sound = dir.file("recorder.ts");
    const auto made = halvo::test::runCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", lavfi, "-ac", "1",
                                               "-c:a", "aac", "-b:a", "32k", "-f", "mpegts", sound});
    return made.exitCode == 0 ? sound : std::string();
}

// The camera's answer to a talk: the recorder's sound `tone`, sent back live
// over `seconds` after what the recorder had buffered, half a second.
nlohmann::json returnedSound(const std::string& tone, int seconds) {
    return {{{"stream",
              {{"file", tone},
               {"type", "audio/mp2t"},
               {"session", 1},
               {"part_bytes", 376},
               {"pace_seconds", seconds},
               {"lead_seconds", 0.5}}}}};
}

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
        return std::make_shared<kmedia::player::DataSourceNetDevice>(directToCamera(session, kDevice, port_), 1,
                                                                     halvo::test::clientsOn(service_));
    }

private:
    kmedia::transport::NetDeviceService* service_;
    int port_;
};

// A talk with the camera: the camera keeps what it is sent in a folder and
// answers with `returned`; the player reaches it through the rig's own
// service. Its talk is stopped and the player finished when it goes, before
// the rig and the camera.
struct CameraTalk {
    halvo::test::ScenarioCamera camera;
    halvo::test::SessionRig rig;
    TalkDelegate delegate;
    std::shared_ptr<CameraNVRTalkPlayer> player;

    void start(const std::string& keptIn, const nlohmann::json& returned) {
        ASSERT_TRUE(camera.startTalkReader(keptIn, returned)) << camera.sim.error();
        ASSERT_TRUE(rig.started);
        player = std::make_shared<CameraNVRTalkPlayer>(&rig.driver.service, camera.sim.port("media"));
        player->SetFlags(BizMediaPlayer::kPreview);
        player->SetDelegate(&delegate);
    }
    ~CameraTalk() {
        if (!player) return;
        player->StopTalk(0);
        finish(player);
    }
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
    // The recorder's sound: a 440 Hz tone.
    const std::string tone =
        recorderSound(dir, "sine=frequency=440:sample_rate=16000:duration=" + std::to_string(kToneSeconds));
    ASSERT_FALSE(tone.empty());

    // The microphone hears a 1 kHz tone of the server's own; the window
    // plays into the default sink "t".
    halvo::test::PulseServer pulse;
    ASSERT_TRUE(pulse.start(halvo::test::capture::captureLayout())) << pulse.failure();
    halvo::test::capture::PulseClientEnv env(pulse.serverAddress());

    TempDir saved;
    CameraTalk talk;
    ASSERT_NO_FATAL_FAILURE(talk.start(saved.path(), returnedSound(tone, kToneSeconds)));
    const std::shared_ptr<CameraNVRTalkPlayer>& player = talk.player;
    const auto talker = item(kDevice, 0, 7201);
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
    // On a loaded machine the window's sound now and then runs dry and is
    // filled with silence, and what follows comes out of phase with what
    // went before: a listen that holds such a moment measures the machine,
    // not the player. A listen is therefore taken again, a few times, until
    // it hears what it should; a player that stops, keeps catching up or
    // plays at another pitch fails every one.
    const auto listenUntil = [&](const std::function<bool(const Heard&)>& wanted) {
        Heard heard;
        for (int tries = 0; tries < 4; ++tries) {
            heard = listenAtSink(pulse, kSinkRate, kToneHz);
            if (wanted(heard)) break;
        }
        return heard;
    };
    // ... and stays so.
    const Heard still = listenUntil(heardAsSent);
    EXPECT_TRUE(heardAsSent(still)) << described(still);

    // Half duplex: while the user speaks the recorder is not heard.
    ASSERT_TRUE(player->TalkVoiceOn(talker));
    EXPECT_LT(listenAtSink(pulse, kSinkRate, kToneHz).dbfs, -90.0);
    ASSERT_TRUE(player->TalkVoiceOff(talker));
    const auto levelAsBefore = [&](const Heard& heard) {
        return heardAsSent(heard) && std::fabs(10.0 * std::log10(heard.tonePower / before.tonePower)) <= 1.0;
    };
    const Heard after = listenUntil(levelAsBefore);
    ASSERT_GT(after.tonePower, 0);
    EXPECT_NEAR(10.0 * std::log10(after.tonePower / before.tonePower), 0.0, 1.0) << described(after);

    // Both halves ran over the one talk connection: the camera heard the talk.
    bool talked = false;
    for (const std::string& line : talk.camera.sim.logLines()) {
        const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_object() && j.value("kind", "") == "client-part" && j.contains("text") &&
            j.value("text", "").find("\"talk\"") != std::string::npos) {
            talked = true;
        }
    }
    EXPECT_TRUE(talked);
}

constexpr int kTalkRate = 16000;     // a device without talk capabilities talks at 16 kHz, mu-law
constexpr double kUserHz = 1000.0;   // the user's voice
constexpr int kDuplexSeconds = 120;  // the recorder speaks longer than the talk runs

// Levels of the two voices in a stretch of what the recorder was sent.
struct Voices {
    double recorderDb = 0;  // the recorder's own tone come back
    double userDb = 0;
};

Voices voicesIn(const std::vector<double>& samples, size_t from, size_t to) {
    const std::vector<double> part(samples.begin() + static_cast<std::ptrdiff_t>(from),
                                   samples.begin() + static_cast<std::ptrdiff_t>(to));
    return {10.0 * std::log10(halvo::test::goertzelPower(part, kTalkRate, kToneHz) + 1.0),
            10.0 * std::log10(halvo::test::goertzelPower(part, kTalkRate, kUserHz) + 1.0)};
}

// The levels of the two voices in a stretch from `from` to `to`, each the
// upper quartile of its levels in the stretch's quarter seconds: the level
// a voice has while it sounds (the recorder's bursts and the user's
// syllables each sound about half the time). A canceller that has learnt
// the room still lets an echo through for a moment when a loaded machine's
// sound hiccups and moves the echo against its reference; over windows of
// seconds such a moment set the level of every window that held it, and
// one of them could take a whole stretch for an echo.
Voices typicalVoices(const std::vector<double>& samples, size_t from, size_t to) {
    const size_t slice = kTalkRate / 4;
    std::vector<double> recorder, user;
    for (size_t at = from; at + slice <= std::min(to, samples.size()); at += slice) {
        const Voices v = voicesIn(samples, at, at + slice);
        recorder.push_back(v.recorderDb);
        user.push_back(v.userDb);
    }
    if (recorder.size() < 8) return {std::nan(""), std::nan("")};  // fails every comparison
    const auto whileSounding = [](std::vector<double>& values) {
        const size_t at = values.size() * 3 / 4;
        std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
        return values[at];
    };
    return {whileSounding(recorder), whileSounding(user)};
}

std::string described(const Voices& v) {
    return "recorder " + std::to_string(v.recorderDb) + " dB, user " + std::to_string(v.userDb) + " dB";
}

// Full duplex with the recorder's sound played into the room the
// microphone hears, beside the user's voice: with echo cancelling the
// recorder is sent the user and hardly itself; switched off while the talk
// runs it hears itself come back, and switched on again it goes once more.
TEST(RecorderTalkCamera, FullDuplexKeepsTheRecordersOwnSoundOutOfWhatItIsSent) {
    // The recorder speaks in bursts of a tone that come and go at no fixed
    // period (a canceller could take one period for another), with a little
    // noise, as a voice has sound all over the spectrum. The user speaks in
    // syllables of a tone, 200 ms of every 500, too short to be taken for
    // howling; the two speak alone and at once by turns.
    TempDir dir;
    const std::string seconds = std::to_string(kDuplexSeconds);
    const std::string tone = recorderSound(
        dir, "aevalsrc='(0.25*sin(2*PI*440*t)+0.03*(2*random(0)-1))*gt(sin(2*PI*1.3*t)+sin(2*PI*0.77*t),0)'"
             ":s=16000:d=" + seconds);
    ASSERT_FALSE(tone.empty());
    const std::string user = dir.file("user.wav");
    const auto made = halvo::test::runCommand(
        {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
         "aevalsrc='0.0625*sin(2*PI*1000*t)*lt(mod(t,0.5),0.2)':s=16000:d=" + seconds, "-c:a", "pcm_s16le", user});
    ASSERT_EQ(made.exitCode, 0) << made.err;

    // The window plays into "room", the default sink, where the user speaks
    // too; the microphone is that room's monitor.
    halvo::test::PulseServer pulse;
    halvo::test::PulseLayout layout;
    layout.modules = {"module-null-sink sink_name=room rate=16000 channels=1",
                      "module-remap-source source_name=mic master=room.monitor channels=1"};
    layout.defaultSink = "room";
    layout.defaultSource = "mic";
    ASSERT_TRUE(pulse.start(layout)) << pulse.failure();
    ASSERT_TRUE(pulse.startPlayingFile(user, "room"));
    halvo::test::capture::PulseClientEnv env(pulse.serverAddress());

    TempDir saved;
    CameraTalk talk;
    ASSERT_NO_FATAL_FAILURE(talk.start(saved.path(), returnedSound(tone, kDuplexSeconds)));
    const std::shared_ptr<CameraNVRTalkPlayer>& player = talk.player;
    // The window the first test's player played into: a window is played
    // into again after its player went.
    const auto talker = item(kDevice, 0, 7201);
    player->StartTalk(talker, 2, false);

    // The talk plays, and what the window plays fills the echo reference.
    ASSERT_TRUE(waitUntil([&] { return player->getReceivedBytes(BizMediaPlayer::kIncomingTalkDataId) > 0; },
                          std::chrono::seconds(30)));
    ASSERT_TRUE(waitUntil([&] { return player->TalkEchoFeedState().blocksFed() > 0; }, std::chrono::seconds(30)));
    EXPECT_EQ(player->TalkEchoFeedState().lastSampleRate(), kTalkRate);

    // Samples of talk (one byte each) the recorder has been sent.
    const std::string kept = saved.file("session-1.bin");
    const auto sentFor = [&](size_t samples) {
        return waitUntil([&] { return keptTalkAudio(kept).size() >= samples; }, std::chrono::seconds(60));
    };
    ASSERT_TRUE(sentFor(20 * kTalkRate));
    const size_t cancelledUntil = keptTalkAudio(kept).size();
    ASSERT_TRUE(player->DisableTalkEchoCancel());
    ASSERT_TRUE(sentFor(cancelledUntil + 8 * kTalkRate));
    const size_t plainUntil = keptTalkAudio(kept).size();
    ASSERT_TRUE(player->EnableTalkEchoCancel());
    ASSERT_TRUE(sentFor(plainUntil + 20 * kTalkRate));

    const std::vector<double> samples = muLawSamples(keptTalkAudio(kept), kTalkRate);
    ASSERT_GE(samples.size(), plainUntil + 20 * kTalkRate);
    // Each stretch from a few seconds after its switch on: the canceller has
    // learnt the room, and the switch's own ramps are over. Both cancelled
    // stretches from 8 s: switching it on again starts a new canceller,
    // which learns the room afresh, and the first also waits out the
    // recorder's backlog, which plays faster at first.
    const Voices cancelled = typicalVoices(samples, 8 * kTalkRate, cancelledUntil);
    const Voices plain = typicalVoices(samples, cancelledUntil + 2 * kTalkRate, plainUntil);
    const Voices again = typicalVoices(samples, plainUntil + 8 * kTalkRate, samples.size());
    const std::string heard =
        "cancelled: " + described(cancelled) + "; plain: " + described(plain) + "; again: " + described(again);
    // Printed on success too: the margins below are judged from how these
    // spread over many runs.
    RecordProperty("levels", heard);
    std::printf("levels %s\n", heard.c_str());
    // Without echo cancelling the recorder hears itself come back louder
    // than the user (measured 12 to 19 dB above). With it, far below that
    // (measured 16 to 61 dB below, nine runs in ten more than 30, with a
    // dozen copies of this test beside busy loops on twice the cores; 13 to
    // 60 under the address sanitizer; with the canceller passing its input
    // through, 11 to 12 dB above, as the processors after it add gain), and
    // the user's syllables, some spoken over the recorder, not much weaker
    // (measured up to 11 dB).
    EXPECT_GT(plain.recorderDb, plain.userDb - 10.0) << heard;
    EXPECT_LT(cancelled.recorderDb, plain.recorderDb - 12.0) << heard;
    EXPECT_LT(again.recorderDb, plain.recorderDb - 12.0) << heard;
    EXPECT_GT(cancelled.userDb, plain.userDb - 15.0) << heard;
    EXPECT_GT(again.userDb, plain.userDb - 15.0) << heard;
}

}  // namespace
