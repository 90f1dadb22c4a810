/*
 * Drives LogService from registration through queued events, and separately checks the JSON text
 * buildStatDocument makes of an Activity. The service tests register first, because sendEvent and
 * pendingActivity find an activity by the id that registerActivity writes to its last argument.
 * The document tests fill in Activity and event objects by hand and need no service. Expected
 * documents are mostly whole strings, so member order, spacing and the choice between number and
 * string all count, and pythonCanonical gives a second opinion on the form.
 */
#include "net/statistics/log_service.h"

#include <gtest/gtest.h>

#include "tests/net/statistics/statistics_test_support.h"
#include "tests/support/log_capture.h"
#include "util/log/log.h"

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
    // Each row gets its own service, so a giveUp() does not carry over to the next row and the
    // queue count starts from zero.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LogService service;
        if (row.givenUp) service.giveUp();
        // A marker value: a refused registration must leave the caller's id as it was.
        int64_t id = -5;
        EXPECT_EQ(service.registerActivity(row.userType, row.activityType, LogDeviceInfo{row.devID, "", "", false},
                                           id),
                  row.expected);
        // An accepted registration takes a place in the queue itself, before any event is sent; a
        // refused one takes none.
        EXPECT_EQ(service.queuedCount(), row.expected == 0 ? 1u : 0u);
        if (row.expected != 0) { EXPECT_EQ(id, -5); } // untouched
    }
    // Registering the same owner, type and device twice is no error and is not merged: each call
    // gives a new activity.
    LogService service;
    int64_t a = 0, b = 0;
    ASSERT_EQ(service.registerActivity("owner", "p2p", {"DEV1", "", "", false}, a), 0);
    ASSERT_EQ(service.registerActivity("owner", "p2p", {"DEV1", "", "", false}, b), 0);
    EXPECT_NE(a, b);
}

// The service's own lines are per-event detail under its tag: a log of
// debug lines and up leaves them out.
TEST(LogServiceTest, RegistrationsAndEventsAreLoggedAsDetail) {
    halvo::test::LogCapture log;
    // The Debug round expects the lines to be absent, so take() must not return again what the
    // Verbose round logged.
    for (const int minimum : {kutil::Log::Verbose, kutil::Log::Debug}) {
        SCOPED_TRACE(minimum);
        kutil::Log::setLevel(minimum);
        LogService service;
        int64_t a = 0;
        ASSERT_EQ(service.registerActivity("owner", "p2p", {"A", "", "", false}, a), 0);
        ASSERT_EQ(service.sendEvent(a, std::make_shared<EventFinish>()), 0);
        const std::string text = log.take();
        const bool kept = minimum == kutil::Log::Verbose;
        EXPECT_EQ(text.find("logservice: Register activity, activity ID ") != std::string::npos, kept) << text;
        EXPECT_EQ(text.find("logservice: send event, belong to activity ") != std::string::npos, kept) << text;
    }
}

TEST(LogServiceTest, EventsQueuePerActivityUpToTheCapacity) {
    LogService service;
    int64_t a = 0, b = 0;
    ASSERT_EQ(service.registerActivity("owner", "p2p", {"A", "", "", false}, a), 0);
    ASSERT_EQ(service.registerActivity("role", "p2p", {"B", "", "", false}, b), 0);
    // The type text is set freely here: an EventFinish labelled "punch" is queued like the rest,
    // which lets the checks below tell events apart by their text.
    auto event = [](const char* type) {
        auto e = std::make_shared<EventFinish>();
        e->type = type;
        return e;
    };
    EXPECT_EQ(service.sendEvent(a, event("punch")), 0);
    EXPECT_EQ(service.sendEvent(b, event("finish")), 0);
    EXPECT_EQ(service.sendEvent(a, event("finish")), 0);
    // A null event is refused and must leave nothing behind, which the size of 2 below confirms.
    EXPECT_EQ(service.sendEvent(a, nullptr), LogService::kFailed);
    const auto pendingA = service.pendingActivity(a);
    ASSERT_TRUE(pendingA);
    // The two events sent to a stay in sending order, although b's event was sent between them.
    ASSERT_EQ(pendingA->events.size(), 2u);
    EXPECT_EQ(pendingA->events[0]->type, "punch");
    EXPECT_EQ(pendingA->events[1]->type, "finish");
    EXPECT_EQ(service.pendingActivity(b)->events.size(), 1u);
    // The sum differs from both ids as long as neither is 0, so it stands for an id that was not
    // registered.
    EXPECT_FALSE(service.pendingActivity(a + b));

    while (service.queuedCount() < LogService::kUserQueueCapacity) ASSERT_EQ(service.sendEvent(a, event("p2p")), 0);
    // The loop above ends once queuedCount() reaches the capacity, so this is the first event too
    // many. The count is for the whole service and includes registrations, so what b holds also
    // uses up room for a.
    EXPECT_EQ(service.sendEvent(a, event("p2p")), LogService::kFailed);
    service.giveUp();
    // The queue is still full, yet the answer is kGivenUp and not kFailed: having given up takes
    // precedence over lack of room.
    EXPECT_EQ(service.sendEvent(a, event("p2p")), LogService::kGivenUp);
}

TEST(LogServiceTest, StatDocumentOfFinishAndPunch) {
    Activity activity;
    activity.activityID = 12;
    activity.startTime = 1000;
    // Without the information the activityInfo object holds just the id and the events;
    // networkType and devices are looked for further down, with the flag on.
    activity.includeInfo = false;
    auto finish = std::make_shared<EventFinish>();
    finish->type = "finish";
    finish->version = "1.1";
    finish->reason = "USER_STOP";
    // Written as a duration from the activity's start: 1523 - 1000 = 523.
    finish->finishTime = 1523;
    finish->bytesReceived = 100;
    activity.events.push_back(finish);
    const std::string doc = buildStatDocument(activity, {}, "");
    EXPECT_EQ(doc,
              R"({"clientType":"app","data":{"activityInfo":{"activityID":"12","events":[{"bytesReceived":"100",)"
              R"("duration":523,"reason":"USER_STOP","type":"finish","version":"1.1"}]},"clientInfo":{"appID":""}},)"
              R"("version":"1.3"})");
    // The oracle sorts keys and drops spaces, so equality shows the text is already canonical. A
    // failed python run returns an error text, which fails the comparison too.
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
    // The activity shares this object, so the change shows up in events[0] of the next document.
    finish->bytesReceived = -3;
    activity.events.push_back(punch);
    const auto fields = nlohmann::json::parse(buildStatDocument(activity, {"m", "s", "b", "app", "c"}, ""));
    const auto& info = fields["data"]["activityInfo"];
    // The leading space belongs to the expected value.
    EXPECT_EQ(info["networkType"], " local");
    EXPECT_EQ(info["devices"][0]["devModel"], "model");
    EXPECT_EQ(fields["data"]["clientInfo"]["buildNumber"], "b");
    EXPECT_EQ(info["events"][0]["bytesReceived"], "-3");
    // 10 - 1000 = -990 is raised to 0.
    EXPECT_EQ(info["events"][1]["startTime"], 0);
    // The difference is 2^31, one more than INT32_MAX, and comes out as INT32_MIN; a late time is
    // not capped the way an early one is.
    EXPECT_EQ(info["events"][1]["endTime"], INT32_MIN);
    // The address is read with its highest byte first: 0x7F is 127, then 0, 0 and 1.
    EXPECT_EQ(info["events"][1]["stunServerIP"], "127.0.0.1");
}

// Each kind of event with the members it carries in the document; times
// are relative to the activity's start at 1000 ms.
TEST(LogServiceTest, StatDocumentOfEachEventKind) {
    auto firstPlay = std::make_shared<EventFirstPlayTime>();
    firstPlay->type = "firstPlayTime";
    firstPlay->version = "1.0";
    firstPlay->firstPlayTime = 1250;

    auto p2p = [](std::shared_ptr<InstantLog> instantLog, int64_t bytesReceived, int64_t streamStartTime) {
        auto e = std::make_shared<EventP2P>();
        e->type = "p2p";
        e->version = "1.4";
        e->sessionID = "s-1";
        e->stopReason = -600113;
        e->streamStartTime = streamStartTime;
        e->endTime = 1030;
        e->bytesReceived = bytesReceived;
        // Rates are written as strings with four decimals, here "0.1250".
        e->lowFPSRate = 0.125;
        e->instantLog = std::move(instantLog);
        return e;
    };
    auto series = [](std::vector<int32_t> pktRecv, std::vector<int32_t> pktRecvLoss, std::vector<int32_t> fps) {
        auto log = std::make_shared<InstantLog>();
        log->pktRecv = std::move(pktRecv);
        log->pktRecvLoss = std::move(pktRecvLoss);
        log->fps = std::move(fps);
        // Every series carries this sample, and no expected text below contains it: float samples
        // stay out of the document.
        log->floatSamples = {1.5};
        return log;
    };
    auto noRate = p2p(nullptr, -3, 10);
    // A rate of zero is still written in preview, as "0.0000"; the activity type decides whether
    // the member appears, not its value.
    noRate->lowFPSRate = 0.0;

    auto relay = std::make_shared<EventRelay>();
    relay->type = "relay";
    relay->version = "1.2";
    relay->impVersion = 1;
    relay->startTime = 1010;
    relay->streamStartTime = 1020;
    relay->endTime = 1030;
    relay->bytesReceived = 4000;
    relay->stopReason = -5;
    relay->lowFPSRate = 0.5;

    auto r2p = std::make_shared<EventRelay2P2P>();
    r2p->type = "r2p";
    r2p->version = "1.1";
    r2p->startTime = 1100;
    r2p->endTime = 1000 + (int64_t{1} << 31);  // wraps as signed 32 bits
    r2p->count = 2;
    r2p->errorCode = -7;

    auto other = std::make_shared<Event>();
    other->type = "mystery";
    other->version = "9";
    // The label says p2p but the object is a plain Event, so just type and version may come out.
    // Choosing the members by the label alone would mean reading EventP2P fields this object does
    // not have.
    auto plainP2P = std::make_shared<Event>();
    plainP2P->type = "p2p";
    plainP2P->version = "1.4";

    struct Row {
        const char* name;
        std::shared_ptr<Event> event;
        const char* activityType;
        const char* expected;
    };
    // Preview and playback rows differ in lowFPSRate and fps, which are written for preview alone.
    // An empty series is left out rather than written as an empty array. The relay event appears
    // in two rows unchanged, so the activity type accounts for the difference in its text.
    const Row rows[] = {
        {"first play time", firstPlay, "preview", R"({"firstPlayTime":250,"type":"firstPlayTime","version":"1.0"})"},
        {"p2p in preview with series", p2p(series({3, 4}, {}, {25, 24}), 4000, 1020), "preview",
         R"({"bytesReceived":"4000","endTime":30,"fps":[25,24],"lowFPSRate":"0.1250","pktRecv":[3,4],)"
         R"("sessionID":"s-1","stopReason":-600113,"streamStartTime":20,"type":"p2p","version":"1.4"})"},
        {"p2p in playback: no rate, no frame rates", p2p(series({}, {1}, {25}), 4000, 1020), "playback",
         R"({"bytesReceived":"4000","endTime":30,"pktRecvLoss":[1],"sessionID":"s-1","stopReason":-600113,)"
         R"("streamStartTime":20,"type":"p2p","version":"1.4"})"},
        {"p2p in preview with empty series", p2p(series({}, {}, {}), 4000, 1020), "preview",
         R"({"bytesReceived":"4000","endTime":30,"lowFPSRate":"0.1250","sessionID":"s-1","stopReason":-600113,)"
         R"("streamStartTime":20,"type":"p2p","version":"1.4"})"},
        {"p2p without series, early start, negative bytes", noRate, "preview",
         R"({"bytesReceived":"-3","endTime":30,"lowFPSRate":"0.0000","sessionID":"s-1","stopReason":-600113,)"
         R"("streamStartTime":0,"type":"p2p","version":"1.4"})"},
        {"relay in preview", relay, "preview",
         R"({"bytesReceived":"4000","endTime":30,"impVersion":1,"lowFPSRate":"0.5000","startTime":10,)"
         R"("stopReason":-5,"streamStartTime":20,"type":"relay","version":"1.2"})"},
        {"relay in playback", relay, "playback",
         R"({"bytesReceived":"4000","endTime":30,"impVersion":1,"startTime":10,"stopReason":-5,)"
         R"("streamStartTime":20,"type":"relay","version":"1.2"})"},
        {"relay to p2p", r2p, "preview",
         R"({"count":2,"endTime":-2147483648,"errorCode":-7,"startTime":100,"type":"r2p","version":"1.1"})"},
        {"unknown kind", other, "preview", R"({"type":"mystery","version":"9"})"},
        {"p2p type on a plain event", plainP2P, "preview", R"({"type":"p2p","version":"1.4"})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Activity activity;
        activity.activityID = 7;
        activity.startTime = 1000;
        activity.includeInfo = false;
        // With includeInfo off the type itself is not written, so it shows only through the
        // members of the event.
        activity.activityType = row.activityType;
        activity.events.push_back(row.event);
        const std::string doc = buildStatDocument(activity, {}, "");
        const std::string prefix = R"({"clientType":"app","data":{"activityInfo":{"activityID":"7","events":[)";
        const std::string suffix = R"(]},"clientInfo":{"appID":""}},"version":"1.3"})";
        EXPECT_EQ(doc, prefix + row.expected + suffix);
        EXPECT_EQ(pythonCanonical(doc), doc);
    }
}

}  // namespace
}  // namespace knet::statistics
