// The talk output toward a simulated camera: the G.711 tone the encode
// stage leaves goes through the output's multiplexer and a real device
// session, and the camera gets all of it before the talk ends.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "media/player/data_out_net_device.h"
#include "tests/media/codec/media_tools.h"
#include "tests/media/player/codec_task_support.h"
#include "tests/media/player/data_out_net_device_support.h"
#include "tests/media/transport/data_channel_support.h"
#include "tests/media/transport/session_support.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"

namespace kmedia::player {
namespace {

using halvo::test::DeviceOutputRig;
using halvo::test::ScenarioCamera;

transport::SessionParam talkSession(int port) {
    transport::SessionParam p;
    p.sessionType = 3;
    p.detectArgs = std::make_shared<knet::npm::NetworkStartDetectArgs>();
    p.detectArgs->devId = "DEV-O1";
    p.detectArgs->channels = {0};
    p.detectArgs->audioMode = 0;
    p.detectArgs->streamBoundary = "client";  // the camera reads our parts by it
    p.devParam = std::make_shared<knet::npm::NPMDevParam>();
    p.devParam->tryType = knet::npm::kLocalBit;
    p.devParam->deviceIp = "127.0.0.1";
    p.devParam->deviceRecord.devId = "DEV-O1";
    p.devParam->deviceRecord.devicePort = port;
    p.devParam->deviceRecord.localVersion = "1.0";
    p.devParam->streamVersion = "1.0";
    return p;
}

TEST(DataOutNetDeviceTalkTest, AToneReachesTheCameraWholeAsG711InTs) {
    const auto tone = halvo::test::runCommand({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                               "sine=frequency=1000:sample_rate=8000:duration=5", "-ac", "1", "-f",
                                               "alaw", "-"});
    ASSERT_EQ(tone.exitCode, 0) << tone.err;
    ASSERT_EQ(tone.out.size(), 40000u);
    halvo::test::TempDir saved;
    ScenarioCamera camera;
    ASSERT_TRUE(camera.startTalkReader(saved.path())) << camera.sim.error();
    halvo::test::SessionRig rig;
    ASSERT_TRUE(rig.started);
    DeviceOutputRig out(DataOut::kFormatTS, 1, DataOutNetDevice::clientSessions(&rig.driver.service),
                        talkSession(camera.sim.port("media")));
    ASSERT_EQ(out.output->start(), 0);
    out.queueBytes(tone.out, 320);  // 40 ms units
    ASSERT_TRUE(halvo::test::pumpUntil(out.wake, [&] {
        out.output->process();
        return out.audio->size() == 0;
    }));
    // The input ends: the output stops its session gracefully.
    out.output->drain();
    ASSERT_TRUE(halvo::test::pumpUntil(out.wake, [&] {
        out.output->process();
        return !out.events.finishedCodes().empty();
    }));
    EXPECT_EQ(out.events.finishedCodes(), std::vector<int32_t>{0});

    bool ended = halvo::test::waitUntil([&] {
        for (const std::string& line : camera.sim.logLines()) {
            if (line.find("\"client-parts-end\"") != std::string::npos) return true;
        }
        return false;
    });
    ASSERT_TRUE(ended);
    const auto pes = halvo::test::runCommand({"/usr/bin/python3", halvo::test::sourceDir() + "/tests/media/tools/ts_pes.py",
                                              saved.file("session-1.bin"), "90"});
    ASSERT_EQ(pes.exitCode, 0) << pes.err;
    EXPECT_EQ(pes.out.size(), tone.out.size());
    EXPECT_TRUE(pes.out == tone.out);
    ASSERT_TRUE(halvo::test::writeWholeFile(saved.file("talk.alaw"), pes.out));
    const auto probe = halvo::test::runCommand({"ffprobe", "-v", "error", "-f", "alaw", "-sample_rate", "8000",
                                                "-show_entries", "stream=codec_name,sample_rate,channels:format=duration",
                                                "-of", "default=nw=1", saved.file("talk.alaw")});
    std::map<std::string, std::string> seen;
    for (auto& [k, v] : halvo::test::keyValues(probe.out)) seen[k] = v;
    EXPECT_EQ(seen["codec_name"], "pcm_alaw");
    EXPECT_EQ(seen["sample_rate"], "8000");
    EXPECT_EQ(seen["channels"], "1");
    EXPECT_NEAR(std::stod(seen.count("duration") ? seen["duration"] : "0"), 5.0, 0.1);
}

}  // namespace
}  // namespace kmedia::player
