// The alarm-log and subscription replies read into their records: the
// lenient texts, integers and flags by their kinds, lists and nested
// records, missing and null members, and a member of the wrong kind that
// refuses the whole reply (-600004, the record left as it was). Then the
// completion of the requests without data, from the raw outcome.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "business/device/json/record_io.h"
#include "business/halvo/alarm_log_records.h"
#include "business/halvo/alarm_log_requests.h"
#include "business/halvo/cloud_reply_reader.h"
#include "business/halvo/subscription_records.h"

namespace {

namespace msg = kbusiness::HalvoBusiness::message;
using kbusiness::HalvoBusiness::readCloudReply;

// Reads a body the way the requests do, under their log tag, and returns the code of
// readCloudReply.
template <class Reply>
int readReply(const std::string& body, Reply& reply) {
    return readCloudReply(msg::kLogTag, body, reply);
}

// {"error_code":0,"result":{"list":[<log>]}} read as a version-1 reply.
int readLog(const std::string& log, msg::AlarmLogRecord& out) {
    msg::AlarmLogReply reply;
    const int rc = readReply("{\"error_code\":0,\"result\":{\"list\":[" + log + "]}}", reply);
    // `out` is assigned only after a good read with exactly one log, so a refused reply leaves the
    // caller's record at its defaults.
    if (rc == 0 && reply.result.list.size() == 1) out = reply.result.list[0];
    return rc;
}

// Text members accept scalars: 12345 becomes "12345", true becomes "1", and 1.5 becomes "1.500000"
// with six decimals. The integer readMark takes true as 1 and cuts 2.9 to 2, but refuses the text
// "1". Null leaves the default, names are matched with their case, so "LogId" is ignored, and an
// object or array in place of a text refuses the reply.
TEST(AlarmLogRecords, MembersReadByTheirKinds) {
    struct Case {
        const char* log;
        int code;
        std::string logId, logTime;
        int32_t readMark;
    } cases[] = {
        {R"({"logId":"987","logTime":"1700000000000","readMark":1})", 0, "987", "1700000000000", 1},
        {R"({"logId":12345})", 0, "12345", "", 0},
        {R"({"logId":-7})", 0, "-7", "", 0},
        {R"({"logTime":1.5})", 0, "", "1.500000", 0},
        {R"({"logId":true,"logTime":false})", 0, "1", "0", 0},
        {R"({"readMark":true})", 0, "", "", 1},
        {R"({"readMark":2.9})", 0, "", "", 2},
        {R"({"logId":null,"readMark":null})", 0, "", "", 0},
        {R"({"LogId":"5","ReadMark":1})", 0, "", "", 0},
        {R"({"readMark":"1"})", msg::kReplyUnreadable, "", "", 0},
        {R"({"logId":{}})", msg::kReplyUnreadable, "", "", 0},
        {R"({"logId":["1"]})", msg::kReplyUnreadable, "", "", 0},
    };
    for (const Case& c : cases) {
        msg::AlarmLogRecord r;
        EXPECT_EQ(readLog(c.log, r), c.code) << c.log;
        EXPECT_EQ(r.logId, c.logId) << c.log;
        EXPECT_EQ(r.logTime, c.logTime) << c.log;
        EXPECT_EQ(r.readMark, c.readMark) << c.log;
    }
}

// A wrong kind does not always refuse a reply. A result that should be an object but is a text or
// an array reads as an empty record with code 0, whereas a list that is an object is refused. A
// null list is an empty one.
TEST(AlarmLogRecords, ListsPagesAndEnvelopes) {
    {
        msg::AlarmLogReply r;
        ASSERT_EQ(readReply(R"({"error_code":0,"result":{"total":37,"list":[{"logId":"1"},"x",{"logId":"3"}]}})", r), 0);
        EXPECT_EQ(r.result.total, "37");
        ASSERT_EQ(r.result.list.size(), 3u);
        EXPECT_EQ(r.result.list[0].logId, "1");
        // The text "x" is no log, yet it keeps its place as a default record, so the entries after
        // it do not move up.
        EXPECT_TRUE(kbusiness::device::json::equalValues(r.result.list[1], msg::AlarmLogRecord()));
        EXPECT_EQ(r.result.list[2].logId, "3");
    }
    struct Case {
        const char* name;
        const char* body;
        int code;
        size_t logs;
    } v1[] = {
        {"null list", R"({"error_code":0,"result":{"list":null}})", 0, 0},
        {"list an object", R"({"error_code":0,"result":{"list":{}}})", msg::kReplyUnreadable, 0},
        {"result a string", R"({"error_code":0,"result":"none"})", 0, 0},
        {"result an array", R"({"error_code":0,"result":[{"list":[{}]}]})", 0, 0},
        {"no result", R"({"error_code":0})", 0, 0},
        {"top level an array", R"([1,2])", 0, 0},
    };
    for (const Case& c : v1) {
        msg::AlarmLogReply r;
        r.error_code = 9;
        EXPECT_EQ(readReply(c.body, r), c.code) << c.name;
        EXPECT_EQ(r.result.list.size(), c.logs) << c.name;
        EXPECT_EQ(r.result.total, "") << c.name;
    }

    // Here total is an integer, so the text "37" refuses the reply; in the alarm-log reply above
    // the same member is a text and the number 37 is accepted.
    struct PermittedCase {
        const char* body;
        int code;
        int32_t total;
    } permitted[] = {
        {R"({"error_code":0,"result":{"total":37,"list":[{"deviceIndex":"d1","deviceType":"IPC"}]}})", 0, 37},
        {R"({"error_code":0,"result":{"total":"37"}})", msg::kReplyUnreadable, 0},
    };
    for (const PermittedCase& c : permitted) {
        msg::PermittedDeviceReply r;
        EXPECT_EQ(readReply(c.body, r), c.code) << c.body;
        EXPECT_EQ(r.result.total, c.total) << c.body;
    }

    msg::UnionDeviceReply u;
    // The result of this reply is the list itself, so a single object in its place is refused. The
    // refusal leaves `u` unchanged, and the next read can use it again.
    EXPECT_EQ(readReply(R"({"error_code":0,"result":{"unionDevId":"a"}})", u), msg::kReplyUnreadable);
    ASSERT_EQ(readReply(R"({"error_code":0,"result":[{"unionDevId":"a","unionDevName":"A"},{"unionDevId":7}]})", u), 0);
    ASSERT_EQ(u.result.size(), 2u);
    EXPECT_EQ(u.result[1].unionDevId, "7");
}

// Lenient texts apply inside lists too: 2 becomes "2" and true becomes "1". An unknown member such
// as "extra" is ignored.
TEST(AlarmLogRecords, AppLogsCarryTheirResources) {
    msg::AppAlarmLogReply r;
    ASSERT_EQ(readReply(R"({"error_code":0,"result":{"total":"2","appLogResultVOList":[
        {"logId":"11","logTime":"1000","msgTime":"900","msgType":1,"msgSubType":2,"screenWarningMark":1,
         "readMark":0,"videoMark":1,"cloudStorageStatus":3,"projectId":"p1","enterpriseId":"e1","devId":"d1",
         "devName":"门口","devType":"NVR","content":"c","cloudResources":{"baseUrl":"https://b","names":["n1",2]},
         "resources":["r1",true],"extra":{"ignored":1}},
        {"cloudResources":"none","resources":null}]}})",
                        r),
              0);
    ASSERT_EQ(r.result.appLogResultVOList.size(), 2u);
    const msg::AppAlarmLogRecord& a = r.result.appLogResultVOList[0];
    EXPECT_EQ(a.devName, "门口");
    EXPECT_EQ(a.cloudStorageStatus, 3);
    EXPECT_EQ(a.cloudResources.baseUrl, "https://b");
    EXPECT_EQ(a.cloudResources.names, (std::vector<std::string>{"n1", "2"}));
    EXPECT_EQ(a.resources, (std::vector<std::string>{"r1", "1"}));
    // A text where the nested resources record belongs, together with a null list, adds up to a
    // plain default record and no refusal.
    EXPECT_TRUE(kbusiness::device::json::equalValues(r.result.appLogResultVOList[1], msg::AppAlarmLogRecord()));

    // What is written reads back the same.
    msg::AppAlarmLogReply again;
    // Numbers and booleans that became texts are written as texts, so the second read must arrive
    // at the same values without relying on the conversion.
    ASSERT_TRUE(kbusiness::device::json::isOk(kbusiness::device::json::read(kbusiness::device::json::toJson(r), again)));
    EXPECT_TRUE(kbusiness::device::json::equalValues(again, r));

    // Null is accepted for a whole list but not for a text inside one, and a text is not accepted
    // as a list. Either one, deep in a single log, refuses the entire reply.
    msg::AppAlarmLogReply refused;
    EXPECT_EQ(readReply(R"({"error_code":0,"result":{"appLogResultVOList":[{"resources":[null]}]}})", refused),
              msg::kReplyUnreadable);
    EXPECT_EQ(readReply(R"({"error_code":0,"result":{"appLogResultVOList":[{"cloudResources":{"names":"n"}}]}})",
                        refused),
              msg::kReplyUnreadable);
}

// Flags are stricter than the integer marks: only true, false and null are read, and null means
// false. The number 1 and the text "true" refuse the reply, although readMark accepts a boolean.
TEST(SubscriptionRecords, FlagsTakeBooleansOnly) {
    struct Case {
        const char* type;
        int code;
        bool subscribed;
    } cases[] = {
        {R"({"typeSign":"motion","typeName":"M","isSubscribe":true})", 0, true},
        {R"({"isSubscribe":null})", 0, false},
        {R"({"isSubscribe":1})", msg::kReplyUnreadable, false},
        {R"({"isSubscribe":"true"})", msg::kReplyUnreadable, false},
    };
    for (const Case& c : cases) {
        msg::ProjectSubscriptionReply r;
        EXPECT_EQ(readReply(std::string(R"({"error_code":0,"result":{"nvrSubscribeTypes":[)") + c.type + "]}}", r),
                  c.code)
            << c.type;
        // A refused reply has no entry to look at, so the list is examined only for the rows that
        // expect a good read.
        if (c.code == 0) {
            ASSERT_EQ(r.result.nvrSubscribeTypes.size(), 1u);
            EXPECT_EQ(r.result.nvrSubscribeTypes[0].isSubscribe, c.subscribed) << c.type;
        }
    }
    // In the supported-types reply an isSubscribe of 5 does no harm, because that flag is not read
    // there. An empty object still counts as an entry, hence two network types, and the absent
    // list stays empty.
    msg::SupportedSubscriptionReply s;
    ASSERT_EQ(readReply(R"({"error_code":0,"result":{"ipcSubscribeTypes":[{"typeSign":1,"isSubscribe":5}],
                             "networkSubscribeTypes":[{}, {"typeName":"N"}]}})",
                        s),
              0);
    ASSERT_EQ(s.result.ipcSubscribeTypes.size(), 1u);
    EXPECT_EQ(s.result.ipcSubscribeTypes[0].typeSign, "1");
    EXPECT_EQ(s.result.networkSubscribeTypes.size(), 2u);
    EXPECT_TRUE(s.result.nvrSubscribeTypes.empty());
}

// The checks have an order. A transport error wins over a good body, so -5 is passed on although
// the body says 0. After that, no body gives -1, a body that is empty or not JSON gives -10100,
// and an error_code that is absent or a text gives -1. A numeric error_code is handed on as it is.
TEST(NoDataCompletion, TheCallbackGetsTheReplyCheckCode) {
    struct Case {
        const char* name;
        int transport;
        std::shared_ptr<std::string> body;
        int code;
    } cases[] = {
        {"transport error", -5, std::make_shared<std::string>(R"({"error_code":0})"), -5},
        {"no body", 0, nullptr, -1},
        {"empty body", 0, std::make_shared<std::string>(""), -10100},
        {"not JSON", 0, std::make_shared<std::string>("<html>"), -10100},
        {"error_code 0", 0, std::make_shared<std::string>(R"({"error_code":0})"), 0},
        {"error_code a string", 0, std::make_shared<std::string>(R"({"error_code":"0"})"), -1},
        {"no error_code", 0, std::make_shared<std::string>(R"({"result":{}})"), -1},
        {"cloud code", 0, std::make_shared<std::string>(R"({"error_code":-82402})"), -82402},
    };
    for (const Case& c : cases) {
        int calls = 0;
        // No row expects this value, so a callback that never ran cannot pass for one that
        // delivered a code.
        int got = 12345;
        auto handler = msg::noDataCompletion([&](int code) {
            ++calls;
            got = code;
        });
        // The 7 is in no row either: the code passed to the callback must come from the error or
        // the body, not from this first argument.
        handler(7, knet::gateway::Error(c.transport), nullptr, c.body);
        EXPECT_EQ(calls, 1) << c.name;
        EXPECT_EQ(got, c.code) << c.name;
    }
}

}  // namespace
