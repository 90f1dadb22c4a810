// The platform request: its defaults, the body form checked against jq, the
// reading rules of platform replies (also under a decimal-comma locale), and
// the one send path that CloudCall and the device cloud request service
// share.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/device/json/dump.h"
#include "business/device/json/field.h"
#include "business/device/json/record_io.h"
#include "business/halvo/cloud_call.h"
#include "business/halvo/halvo_device_cloud_req_service.h"
#include "business/halvo/platform_request.h"
#include "net/gateway/gateway_error.h"
#include "net/gateway/service.h"
#include "net/gateway/service_gateway.h"
#include "net/gateway/smb_cloud_request.h"
#include "tests/support/child_process.h"
#include "tests/support/fixed_seed.h"
#include "tests/support/german_locale.h"
#include "tests/support/log_capture.h"

namespace {

using halvo::test::GermanLocale;
using kbusiness::device::json::dumpCompact;
using nlohmann::json;

TEST(PlatformRequest, NewRequestWaitsLongerAndCarriesNothingYet) {
    auto request = std::make_shared<knet::gateway::SMBCloudRequest>();
    EXPECT_EQ(request->timeoutMs, 30000);
    EXPECT_EQ(request->method, "GET");
    EXPECT_EQ(request->path, "/");
    EXPECT_EQ(request->body, nullptr);
    EXPECT_TRUE(request->headers.empty());
    EXPECT_FALSE(request->cancelled.load());
}

struct BodyCase {
    const char* name;
    json body;
    const char* expected;
};

// Members are inserted in an order other than their byte order on purpose.
std::vector<BodyCase> bodyCases() {
    json devices = json::object();
    devices["devId"] = "A";
    devices["channelId"] = 1;
    json named = json::object();
    named["name"] = "\xE5\xA4\xA7\xE9\x97\xA8\xE5\x8F\xA3";  // 大门口
    named["deviceIndex"] = "SIMCAM0001";
    json nested = json::object();
    nested["zeta"] = json::array({3, "3", true, nullptr, 2.5});
    nested["alpha"] = {{"y", -1}, {"X", 0}, {"_", json::object()}};
    json escapes = json::object();
    escapes["text"] = "quote\" backslash\\ tab\t line\n bell\x07 slash/";
    json paging = json::object();
    paging["limit"] = "50";
    paging["offset"] = 0;
    paging["startTime"] = "1700000000";
    json invalid = json::object();
    invalid["name"] = std::string("ok\xFF\xC3");  // not UTF-8: replaced, not refused
    return {
        {"ByteOrderOfKeys", devices, R"({"channelId":1,"devId":"A"})"},
        {"ChineseAsUtf8", named,
         "{\"deviceIndex\":\"SIMCAM0001\",\"name\":\"\xE5\xA4\xA7\xE9\x97\xA8\xE5\x8F\xA3\"}"},
        {"NestedAndTyped", nested,
         R"({"alpha":{"X":0,"_":{},"y":-1},"zeta":[3,"3",true,null,2.5]})"},
        {"Escapes", escapes,
         R"({"text":"quote\" backslash\\ tab\t line\n bell\u0007 slash/"})"},
        {"TextStaysText", paging, R"({"limit":"50","offset":0,"startTime":"1700000000"})"},
        {"InvalidUtf8", invalid, "{\"name\":\"ok\xEF\xBF\xBD\xEF\xBF\xBD\"}"},
        {"Empty", json::object(), "{}"},
    };
}

std::string jqCanonical(const std::string& text) {
    const halvo::test::CommandResult r = halvo::test::runCommand({"jq", "-cS", "."}, text);
    if (r.exitCode != 0) return "jq failed: " + r.err;
    std::string out = r.out;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST(PlatformRequestBody, CompactSortedRawUtf8AsJqWritesIt) {
    if (!halvo::test::haveProgram("jq")) GTEST_SKIP() << "jq is not installed";
    for (const BodyCase& c : bodyCases()) {
        SCOPED_TRACE(c.name);
        const std::string body = dumpCompact(c.body);
        EXPECT_EQ(body, c.expected);
        EXPECT_EQ(body, jqCanonical(body));
        EXPECT_EQ(body.find("\\u5"), std::string::npos) << "no escapes for non-ASCII";
    }
}

TEST(PlatformRequestBody, DecimalCommaLocaleChangesNothing) {
    GermanLocale german;
    if (!german.ok()) GTEST_SKIP() << "no de_DE.UTF-8 locale on this machine";
    for (const BodyCase& c : bodyCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dumpCompact(c.body), c.expected);
    }
}

// A reply record with one member of each reading rule.
struct ReplyProbe {
    std::string text = "default";
    int32_t number = -1;
    static constexpr auto fields =
        kbusiness::device::json::fieldList(kbusiness::device::json::field("text", &ReplyProbe::text),
                        kbusiness::device::json::field("number", &ReplyProbe::number));
};

struct RuleCase {
    const char* reply;
    const char* text;
    int32_t number;
};

const RuleCase kRuleCases[] = {
    {R"({"text":12,"number":12})", "12", 12},
    {R"({"text":2.5,"number":2.5})", "2.500000", 2},
    {R"({"text":-0.25,"number":-7.9})", "-0.250000", -7},
    {R"({"text":true,"number":true})", "1", 1},
    {R"({"text":false,"number":false})", "0", 0},
    {R"({"text":"0012","number":7.9})", "0012", 7},
    {R"({"text":18446744073709551615,"number":4294967295})", "18446744073709551615", -1},
    {R"({"text":-5,"number":5000000000})", "-5", 705032704},
    {R"({"text":null,"number":null})", "default", -1},
    {R"({"other":1})", "default", -1},
};

void expectRules() {
    for (const RuleCase& c : kRuleCases) {
        SCOPED_TRACE(c.reply);
        ReplyProbe probe;
        ASSERT_TRUE(kbusiness::device::json::isOk(
            kbusiness::device::json::read(json::parse(c.reply), probe)));
        EXPECT_EQ(probe.text, c.text);
        EXPECT_EQ(probe.number, c.number);
    }
}

TEST(PlatformReplyReading, TextAndIntegerRules) { expectRules(); }

TEST(PlatformReplyReading, TextAndIntegerRulesUnderADecimalComma) {
    GermanLocale german;
    if (!german.ok()) GTEST_SKIP() << "no de_DE.UTF-8 locale on this machine";
    expectRules();
}

TEST(PlatformReplyReading, OtherKindsAreRefusedWithoutThrowing) {
    for (const char* reply : {R"({"text":[1]})", R"({"text":{}})", R"({"number":"7"})",
                              R"({"number":[]})", R"({"number":1e400})"}) {
        SCOPED_TRACE(reply);
        const json value = json::parse(reply, nullptr, false);
        ReplyProbe probe;
        if (value.is_discarded()) continue;  // 1e400 is not even JSON to the library
        EXPECT_FALSE(kbusiness::device::json::isOk(kbusiness::device::json::read(value, probe)));
    }
}

// Random values of every JSON kind fed to both rules: every outcome is ok
// or refused, nothing throws.
TEST(PlatformReplyReading, RandomValuesNeverEscape) {
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::printf("seed %u\n", seed);
    std::mt19937_64 random(seed);
    auto randomValue = [&random]() -> json {
        switch (random() % 7) {
            case 0: return nullptr;
            case 1: return (random() & 1) != 0;
            case 2: return static_cast<int64_t>(random());
            case 3: return static_cast<uint64_t>(random());
            case 4: {
                uint64_t bits = random();
                double d;
                std::memcpy(&d, &bits, sizeof d);
                return std::isfinite(d) ? json(d) : json(0.5);
            }
            case 5: return std::string(random() % 8, static_cast<char>(random()));
            default: return json::array({static_cast<int64_t>(random())});
        }
    };
    for (int round = 0; round < 20000; ++round) {
        json reply = {{"text", randomValue()}, {"number", randomValue()}};
        ReplyProbe probe;
        ASSERT_NO_THROW((void)kbusiness::device::json::read(reply, probe)) << reply.dump();
    }
}

// "service.smbCloud" stand-in: records what arrives and answers at once
// with one fixed body.
class RecordingCloud : public knet::gateway::Service {
public:
    int64_t nextTimeout() override { return INT64_MAX; }
    void handleRequest(knet::gateway::QueuedRequest& entry) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(
                std::dynamic_pointer_cast<knet::gateway::SMBCloudRequest>(entry.request));
            tags_.push_back(entry.tag);
        }
        entry.delegate.complete(entry.id, knet::gateway::Error(0), nullptr,
                                std::make_shared<std::string>(R"({"error_code":0,"result":{}})"));
    }
    std::vector<std::shared_ptr<knet::gateway::SMBCloudRequest>> requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    std::vector<int> tags() {
        std::lock_guard<std::mutex> lock(mutex_);
        return tags_;
    }

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<knet::gateway::SMBCloudRequest>> requests_;
    std::vector<int> tags_;
};

// Waits for a number of answers from any thread.
class Answers {
public:
    void add(std::string what) {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back(std::move(what));
        cond_.notify_all();
    }
    std::vector<std::string> waitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        cond_.wait_for(lock, std::chrono::seconds(30), [&] { return seen_.size() >= count; });
        return seen_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<std::string> seen_;
};

TEST(PlatformSendPath, CloudCallAndDeviceCloudServiceSendTheSameRequest) {
    auto gateway = std::make_shared<knet::gateway::ServiceGateway>();
    auto cloud = std::make_shared<RecordingCloud>();
    ASSERT_TRUE(gateway->start());
    gateway->registerService(kbusiness::HalvoBusiness::kPlatformService, cloud);
    Answers answers;

    kbusiness::HalvoBusiness::CloudCall call;
    call.path = "/korrin/resource/v1/getEnterpriseList";
    call.body = R"({"a":1})";
    call.onError = [&](unsigned, int code) { answers.add("error " + std::to_string(code)); };
    call.onSuccess = [&](unsigned id, const std::string& body) {
        answers.add(std::string(id != 0 ? "ok " : "zero id ") + body);
    };
    EXPECT_NE(call.send(gateway), 0u);
    auto service = kbusiness::HalvoBusiness::HalvoDeviceCloudReqService::create(gateway);
    service->sendCloudRequest(call.path, call.body,
                              [&](uint32_t, knet::gateway::Error error, auto,
                                  std::shared_ptr<std::string> body) {
                                  answers.add("raw " + std::to_string(error.code) + " " +
                                              (body ? *body : "-"));
                              });
    const auto seen = answers.waitFor(2);
    gateway->stop();
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_NE(std::find(seen.begin(), seen.end(), R"(ok {"error_code":0,"result":{}})"),
              seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), R"(raw 0 {"error_code":0,"result":{}})"),
              seen.end());

    const auto requests = cloud->requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        ASSERT_TRUE(request) << "an SMBCloudRequest";
        EXPECT_EQ(request->path, call.path);
        ASSERT_TRUE(request->body);
        EXPECT_EQ(*request->body, call.body);
        EXPECT_EQ(request->timeoutMs, 30000);
        EXPECT_TRUE(request->headers.empty()) << "the service adds the platform's headers";
    }
    EXPECT_EQ(cloud->tags(), (std::vector<int>{knet::gateway::ServiceGateway::kDefaultTag,
                                               knet::gateway::ServiceGateway::kDefaultTag}));
}

TEST(PlatformSendPath, TheMostVerboseLogShowsBodiesMasked) {
    halvo::test::LogCapture log;
    kbusiness::HalvoBusiness::CloudCall call;
    call.path = "/korrin/account/v1/app/login";
    call.body = R"({"password":"plain-secret","username":"operator"})";
    call.onError = [](unsigned, int) {};
    call.send(nullptr);
    const std::string lines = log.take();
    EXPECT_NE(lines.find(R"({"password":"***","username":"operator"})"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("plain-secret"), std::string::npos);
}

TEST(PlatformSendPath, WithoutAGatewayTheCallFailsAtOnce) {
    int code = 0;
    unsigned id = 1;
    kbusiness::HalvoBusiness::CloudCall call;
    call.onError = [&](unsigned i, int c) {
        id = i;
        code = c;
    };
    call.onSuccess = [](unsigned, const std::string&) { FAIL() << "no success without a gateway"; };
    EXPECT_EQ(call.send(nullptr), 0u);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(code, knet::gateway::error::kServiceNotRegistered);
}

TEST(PlatformSendPath, PriorityTravelsAsTheTag) {
    auto gateway = std::make_shared<knet::gateway::ServiceGateway>();
    auto cloud = std::make_shared<RecordingCloud>();
    ASSERT_TRUE(gateway->start());
    gateway->registerService(kbusiness::HalvoBusiness::kPlatformService, cloud);
    Answers answers;
    kbusiness::HalvoBusiness::sendPlatformRequest(
        gateway, "/korrin/playback/v2/searchVideo", "{}",
        [&](uint32_t, knet::gateway::Error, auto, auto) { answers.add("done"); }, 2);
    answers.waitFor(1);
    gateway->stop();
    EXPECT_EQ(cloud->tags(), std::vector<int>{2});
}

}  // namespace
