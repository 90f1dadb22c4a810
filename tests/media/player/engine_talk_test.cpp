#include <gtest/gtest.h>

#include <memory>
#include <string>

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

// Two-way talk: the microphone's sound, encoded as the device hears it
// (G.711 mu-law at 8 kHz), goes out as RTP through the device session.
TEST(EngineTalkTest, TheMicrophoneReachesTheDeviceAsG711OverRtp) {
    halvo::test::PulseServer server;
    ASSERT_TRUE(server.start(halvo::test::capture::captureLayout())) << server.failure();
    PulseClientEnv env(server.serverAddress());

    auto state = halvo::test::makeFakeSessionState();
    auto out = std::make_shared<DataOutNetDevice>(DataOut::kFormatRTP, transport::SessionParam{}, 1,
                                                  halvo::test::fakeSessions(state));
    auto source = std::make_shared<DataSourceAudio>(AudioCaptureParam{211, 8000, 1, 16}, DataSourceAudio::kMicrophone);
    auto player = std::make_shared<Player>(true);
    ASSERT_TRUE(player->setDataSource(source, kModeDecodeOnly, kTalkCaptureDataId));
    ASSERT_TRUE(player->setDataOut(out, 1, kTalkCaptureDataId));
    ASSERT_TRUE(player->play(PlayParams(), kTalkCaptureDataId));
    Player::launch(player);

    // A second of sound: 8000 bytes of mu-law.
    std::string sent;
    const bool arrived = state->waitForBytes(9000, &sent);
    Player::stopThreadOf(player);
    Player::joinThread(player);
    ASSERT_TRUE(arrived) << sent.size() << " bytes";
    ASSERT_EQ(sent[0], '$');
    halvo::test::TempDir dir;
    ASSERT_TRUE(halvo::test::writeWholeFile(dir.file("talk.rtp"), sent));
    const auto dump = halvo::test::runCommand({"/usr/bin/python3", halvo::test::sourceDir() + "/tests/media/tools/rtpdump.py",
                                               dir.file("talk.rtp"), std::to_string(static_cast<uint8_t>(sent[1])), "raw"});
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    ASSERT_GE(dump.out.size(), 4096u);
    // mu-law back to samples: the microphone hears a 1 kHz sine.
    ASSERT_TRUE(halvo::test::writeWholeFile(dir.file("talk.ulaw"), dump.out));
    const auto pcm = halvo::test::runCommand({"ffmpeg", "-v", "error", "-f", "mulaw", "-ar", "8000", "-ac", "1", "-i",
                                              dir.file("talk.ulaw"), "-f", "s16le", "-"});
    ASSERT_EQ(pcm.exitCode, 0) << pcm.err;
    std::vector<uint8_t> bytes(pcm.out.begin(), pcm.out.end());
    EXPECT_EQ(halvo::test::capture::peakFrequency(halvo::test::pcm16Channel(bytes, 1, 0), 8000,
                                                  {250, 500, 750, 1000, 1250, 1500, 2000, 3000}),
              1000);
}

}  // namespace
}  // namespace kmedia::player
