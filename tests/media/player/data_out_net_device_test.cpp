#include "media/player/data_out_net_device.h"

#include <gtest/gtest.h>

#include "tests/media/codec/media_tools.h"
#include "tests/media/player/codec_task_support.h"
#include "tests/media/player/data_out_net_device_support.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"

namespace kmedia::player {
namespace {

using halvo::test::DeviceOutputRig;

// Sends `units` through the output until the multiplexer has taken them
// all and the output has ended; returns what the session read.
std::string sendAll(DeviceOutputRig& rig) {
    std::string sent;
    EXPECT_TRUE(halvo::test::pumpUntil(rig.wake, [&] {
        rig.output->process();
        rig.state->drainTo(&sent);
        return rig.audio->size() == 0;
    }));
    rig.output->drain();
    EXPECT_TRUE(halvo::test::pumpUntil(rig.wake, [&] {
        rig.output->process();
        rig.state->drainTo(&sent);
        return !rig.events.finishedCodes().empty();
    }));
    return sent;
}

TEST(DataOutNetDeviceTest, RtpCarriesTheG711BytesToTheDevice) {
    DeviceOutputRig rig(DataOut::kFormatRTP, 1);
    ASSERT_EQ(rig.output->start(), 0);
    EXPECT_EQ(rig.events.states, (std::vector<std::pair<int32_t, int32_t>>{{9, 2}}));
    const std::string audio = rig.queueAudio(12, 1024);
    const std::string sent = sendAll(rig);
    EXPECT_EQ(rig.events.finishedCodes(), std::vector<int32_t>{1});
    EXPECT_EQ(rig.state->stops, std::vector<bool>{false});
    ASSERT_GT(sent.size(), 4u);
    ASSERT_EQ(sent[0], '$');
    halvo::test::TempDir dir;
    ASSERT_TRUE(halvo::test::writeWholeFile(dir.file("talk.rtp"), sent));
    const auto dump = halvo::test::runCommand({"/usr/bin/python3", halvo::test::sourceDir() + "/tests/media/tools/rtpdump.py",
                                               dir.file("talk.rtp"), std::to_string(static_cast<uint8_t>(sent[1])), "raw"});
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    EXPECT_EQ(dump.out, audio);
}

TEST(DataOutNetDeviceTest, TsCarriesTheG711BytesAsPesPayloads) {
    DeviceOutputRig rig(DataOut::kFormatTS, 1);
    ASSERT_EQ(rig.output->start(), 0);
    const std::string audio = rig.queueAudio(12, 1024);
    const std::string sent = sendAll(rig);
    EXPECT_EQ(rig.events.finishedCodes(), std::vector<int32_t>{1});
    halvo::test::TempDir dir;
    ASSERT_TRUE(halvo::test::writeWholeFile(dir.file("talk.ts"), sent));
    const auto pes = halvo::test::runCommand({"/usr/bin/python3", halvo::test::sourceDir() + "/tests/media/tools/ts_pes.py",
                                              dir.file("talk.ts"), "90"});
    ASSERT_EQ(pes.exitCode, 0) << pes.err;
    EXPECT_EQ(pes.out, audio);
}

TEST(DataOutNetDeviceTest, ARefusedSessionEndsTheOutputAtOnce) {
    DeviceOutputRig rig(DataOut::kFormatRTP, 1);
    rig.state->startAnswer = -1;
    EXPECT_EQ(rig.output->start(), -2);
    EXPECT_EQ(rig.events.states, (std::vector<std::pair<int32_t, int32_t>>{{9, 2}}));
    EXPECT_EQ(rig.events.finishedCodes(), std::vector<int32_t>{-600801});
    EXPECT_EQ(rig.events.ids, (std::pair<int32_t, int32_t>{9, 1}));
    rig.output->process();
    EXPECT_EQ(rig.events.finishedCodes().size(), 1u);
}

TEST(DataOutNetDeviceTest, AStopDuringSetUpReportsOnlyWhenTheSetUpEnds) {
    DeviceOutputRig rig(DataOut::kFormatTS, 0);  // an upload
    rig.state->stopAnswer = -2;
    ASSERT_EQ(rig.output->start(), 0);
    EXPECT_EQ(rig.output->stop(false), -1);
    rig.output->drain();
    ASSERT_TRUE(halvo::test::pumpUntil(rig.wake, [&] {
        rig.output->process();
        return rig.state->stops.size() >= 2;  // the base's own graceful stop
    }));
    for (int i = 0; i < 5; ++i) rig.output->process();
    EXPECT_TRUE(rig.events.finishedCodes().empty());
    EXPECT_EQ(rig.state->stops, (std::vector<bool>{true, false}));
    // The session's set-up ends; its result comes through the output's queue.
    rig.state->end(-600712);
    EXPECT_TRUE(rig.events.finishedCodes().empty());
    EXPECT_FALSE(rig.output->isIdle());
    ASSERT_TRUE(halvo::test::pumpUntil(rig.wake, [&] {
        rig.output->process();
        return !rig.events.finishedCodes().empty();
    }));
    EXPECT_EQ(rig.events.finishedCodes(), std::vector<int32_t>{-600712});
    rig.state->end(0);
    for (int i = 0; i < 3; ++i) rig.output->process();
    EXPECT_EQ(rig.events.finishedCodes().size(), 1u);
}

TEST(DataOutNetDeviceTest, TheSessionTypeIsTheLowByte) {
    const struct {
        int32_t given;
        int32_t type;
        bool queued;
    } cases[] = {{0, 0, true}, {1, 1, false}, {0x100, 0, true}, {0x101, 1, false}};
    for (const auto& c : cases) {
        auto state = halvo::test::makeFakeSessionState();
        DataOutNetDevice output(DataOut::kFormatTS, transport::SessionParam{}, c.given, halvo::test::fakeSessions(state));
        EXPECT_EQ(output.sessionType(), c.type) << c.given;
        EXPECT_EQ(state->type, c.type) << c.given;
        EXPECT_EQ(state->queue != nullptr, c.queued) << c.given;
    }
}

}  // namespace
}  // namespace kmedia::player
