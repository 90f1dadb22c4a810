#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media/player/data_out_net_device.h"
#include "media/player/data_source_audio.h"
#include "media/player/media_id.h"
#include "media/player/player.h"
#include "tests/media/codec/media_tools.h"
#include "tests/media/player/capture_support.h"
#include "tests/media/player/data_out_net_device_support.h"
#include "tests/support/child_process.h"
#include "tests/support/pulse_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"

namespace kmedia::player {
namespace {

using halvo::test::capture::PulseClientEnv;

// What the device heard of a talk: the microphone's sound, encoded as the
// device hears it (G.711 mu-law at 8 kHz), sent as RTP through the device
// session, decoded back to samples. `beforePlay` and `afterFirstBytes` run
// against the player at those two moments. `level` is the talk's sound
// level as the player last reported it (the talk window's level meter), 0
// when it never came.
struct TalkRun {
    std::string failure;
    std::vector<double> samples;
    float level = 0;
};

TalkRun runTalk(int32_t sine, size_t bytes, const std::function<void(Player&)>& beforePlay,
                const std::function<void(Player&)>& afterFirstBytes) {
    TalkRun run;
    halvo::test::PulseServer server;
    if (!server.start(halvo::test::capture::captureLayout(sine))) return {server.failure(), {}};
    PulseClientEnv env(server.serverAddress());

    auto state = halvo::test::makeFakeSessionState();
    auto out = std::make_shared<DataOutNetDevice>(DataOut::kFormatRTP, transport::SessionParam{}, 1,
                                                  halvo::test::fakeSessions(state));
    auto source = std::make_shared<DataSourceAudio>(AudioCaptureParam{211, 8000, 1, 16}, DataSourceAudio::kMicrophone);
    auto player = std::make_shared<Player>(true);
    std::atomic<bool> levelReported{false};
    MediaID levelKey{};
    player->setStatusCallback(
        [&](Player::StatusType type, const MediaID& key, void*) {
            if (type != kVolume || key.dataID != kTalkCaptureDataId || levelReported.load()) return;
            levelKey = key;
            levelReported.store(true);
        },
        nullptr);
    if (!player->setDataSource(source, kModeDecodeOnly, kTalkCaptureDataId) ||
        !player->setDataOut(out, 1, kTalkCaptureDataId)) {
        return {"the talk was refused", {}};
    }
    if (beforePlay) beforePlay(*player);
    if (!player->play(PlayParams(), kTalkCaptureDataId)) return {"play was refused", {}};
    Player::launch(player);
    std::string sent;
    bool arrived = state->waitForBytes(1000, &sent);
    if (arrived && afterFirstBytes) afterFirstBytes(*player);
    if (arrived) arrived = state->waitForBytes(bytes, &sent);
    Player::stopThreadOf(player);
    Player::joinThread(player);
    if (levelReported.load()) {
        run.level = player->getAllStatus(levelKey.dataID, levelKey.pRenderHandle).program.encodeVolume;
    }
    if (!arrived) return {std::to_string(sent.size()) + " bytes sent", {}};
    if (sent[0] != '$') return {"not RTP over the session", {}};

    halvo::test::TempDir dir;
    halvo::test::writeWholeFile(dir.file("talk.rtp"), sent);
    const auto dump = halvo::test::runCommand({"/usr/bin/python3", halvo::test::sourceDir() + "/tests/media/tools/rtpdump.py",
                                               dir.file("talk.rtp"), std::to_string(static_cast<uint8_t>(sent[1])), "raw"});
    if (dump.exitCode != 0) return {dump.err, {}};
    if (dump.out.size() < 4096u) return {"only " + std::to_string(dump.out.size()) + " payload bytes", {}};
    halvo::test::writeWholeFile(dir.file("talk.ulaw"), dump.out);
    const auto pcm = halvo::test::runCommand({"ffmpeg", "-v", "error", "-f", "mulaw", "-ar", "8000", "-ac", "1", "-i",
                                              dir.file("talk.ulaw"), "-f", "s16le", "-"});
    if (pcm.exitCode != 0) return {pcm.err, {}};
    std::vector<uint8_t> raw(pcm.out.begin(), pcm.out.end());
    run.samples = halvo::test::pcm16Channel(raw, 1, 0);
    return run;
}

// The strongest of the candidate tones in the last `seconds` of the sound.
int32_t lastPeak(const std::vector<double>& samples, int32_t seconds) {
    const size_t tail = static_cast<size_t>(seconds) * 8000;
    std::vector<double> end(samples.end() - static_cast<std::ptrdiff_t>(std::min(tail, samples.size())), samples.end());
    return halvo::test::capture::peakFrequency(end, 8000, {150, 212, 250, 300, 424, 500, 750, 1000, 1250, 1500, 2000, 3000});
}

// The microphone hears a 1 kHz sine; while it goes out, the player learns
// how loud it is.
TEST(EngineTalkTest, TheMicrophoneReachesTheDeviceAsG711OverRtp) {
    const TalkRun run = runTalk(1000, 9000, nullptr, nullptr);
    ASSERT_TRUE(run.failure.empty()) << run.failure;
    EXPECT_EQ(lastPeak(run.samples, 1), 1000);
    EXPECT_GT(run.level, 0.0f) << "the talk's level never reached the player";
}

// Voice change (six semitones down) asked for before the talk starts, and
// switched on while it runs: the device hears the sine at 1000 / sqrt(2) Hz.
// Switched off again, the microphone goes out as it is.
TEST(EngineTalkTest, TheTalksProcessingChangesWhatTheDeviceHears) {
    const MediaID talk{kTalkCaptureDataId, 1, 0};
    constexpr int32_t kVoice = 300;  // where the changer looks for a voice's pitch
    struct Row {
        const char* name;
        bool before;
        bool after;
        int32_t heard;
    };
    const Row rows[] = {
        {"asked before the talk starts", true, false, 212},
        {"asked while the talk runs", false, true, 212},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TalkRun run = runTalk(
            kVoice, 24000, [&](Player& p) { if (row.before) p.enableVoiceChanger(true, talk); },
            [&](Player& p) { if (row.after) p.enableVoiceChanger(true, talk); });
        ASSERT_TRUE(run.failure.empty()) << run.failure;
        EXPECT_EQ(lastPeak(run.samples, 1), row.heard);
    }
    const TalkRun off = runTalk(
        kVoice, 24000, [&](Player& p) { p.enableVoiceChanger(true, talk); },
        [&](Player& p) { p.enableVoiceChanger(false, talk); });
    ASSERT_TRUE(off.failure.empty()) << off.failure;
    EXPECT_EQ(lastPeak(off.samples, 1), kVoice) << "switched off while the talk runs";
}

}  // namespace
}  // namespace kmedia::player
