// Single calls and the per-walk sender against the simulated business
// platform over HTTPS, its answers held back 200 ms so that calls pile up on
// the wire: the simulator's log tells how many were open at once and whether
// each body came in canonical form.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/device/json/dump.h"
#include "business/halvo/cloud_call.h"
#include "business/halvo/cloud_request_sender.h"
#include "business/halvo/parse_cloud_error_code.h"
#include "business/halvo/platform_request.h"
#include "net/gateway/smb_cloud_service.h"
#include "net/gateway/smb_cloud_token_msg.h"
#include "tests/net/gateway/business_cloud_peers.h"
#include "tests/net/gateway/gateway_test_support.h"
#include "tests/support/log_capture.h"
#include "util/container/callback_message.h"

namespace {

using halvo::test::gateway::BusinessCloudPeers;
using halvo::test::gateway::Gate;
using kbusiness::HalvoBusiness::CloudCall;
using kbusiness::HalvoBusiness::CloudRequestSender;
using kbusiness::HalvoBusiness::CloudRequestTask;
using kbusiness::HalvoBusiness::kPlatformService;
using nlohmann::json;

constexpr const char* kSlow = "/korrin/test/v1/slow";
constexpr const char* kBusy = "/korrin/test/v1/busy";
constexpr const char* kFail = "/korrin/test/v1/fail";
constexpr const char* kDrop = "/korrin/test/v1/drop";
constexpr const char* kExact = "/korrin/test/v1/exact";
constexpr const char* kSuccess = R"({"error_code":0,"result":{}})";

json rules() {
    const json success = json::parse(kSuccess);
    json list = json::array({
        {{"match", {{"path", kSlow}}}, {"delay_ms", 200}, {"reply", success}},
        {{"match", {{"path", kFail}}}, {"delay_ms", 200}, {"error_code", -1}},
        {{"match", {{"path", kDrop}}}, {"delay_ms", 200}, {"fault", "drop"}},
        {{"match", {{"path", kExact}}}, {"reply", success}},
    });
    for (const char* fault : {"non_json", "empty", "truncate"}) {
        list.push_back({{"match", {{"path", std::string("/korrin/fault/v1/") + fault}}},
                        {"fault", fault}});
    }
    list.push_back({{"match", {{"path", "/korrin/fault/v1/nulAfter"}}},
                    {"raw", std::string("{\"error_code\":0}\0{\"error_code\":-5}", 34)}});
    list.push_back({{"match", {{"path", "/korrin/fault/v1/nulInside"}}},
                    {"raw", std::string("{\"error_c\0ode\":0}", 17)}});
    // Five calls answered 200 ms apart, the first after 200 ms.
    for (int n = 0; n < 5; ++n) {
        list.push_back({{"match", {{"path", kBusy}, {"body_contains", "\"n\":" + std::to_string(n)}}},
                        {"delay_ms", 200 * (n + 1)},
                        {"reply", success}});
    }
    return {{"rules", list}};
}

// What the tasks and the sender reported, with a wait for the walk's end.
class Reports {
public:
    void add(std::string what) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (what == "all done") ++allDone_;
        seen_.push_back(std::move(what));
        cond_.notify_all();
    }
    bool waitAllDone(int count = 1) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, std::chrono::seconds(60), [&] { return allDone_ >= count; });
    }
    bool waitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, std::chrono::seconds(60), [&] { return seen_.size() >= count; });
    }
    std::vector<std::string> all() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<std::string> seen_;
    int allDone_ = 0;
};

class SenderAgainstThePlatform : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(peers_.start(json::object(), rules())) << peers_.error();
        gateway_ = std::make_shared<halvo::test::gateway::InspectableGateway>();
        ASSERT_TRUE(gateway_->start());
        gateway_->registerService(
            kPlatformService,
            knet::gateway::SMBCloudService::create("https://127.0.0.1", peers_.port(),
                                                   halvo::test::gateway::kBusinessCloudPattern));
        gateway_->postServiceConfig(kPlatformService, std::make_shared<knet::gateway::SMBCloudTokenMsg>(
                                                          halvo::test::gateway::kGoodCookie));
        sender_ = makeSender(5);
    }
    void TearDown() override {
        sender_.reset();
        gateway_->stop();
    }

    std::shared_ptr<CloudRequestSender> makeSender(int maxInFlight) {
        return std::make_shared<CloudRequestSender>([this] { reports_.add("all done"); },
                                                    maxInFlight, gateway_);
    }

    CloudRequestTask task(const std::string& path, const std::string& name, json body) {
        CloudRequestTask t;
        t.path = path;
        t.body = kbusiness::device::json::dumpCompact(body);
        t.onError = [this, name](int code) { reports_.add(name + " error " + std::to_string(code)); };
        t.onSuccess = [this, name](const std::string& reply) { reports_.add(name + " ok " + reply); };
        return t;
    }

    // The server's entries for one path, in order of arrival.
    std::vector<json> entriesOf(const std::string& path, size_t count) {
        std::vector<json> found;
        for (size_t total = count;; ++total) {
            found.clear();
            const auto all = peers_.serverEntries(total);
            for (const json& e : all) {
                if (e.value("path", "") == path) found.push_back(e);
            }
            if (found.size() >= count || all.size() < total) return found;
        }
    }

    BusinessCloudPeers peers_;
    std::shared_ptr<halvo::test::gateway::InspectableGateway> gateway_;
    std::shared_ptr<CloudRequestSender> sender_;
    Reports reports_;
};

TEST_F(SenderAgainstThePlatform, TwelveTasksNeverMoreThanFiveOnTheWire) {
    for (int i = 0; i < 12; ++i) {
        sender_->enqueue(task(kSlow, "t" + std::to_string(i),
                              {{"seq", i}, {"name", "\xE5\xA4\xA7\xE9\x97\xA8"}, {"limit", "50"}}),
                         0);
    }
    EXPECT_EQ(sender_->pendingCount(), 5u);
    EXPECT_EQ(sender_->queuedCount(), 7u);
    ASSERT_TRUE(reports_.waitAllDone());
    const auto reports = reports_.all();
    ASSERT_EQ(reports.size(), 13u);
    EXPECT_EQ(reports.back(), "all done");
    for (size_t i = 0; i + 1 < reports.size(); ++i) {
        EXPECT_NE(reports[i].find(std::string(" ok ") + kSuccess), std::string::npos) << reports[i];
    }
    const auto entries = entriesOf(kSlow, 12);
    ASSERT_EQ(entries.size(), 12u);
    int most = 0;
    for (const json& e : entries) {
        EXPECT_TRUE(e.value("canonical", false)) << e.value("body", "");
        EXPECT_EQ(e["cookie"]["state"], "ok");
        most = std::max(most, e.value("in_flight", 0));
    }
    EXPECT_LE(most, 5);
    std::printf("most calls on the wire at once: %d\n", most);
    EXPECT_EQ(sender_->pendingCount(), 0u);
    EXPECT_EQ(std::count(reports.begin(), reports.end(), "all done"), 1);
}

TEST_F(SenderAgainstThePlatform, WithFivePendingLowerLevelsGoOutFirst) {
    for (int n = 0; n < 5; ++n) sender_->enqueue(task(kBusy, "busy", {{"n", n}}), 0);
    sender_->enqueue(task(kSlow, "p2", {{"p", 2}}), 2);
    sender_->enqueue(task(kSlow, "p0", {{"p", 0}}), 0);
    sender_->enqueue(task(kSlow, "p1", {{"p", 1}}), 1);
    EXPECT_EQ(sender_->pendingCount(), 5u);
    ASSERT_TRUE(reports_.waitAllDone());
    std::vector<std::string> bodies;
    for (const json& e : entriesOf(kSlow, 3)) bodies.push_back(e.value("body", ""));
    EXPECT_EQ(bodies, (std::vector<std::string>{R"({"p":0})", R"({"p":1})", R"({"p":2})"}));
}

TEST_F(SenderAgainstThePlatform, FailuresCallOnlyOnErrorAndTheWalkGoesOn) {
    halvo::test::LogCapture log;
    sender_ = makeSender(1);
    sender_->enqueue(task(kFail, "fail", json::object()), 0);
    sender_->enqueue(task(kDrop, "drop", json::object()), 0);
    sender_->enqueue(task(kSlow, "slow", json::object()), 0);
    ASSERT_TRUE(reports_.waitAllDone());
    const auto reports = reports_.all();
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[0], "fail error -1");
    EXPECT_EQ(reports[1].rfind("drop error -", 0), 0u) << reports[1];
    EXPECT_NE(reports[1], "drop error -1") << "a transport code, not the reply check's";
    EXPECT_EQ(reports[2], std::string("slow ok ") + kSuccess);
    EXPECT_EQ(reports[3], "all done");
    const std::string lines = log.take();
    EXPECT_NE(lines.find("deviceList: parse error_code:-1, params:[0x"), std::string::npos);
    EXPECT_EQ(lines.find(halvo::test::gateway::kGoodCookie), std::string::npos);
}

TEST_F(SenderAgainstThePlatform, CancelAllWithThreePendingReportsNoDrainedWalk) {
    for (int i = 0; i < 3; ++i) sender_->enqueue(task(kSlow, "c" + std::to_string(i), {{"c", i}}), 0);
    EXPECT_EQ(sender_->pendingCount(), 3u);
    ASSERT_EQ(entriesOf(kSlow, 3).size(), 3u) << "all three on the wire";
    sender_->cancelAll();
    EXPECT_EQ(sender_->pendingCount(), 0u);
    // A later walk on the same sender ends on its own answer only.
    sender_->enqueue(task(kSlow, "after", json::object()), 0);
    ASSERT_TRUE(reports_.waitAllDone());
    EXPECT_EQ(reports_.all(),
              (std::vector<std::string>{std::string("after ok ") + kSuccess, "all done"}));
}

TEST_F(SenderAgainstThePlatform, ReleasedWhileBusyNoTaskHearsBack) {
    for (int i = 0; i < 3; ++i) sender_->enqueue(task(kSlow, "r" + std::to_string(i), {{"r", i}}), 0);
    ASSERT_EQ(entriesOf(kSlow, 3).size(), 3u);
    sender_.reset();
    // A call sent now is answered after the three as a rule (same delay,
    // later start), so their late replies have come and gone by then.
    CloudCall call;
    call.path = kSlow;
    call.onError = [this](unsigned, int code) { reports_.add("call error " + std::to_string(code)); };
    call.onSuccess = [this](unsigned, const std::string&) { reports_.add("call ok"); };
    EXPECT_NE(call.send(gateway_), 0u);
    ASSERT_TRUE(reports_.waitFor(1));
    EXPECT_EQ(reports_.all(), std::vector<std::string>{"call ok"});
}

TEST_F(SenderAgainstThePlatform, ACloudCallGetsTheReplyByteForByte) {
    halvo::test::LogCapture log;
    CloudCall call;
    call.path = kExact;
    call.body = R"({"enterpriseId":"E1"})";
    call.onError = [this](unsigned, int code) { reports_.add("error " + std::to_string(code)); };
    call.onSuccess = [this](unsigned id, const std::string& body) {
        reports_.add((id != 0 ? "ok " : "no id ") + body);
    };
    const unsigned id = call.send(gateway_);
    EXPECT_NE(id, 0u);
    call.path = kFail;  // the first call holds its own copy
    call.send(gateway_);
    ASSERT_TRUE(reports_.waitFor(2));
    auto reports = reports_.all();
    std::sort(reports.begin(), reports.end());
    EXPECT_EQ(reports, (std::vector<std::string>{"error -1", std::string("ok ") + kSuccess}));
    EXPECT_NE(log.take().find("common: parse error_code:-1"), std::string::npos);
    const auto entries = entriesOf(kExact, 1);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["method"], "POST");
    EXPECT_EQ(entries[0]["body"], call.body);
    EXPECT_TRUE(entries[0]["canonical"].get<bool>());
}

struct FaultCase {
    const char* path;
    int code;  // 1: any transport code
};

TEST_F(SenderAgainstThePlatform, FaultyRepliesReachOnErrorWithTheirCode) {
    const FaultCase cases[] = {
        {"/korrin/fault/v1/non_json", kbusiness::HalvoBusiness::kCloudReplyNotJson},
        // The gateway hands an empty body on as none at all.
        {"/korrin/fault/v1/empty", kbusiness::HalvoBusiness::kCloudReplyIncomplete},
        {"/korrin/fault/v1/truncate", 1},
        {"/korrin/fault/v1/nulAfter", 0},
        {"/korrin/fault/v1/nulInside", kbusiness::HalvoBusiness::kCloudReplyNotJson},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.path);
        Gate answered;
        int code = 0;
        std::string body;
        CloudCall call;
        call.path = c.path;
        call.onError = [&](unsigned, int e) {
            code = e;
            answered.open();
        };
        call.onSuccess = [&](unsigned, const std::string& b) {
            body = b;
            answered.open();
        };
        call.send(gateway_);
        ASSERT_TRUE(answered.wait());
        if (c.code == 1) {
            EXPECT_LT(code, 0);
            EXPECT_NE(code, kbusiness::HalvoBusiness::kCloudReplyIncomplete);
            EXPECT_NE(code, kbusiness::HalvoBusiness::kCloudReplyNotJson);
        } else {
            EXPECT_EQ(code, c.code);
        }
        if (c.code == 0) {
            EXPECT_EQ(body, std::string("{\"error_code\":0}\0{\"error_code\":-5}", 34))
                << "the body is handed on whole";
        }
    }
}

}  // namespace
