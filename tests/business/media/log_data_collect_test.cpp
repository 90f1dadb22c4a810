// The log collector's stop reasons, activity registration lines, sample
// bound, and the activities and events it leaves in a log service of the
// test's own.

#include "business/media/log_data_collect.h"

#include <gtest/gtest.h>

#include "net/statistics/log_service.h"
#include "tests/support/log_capture.h"

namespace {

using kbusiness::media::LogDataCollect;
using knet::statistics::Activity;
using knet::statistics::EventFinish;
using knet::statistics::EventFirstPlayTime;
using knet::statistics::EventP2P;
using knet::statistics::EventRelay;
using knet::statistics::EventRelay2P2P;
using knet::statistics::LogService;

// Yields null both for an index past the end and for an event of another type, so one ASSERT_TRUE
// on the result covers a missing event and a wrong one. The pointer refers to an object the
// activity's events hold, so the activity has to stay alive while it is used.
template <typename T>
const T* eventAs(const Activity& activity, size_t index) {
    return index < activity.events.size() ? dynamic_cast<const T*>(activity.events[index].get()) : nullptr;
}

TEST(LogDataCollectTest, StopReasonNames) {
    // The codes sit at the edges of the ranges: -39999 is still CLOUD_ERROR and -40000 already
    // DEV_ERROR, so a bound moved by one fails here. -600113 is NET_ERROR although -600000 and
    // -600200 on either side of it are APP_ERROR. The spelling UNKNOW_ERROR is part of what is
    // compared.
    const std::pair<int32_t, const char*> rows[] = {
        {0, "USER_STOP"},        {1, "USER_STOP"},       {-1, "UNKNOW_ERROR"},    {-10000, "CLOUD_ERROR"},
        {-39999, "CLOUD_ERROR"}, {-40000, "DEV_ERROR"},  {-79999, "DEV_ERROR"},   {-80000, "CLOUD_ERROR"},
        {-89999, "CLOUD_ERROR"}, {-90000, "UNKNOW_ERROR"}, {-200000, "UNKNOW_ERROR"}, {-600000, "APP_ERROR"},
        {-600113, "NET_ERROR"},  {-600200, "APP_ERROR"}, {-601099, "APP_ERROR"},  {-601225, "UNKNOW_ERROR"},
    };
    // The loop has no SCOPED_TRACE, so the streamed code is what tells which row failed.
    for (const auto& [code, name] : rows) EXPECT_STREQ(LogDataCollect::stopReasonName(code), name) << code;
}

TEST(LogDataCollectTest, RegistrationAndSamples) {
    LogService service;
    LogDataCollect collect(service);
    halvo::test::LogCapture log;
    // The device id is missing here too, yet the line expected is the one about the play type: an
    // unknown type is reported even when registration could not succeed anyway.
    collect.registerActivity(4);
    EXPECT_NE(log.take().find("Unknown playtype"), std::string::npos);
    EXPECT_EQ(collect.activityID(), 0);
    collect.registerActivity(1);
    EXPECT_NE(log.take().find("Register log activity failed"), std::string::npos) << "no device id";
    EXPECT_EQ(collect.activityID(), 0);
    collect.setDeviceTexts("dev-1", "M1", "fw-9");
    // The same call as the refused one before it; only the device texts have been set in between.
    collect.registerActivity(1);
    ASSERT_GT(collect.activityID(), 0);
    // The newline after the number pins its end: without it, an expected id of 1 would also be
    // found in a line ending in 12.
    EXPECT_NE(log.take().find("Register log activity succeeded, logActivityID = " +
                              std::to_string(collect.activityID()) + "\n"),
              std::string::npos);
    // Offers 40 samples and expects exactly the bound to remain, which works only while
    // kMaxFpsSamples is at most 40. Raising the constant above that means lengthening this loop.
    for (int i = 0; i < 40; ++i) collect.addFpsSample(i);
    EXPECT_EQ(collect.snapshot().fpsSamples.size(), LogDataCollect::kMaxFpsSamples);
    // Finishing clears the activity id, while the snapshot keeps the finished mark and the byte
    // count.
    collect.unregisterActivity(1234, -600113);
    EXPECT_TRUE(collect.snapshot().finished);
    EXPECT_EQ(collect.snapshot().bytesReceived, 1234);
    EXPECT_EQ(collect.activityID(), 0);
    // Discards what the first unregisterActivity logged, so the text searched for next can only
    // come from the second call.
    log.take();
    collect.unregisterActivity(1234, -600113);
    EXPECT_NE(log.take().find("unregisterActivity failed, activityID is invalid"), std::string::npos);
}

// One play from registration to its finish, as the service queues it.
TEST(LogDataCollectTest, PlayReachesTheLogService) {
    struct Row {
        const char* name;
        int32_t playType;
        bool role;
        int32_t stopCode;
        const char* activityType;
        const char* reason;
    };
    // Play type 3 is 1 | 2, and its row pins that preview wins over playback. Its stop code 5
    // gives USER_STOP, as 0 and 1 do in the name table. The other codes lie inside their ranges,
    // such as -50000 between -40000 and -79999.
    const Row rows[] = {
        {"preview, network error", 1, false, -600113, "preview", "NET_ERROR"},
        {"playback, device error", 2, false, -50000, "playback", "DEV_ERROR"},
        {"both bits: preview, shared device", 3, true, 5, "preview", "USER_STOP"},
        {"cloud error", 1, false, -20001, "preview", "CLOUD_ERROR"},
        {"app error", 2, false, -601000, "playback", "APP_ERROR"},
        {"unknown error", 1, false, -5, "preview", "UNKNOW_ERROR"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new service and collector for each row, so the count of two events below cannot
        // include those of an earlier row.
        LogService service;
        LogDataCollect collect(service);
        collect.setDeviceTexts("dev-1", "M1", "fw-9");
        collect.setLocal(true);
        collect.setRole(row.role);
        collect.registerActivity(row.playType);
        // The id must be read before unregisterActivity sets it back to 0, because the service is
        // asked for the activity by this id afterwards.
        const int64_t id = collect.activityID();
        ASSERT_GT(id, 0);
        collect.sendFirstPlayTime(1234);
        collect.unregisterActivity(5678, row.stopCode);
        EXPECT_EQ(collect.activityID(), 0);
        collect.sendFirstPlayTime(99);  // no activity: dropped

        const std::optional<Activity> activity = service.pendingActivity(id);
        ASSERT_TRUE(activity);
        EXPECT_EQ(activity->activityType, row.activityType);
        EXPECT_EQ(activity->userType, row.role ? "role" : "owner");
        EXPECT_EQ(activity->device.devID, "dev-1");
        EXPECT_EQ(activity->device.firmwareVersion, "fw-9");
        EXPECT_EQ(activity->device.devModel, "M1");
        EXPECT_TRUE(activity->device.local);
        // Exactly two events, in the order of the calls: first play time at index 0, finish at
        // index 1. A third would mean that the call made after the finish had been queued as well.
        ASSERT_EQ(activity->events.size(), 2u);
        const auto* first = eventAs<EventFirstPlayTime>(*activity, 0);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->type, "firstPlayTime");
        EXPECT_EQ(first->version, "1.0");
        EXPECT_EQ(first->firstPlayTime, 1234);
        const auto* finish = eventAs<EventFinish>(*activity, 1);
        ASSERT_TRUE(finish);
        EXPECT_EQ(finish->type, "finish");
        EXPECT_EQ(finish->version, "1.1");
        EXPECT_EQ(finish->reason, row.reason);
        EXPECT_EQ(finish->bytesReceived, 5678);
        EXPECT_GT(finish->finishTime, 0);
    }
}

// Connection events: sent at once, or in preview held for the
// low-frame-rate figure while samples exist.
TEST(LogDataCollectTest, ConnectionEvents) {
    // One set of facts feeds both the relay and the P2P rows, so the two event types are checked
    // against the same numbers.
    kmedia::transport::SessionP2PInfo info;
    info.startTime = 10;
    info.streamStartTime = 20;
    info.endTime = 30;
    info.bytesReceived = 4000;
    info.stopReason = -600113;
    info.sessionID = "s-1";
    struct Row {
        const char* name;
        int32_t playType;
        bool relay;
        std::vector<int32_t> samples;
        bool held;
    };
    const Row rows[] = {
        {"preview P2P, no samples", 1, false, {}, false},
        {"preview relay, no samples", 1, true, {}, false},
        {"playback P2P with samples", 2, false, {9, 8}, false},
        {"playback relay with samples", 2, true, {9, 8}, false},
        {"preview P2P with samples", 1, false, {9, 8}, true},
        {"preview relay with samples", 1, true, {9, 8}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LogService service;
        LogDataCollect collect(service);
        collect.setDeviceTexts("dev-1", "M1", "fw-9");
        collect.registerActivity(row.playType);
        const int64_t id = collect.activityID();
        ASSERT_GT(id, 0);
        for (int32_t fps : row.samples) collect.addFpsSample(fps);
        // Capturing starts after the registration, so its line is not among those searched below.
        halvo::test::LogCapture log;
        if (row.relay) {
            collect.fillRelayEvent(row.playType, info);
        } else {
            collect.fillP2PEvent(row.playType, info);
        }
        ASSERT_TRUE(service.pendingActivity(id));
        // Checked before the frame-rate figure arrives: a held event has not reached the service
        // yet, while one sent at once is already there.
        EXPECT_EQ(service.pendingActivity(id)->events.size(), row.held ? 0u : 1u);
        // Called for every row. It releases a held event with the rate 0.5; for one already sent
        // it must neither queue a second event nor change the rate from 0.0.
        collect.fillLowFPSToEvent(0.5);
        // The line of a P2P event sent when it came names the id without the
        // underscore; one held for the frame rate, like every relay line, with it.
        const std::string sent = log.take();
        const std::string id_ = row.relay ? "Send Relay event, logActivityID_ = " : "Send P2P event, logActivityID_ = ";
        const bool underscore = row.relay || row.held;
        EXPECT_NE(sent.find(underscore ? id_ : std::string("Send P2P event, logActivityID = ")), std::string::npos)
            << sent;
        // A missing activity becomes an empty one, so the size check below fails instead of an
        // empty optional being read.
        const Activity activity = service.pendingActivity(id).value_or(Activity{});
        ASSERT_EQ(activity.events.size(), 1u) << "sent once, held or not";
        const double rate = row.held ? 0.5 : 0.0;
        if (row.relay) {
            const auto* relay = eventAs<EventRelay>(activity, 0);
            ASSERT_TRUE(relay);
            EXPECT_EQ(relay->type, "relay");
            EXPECT_EQ(relay->version, "1.2");
            EXPECT_EQ(relay->impVersion, 1);
            EXPECT_EQ(relay->startTime, 10);
            EXPECT_EQ(relay->streamStartTime, 20);
            EXPECT_EQ(relay->endTime, 30);
            EXPECT_EQ(relay->bytesReceived, 4000);
            EXPECT_EQ(relay->stopReason, -600113);
            EXPECT_DOUBLE_EQ(relay->lowFPSRate, rate);
        } else {
            const auto* p2p = eventAs<EventP2P>(activity, 0);
            ASSERT_TRUE(p2p);
            EXPECT_EQ(p2p->type, "p2p");
            EXPECT_EQ(p2p->version, "1.4");
            EXPECT_EQ(p2p->sessionID, "s-1");
            EXPECT_EQ(p2p->streamStartTime, 20);
            EXPECT_EQ(p2p->endTime, 30);
            EXPECT_EQ(p2p->bytesReceived, 4000);
            EXPECT_EQ(p2p->stopReason, -600113);
            EXPECT_DOUBLE_EQ(p2p->lowFPSRate, rate);
            // Only a held P2P event carries the instant log, whose fps list equals the samples in
            // the order they were added, here 9 then 8.
            EXPECT_EQ(p2p->instantLog != nullptr, row.held);
            if (p2p->instantLog) {
                EXPECT_EQ(p2p->instantLog->fps, row.samples);
            }
        }
        // A held event takes the samples with it; one sent at once leaves them.
        EXPECT_EQ(collect.snapshot().fpsSamples.size(), row.held ? 0u : row.samples.size());
    }

    LogService service;
    LogDataCollect collect(service);
    collect.fillRelayToP2PEvent({0, 1, 2});  // no activity yet: dropped
    collect.setDeviceTexts("dev-1", "M1", "fw-9");
    collect.registerActivity(1);
    // The braces hold the error code, the start time and the end time, as the checks at the end
    // show for {-7, 300, 400}.
    collect.fillRelayToP2PEvent({0, 100, 200});
    collect.fillRelayToP2PEvent({-7, 300, 400});
    const Activity activity = service.pendingActivity(collect.activityID()).value_or(Activity{});
    ASSERT_EQ(activity.events.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const auto* r2p = eventAs<EventRelay2P2P>(activity, i);
        ASSERT_TRUE(r2p);
        EXPECT_EQ(r2p->type, "r2p");
        EXPECT_EQ(r2p->version, "1.1");
        // The count runs from 1 within the activity. The call dropped before registration does not
        // use up a number, otherwise the first event would carry 2.
        EXPECT_EQ(r2p->count, static_cast<int32_t>(i + 1));
    }
    // The loop has already asserted that event 1 has this type, so the result is dereferenced
    // without another check.
    EXPECT_EQ(eventAs<EventRelay2P2P>(activity, 1)->errorCode, -7);
    EXPECT_EQ(eventAs<EventRelay2P2P>(activity, 1)->startTime, 300);
    EXPECT_EQ(eventAs<EventRelay2P2P>(activity, 1)->endTime, 400);
}

}  // namespace
