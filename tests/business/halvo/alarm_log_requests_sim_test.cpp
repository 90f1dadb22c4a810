// The alarm-log requests against the simulated business cloud: the bodies
// as sent (keys present only when their conditions hold), log pages turned
// into message rows (version 1 by offset, app version 3 by LogID cursor),
// permitted and linked devices, read marks that change the cloud's rows, and
// the failures a callback gets once with no rows.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/halvo/alarm_log_requests.h"
#include "tests/business/halvo/platform_sim_fixture.h"

namespace {

namespace msg = kbusiness::HalvoBusiness::message;
using halvo::test::platform::once;
using halvo::test::platform::PlatformSim;
using json = nlohmann::json;
using Devices = std::vector<std::pair<std::string, std::string>>;

// One callback's outcome, waited for with a deadline; `calls` counts how
// often the callback ran.
template <class Result>
struct Outcome {
    // Guards the members below, since the callback may run on another thread than the waiting
    // test.
    std::mutex mutex;
    std::condition_variable cv;
    int calls = 0;
    // No test expects 1, so it marks an outcome that has not arrived.
    int code = 1;
    Result result{};

    // The returned function keeps a pointer to this object, so the Outcome has to outlive the
    // request. Tests therefore wait before it goes out of scope.
    auto callback() {
        return [this](int c, const Result& r) {
            std::lock_guard<std::mutex> lock(mutex);
            ++calls;
            code = c;
            result = r;
            // Notified while the lock is still held: the waiting thread cannot leave wait() and
            // destroy the condition variable before this call is done.
            cv.notify_all();
        };
    }
    bool wait() {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate covers a callback that ran before the wait began, as well as spurious
        // wake-ups. False means that 60 seconds passed without one.
        return cv.wait_for(lock, std::chrono::seconds(60), [&] { return calls > 0; });
    }
};

// For requests whose callback carries a code and no data.
struct CodeOutcome : Outcome<int> {
    auto codeCallback() {
        // Passes a filler 0 as the result, so that counting, locking and notifying stay in one
        // place.
        return [this](int c) { callback()(c, 0); };
    }
};

// One stored log with the members of both forms: devName, devType and content for the app version,
// alarmObj, triggerSourceType and alarmContent for version 1. The pairs differ on purpose, IPC
// against NVR and "motion" against "v1 d1", so a row built from the wrong member is noticed.
// msgTime is five less than logTime.
json appRow(int64_t logId, int64_t logTime, const std::string& dev, const std::string& project = "p1") {
    return {{"logId", logId},     {"logTime", logTime},     {"msgTime", logTime - 5},
            {"msgType", 1},       {"msgSubType", 2},        {"readMark", 0},
            {"videoMark", 1},     {"screenWarningMark", 0}, {"cloudStorageStatus", 2},
            {"projectId", project}, {"enterpriseId", "e1"}, {"devId", dev},
            {"devName", "cam " + dev}, {"devType", "IPC"},  {"content", "motion"},
            {"cloudResources", {{"baseUrl", "https://oss/a"}, {"names", {"1.jpg", "2.mp4"}}}},
            {"resources", {"r.jpg"}},
            {"alarmName", "移动侦测报警"}, {"alarmObj", "obj " + dev}, {"triggerSourceType", "NVR"},
            {"alarmContent", "v1 " + dev}};
}

json scenario() {
    json logs = json::array();
    // Project p1 gets logs 101 to 108 at times 1000 to 8000; the odd ids belong to d1 and the even
    // ones to d2. The expected ids in the tests below follow from this.
    for (int i = 1; i <= 8; ++i) logs.push_back(appRow(100 + i, 1000 * i, i % 2 ? "d1" : "d2"));
    // The only log of p2, and the earliest of all, so it would come first in any p1 page that
    // ignored the project.
    logs.push_back(appRow(200, 500, "d1", "p2"));
    return {{"alarm_log",
             {{"logs", logs},
              {"permitted", {{"p1", {{{"deviceIndex", "d1"}, {"deviceType", "IPC"}},
                                     {{"deviceIndex", "d2"}, {"deviceType", "NVR"}}}}}},
              {"union", {{"123", {{{"unionDevId", "u1"}, {"unionDevName", "Door"}},
                                  {{"unionDevId", "u2"}, {"unionDevName", "Hall"}}}}}}}}};
}

class AlarmLogCalls : public testing::Test {
protected:
    // May be called again within a test: the simulator is replaced by a new one, and with it go
    // the recorded requests and the read marks. A failed assertion here only ends start(), not the
    // test that called it.
    void start(const json& rules = json::array()) {
        sim_ = std::make_unique<PlatformSim>();
        ASSERT_TRUE(sim_->start(rules, scenario())) << sim_->error();
    }
    // Sends the query and blocks until its callback has run, which turns the asynchronous call
    // into a plain result. `calls` is for tests that check the callback came once.
    std::pair<int, std::vector<msg::AlertMessage>> query(const msg::AlarmLogQuery& q, int* calls = nullptr) {
        Outcome<std::vector<msg::AlertMessage>> o;
        msg::queryAlarmLog(q, o.callback(), sim_->gateway());
        EXPECT_TRUE(o.wait());
        if (calls) *calls = o.calls;
        return {o.code, o.result};
    }
    std::pair<int, std::vector<msg::AlertMessage>> queryApp(const msg::AppAlarmLogQuery& q) {
        Outcome<std::vector<msg::AlertMessage>> o;
        msg::queryAppAlarmLog(q, o.callback(), sim_->gateway());
        EXPECT_TRUE(o.wait());
        return {o.code, o.result};
    }
    template <class Send>
    int code(Send send) {
        CodeOutcome o;
        send(o.codeCallback());
        EXPECT_TRUE(o.wait());
        return o.code;
    }
    // The body of the n-th (1-based) request on `path`, checked canonical.
    std::string bodyOf(const std::string& path, size_t n) {
        const auto entries = sim_->entriesOf(path, n);
        // A marker text instead of an index past the end, so a request that was never sent shows
        // up as a failed comparison.
        if (entries.size() < n) return "<missing>";
        EXPECT_TRUE(entries[n - 1].value("canonical", false)) << path;
        return entries[n - 1].value("body", "");
    }

    std::unique_ptr<PlatformSim> sim_;
};

// Keeps the order of the rows, so comparing ids checks the sorting as well as the selection.
std::vector<int64_t> idsOf(const std::vector<msg::AlertMessage>& rows) {
    std::vector<int64_t> ids;
    for (const auto& r : rows) ids.push_back(r.logId);
    return ids;
}

// A value outside a filter's range leaves its key out instead of being sent. A readMark of 0 or 1
// is sent and 2 is not; a time bound of 0 is left out; an alarmMessageType of 2 is sent, but 0 and
// 3 are not; a screenWarningMark of 0 is sent and 2 is not. The app form also sends devId when it
// is empty.
TEST_F(AlarmLogCalls, QueryBodiesHoldOnlyTheKeysWhoseConditionsHold) {
    start();
    // Starts from the defaults plus a project, so each row states only what it changes.
    auto v1 = [](auto set) {
        msg::AlarmLogQuery q;
        q.projectId = "p1";
        set(q);
        return q;
    };
    const std::pair<msg::AlarmLogQuery, std::string> v1Rows[] = {
        {v1([](auto&) {}), R"({"filterAnd":{"projectId":"p1"},"limit":100,"sort":[{"logTime":"asc"}],"start":0})"},
        {v1([](auto& q) { q.readMark = 2; q.logTimeGe = 0; q.logTimeLe = 0; }),
         R"({"filterAnd":{"projectId":"p1"},"limit":100,"sort":[{"logTime":"asc"}],"start":0})"},
        {v1([](auto& q) { q.readMark = 0; q.logTimeGe = 1000; }),
         R"({"filterAnd":{"logTimeGe":1000,"projectId":"p1","readMark":0},"limit":100,"sort":[{"logTime":"asc"}],"start":0})"},
        {v1([](auto& q) { q.readMark = 1; q.logTimeLe = 5000; q.start = 40; q.limit = 20; q.logTimeOrder = "desc"; }),
         R"({"filterAnd":{"logTimeLe":5000,"projectId":"p1","readMark":1},"limit":20,"sort":[{"logTime":"desc"}],"start":40})"},
    };
    size_t n = 0;
    for (const auto& [q, body] : v1Rows) {
        EXPECT_EQ(query(q).first, 0);
        // The simulator keeps all requests of this test, so the n-th query matches the n-th
        // recorded body, and the rows must be sent in table order.
        EXPECT_EQ(bodyOf(msg::kQueryAlarmLogPath, ++n), body);
        EXPECT_EQ(msg::alarmLogQueryBody(q), body);
    }
    auto app = [](auto set) {
        msg::AppAlarmLogQuery q;
        q.projectId = "p1";
        set(q);
        return q;
    };
    const std::pair<msg::AppAlarmLogQuery, std::string> appRows[] = {
        {app([](auto&) {}),
         R"({"filterAnd":{"devId":"","projectId":"p1"},"limit":100,"sort":[{"logTime":"asc"}],"start":0})"},
        {app([](auto& q) { q.alarmMessageType = 0; q.screenWarningMark = 2; }),
         R"({"filterAnd":{"devId":"","projectId":"p1"},"limit":100,"sort":[{"logTime":"asc"}],"start":0})"},
        {app([](auto& q) { q.alarmMessageType = 3; q.devId = "d1"; }),
         R"({"filterAnd":{"devId":"d1","projectId":"p1"},"limit":100,"sort":[{"logTime":"asc"}],"start":0})"},
        {app([](auto& q) {
             q.alarmMessageType = 2;
             q.screenWarningMark = 0;
             // Given as d2, d1 and expected in that order: the list is sent as it stands, while
             // the keys around it are sorted.
             q.chooseList = {"d2", "d1"};
             q.readMark = 0;
             q.logTimeGe = 1;
         }),
         R"({"filterAnd":{"alarmMessageType":2,"chooseList":["d2","d1"],"devId":"","logTimeGe":1,"projectId":"p1","readMark":0,"screenWarningMark":0},"limit":100,"sort":[{"logTime":"asc"}],"start":0})"},
    };
    // The app queries use a path of their own, whose requests are counted from one again.
    n = 0;
    for (const auto& [q, body] : appRows) {
        EXPECT_EQ(queryApp(q).first, 0);
        EXPECT_EQ(bodyOf(msg::kQueryAppAlarmLogPath, ++n), body);
    }
}

// Version 1 treats start as a number of rows to skip: with start 2 and limit 3, logs 101 and 102
// are passed over and 103 to 105 returned.
TEST_F(AlarmLogCalls, VersionOneLogsBecomeRowsByOffset) {
    start();
    msg::AlarmLogQuery q;
    q.projectId = "p1";
    q.limit = 3;
    q.start = 2;
    const auto [code, rows] = query(q);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(idsOf(rows), (std::vector<int64_t>{103, 104, 105}));
    const msg::AlertMessage& r = rows[0];
    EXPECT_EQ(r.logTime, 3000);
    // Version 1 logs give no device time, so the row says -1, and the icon is 0 where app rows
    // have -1.
    EXPECT_EQ(r.deviceTime, -1);
    EXPECT_EQ(r.iconId, 0);
    EXPECT_EQ(r.messageType, 1);
    EXPECT_EQ(r.messageSubType, 2);
    // Taken from triggerSourceType, where NVR is 1; the devType of the same stored log says IPC.
    EXPECT_EQ(r.deviceType, 1);
    EXPECT_EQ(r.deviceId, "d1");
    EXPECT_EQ(r.deviceName, "obj d1");
    EXPECT_EQ(r.messageContent, "v1 d1");
    // From here to the resources, the members that only the app form fills must stay empty or 0,
    // although the stored log has values for them.
    EXPECT_EQ(r.enterpriseId, "");
    EXPECT_EQ(r.cloudStorageStatus, 0);
    EXPECT_TRUE(r.baseUrl.empty() && r.names.empty() && r.resources.empty());
    EXPECT_TRUE(r.linkageVideoMark);
    EXPECT_FALSE(r.readMark);

    // The limit of 3 is kept from above, so the descending order starts at the newest log, 108.
    q.logTimeOrder = "desc";
    q.start = 0;
    EXPECT_EQ(idsOf(query(q).second), (std::vector<int64_t>{108, 107, 106}));
}

TEST_F(AlarmLogCalls, VersionOneTextsAndNamesOutsideTheTables) {
    // A canned reply takes the place of the stored logs, because it needs names and texts that the
    // scenario does not have.
    start(json::array({once(msg::kQueryAlarmLogPath,
                            {{"reply",
                              {{"error_code", 0},
                               {"result",
                                {{"total", 3},
                                 {"list",
                                  {{{"logId", "abc"}, {"logTime", " 42x"}, {"alarmName", "未知报警"},
                                    {"triggerSourceType", "ipc"}, {"readMark", 1}, {"screenWarningMark", 1}},
                                   {{"logId", 77}, {"alarmName", "阵列异常"}, {"triggerSourceType", "DECODER"}},
                                   "not a log"}}}}}}})}));
    msg::AlarmLogQuery q;
    q.projectId = "p1";
    const auto [code, rows] = query(q);
    ASSERT_EQ(code, 0);
    ASSERT_EQ(rows.size(), 3u);
    // Texts are turned into numbers leniently: "abc" gives 0, and " 42x" gives 42, with the
    // leading blank skipped and the rest ignored.
    EXPECT_EQ(rows[0].logId, 0);
    EXPECT_EQ(rows[0].logTime, 42);
    // An alarm name that is not in the table gives -1 for both type and subtype.
    EXPECT_EQ(std::make_pair(rows[0].messageType, rows[0].messageSubType), std::make_pair(-1, -1));
    // The source type is matched with its case, so "ipc" is unknown and gives -1.
    EXPECT_EQ(rows[0].deviceType, -1);
    EXPECT_TRUE(rows[0].readMark && rows[0].screenWarningMark);
    EXPECT_EQ(rows[1].logId, 77);
    // A known name can have a negative subtype, so -2 here is a table value and differs from the
    // -1 pair of an unknown name.
    EXPECT_EQ(std::make_pair(rows[1].messageType, rows[1].messageSubType), std::make_pair(2, -2));
    EXPECT_EQ(rows[1].deviceType, 2);
    // The entry that is not an object still yields a row with id 0, so the number of rows matches
    // the cloud's list.
    EXPECT_EQ(rows[2].logId, 0);
    EXPECT_EQ(rows[2].iconId, 0);
}

// In the app form start is a LogID and not an offset: the page holds the logs that come after it.
// With d1 and limit 2, the first page is 101 and 103.
TEST_F(AlarmLogCalls, AppLogsBecomeRowsByCursor) {
    start();
    msg::AppAlarmLogQuery q;
    q.projectId = "p1";
    q.devId = "d1";
    q.limit = 2;
    auto [code, rows] = queryApp(q);
    ASSERT_EQ(code, 0);
    ASSERT_EQ(idsOf(rows), (std::vector<int64_t>{101, 103}));
    const msg::AlertMessage& r = rows[0];
    EXPECT_EQ(r.iconId, -1);
    // Log 101 has a logTime of 1000, and its msgTime of 995 becomes the device time.
    EXPECT_EQ(r.deviceTime, 995);
    EXPECT_EQ(r.messageType, 1);
    EXPECT_EQ(r.messageSubType, 2);
    // IPC is 0 and comes from devType here; triggerSourceType, which says NVR, is not used for app
    // rows.
    EXPECT_EQ(r.deviceType, 0);
    EXPECT_EQ(r.enterpriseId, "e1");
    EXPECT_EQ(r.deviceName, "cam d1");
    EXPECT_EQ(r.messageContent, "motion");
    EXPECT_EQ(r.cloudStorageStatus, 2);
    EXPECT_EQ(r.baseUrl, "https://oss/a");
    EXPECT_EQ(r.names, (std::vector<std::string>{"1.jpg", "2.mp4"}));
    EXPECT_EQ(r.resources, (std::vector<std::string>{"r.jpg"}));
    // The last id of a page is the cursor for the next one: 103 leads to 105 and 107, and 107, the
    // last log of d1, leads to an empty page.
    q.start = rows.back().logId;
    EXPECT_EQ(idsOf(queryApp(q).second), (std::vector<int64_t>{105, 107}));
    q.start = 107;
    EXPECT_TRUE(queryApp(q).second.empty());
}

// The canned reply ignores the limit and sends seven logs for a limit of 4. The completion keeps
// the first four, so a caller never gets more rows than it asked for.
TEST_F(AlarmLogCalls, APageGivesAtMostItsLimit) {
    json logs = json::array();
    for (int i = 0; i < 7; ++i) logs.push_back({{"logId", std::to_string(i)}});
    start(json::array({once(msg::kQueryAppAlarmLogPath,
                            {{"reply", {{"error_code", 0}, {"result", {{"appLogResultVOList", logs}}}}}})}));
    msg::AppAlarmLogQuery q;
    q.projectId = "p1";
    q.limit = 4;
    EXPECT_EQ(idsOf(queryApp(q).second), (std::vector<int64_t>{0, 1, 2, 3}));
}

// A reply without a result, or with a null one, is a success with no rows. By contrast, a single
// readMark of the wrong kind in the first log refuses the whole page, and the seven good logs
// after it are not delivered.
TEST_F(AlarmLogCalls, FailuresReachTheCallbackOnceWithoutRows) {
    const struct {
        const char* name;
        json rule;
        int code;
    } cases[] = {
        {"cloud code", {{"reply", {{"error_code", -5}}}}, -5},
        {"wrong kind", {{"wrong_type", {"result.list.0.readMark"}}}, msg::kReplyUnreadable},
        {"wrong kind of list", {{"wrong_type", {"result.list"}}}, msg::kReplyUnreadable},
        {"not JSON", {{"fault", "non_json"}}, -10100},
        {"no result", {{"reply", {{"error_code", 0}}}}, 0},
        {"null result", {{"reply", {{"error_code", 0}, {"result", nullptr}}}}, 0},
        {"slow, then rows", {{"delay_ms", 300}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new simulator whose rule is written for the first query alone.
        start(json::array({once(msg::kQueryAlarmLogPath, c.rule)}));
        msg::AlarmLogQuery q;
        q.projectId = "p1";
        int calls = 0;
        const auto [code, rows] = query(q, &calls);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(calls, 1);
        if (std::string(c.name) == "slow, then rows") {
            // The eight logs of p1; log 200 belongs to p2. A late reply is a success like any
            // other.
            EXPECT_EQ(rows.size(), 8u);
        } else {
            EXPECT_TRUE(rows.empty());
        }
    }
    // An empty body is no reply to read.
    start(json::array({once(msg::kQueryAppAlarmLogPath, {{"fault", "empty"}})}));
    msg::AppAlarmLogQuery q;
    q.projectId = "p1";
    const auto [code, rows] = queryApp(q);
    // Both codes are accepted, as an empty reply may reach the completion as an empty body, which
    // gives -10100, or as no body at all, which gives -1.
    EXPECT_TRUE(code == -10100 || code == -1) << code;
    EXPECT_TRUE(rows.empty());
}

TEST_F(AlarmLogCalls, PermittedAndLinkedDevices) {
    start();
    Outcome<std::vector<std::string>> ids;
    msg::getAllDeviceInfoWithPermission("p1", ids.callback(), sim_->gateway());
    ASSERT_TRUE(ids.wait());
    EXPECT_EQ(ids.code, 0);
    // Only the device indexes reach the caller, in the cloud's order; the types in the reply are
    // dropped.
    EXPECT_EQ(ids.result, (std::vector<std::string>{"d1", "d2"}));
    EXPECT_EQ(bodyOf(msg::kPermittedDevicesPath, 1), R"({"permissionType":"queryAlarmLog","projectId":"p1"})");

    Outcome<Devices> linked;
    // The log id goes out as the number 123, while the scenario files the linked devices under the
    // text "123".
    msg::getRecordUnionDeviceInfo("p1", 123, linked.callback(), sim_->gateway());
    ASSERT_TRUE(linked.wait());
    EXPECT_EQ(linked.code, 0);
    EXPECT_EQ(linked.result, (Devices{{"u1", "Door"}, {"u2", "Hall"}}));
    EXPECT_EQ(bodyOf(msg::kUnionDevicesPath, 1), R"({"logId":123,"projectId":"p1"})");
}

// The steps build on each other, since each mark changes the rows in the simulator and later steps
// expect what is left. Reordering them changes the expected ids and counts.
TEST_F(AlarmLogCalls, ReadMarksReachTheCloudsRows) {
    start();
    auto gw = sim_->gateway();
    EXPECT_EQ(code([&](auto cb) { msg::setLogRead("p1", {101, 102}, cb, gw); }), 0);
    EXPECT_EQ(bodyOf(msg::kSetLogReadPath, 1), R"({"idList":[101,102],"projectId":"p1","readMark":1})");
    // With an empty device the devId key is left out of the body, unlike in the app query, which
    // sends it empty.
    EXPECT_EQ(code([&](auto cb) { msg::setAppLogRead("p1", "", {103}, cb, gw); }), 0);
    EXPECT_EQ(bodyOf(msg::kSetAppLogReadPath, 1), R"({"idList":[103],"projectId":"p1"})");
    // Log 105 belongs to d1, so of the two ids only 104 is marked and the cloud reports one
    // change.
    EXPECT_EQ(code([&](auto cb) { msg::setAppLogRead("p1", "d2", {105, 104}, cb, gw); }), 0);
    EXPECT_EQ(bodyOf(msg::kSetAppLogReadPath, 2), R"({"devId":"d2","idList":[105,104],"projectId":"p1"})");
    const auto appMarks = sim_->entriesOf(msg::kSetAppLogReadPath, 2);
    ASSERT_EQ(appMarks.size(), 2u);
    EXPECT_EQ(appMarks[1].value("marked", -1), 1) << "105 is d1's";

    msg::AlarmLogQuery unread;
    unread.projectId = "p1";
    unread.readMark = 0;
    // Logs 101 to 104 are marked by now, each by its own id.
    EXPECT_EQ(idsOf(query(unread).second), (std::vector<int64_t>{105, 106, 107, 108}));

    EXPECT_EQ(code([&](auto cb) { msg::setLogReadForDevice("p1", {"d2"}, cb, gw); }), 0);
    EXPECT_EQ(bodyOf(msg::kSetLogReadForDevicePath, 1), R"({"devIdList":["d2"],"projectId":"p1"})");
    // Marking d2 takes 106 and 108 out, which leaves the two unread logs of d1.
    EXPECT_EQ(idsOf(query(unread).second), (std::vector<int64_t>{105, 107}));

    // The version 1 form is used on p1, where 105 and 107 are still unread and two marks are
    // reported. The app form is used on p2, whose only log is 200, so one is reported.
    for (bool appForm : {false, true}) {
        const char* path = appForm ? msg::kSetAppLogReadForProjectPath : msg::kSetLogReadForProjectPath;
        EXPECT_EQ(code([&](auto cb) { msg::setLogReadForProject(appForm ? "p2" : "p1", appForm, cb, gw); }), 0);
        EXPECT_EQ(bodyOf(path, 1), std::string(R"({"containChildProject":0,"projectId":")") +
                                       (appForm ? "p2" : "p1") + "\"}");
        const auto projectMarks = sim_->entriesOf(path, 1);
        ASSERT_FALSE(projectMarks.empty());
        EXPECT_EQ(projectMarks[0].value("marked", -1), appForm ? 1 : 2);
    }
    EXPECT_TRUE(query(unread).second.empty());

    // A read mark the cloud refuses gives its code.
    start(json::array({once(msg::kSetLogReadPath, {{"reply", {{"error_code", -82402}}}})}));
    // The gateway is fetched again, because `gw` came from the simulator that start() has just
    // replaced. An empty id list is still sent, as an empty array.
    EXPECT_EQ(code([&](auto cb) { msg::setLogRead("p1", {}, cb, sim_->gateway()); }), -82402);
    EXPECT_EQ(bodyOf(msg::kSetLogReadPath, 1), R"({"idList":[],"projectId":"p1","readMark":1})");
}

// No simulator is started here. A null gateway must still lead to exactly one callback, with
// -600000 and no rows, so that a caller waiting for an answer is not left hanging.
TEST_F(AlarmLogCalls, WithoutAGatewayTheCallbackGetsTheGatewaysCode) {
    Outcome<std::vector<msg::AlertMessage>> o;
    msg::queryAlarmLog(msg::AlarmLogQuery(), o.callback(), nullptr);
    ASSERT_TRUE(o.wait());
    EXPECT_EQ(o.calls, 1);
    EXPECT_EQ(o.code, -600000);
    EXPECT_TRUE(o.result.empty());
}

}  // namespace
