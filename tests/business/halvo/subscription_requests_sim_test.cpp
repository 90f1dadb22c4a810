// The subscription requests against the simulated business cloud and the
// push blacklist against its consumer (basic) role: the bodies as sent, the
// three device classes of every result, and failures that give a map with
// no keys.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/halvo/subscription_requests.h"
#include "net/gateway/basic_cloud_token_msg.h"
#include "net/gateway/gateway_endpoints.h"
#include "net/gateway/service_gateway.h"
#include "net/gateway/smb_service_gate_way_context.h"
#include "tests/business/halvo/platform_sim_fixture.h"
#include "tests/net/gateway/cloud_test_support.h"
#include "tests/support/simulator.h"
#include "tests/net/aio/tls_peers.h"
#include "tests/support/test_ca.h"
#include "tests/support/temp_dir.h"

namespace {

namespace msg = kbusiness::HalvoBusiness::message;
using halvo::test::platform::once;
using halvo::test::platform::PlatformSim;
using json = nlohmann::json;

// Turns a callback request into a blocking call. The promise sits in a shared_ptr because
// std::function needs a copyable callable and a promise can only be moved. Result cannot be
// deduced from a lambda, so callers name it. The callback must come once: a second set_value()
// would throw.
template <class Result>
std::pair<int, Result> await(const std::function<void(std::function<void(int, const Result&)>)>& send) {
    auto p = std::make_shared<std::promise<std::pair<int, Result>>>();
    send([p](int code, const Result& r) { p->set_value({code, r}); });
    // Taking the future after sending is fine even if the callback has already run, because the
    // promise keeps the value until it is asked for.
    auto f = p->get_future();
    EXPECT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return f.get();
}

int awaitCode(const std::function<void(msg::CodeCallback)>& send) {
    // These callbacks carry a code and no result, so a 0 fills the second place that await()
    // expects and is then dropped by .first.
    return await<int>([&](std::function<void(int, const int&)> done) { send([done](int c) { done(c, 0); }); }).first;
}

// Without the flag, isSubscribe is left out altogether and not sent as false. typeList({"m"},
// false) gives one entry with typeSign "m" and typeName "name m".
json typeList(std::initializer_list<const char*> signs, bool withFlag) {
    json list = json::array();
    for (const char* s : signs) {
        json t = {{"typeSign", s}, {"typeName", std::string("name ") + s}};
        if (withFlag) t["isSubscribe"] = true;
        list.push_back(t);
    }
    return list;
}

class SubscriptionCalls : public testing::Test {
protected:
    void start(const json& rules) { ASSERT_TRUE(sim_.start(rules)) << sim_.error(); }
    // Looks at the first logged request for the path, which is why the tests that use it make one
    // request per path. A null value means that none was logged.
    json entry(const std::string& path) {
        const auto e = sim_.entriesOf(path, 1);
        return e.empty() ? json() : e[0];
    }
    PlatformSim sim_;
};

TEST_F(SubscriptionCalls, BodiesAreCompactWithEveryClassPresent) {
    start(json::array({{{"match", {{"path", msg::kBatchSubscribePath}}}, {"reply", {{"error_code", 0}}}},
                       {{"match", {{"path", msg::kBatchDeleteSubscriptionPath}}}, {"reply", {{"error_code", 0}}}},
                       {{"match", {{"path", msg::kSupportiveSubscriptionPath}}}, {"reply", {{"error_code", 0}}}}}));
    // Empty lists must still be sent as [], so the cloud gets all three classes whatever the
    // caller chose.
    EXPECT_EQ(awaitCode([&](auto cb) { msg::batchSubscribeMessage("p1", {}, {}, {}, cb, sim_.gateway()); }), 0);
    EXPECT_EQ(entry(msg::kBatchSubscribePath).value("body", ""),
              R"({"ipcSubscribeTypes":[],"networkSubscribeTypes":[],"nvrSubscribeTypes":[],"projectId":"p1"})");
    EXPECT_EQ(msg::batchSubscribeBody("p1", {"a", "b"}, {}, {"报警"}),
              R"({"ipcSubscribeTypes":["a","b"],"networkSubscribeTypes":["报警"],"nvrSubscribeTypes":[],"projectId":"p1"})");
    EXPECT_EQ(awaitCode([&](auto cb) { msg::batchDeleteSubscriptionInfo("p1", cb, sim_.gateway()); }), 0);
    EXPECT_EQ(entry(msg::kBatchDeleteSubscriptionPath).value("body", ""), R"({"projectId":"p1"})");

    const auto [code, types] = await<msg::SupportiveTypes>(
        [&](auto cb) { msg::getSupportiveSubscription(cb, sim_.gateway()); });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(types.size(), 3u) << "a missing result still gives the three classes";
    const json sent = entry(msg::kSupportiveSubscriptionPath);
    EXPECT_EQ(sent.value("method", ""), "POST");
    EXPECT_EQ(sent.value("body", "<none>"), "") << "no JSON at all, not {}";
}

TEST_F(SubscriptionCalls, ResultsHoldTheThreeClassesInReplyOrder) {
    // The project reply names just one class, so the other two have to be filled in by the code
    // under test. Type "y" has no isSubscribe and is expected as false.
    const json project = {{"error_code", 0},
                          {"result", {{"nvrSubscribeTypes", json::array({{{"typeSign", "x"}, {"typeName", "X"},
                                                                           {"isSubscribe", true}},
                                                                          {{"typeSign", "y"}, {"typeName", "Y"}}})}}}};
    // "m" comes before "a", so a result sorted by sign would not match what is expected below.
    const json supportive = {{"error_code", 0},
                             {"result", {{"ipcSubscribeTypes", typeList({"m", "a"}, false)},
                                         {"networkSubscribeTypes", typeList({"n"}, false)}}}};
    start(json::array({{{"match", {{"path", msg::kProjectSubscriptionPath}}}, {"reply", project}},
                       {{"match", {{"path", msg::kSupportiveSubscriptionPath}}}, {"reply", supportive}}}));

    const auto [code, sub] = await<msg::ProjectSubscription>(
        [&](auto cb) { msg::getProjectSubscriptionInfo("p1", cb, sim_.gateway()); });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(entry(msg::kProjectSubscriptionPath).value("body", ""), R"({"projectId":"p1"})");
    const msg::ProjectSubscription expected = {
        {msg::kIpcSubscribeTypes, {}},
        {msg::kNetworkSubscribeTypes, {}},
        {msg::kNvrSubscribeTypes, {{"x", "X", true}, {"y", "Y", false}}},
    };
    EXPECT_TRUE(sub == expected);

    const auto [code2, types] = await<msg::SupportiveTypes>(
        [&](auto cb) { msg::getSupportiveSubscription(cb, sim_.gateway()); });
    EXPECT_EQ(code2, 0);
    const msg::SupportiveTypes want = {
        {msg::kIpcSubscribeTypes, {{"m", "name m"}, {"a", "name a"}}},
        {msg::kNetworkSubscribeTypes, {{"n", "name n"}}},
        {msg::kNvrSubscribeTypes, {}},
    };
    EXPECT_EQ(types, want);
}

// A success without a result still names the three classes, each empty.
TEST_F(SubscriptionCalls, ASuccessWithoutAResultGivesTheThreeClassesEmpty) {
    const struct {
        const char* name;
        json reply;
    } cases[] = {
        {"no result", {{"error_code", 0}}},
        {"null result", {{"error_code", 0}, {"result", nullptr}}},
    };
    json rules = json::array();
    for (const auto& c : cases) {
        // Both paths get a rule for each case, in the order in which the loop below makes its
        // calls, so the first pair of calls meets the missing result and the second the null one.
        rules.push_back(once(msg::kProjectSubscriptionPath, {{"reply", c.reply}}));
        rules.push_back(once(msg::kSupportiveSubscriptionPath, {{"reply", c.reply}}));
    }
    start(rules);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [code, sub] = await<msg::ProjectSubscription>(
            [&](auto cb) { msg::getProjectSubscriptionInfo("p1", cb, sim_.gateway()); });
        EXPECT_EQ(code, 0);
        // Written out key by key, because a map with no keys would not equal it. That separates an
        // empty success from a failure.
        const msg::ProjectSubscription emptyProject = {
            {msg::kIpcSubscribeTypes, {}}, {msg::kNetworkSubscribeTypes, {}}, {msg::kNvrSubscribeTypes, {}}};
        EXPECT_TRUE(sub == emptyProject);
        const auto [code2, types] = await<msg::SupportiveTypes>(
            [&](auto cb) { msg::getSupportiveSubscription(cb, sim_.gateway()); });
        EXPECT_EQ(code2, 0);
        const msg::SupportiveTypes emptyTypes = {
            {msg::kIpcSubscribeTypes, {}}, {msg::kNetworkSubscribeTypes, {}}, {msg::kNvrSubscribeTypes, {}}};
        EXPECT_EQ(types, emptyTypes);
    }
}

TEST_F(SubscriptionCalls, FailuresGiveTheirCodeAndAMapWithoutKeys) {
    struct Case {
        const char* name;
        json rule;
        int code;
    };
    // The cloud's own code is passed on unchanged. The other rows get their code on the client
    // side: a reply without error_code gives -1, and a class that is a string where a list belongs
    // makes the whole reply unreadable, in spite of its error_code 0.
    const Case cases[] = {
        {"cloud code", {{"reply", {{"error_code", -82001}}}}, -82001},
        {"not JSON", {{"fault", "non_json"}}, -10100},
        {"no error_code", {{"reply", {{"result", {}}}}}, -1},
        {"wrong kind", {{"reply", {{"error_code", 0}, {"result", {{"nvrSubscribeTypes", "x"}}}}}}, msg::kReplyUnreadable},
    };
    json rules = json::array();
    for (const Case& c : cases) rules.push_back(once(msg::kProjectSubscriptionPath, c.rule));
    start(rules);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [code, sub] = await<msg::ProjectSubscription>(
            [&](auto cb) { msg::getProjectSubscriptionInfo("p1", cb, sim_.gateway()); });
        EXPECT_EQ(code, c.code);
        // After a failure even the class names are missing, so code that looks a class up has to
        // check the code or the key first.
        EXPECT_TRUE(sub.empty());
    }
    // A gateway without the service.
    auto bare = std::make_shared<knet::gateway::ServiceGateway>();
    ASSERT_TRUE(bare->start());
    const auto [code, types] = await<msg::SupportiveTypes>([&](auto cb) { msg::getSupportiveSubscription(cb, bare); });
    EXPECT_EQ(code, -600000);
    EXPECT_TRUE(types.empty());
    bare->stop();
}

// The blacklist goes to the consumer cloud's signed API, where the service
// adds the account's token as a query.
class PushBlacklist : public testing::Test {
protected:
    void SetUp() override {
        const halvo::test::TestCertificate& cert = halvo::test::localhostCertificate();
        const auto keys = halvo::test::cloud::testSigningSettings();
        const std::string scenario = dir_.file("scenario.json");
        // The two paths answer with different codes, 0 and -20011, so a call sent to the wrong
        // path would show in its result.
        const json rules = json::array(
            {{{"match", {{"path", msg::kAddPushBlacklistPath}}}, {"times", 1}, {"error_code", 0}},
             {{"match", {{"path", msg::kDeletePushBlacklistPath}}}, {"times", 1}, {"error_code", -20011}}});
        // The temporary stream closes at the end of this statement, before the simulator is told
        // to read the file.
        std::ofstream(scenario) << json{{"rules", rules}}.dump();
        ASSERT_TRUE(sim_.start({"--scenario", scenario, "--cert", cert.chainPath, "--key", cert.keyPath,
                                "--signing-secret", keys.signingSecret, "--access-key-id", keys.accessKeyId}));
        auto endpoints = kbusiness::gateway::defaultGatewayEndpoints();
        // All three clouds point to the same host and port. Which one a request was meant for
        // therefore has to be read from the log's service member, which the test compares with
        // "consumer".
        endpoints.cameraAppCloudUrl = "https://localhost";
        endpoints.businessAppCloudUrl = "https://localhost";
        endpoints.businessCloudUrl = "https://localhost";
        endpoints.port = sim_.port("https");
        context_ = std::make_unique<kbusiness::gateway::SMBServiceGateWayContext>(endpoints);
        context_->setCloudToken("SIMSESSION=cookie");
        // The account token is sent to the cloud service as a configuration message, apart from
        // the cookie set just above. It is the value looked for later in the request's query.
        context_->gateway()->postServiceConfig(kbusiness::gateway::SMBServiceGateWayContext::kCloudService,
                                               std::make_shared<knet::gateway::BasicCloudTokenMsg>("acct-token-1"));
        // The settings above are handed to the gateway before any request is made, and the barrier
        // is waited on so that the first blacklist call does not run ahead of them.
        ASSERT_TRUE(halvo::test::gateway::GatewayBarrier(*context_->gateway()).settle());
    }
    // Releases the context while the simulator and the signing settings are still there.
    void TearDown() override { context_.reset(); }
    std::vector<json> entries(const std::string& path) {
        std::vector<json> out;
        for (const std::string& line : sim_.logLines()) {
            json e = json::parse(line, nullptr, false);
            // The whole path must match here, so a longer path with the same ending is not
            // counted. A line that does not parse fails is_object() and is left out.
            if (e.is_object() && e.value("path", "") == path) out.push_back(e);
        }
        return out;
    }

    halvo::test::cloud::SigningSettingsScope keys_;
    halvo::test::TempDir dir_;
    halvo::test::Simulator sim_{halvo::test::Simulator::Kind::Server};
    std::unique_ptr<kbusiness::gateway::SMBServiceGateWayContext> context_;
};

TEST_F(PushBlacklist, BothCallsReachTheBasicRoleWithTheToken) {
    EXPECT_EQ(awaitCode([&](auto cb) { msg::addPushBlacklist("d1", cb, context_->gateway()); }), 0);
    EXPECT_EQ(awaitCode([&](auto cb) { msg::deletePushBlacklist("d1", cb, context_->gateway()); }), -20011);
    for (const char* path : {msg::kAddPushBlacklistPath, msg::kDeletePushBlacklistPath}) {
        SCOPED_TRACE(path);
        const auto got = entries(path);
        // Exactly one request per path, so the refused delete must not have been sent again.
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].value("service", ""), "consumer");
        EXPECT_EQ(got[0].value("body", ""), R"({"deviceId":"d1"})");
        // The token is searched for in the request target, while the exact body comparison above
        // shows that it is not sent there as well.
        EXPECT_NE(got[0].value("target", "").find("token=acct-token-1"), std::string::npos) << got[0].dump();
    }
}

}  // namespace
