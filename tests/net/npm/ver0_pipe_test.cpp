#include "net/npm/ver0_pipe.h"

#include <gtest/gtest.h>

#include "tests/net/npm/npm_test_support.h"

namespace halvo::test::npm {
namespace {

// STUN fails, the relay starts in the same step and holds; a later STUN
// retry wins and replaces it.
TEST(Ver0Pipe, StunThenRelayThenStun) {
    ManagerRig rig;
    Told told;
    const int32_t id = rig.request(rig.args(told), ManagerRig::device(3, "1.2", "1.0"));
    rig.pass();
    auto p = rig.pipe(id);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->pipeType, -2);
    EXPECT_EQ(p->pendingTypes, kStunBit);
    EXPECT_EQ(p->connectionParams[0]->llConnectTimeout, 5000);
    ManagerRig::report(*p, kStunBit, -600203);
    rig.pass();
    EXPECT_EQ(p->pendingTypes, kRelayBit);
    ASSERT_EQ(told.results.size(), 1u);
    EXPECT_EQ(p->deliveryState, 3);  // a first failure with the relay still to come
    // The failure is handled: waiting for the relay's report, the manager
    // sleeps instead of passing again at once.
    EXPECT_EQ(p->resultQueue->size(), 0);
    EXPECT_GT(rig.probe.nextWaitTime(), 0);
    ManagerRig::report(*p, kRelayBit, 0);
    rig.pass();
    EXPECT_EQ(p->connectedType, kRelayBit);
    ASSERT_EQ(told.results.size(), 2u);
    EXPECT_EQ(told.results[1].p2pType, kRelayBit);
    // Running on the relay, STUN is retried at once, with the longer time-out.
    rig.pass();
    rig.pass();
    EXPECT_EQ(p->pendingTypes, kStunBit);
    EXPECT_EQ(p->connectedType, kRelayBit);
    EXPECT_EQ(p->connectionParams[0]->llConnectTimeout, 20000);
    EXPECT_EQ(p->reconnectDelay, 2000);
    ManagerRig::report(*p, kStunBit, 0);
    rig.pass();
    EXPECT_EQ(p->connectedType, kStunBit);
    ASSERT_EQ(told.results.size(), 3u);
    EXPECT_EQ(told.results[2].p2pType, kStunBit);
    EXPECT_EQ(told.results[2].errorCode, 0);
}

TEST(Ver0Pipe, StunOnlyFailureDeletesThePipe) {
    ManagerRig rig;
    Told told;
    const int32_t id = rig.request(rig.args(told), ManagerRig::device(2, "1.2", "1.0"));
    rig.pass();
    auto p = rig.pipe(id);
    ASSERT_TRUE(p);
    ManagerRig::report(*p, kStunBit, -600203);
    rig.pass();
    EXPECT_TRUE(p->deleting);
    rig.pass();
    EXPECT_FALSE(rig.pipe(id));
    // The failure was told; the deletion adds nothing.
    ASSERT_EQ(told.results.size(), 1u);
    EXPECT_EQ(told.results[0].errorCode, -600203);
}

TEST(Ver0Pipe, MarkDelivered) {
    struct Row {
        const char* name;
        int32_t tryType;
        std::vector<int32_t> errors;
        int32_t state;
    };
    const Row rows[] = {
        {"first error", 3, {-1}, 3},
        {"second error", 3, {-1, -1}, 1},
        {"success", 3, {0}, 2},
        {"error after success", 3, {0, -1}, 2},
        {"one kind: error", 2, {-1}, 1},
        {"one kind: success then error", 1, {0, -1}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Ver0Pipe pipe(1);
        pipe.tryType = row.tryType;
        for (int32_t e : row.errors) pipe.markDelivered(e);
        EXPECT_EQ(pipe.deliveryState, row.state);
    }
}

// Retries on the relay grow 2000, 4000, then 5000 ms.
TEST(Ver0Pipe, RetryDelaysCapAt5000) {
    TestClock clock;
    Ver0Pipe pipe(1, clock.clock());
    pipe.tryType = 3;
    pipe.connectedType = kRelayBit;
    std::vector<int64_t> delays;
    for (int i = 0; i < 4; ++i) {
        pipe.setState(2);
        clock.advanceMs(pipe.reconnectDelay);
        pipe.check();
        delays.push_back(pipe.reconnectDelay);
    }
    EXPECT_EQ(delays, (std::vector<int64_t>{2000, 4000, 5000, 5000}));
}

}  // namespace
}  // namespace halvo::test::npm
