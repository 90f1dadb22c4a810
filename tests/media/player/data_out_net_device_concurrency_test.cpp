#include "media/player/data_out_net_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/media/player/codec_task_support.h"
#include "tests/media/player/data_out_net_device_support.h"

namespace kmedia::player {
namespace {

using halvo::test::DeviceOutputRig;

TEST(DataOutNetDeviceConcurrencyTest, ATalkEndOnTheSessionThreadIsReportedOnTheEngineThread) {
    DeviceOutputRig rig(DataOut::kFormatRTP, 1);
    ASSERT_EQ(rig.output->start(), 0);
    std::thread session([&] { rig.state->end(-600711); });
    session.join();
    EXPECT_TRUE(rig.events.finishedCodes().empty());  // nothing on the session's thread
    ASSERT_TRUE(halvo::test::pumpUntil(rig.wake, [&] {
        rig.output->process();
        return !rig.events.finishedCodes().empty();
    }));
    EXPECT_EQ(rig.events.finishedCodes(), std::vector<int32_t>{-600711});
    ASSERT_EQ(rig.events.finishThreads.size(), 1u);
    EXPECT_EQ(rig.events.finishThreads[0], std::this_thread::get_id());
}

TEST(DataOutNetDeviceConcurrencyTest, DestroyingTheOutputAmidCallbacksIsSafe) {
    DeviceOutputRig rig(DataOut::kFormatTS, 1);
    ASSERT_EQ(rig.output->start(), 0);
    rig.queueAudio(4, 1024);
    std::atomic<bool> stop{false};
    std::thread session([&] {
        for (int code = -1; !stop.load(); --code) rig.state->end(code);
    });
    // Let the session call in a good many times while the engine runs.
    const bool called = halvo::test::pumpUntil(rig.wake, [&] {
        rig.output->process();
        std::string ignored;
        rig.state->drainTo(&ignored);
        return rig.state->callbacksRun.load() >= 50;
    });
    rig.output.reset();
    const int afterDestroy = rig.state->callbacksRun.load();
    stop.store(true);
    session.join();
    EXPECT_TRUE(called);
    // Once the output is gone the session finds no callback any more.
    EXPECT_EQ(rig.state->callbacksRun.load(), afterDestroy);
    EXPECT_LE(rig.events.finishedCodes().size(), 1u);
}

}  // namespace
}  // namespace kmedia::player
