// Device details of the management platform: the reply envelope, the two
// reply versions mapped into the flat record, and the senders over a
// gateway whose "service.smbCloud" answers with canned replies.

#include "business/halvo/halvo_device_cloud_req_service.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "business/device/json/record_io.h"
#include "net/gateway/gateway_error.h"
#include "net/gateway/service.h"
#include "net/gateway/service_gateway.h"
#include "net/gateway/smb_cloud_request.h"
#include "tests/net/gateway/deep_json.h"
#include "tests/support/log_capture.h"

namespace {

using kbusiness::HalvoBusiness::HalvoDeviceCloudReqService;
using kbusiness::HalvoBusiness::HalvoDeviceCloudResponse;
using kbusiness::HalvoBusiness::HalvoDeviceDetail;
using nlohmann::json;
namespace gwerror = knet::gateway::error;

std::shared_ptr<std::string> text(const std::string& s) { return std::make_shared<std::string>(s); }

json dumpOf(const HalvoDeviceDetail& detail) { return kbusiness::device::json::toJson(detail); }

// ---- The reply envelope ----

struct EnvelopeCase {
    const char* name;
    const char* body;  // nullptr: no body at all
    int32_t preset;
    int32_t code;
    const char* result;  // expected "result" as JSON text
};

class ParseCloudResponse : public testing::TestWithParam<EnvelopeCase> {};

TEST_P(ParseCloudResponse, GivesTheCodeAndTheResult) {
    const EnvelopeCase& c = GetParam();
    HalvoDeviceCloudResponse response;
    response.code = c.preset;
    HalvoDeviceCloudReqService::parseCloudResponse(c.body ? text(c.body) : nullptr, response);
    EXPECT_EQ(response.code, c.code);
    EXPECT_EQ(response.result, json::parse(c.result));
}

// A "result" nested far past the parsers' bound.
const std::string kHostileEnvelope =
    halvo::test::gateway::hostileReply(R"({"error_code":0,"result":)", "}");

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseCloudResponse,
    testing::Values(
        EnvelopeCase{"NoBody", nullptr, 0, gwerror::kNoReplyBody, "null"},
        EnvelopeCase{"NestedPastTheBound", kHostileEnvelope.c_str(), 0, gwerror::kReplyNotJson, "null"},
        EnvelopeCase{"EmptyBody", "", 1, gwerror::kNoReplyBody, "null"},
        EnvelopeCase{"NotJson", "<html>busy</html>", 0, gwerror::kReplyNotJson, "null"},
        EnvelopeCase{"CutShort", R"({"error_code":0,"result":{)", 0, gwerror::kReplyNotJson,
                     "null"},
        EnvelopeCase{"Array", R"([{"error_code":0}])", 0, gwerror::kReplyNotJson, "null"},
        EnvelopeCase{"NoErrorCode", R"({"result":{"ip":"1"}})", 0, gwerror::kReplyNotJson, "null"},
        // Neither form may take a null or wrong-typed code for success.
        EnvelopeCase{"NullCodeAsync", R"({"error_code":null})", 0, gwerror::kReplyNotJson, "null"},
        EnvelopeCase{"NullCodeSync", R"({"error_code":null})", 1, gwerror::kReplyNotJson, "null"},
        EnvelopeCase{"BooleanCode", R"({"error_code":false})", 0, gwerror::kReplyNotJson, "null"},
        EnvelopeCase{"ObjectCode", R"({"error_code":{}})", 0, gwerror::kReplyNotJson, "null"},
        EnvelopeCase{"TextWithoutDigits", R"({"error_code":"none"})", 0, gwerror::kReplyNotJson,
                     "null"},
        EnvelopeCase{"CodeBeyond32Bits", R"({"error_code":4294967296})", 0, gwerror::kReplyNotJson,
                     "null"},
        EnvelopeCase{"Success", R"({"error_code":0,"result":{"ip":"1.2.3.4"}})", 1, 0,
                     R"({"ip":"1.2.3.4"})"},
        EnvelopeCase{"SuccessAsText", R"({"error_code":"0"})", 1, 0, "null"},
        EnvelopeCase{"TextWithBlanksAndSign", R"({"error_code":"  -80301 not found"})", 0, -80301,
                     "null"},
        EnvelopeCase{"TextWithPlus", R"({"error_code":"+7"})", 0, 7, "null"},
        EnvelopeCase{"FractionCutTowardZero", R"({"error_code":-3.9})", 0, -3, "null"},
        EnvelopeCase{"PlatformErrorKeepsResult", R"({"error_code":-80301,"result":[1]})", 0, -80301,
                     "[1]"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The two reply versions ----

const char* kVersion2MultiSensor = R"({
  "mac": "9c-53-22-10-20-30", "ip": "192.168.1.64", "deviceName": "Dual Sensor Camera",
  "firmwareVer": "1.4.2", "hardwareVer": "2.0", "deviceModel": "SC-D200", "parentId": "",
  "deviceStatus": 0,
  "extendInfo": {
    "ipcNum": 1, "channel": 3.7, "password": "pw", "protocol": "https",
    "ipcList": [{"deviceIndex": "IPC1", "channel": 1}, "not an object", {"channel": true}],
    "previewCapability": {
      "multiSensor": "1", "linkageSupportType": ["panorama_closeup"],
      "channelInfoVos": [
        {"channelName": "Panorama", "channelId": 1, "sensorType": "panorama", "msgPush": "1"},
        {"channelName": "Close-up", "channelId": 2, "sensorType": "ptz", "msgPush": "0"},
        {"channelName": "Third", "channelId": 3, "sensorType": "normal", "msgPush": "0"}
      ]
    }
  }
})";

const char* kVersion2Expected = R"({
  "mac": "9c-53-22-10-20-30", "ip": "192.168.1.64", "password": "pw", "protocol": "https",
  "deviceName": "Dual Sensor Camera", "firmwareVersion": "1.4.2", "hardwareVersion": "2.0",
  "deviceModel": "SC-D200", "parentId": "", "deviceType": "",
  "ipcList": [{"deviceId": "IPC1", "channel": 1}, {"deviceId": "", "channel": 0},
              {"deviceId": "", "channel": 1}],
  "channelInfos": [
    {"channelName": "Panorama", "channelId": 1, "sensorType": "panorama", "msgPush": "1"},
    {"channelName": "Close-up", "channelId": 2, "sensorType": "ptz", "msgPush": "0"},
    {"channelName": "Third", "channelId": 3, "sensorType": "normal", "msgPush": "0"}
  ],
  "channel": 3, "deviceStatus": 0, "ipcNum": 1
})";

const char* kVersion1Recorder = R"({
  "ethernet": "9c-53-22-40-50-60", "ip": "192.168.1.10", "password": "nvr-pw", "protocol": "http",
  "deviceName": "Recorder", "firmVersion": "2.1.0", "hardVersion": "1.0", "deviceModel": "SR-N08",
  "parentId": "", "deviceType": "SMART.NVR", "channel": 0, "ipcNum": 2,
  "ipcList": [{"channel": 1, "devId": "IPC1", "deviceName": "Gate"},
              {"channel": 2, "devId": "IPC2", "deviceName": "Yard"}]
})";

// No "deviceStatus": the default 1 stays.
const char* kVersion1Expected = R"({
  "mac": "9c-53-22-40-50-60", "ip": "192.168.1.10", "password": "nvr-pw", "protocol": "http",
  "deviceName": "Recorder", "firmwareVersion": "2.1.0", "hardwareVersion": "1.0",
  "deviceModel": "SR-N08", "parentId": "", "deviceType": "SMART.NVR",
  "ipcList": [{"deviceId": "IPC1", "channel": 1}, {"deviceId": "IPC2", "channel": 2}],
  "channelInfos": [], "channel": 0, "deviceStatus": 1, "ipcNum": 2
})";

HalvoDeviceCloudResponse success(const char* result) {
    return HalvoDeviceCloudResponse{0, json::parse(result)};
}

TEST(MapDeviceDetail, SecondVersionWithItsSensors) {
    HalvoDeviceDetail detail;
    EXPECT_EQ(
        HalvoDeviceCloudReqService::mapDeviceDetail(true, success(kVersion2MultiSensor), detail),
        0);
    EXPECT_EQ(dumpOf(detail), json::parse(kVersion2Expected));
}

TEST(MapDeviceDetail, FirstVersionOfARecorder) {
    HalvoDeviceDetail detail;
    EXPECT_EQ(
        HalvoDeviceCloudReqService::mapDeviceDetail(false, success(kVersion1Recorder), detail), 0);
    EXPECT_EQ(dumpOf(detail), json::parse(kVersion1Expected));
}

TEST(MapDeviceDetail, ScalarsAreResetAndListsAppended) {
    HalvoDeviceDetail detail;
    detail.deviceName = "old";
    detail.deviceType = "kept by version 2";
    detail.deviceStatus = 5;
    detail.ipcList.push_back({"OLD", 9});
    detail.channelInfos.push_back({"kept by version 1", 9, "", ""});
    EXPECT_EQ(HalvoDeviceCloudReqService::mapDeviceDetail(
                  true, success(R"({"extendInfo":{"ipcList":[{"deviceIndex":"NEW"}]}})"), detail),
              0);
    EXPECT_EQ(detail.deviceName, "");
    EXPECT_EQ(detail.deviceStatus, 1);
    EXPECT_EQ(detail.deviceType, "kept by version 2");
    ASSERT_EQ(detail.ipcList.size(), 2u);
    EXPECT_EQ(detail.ipcList[1].deviceId, "NEW");

    EXPECT_EQ(HalvoDeviceCloudReqService::mapDeviceDetail(false, success("{}"), detail), 0);
    EXPECT_EQ(detail.deviceType, "");
    EXPECT_EQ(detail.channelInfos.size(), 1u);
}

// A success that carries no "result" at all still maps: every scalar goes
// back to its default, in both versions.
TEST(MapDeviceDetail, SuccessWithoutAResultMapsTheDefaults) {
    for (const bool version2 : {true, false}) {
        SCOPED_TRACE(version2 ? "version 2" : "version 1");
        HalvoDeviceCloudResponse response;
        response.code = 1;
        HalvoDeviceCloudReqService::parseCloudResponse(text(R"({"error_code":0})"), response);
        ASSERT_EQ(response.code, 0);
        HalvoDeviceDetail detail;
        detail.ip = "10.0.0.9";
        detail.deviceName = "old";
        detail.deviceStatus = 5;
        EXPECT_EQ(HalvoDeviceCloudReqService::mapDeviceDetail(version2, response, detail), 0);
        EXPECT_EQ(dumpOf(detail), dumpOf(HalvoDeviceDetail{}));
    }
}

// A refused reply's log line names the record and the member that was
// refused, never the value it held.
TEST(MapDeviceDetail, RefusedReplyLogsTheRecordAndTheMember) {
    json result = json::parse(kVersion2MultiSensor);
    result["extendInfo"]["password"] = 987654321;  // a number where a text belongs
    HalvoDeviceDetail detail;
    halvo::test::LogCapture log;
    EXPECT_EQ(HalvoDeviceCloudReqService::mapDeviceDetail(true, {0, result}, detail),
              gwerror::kReplyNotJson);
    const std::string lines = log.take();
    EXPECT_NE(lines.find("reply refused (-600004): DeviceDetailReplyV2, member \"extendInfo.password\" of "
                         "ExtendInfo"),
              std::string::npos)
        << lines;
    EXPECT_EQ(lines.find("987654321"), std::string::npos) << lines;
}

struct SensorCase {
    const char* name;
    const char* multiSensor;  // JSON text of the member
    size_t sensors;
    int32_t code;
};

class MapDeviceDetailSensors : public testing::TestWithParam<SensorCase> {};

TEST_P(MapDeviceDetailSensors, OnlyTheTextOneListsTheSensors) {
    json result = json::parse(kVersion2MultiSensor);
    result["extendInfo"]["previewCapability"]["multiSensor"] = json::parse(GetParam().multiSensor);
    HalvoDeviceDetail detail;
    EXPECT_EQ(HalvoDeviceCloudReqService::mapDeviceDetail(true, {0, result}, detail),
              GetParam().code);
    EXPECT_EQ(detail.channelInfos.size(), GetParam().sensors);
}

INSTANTIATE_TEST_SUITE_P(Cases, MapDeviceDetailSensors,
                         testing::Values(SensorCase{"One", R"("1")", 3, 0},
                                         SensorCase{"Zero", R"("0")", 0, 0},
                                         SensorCase{"True", R"("true")", 0, 0},
                                         SensorCase{"Eleven", R"("11")", 0, 0},
                                         SensorCase{"Absent", "null", 0, 0},
                                         // A number where a text belongs.
                                         SensorCase{"Number", "1", 0, gwerror::kReplyNotJson}),
                         [](const auto& info) { return std::string(info.param.name); });

struct WrongTypeCase {
    const char* name;
    bool version2;
    const char* result;
    int32_t code;
};

class MapDeviceDetailShapes : public testing::TestWithParam<WrongTypeCase> {};

TEST_P(MapDeviceDetailShapes, RefusedRepliesLeaveTheDetailAlone) {
    HalvoDeviceDetail detail;
    detail.deviceName = "before";
    detail.ipcList.push_back({"BEFORE", 1});
    const json before = dumpOf(detail);
    EXPECT_EQ(HalvoDeviceCloudReqService::mapDeviceDetail(GetParam().version2,
                                                          success(GetParam().result), detail),
              GetParam().code);
    if (GetParam().code != 0) {
        EXPECT_EQ(dumpOf(detail), before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MapDeviceDetailShapes,
    testing::Values(
        WrongTypeCase{"NumberForText", true, R"({"ip":1921681})", gwerror::kReplyNotJson},
        WrongTypeCase{"TextForNumber", true, R"({"deviceStatus":"1"})", gwerror::kReplyNotJson},
        WrongTypeCase{"TextForList", true, R"({"extendInfo":{"ipcList":"IPC1"}})",
                      gwerror::kReplyNotJson},
        WrongTypeCase{"NumberInsideList", true, R"({"extendInfo":{"ipcList":[{"deviceIndex":5}]}})",
                      gwerror::kReplyNotJson},
        WrongTypeCase{"LinkageNotTexts", true,
                      R"({"extendInfo":{"previewCapability":{"linkageSupportType":[1]}}})",
                      gwerror::kReplyNotJson},
        WrongTypeCase{"FirstVersionTextForNumber", false, R"({"channel":"2"})",
                      gwerror::kReplyNotJson},
        WrongTypeCase{"FirstVersionObjectForText", false, R"({"ethernet":{}})",
                      gwerror::kReplyNotJson},
        // Shapes the reading rules take as defaults.
        WrongTypeCase{"ObjectMemberNotAnObject", true, R"({"extendInfo":"none"})", 0},
        WrongTypeCase{"ResultNotAnObject", true, R"("nothing")", 0},
        WrongTypeCase{"NullMembers", false, R"({"ip":null,"ipcList":null})", 0},
        WrongTypeCase{"BooleanForNumber", false, R"({"deviceStatus":false})", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MapDeviceDetail, FailedResponseLeavesTheDetailAlone) {
    HalvoDeviceDetail detail;
    detail.ip = "kept";
    EXPECT_EQ(
        HalvoDeviceCloudReqService::mapDeviceDetail(
            true, HalvoDeviceCloudResponse{-80301, json::parse(kVersion2MultiSensor)}, detail),
        -80301);
    EXPECT_EQ(detail.ip, "kept");
}

TEST(DetailRequestBody, NamesTheDeviceByVersion) {
    EXPECT_EQ(HalvoDeviceCloudReqService::detailRequestBody(true, "SIMCAM0001"),
              R"({"deviceIndex":"SIMCAM0001"})");
    EXPECT_EQ(HalvoDeviceCloudReqService::detailRequestBody(false, "SIMCAM0001"),
              R"({"devId":"SIMCAM0001"})");
    // Text is escaped by the JSON library and non-ASCII stays UTF-8.
    EXPECT_EQ(HalvoDeviceCloudReqService::detailRequestBody(false, "a\"b\xC3\xA9"),
              "{\"devId\":\"a\\\"b\xC3\xA9\"}");
}

// ---- The senders, over a gateway ----

// "service.smbCloud" stand-in: records each request and answers it on the
// worker with the next canned body (none: no body).
class CannedCloud : public knet::gateway::Service {
public:
    explicit CannedCloud(std::vector<std::shared_ptr<std::string>> bodies)
        : bodies_(std::move(bodies)) {}

    int64_t nextTimeout() override { return INT64_MAX; }

    void handleRequest(knet::gateway::QueuedRequest& entry) override {
        std::shared_ptr<std::string> body;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(
                std::dynamic_pointer_cast<knet::gateway::SMBCloudRequest>(entry.request));
            if (!bodies_.empty()) {
                body = bodies_.front();
                bodies_.erase(bodies_.begin());
            }
        }
        entry.delegate.complete(entry.id, knet::gateway::Error(0), nullptr, body);
    }

    std::vector<std::shared_ptr<knet::gateway::SMBCloudRequest>> requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<std::string>> bodies_;
    std::vector<std::shared_ptr<knet::gateway::SMBCloudRequest>> requests_;
};

class DeviceCloudSenders : public testing::Test {
protected:
    void start(std::vector<std::shared_ptr<std::string>> bodies) {
        gateway_ = std::make_shared<knet::gateway::ServiceGateway>();
        cloud_ = std::make_shared<CannedCloud>(std::move(bodies));
        ASSERT_TRUE(gateway_->start());
        gateway_->registerService(HalvoDeviceCloudReqService::kServiceName, cloud_);
        service_ = HalvoDeviceCloudReqService::create(gateway_);
    }
    void TearDown() override {
        if (gateway_) gateway_->stop();
    }

    std::shared_ptr<knet::gateway::ServiceGateway> gateway_;
    std::shared_ptr<CannedCloud> cloud_;
    std::shared_ptr<HalvoDeviceCloudReqService> service_;
};

std::string envelope(const char* result) {
    return json({{"error_code", 0}, {"result", json::parse(result)}}).dump();
}

TEST_F(DeviceCloudSenders, SynchronousDetailsSendTheVersionsRequest) {
    start({text(envelope(kVersion2MultiSensor)), text(envelope(kVersion1Recorder))});
    HalvoDeviceDetail second;
    EXPECT_EQ(service_->getDeviceDetail(true, "SIMCAM0001", second), 0);
    EXPECT_EQ(dumpOf(second), json::parse(kVersion2Expected));
    HalvoDeviceDetail first;
    EXPECT_EQ(service_->getDeviceDetail(false, "SIMNVR0001", first), 0);
    EXPECT_EQ(dumpOf(first), json::parse(kVersion1Expected));

    auto requests = cloud_->requests();
    ASSERT_EQ(requests.size(), 2u);
    ASSERT_TRUE(requests[0] && requests[1]);
    EXPECT_EQ(requests[0]->path, "/korrin/deviceManager/v2/getDeviceDetails");
    EXPECT_EQ(*requests[0]->body, R"({"deviceIndex":"SIMCAM0001"})");
    EXPECT_EQ(requests[0]->timeoutMs, 30000);
    EXPECT_EQ(requests[1]->path, "/korrin/deviceManager/v1/getDeviceDetails");
    EXPECT_EQ(*requests[1]->body, R"({"devId":"SIMNVR0001"})");
}

TEST_F(DeviceCloudSenders, SynchronousFailuresKeepTheDetail) {
    start({nullptr, text("not json"), text(R"({"error_code":null})"),
           text(R"({"error_code":-80301})")});
    const int32_t expected[] = {gwerror::kNoReplyBody, gwerror::kReplyNotJson,
                                gwerror::kReplyNotJson, -80301};
    for (int32_t code : expected) {
        HalvoDeviceDetail detail;
        detail.ip = "kept";
        EXPECT_EQ(service_->getDeviceDetail(true, "X", detail), code);
        EXPECT_EQ(detail.ip, "kept");
    }
}

TEST_F(DeviceCloudSenders, AsynchronousDetailsReachTheCallback) {
    start(
        {text(R"({"error_code":"0","result":{"ip":"10.0.0.9"}})"), text(R"({"error_code":null})")});
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<std::pair<int32_t, std::string>> seen;
    auto callback = [&](int32_t code, HalvoDeviceDetail& detail) {
        std::lock_guard<std::mutex> lock(mutex);
        seen.emplace_back(code, detail.ip);
        cond.notify_all();
    };
    EXPECT_NE(service_->getDeviceDetailAsync(false, "A", callback), 0u);
    EXPECT_NE(service_->getDeviceDetailAsync(false, "B", callback), 0u);
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(cond.wait_for(lock, std::chrono::seconds(30), [&] { return seen.size() == 2; }));
    EXPECT_EQ(seen[0], std::make_pair(int32_t(0), std::string("10.0.0.9")));
    EXPECT_EQ(seen[1], std::make_pair(int32_t(gwerror::kReplyNotJson), std::string()));
}

TEST_F(DeviceCloudSenders, RawSenderHandsTheBodyOnUnchanged) {
    start({text("raw body")});
    std::mutex mutex;
    std::condition_variable cond;
    std::shared_ptr<std::string> got;
    bool done = false;
    const uint32_t id = service_->sendCloudRequest(
        "/some/path", "{}",
        [&](uint32_t, knet::gateway::Error, std::shared_ptr<knet::gateway::Response>,
            std::shared_ptr<std::string> body) {
            std::lock_guard<std::mutex> lock(mutex);
            got = body;
            done = true;
            cond.notify_all();
        });
    EXPECT_EQ(id >> 24, 0x04u);
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(cond.wait_for(lock, std::chrono::seconds(30), [&] { return done; }));
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "raw body");
}

TEST_F(DeviceCloudSenders, SynchronousRequestReadsTheReply) {
    start({text(R"({"error_code":0,"result":{"a":1}})"), text(R"({"error_code":-80327})"), nullptr});
    HalvoDeviceCloudResponse ok = service_->requestCloudSync("/p", "{}");
    EXPECT_EQ(ok.code, 0);
    EXPECT_EQ(ok.result, json::parse(R"({"a":1})"));
    HalvoDeviceCloudResponse failed = service_->requestCloudSync("/p", "{}");
    EXPECT_EQ(failed.code, -80327);
    EXPECT_TRUE(failed.result.is_null());
    HalvoDeviceCloudResponse none = service_->requestCloudSync("/p", "{}");
    EXPECT_EQ(none.code, gwerror::kNoReplyBody);
    EXPECT_TRUE(none.result.is_null());
}

// The stand-in answers on the worker as soon as the request is queued, so
// many replies land before their caller reaches the wait. None may be lost:
// a lost one would end only at the caller's give-up, without a body.
TEST_F(DeviceCloudSenders, RepliesBeforeTheWaitStillEndIt) {
    constexpr int kRequests = 200;
    std::vector<std::shared_ptr<std::string>> bodies;
    for (int i = 0; i < kRequests; ++i) bodies.push_back(text(R"({"error_code":0})"));
    start(bodies);
    for (int i = 0; i < kRequests; ++i) ASSERT_EQ(service_->requestCloudSync("/p", "{}").code, 0) << i;
}

}  // namespace
