#include "net/npm/pre_relay_pipe.h"

#include <gtest/gtest.h>

#include "tests/net/npm/npm_test_support.h"

namespace halvo::test::npm {
namespace {

// A stop before the lifetime reconnects; after it the pre-relay goes.
TEST(PreRelayPipe, StopByAge) {
    struct Row {
        int64_t ageMs;
        bool deleting;
    };
    for (const Row& row : {Row{69999, false}, Row{70000, false}, Row{70001, true}}) {
        SCOPED_TRACE(row.ageMs);
        TestClock clock;
        PreRelayPipe pipe(1, clock.clock());
        pipe.deliveryState = 2;
        clock.advanceMs(row.ageMs);
        pipe.stop(kRelayBit);
        EXPECT_EQ(pipe.state, 3);
        EXPECT_EQ(pipe.deleting, row.deleting);
        EXPECT_EQ(pipe.deliveryState, row.deleting ? 2 : 0);
    }
}

// A final device error deletes an unused pre-relay; in use it is delivered.
TEST(PreRelayPipe, FinalDeviceErrors) {
    struct Row {
        const char* name;
        int32_t ec;
        bool inUse;
        bool deleted;
        bool told;
    };
    const Row rows[] = {
        {"unused, -20571", -20571, false, true, false},
        {"unused, -20506", -20506, false, true, false},
        {"unused, time-out: retried", -600203, false, false, false},
        {"in use, -20571", -20571, true, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ManagerRig rig;
        auto d = ManagerRig::device(kRelayBit);
        auto p = rig.probe.createPipe(-1, PreRelayPipe::kPipeType, d);
        ASSERT_TRUE(p);
        Told told;
        p->updateDetectArgs(rig.args(told));
        p->setUsing(row.inUse);
        rig.pass();
        ASSERT_EQ(p->pendingTypes, kRelayBit);
        ManagerRig::report(*p, kRelayBit, row.ec);
        rig.pass();
        rig.pass();
        EXPECT_EQ(rig.pipe(p->pipeId) == nullptr, row.deleted);
        ASSERT_EQ(told.results.empty(), !row.told);
        if (row.told) {
            EXPECT_EQ(told.results[0].errorCode, row.ec);
        }
    }
}

// A failed pre-relay retries every 2000 ms; once its 70 s are over it expires.
TEST(PreRelayPipe, RetriesThenExpires) {
    ManagerRig rig;
    auto p = rig.probe.createPipe(-1, PreRelayPipe::kPipeType, ManagerRig::device(kRelayBit));
    rig.pass();
    ManagerRig::report(*p, kRelayBit, -600203);
    rig.pass();
    ASSERT_EQ(p->state, 2);
    EXPECT_EQ(p->waitTime(), 2001);
    rig.clock.advanceMs(2000);
    rig.pass();
    EXPECT_EQ(p->state, 2);  // not yet: the delay must be exceeded
    rig.clock.advanceMs(1);
    rig.pass();
    rig.pass();
    EXPECT_EQ(p->pendingTypes, kRelayBit);  // reconnecting
    ManagerRig::report(*p, kRelayBit, 0);
    rig.pass();
    EXPECT_EQ(p->connectedType, kRelayBit);
    rig.clock.advanceMs(70000);
    rig.pass();
    rig.pass();
    EXPECT_FALSE(rig.pipe(p->pipeId));
}

// A pre-relay still connecting when its 70 s are over leaves the manager
// asleep until its connection answers (no busy pass); running idle then, it
// expires at once.
TEST(PreRelayPipe, ConnectingPastItsLifetimeWaitsForTheAnswer) {
    ManagerRig rig;
    auto p = rig.probe.createPipe(-1, PreRelayPipe::kPipeType, ManagerRig::device(kRelayBit));
    ASSERT_TRUE(p);
    rig.pass();
    ASSERT_EQ(p->state, 1);
    ASSERT_EQ(p->pendingTypes, kRelayBit);
    rig.clock.advanceMs(70001);
    EXPECT_GT(p->waitTime(), 0);
    EXPECT_GT(rig.probe.nextWaitTime(), 0);
    rig.pass();
    EXPECT_EQ(p->state, 1);
    ManagerRig::report(*p, kRelayBit, 0);
    EXPECT_EQ(p->waitTime(), 0);
    rig.pass();
    ASSERT_EQ(p->state, 2);
    EXPECT_EQ(p->connectedType, kRelayBit);
    EXPECT_EQ(p->waitTime(), 0);
    rig.pass();
    rig.pass();
    EXPECT_FALSE(rig.pipe(p->pipeId));
}

}  // namespace
}  // namespace halvo::test::npm
