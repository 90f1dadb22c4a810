#include "net/npm/single_kind_pipe.h"

#include <gtest/gtest.h>

#include "net/npm/local_pipe.h"
#include "tests/net/npm/npm_test_support.h"

namespace halvo::test::npm {
namespace {

namespace err = knet::npm::error;

// One-slot kinds: every outcome goes to the caller; only a success holds.
TEST(SingleKindPipe, OutcomesAreDelivered) {
    struct Row {
        const char* name;
        int32_t type;
        int32_t bit;
        int32_t ec;
    };
    const Row rows[] = {
        {"local success", -3, kLocalBit, 0},
        {"local failure", -3, kLocalBit, -600203},
        {"multicast success", -4, kMulticastBit, 0},
        {"relay failure", -1, kRelayBit, -20571},
        {"relay success", -1, kRelayBit, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ManagerRig rig;
        Told told;
        auto d = ManagerRig::device(row.bit);
        const int32_t id = rig.request(rig.args(told), d);
        rig.pass();
        auto p = rig.pipe(id);
        ASSERT_TRUE(p);
        ASSERT_EQ(p->pipeType, row.type);
        ASSERT_EQ(p->pendingTypes, row.bit);
        ManagerRig::report(*p, row.bit, row.ec);
        rig.pass();
        ASSERT_EQ(told.results.size(), 1u);
        EXPECT_EQ(told.results[0].pipeId, id);
        EXPECT_EQ(told.results[0].errorCode, row.ec);
        EXPECT_EQ(told.results[0].p2pType, row.bit);
        EXPECT_EQ(p->connectedType, row.ec == 0 ? row.bit : 0);
        EXPECT_EQ(p->deliveryState, row.ec == 0 ? 2 : 1);
        EXPECT_EQ(p->state, 2);
        // A device list that drops every device deletes the pipe while the
        // caller still holds it: a caller told of a failure hears nothing
        // more, one told of a success hears of the loss through the broken
        // callback, never a second result.
        rig.manager.notifyDevices(0, {});
        for (int n = 0; n < 10 && rig.pipe(id); ++n) rig.pass();
        EXPECT_FALSE(rig.pipe(id));
        EXPECT_EQ(told.results.size(), 1u);
        ASSERT_EQ(told.broken.size(), row.ec == 0 ? 1u : 0u);
        if (row.ec == 0) {
            EXPECT_EQ(told.broken[0].ec, err::kPipeDeleted);
        }
    }
}

// A local pipe whose device does not allow the local kind starts nothing
// and is reported failed once.
TEST(SingleKindPipe, KindNotAllowedIsASetupFailure) {
    ManagerRig rig;
    Told told;
    auto p = rig.probe.createPipe(-1, LocalPipe::kPipeType, ManagerRig::device(kRelayBit));
    ASSERT_TRUE(p);
    p->updateDetectArgs(rig.args(told));
    p->setUsing(true);
    rig.pass();
    ASSERT_EQ(told.results.size(), 1u);
    EXPECT_EQ(told.results[0].errorCode, err::kNoPipe);
    EXPECT_EQ(p->state, 2);
    rig.pass();
    EXPECT_EQ(told.results.size(), 1u);
}

// Relay kinds refresh the lease of their live connection; local does not.
TEST(SingleKindPipe, RefreshLifetimeOnlyForALiveRelay) {
    ManagerRig rig;
    Told told;
    const int32_t relayId = rig.request(rig.args(told), ManagerRig::device(kRelayBit));
    const int32_t localId = rig.request(rig.args(told), ManagerRig::device(kLocalBit));
    rig.pass();
    int before = rig.probe.context().pendingMessages();
    rig.manager.updateLifeTime(localId);
    rig.pass();
    EXPECT_EQ(rig.probe.context().pendingMessages(), before);
    rig.manager.updateLifeTime(relayId);
    rig.pass();
    EXPECT_EQ(rig.probe.context().pendingMessages(), before + 1);
}

}  // namespace
}  // namespace halvo::test::npm
