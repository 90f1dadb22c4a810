// PTZ motion through the simulated business platform: the bodies as the
// platform reads them, the code that comes back, and the waits that end
// without a reply.

#include "business/halvo/ptz_communication.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "net/aio/aio_error.h"
#include "net/utils/gateway_error_codes.h"
#include "tests/business/halvo/platform_sim_fixture.h"

namespace {

using halvo::test::platform::once;
using halvo::test::platform::PlatformSim;
using kbusiness::HalvoBusiness::ptz::PTZCommunication;
using nlohmann::json;

constexpr const char* kPath = PTZCommunication::kMotionCtrlPath;

class PtzAgainstThePlatform : public testing::Test {
protected:
    void SetUp() override {
        // Requests in the order of the tests' sends that need a shaped reply
        // carry a device id of their own.
        const json rules = {
            {{"match", {{"path", kPath}, {"body_contains", "\"id\":\"offline\""}}}, {"error_code", -80327}},
            {{"match", {{"path", kPath}, {"body_contains", "\"id\":\"drop\""}}}, {"fault", "drop"}},
            {{"match", {{"path", kPath}, {"body_contains", "\"id\":\"slow\""}}}, {"delay_ms", 20000},
             {"reply", {{"error_code", 0}}}},
        };
        ASSERT_TRUE(sim_.start(rules)) << sim_.error();
    }

    std::shared_ptr<PTZCommunication> make(int64_t waitLimitMs = PTZCommunication::kSyncWaitLimitMs) {
        return std::make_shared<PTZCommunication>(sim_.gateway(), waitLimitMs);
    }

    PlatformSim sim_;
};

TEST_F(PtzAgainstThePlatform, MotionBodiesAsThePlatformReadsThem) {
    struct Row {
        int direction;
        bool start;
        int speed;
        const char* body;
    } rows[] = {
        {1, true, 4, R"({"direction":1,"id":"d","speed":"0.571429","startOrNot":1})"},
        {5, true, 7, R"({"direction":5,"id":"d","speed":"1.000000","startOrNot":1})"},
        {0, false, 0, R"({"direction":0,"id":"d","speed":"0.000000","startOrNot":0})"},
        {9, true, 3, R"({"direction":9,"id":"d","speed":"0.428571","startOrNot":1})"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(make()->motionCtrl("d", row.direction, row.start, row.speed), 0) << row.body;
    }
    const auto entries = sim_.entriesOf(kPath, std::size(rows));
    ASSERT_EQ(entries.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(entries[i].value("body", ""), rows[i].body);
        EXPECT_EQ(entries[i].value("refused", ""), "");
    }
}

TEST_F(PtzAgainstThePlatform, ThePlatformCodeComesBack) {
    EXPECT_EQ(make()->motionCtrl("offline", 1, true, 4), -80327);
}

TEST_F(PtzAgainstThePlatform, ADroppedConnectionEndsTheWaitWithATransportCode) {
    const int32_t code = make(60000)->motionCtrl("drop", 1, true, 4);
    EXPECT_LT(code, 0);
    EXPECT_NE(code, -1);
}

TEST_F(PtzAgainstThePlatform, NoReplyEndsTheWaitAtItsDeadline) {
    EXPECT_EQ(make(300)->motionCtrl("slow", 1, true, 4), knet::aio::error::kTimeout);
    // The object goes; the late reply finds nothing to write to.
}

TEST(PtzCommunication, AReplyBeforeTheWaitBeginsStillEndsIt) {
    // Without a gateway the handler runs inside the send, before the wait:
    // the wait must see the completed exchange, not sit out its limit.
    auto ptz = std::make_shared<PTZCommunication>(nullptr, 600000);
    EXPECT_EQ(ptz->motionCtrl("d", 1, true, 4), knet::gateway::error::kServiceNotRegistered);
}

TEST(PtzCommunication, NeedsASharedOwner) {
    PTZCommunication ptz(nullptr, 1000);
    EXPECT_EQ(ptz.sendSync(PTZCommunication::kMotionCtrlPath, "{}"), PTZCommunication::kNotShared);
}

}  // namespace
