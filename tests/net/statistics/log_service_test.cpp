#include "net/statistics/log_service.h"

#include <gtest/gtest.h>

#include "tests/net/statistics/statistics_test_support.h"

namespace knet::statistics {
namespace {

using halvo::test::statistics::pythonCanonical;

TEST(LogServiceTest, RegistrationRefusalsAndIds) {
    struct Row {
        const char* name;
        bool givenUp;
        std::string userType, activityType, devID;
        int32_t expected;
    };
    const Row rows[] = {
        {"accepted", false, "owner", "p2p", "DEV1", LogService::kOk},
        {"given up", true, "owner", "p2p", "DEV1", LogService::kGivenUp},
        {"no user type", false, "", "p2p", "DEV1", LogService::kMissingArgument},
        {"no activity type", false, "owner", "", "DEV1", LogService::kMissingArgument},
        {"no device", false, "owner", "p2p", "", LogService::kMissingArgument},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LogService service;
        if (row.givenUp) service.giveUp();
        int64_t id = -5;
        EXPECT_EQ(service.registerActivity(row.userType, row.activityType, LogDeviceInfo{row.devID, "", "", false},
                                           id),
                  row.expected);
        EXPECT_EQ(service.queuedCount(), row.expected == 0 ? 1u : 0u);
        if (row.expected != 0) { EXPECT_EQ(id, -5); } // untouched
    }
    LogService service;
    int64_t a = 0, b = 0;
    ASSERT_EQ(service.registerActivity("owner", "p2p", {"DEV1", "", "", false}, a), 0);
    ASSERT_EQ(service.registerActivity("owner", "p2p", {"DEV1", "", "", false}, b), 0);
    EXPECT_NE(a, b);
}

TEST(LogServiceTest, EventsQueuePerActivityUpToTheCapacity) {
    LogService service;
    int64_t a = 0, b = 0;
    ASSERT_EQ(service.registerActivity("owner", "p2p", {"A", "", "", false}, a), 0);
    ASSERT_EQ(service.registerActivity("role", "p2p", {"B", "", "", false}, b), 0);
    auto event = [](const char* type) {
        auto e = std::make_shared<EventFinish>();
        e->type = type;
        return e;
    };
    EXPECT_EQ(service.sendEvent(a, event("punch")), 0);
    EXPECT_EQ(service.sendEvent(b, event("finish")), 0);
    EXPECT_EQ(service.sendEvent(a, event("finish")), 0);
    EXPECT_EQ(service.sendEvent(a, nullptr), LogService::kFailed);
    const auto pendingA = service.pendingActivity(a);
    ASSERT_TRUE(pendingA);
    ASSERT_EQ(pendingA->events.size(), 2u);
    EXPECT_EQ(pendingA->events[0]->type, "punch");
    EXPECT_EQ(pendingA->events[1]->type, "finish");
    EXPECT_EQ(service.pendingActivity(b)->events.size(), 1u);
    EXPECT_FALSE(service.pendingActivity(a + b));

    while (service.queuedCount() < LogService::kUserQueueCapacity) ASSERT_EQ(service.sendEvent(a, event("p2p")), 0);
    EXPECT_EQ(service.sendEvent(a, event("p2p")), LogService::kFailed);
    service.giveUp();
    EXPECT_EQ(service.sendEvent(a, event("p2p")), LogService::kGivenUp);
}

TEST(LogServiceTest, StatDocumentOfFinishAndPunch) {
    Activity activity;
    activity.activityID = 12;
    activity.startTime = 1000;
    activity.includeInfo = false;
    auto finish = std::make_shared<EventFinish>();
    finish->type = "finish";
    finish->version = "1.1";
    finish->reason = "USER_STOP";
    finish->finishTime = 1523;
    finish->bytesReceived = 100;
    activity.events.push_back(finish);
    const std::string doc = buildStatDocument(activity, {}, "");
    EXPECT_EQ(doc,
              R"({"clientType":"app","data":{"activityInfo":{"activityID":"12","events":[{"bytesReceived":"100",)"
              R"("duration":523,"reason":"USER_STOP","type":"finish","version":"1.1"}]},"clientInfo":{"appID":""}},)"
              R"("version":"1.3"})");
    EXPECT_EQ(pythonCanonical(doc), doc);

    // Full information, a local device, times before the start and far after it.
    activity.includeInfo = true;
    activity.userType = "role";
    activity.activityType = "p2p";
    activity.device = {"DEV1", "fw", "model", true};
    auto punch = std::make_shared<EventPunch>();
    punch->type = "punch";
    punch->version = "1.1";
    punch->startTime = 10;                        // before the activity: 0
    punch->endTime = 1000 + (int64_t{1} << 31);   // wraps as signed 32 bits
    punch->stunServerIP = 0x7F000001;
    finish->bytesReceived = -3;
    activity.events.push_back(punch);
    const auto fields = nlohmann::json::parse(buildStatDocument(activity, {"m", "s", "b", "app", "c"}, ""));
    const auto& info = fields["data"]["activityInfo"];
    EXPECT_EQ(info["networkType"], " local");
    EXPECT_EQ(info["devices"][0]["devModel"], "model");
    EXPECT_EQ(fields["data"]["clientInfo"]["buildNumber"], "b");
    EXPECT_EQ(info["events"][0]["bytesReceived"], "-3");
    EXPECT_EQ(info["events"][1]["startTime"], 0);
    EXPECT_EQ(info["events"][1]["endTime"], INT32_MIN);
    EXPECT_EQ(info["events"][1]["stunServerIP"], "127.0.0.1");
}

}  // namespace
}  // namespace knet::statistics
