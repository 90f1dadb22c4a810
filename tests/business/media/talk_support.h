#pragma once

// A business player whose talk output speaks to a scripted session, a
// delegate that answers the talk's questions from fields the test sets, a
// fixture that talks through such a player into a user-less PulseAudio, and
// the check of a talk that has no shared owner to run it; the session
// parameters of a talk to a simulated camera reached directly, what a
// sound server's sink plays, and the sound a camera kept of a talk.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "business/media/biz_media_error_codes.h"
#include "business/media/talk_capability_info.h"
#include "media/transport/session_param.h"
#include "net/npm/pipe.h"
#include "tests/business/media/biz_player_support.h"
#include "tests/media/player/capture_support.h"
#include "tests/media/codec/media_tools.h"
#include "tests/media/player/data_out_net_device_support.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/pulse_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"

namespace halvo::test::biz {

class TalkDelegate : public RecordingDelegate {
public:
    void fillTalkCapability(const DeviceMediaID&, int32_t channel, kbusiness::media::TalkCapabilityInfo& out) override {
        ++talkQueries;
        talkChannel = channel;
        out = talk;
    }
    kbusiness::media::TalkCapabilityInfo talk;
    int talkQueries = 0;
    int32_t talkChannel = -1;
};

// Every talk output the player makes sends into `session`.
template <typename Base>
class ScriptedTalk : public Base {
public:
    using Base::Base;
    kmedia::player::DataOutNetDevice::SessionFactory TalkSessionFactory() override {
        return halvo::test::fakeSessions(session);
    }
    std::shared_ptr<halvo::test::FakeSessionState> session = halvo::test::makeFakeSessionState();
};

using TalkBizPlayer = ScriptedTalk<TestBizPlayer>;

// A preview `Player` with `delegate`, its microphone on a PulseAudio server
// of the test's own, talking to `talker`. After each test the talk is
// stopped and the player's thread joined before the server goes.
template <typename Player>
class TalkFixture : public ::testing::Test {
protected:
    explicit TalkFixture(const DeviceMediaID& target) : talker(target) {}

    void SetUp() override {
        ASSERT_TRUE(pulse.start(halvo::test::capture::captureLayout())) << pulse.failure();
        env = std::make_unique<halvo::test::capture::PulseClientEnv>(pulse.serverAddress());
        player = std::make_shared<Player>(true);
        player->SetFlags(BizMediaPlayer::kPreview);
        player->SetDelegate(&delegate);
    }
    void TearDown() override {
        if (player) {
            player->StopTalk(0);
            finish(player);
        }
        player.reset();
        env.reset();
    }
    // Starts a talk and answers as the device's talk session does once it
    // runs: the session type, which has the talk played.
    void startTalk(int32_t mode) {
        player->StartTalk(talker, mode, false);
        player->OnSessionPlayType(3);
    }

    halvo::test::PulseServer pulse;
    std::unique_ptr<halvo::test::capture::PulseClientEnv> env;
    TalkDelegate delegate;
    std::shared_ptr<Player> player;
    const DeviceMediaID talker;
};

// A talk started on `player`, which no shared pointer owns, fails at once:
// `talkingFlag` stays off, the status is the failed end (5) with the missing
// code as its reason, and the log says `logLine`.
inline void expectTalkFailsWithoutOwner(BizMediaPlayer& player, const DeviceMediaID& target, uint32_t talkingFlag,
                                        const std::string& logLine) {
    halvo::test::LogCapture log;
    player.StartTalk(target, 0, false);
    EXPECT_FALSE(player.Flags() & talkingFlag);
    const kbusiness::media::TalkStatus status = player.GetTalkStatus(false);
    EXPECT_EQ(status.state, 5);
    EXPECT_EQ(status.finishReason, kbusiness::media::kBizErrorMissing);
    EXPECT_NE(log.take().find(logLine), std::string::npos) << logLine;
}

// `param` as a session to the camera `deviceId` at 127.0.0.1:`port`, reached
// directly (the local road, no business cloud), with the client's parts
// bounded by "client" as the simulated camera reads them. The pipe and
// detection arguments are copies: the player's own stay as it made them.
inline kmedia::transport::SessionParam directToCamera(const kmedia::transport::SessionParam& param,
                                                      const std::string& deviceId, int port) {
    kmedia::transport::SessionParam direct = param;
    direct.detectArgs = param.detectArgs ? std::make_shared<knet::npm::NetworkStartDetectArgs>(*param.detectArgs)
                                         : std::make_shared<knet::npm::NetworkStartDetectArgs>();
    direct.devParam = param.devParam ? std::make_shared<knet::npm::NPMDevParam>(*param.devParam)
                                     : std::make_shared<knet::npm::NPMDevParam>();
    direct.detectArgs->devId = deviceId;
    direct.detectArgs->streamBoundary = "client";
    direct.devParam->tryType = knet::npm::kLocalBit;
    direct.devParam->useBusinessCloud = 0;
    direct.devParam->deviceIp = "127.0.0.1";
    direct.devParam->deviceRecord.devId = deviceId;
    direct.devParam->deviceRecord.devicePort = port;
    direct.devParam->deviceRecord.localVersion = "1.0";
    direct.devParam->streamVersion = "1.0";
    return direct;
}

// What a sink played: the power of one frequency and the level of all of it.
struct Heard {
    double tonePower = -1;  // Goertzel power of the frequency asked for; -1: nothing recorded
    double dbfs = 0;        // level of everything heard
    // The level of the quietest 20 ms of the last 1.6 s: a stream that
    // runs dry for a moment leaves a gap of silence.
    double quietestDbfs = 0;
};

// The last 0.4 s of the 2 s (mono 16-bit at `rate`) that the server's sink
// plays from now.
inline Heard listenAtSink(halvo::test::PulseServer& pulse, int rate, double freq) {
    Heard out;
    if (!pulse.startRecording(rate, 1, 16)) return out;
    const int64_t wanted = 2 * static_cast<int64_t>(rate) * 2;
    const bool heard = waitUntil([&] { return pulse.recordedBytes() >= wanted; });
    const std::vector<double> samples = halvo::test::pcm16Channel(pulse.stopRecording(), 1, 0);
    const size_t measured = static_cast<size_t>(rate) * 4 / 10;
    if (!heard || samples.size() < measured) return out;
    const std::vector<double> last(samples.end() - static_cast<std::ptrdiff_t>(measured), samples.end());
    out.tonePower = halvo::test::goertzelPower(last, rate, freq);
    const auto level = [](const double* from, size_t count) {
        double sum = 0;
        for (size_t i = 0; i < count; ++i) sum += from[i] * from[i];
        const double rms = std::sqrt(sum / static_cast<double>(count));
        return rms > 0 ? 20.0 * std::log10(rms / 32768.0) : -std::numeric_limits<double>::infinity();
    };
    out.dbfs = level(last.data(), last.size());
    const size_t slice = static_cast<size_t>(rate) / 50;
    out.quietestDbfs = std::numeric_limits<double>::infinity();
    for (size_t at = samples.size() - std::min(samples.size(), 4 * measured); at + slice <= samples.size(); at += slice) {
        out.quietestDbfs = std::min(out.quietestDbfs, level(samples.data() + at, slice));
    }
    return out;
}

// The talk's audio as a simulated camera kept it (`saved`, the TS of its
// session): the PES payload of its G.711 mu-law stream; empty when the file
// holds no stream (yet). The camera may be writing a packet as the file is
// read: only its whole packets are read, so that what a caller measures
// while the talk runs only ever grows. (Read whole, a file caught
// mid-packet read as empty, and a test took a stretch's end for 0.)
inline std::string keptTalkAudio(const std::string& saved) {
    constexpr size_t kPacket = 188;
    std::string bytes = halvo::test::readWholeFile(saved);
    bytes.resize(bytes.size() - bytes.size() % kPacket);
    const halvo::test::TempDir dir;
    if (bytes.empty() || !halvo::test::writeWholeFile(dir.file("kept.ts"), bytes)) return {};
    const auto pes = halvo::test::runCommand(
        {"/usr/bin/python3", halvo::test::sourceDir() + "/tests/media/tools/ts_pes.py", dir.file("kept.ts"), "91"});
    return pes.exitCode == 0 ? pes.out : std::string();
}

// G.711 mu-law bytes (mono at `rate`) as samples; empty when ffmpeg fails.
inline std::vector<double> muLawSamples(const std::string& bytes, int rate) {
    const halvo::test::TempDir dir;
    if (!halvo::test::writeWholeFile(dir.file("talk.ulaw"), bytes)) return {};
    const auto pcm = halvo::test::runCommand({"ffmpeg", "-v", "error", "-f", "mulaw", "-ar", std::to_string(rate),
                                              "-ac", "1", "-i", dir.file("talk.ulaw"), "-f", "s16le", "-"});
    if (pcm.exitCode != 0) return {};
    return halvo::test::pcm16Channel(std::vector<uint8_t>(pcm.out.begin(), pcm.out.end()), 1, 0);
}

}  // namespace halvo::test::biz
