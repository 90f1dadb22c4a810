// The platform protocol spec against the simulated business platform: its
// replies are set one request at a time by one-shot rules, in the order the
// rows send them.

#include "business/halvo/halvo_protocol_spec.h"

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/halvo/cloud_reply_reader.h"
#include "business/halvo/parse_cloud_error_code.h"
#include "net/gateway/gateway_endpoints.h"
#include "net/utils/gateway_error_codes.h"
#include "net/npm/network_pipe_manager.h"
#include "tests/business/halvo/platform_sim_fixture.h"

namespace {

using halvo::test::platform::Calls;
using halvo::test::platform::once;
using halvo::test::platform::PlatformSim;
using kbusiness::HalvoBusiness::HalvoProtocolSpec;
using kbusiness::HalvoBusiness::kCloudReplyNotJson;
using kbusiness::HalvoBusiness::kCloudReplyUnreadable;
using nlohmann::json;

using Versions = std::vector<int32_t>;

// The record as one comparable text.
std::string describe(const HalvoProtocolSpec& spec) {
    auto list = [](const Versions& v) { return json(v).dump(); };
    return "v" + std::to_string(spec.version()) + " id=" + spec.korrinId() +
           " enc=" + std::to_string(spec.isLoginEncrypted()) + " push=" + std::to_string(spec.isMsgPushEnabled()) +
           " login=" + list(spec.appLoginVersions()) + " perm=" + list(spec.clientPermissionVersions()) +
           " pages=" + list(spec.utilityBrowserPageVersions()) + " search=" + list(spec.searchVideoVersions()) +
           " logread=" + list(spec.setLogReadForProjectVersions());
}

json result(json r) { return {{"error_code", 0}, {"result", std::move(r)}}; }

struct ModuleSpecRow {
    const char* name;
    json rule;  // shapes the reply (null: the simulator's own version 1 layout)
    bool reset;  // reset the record first; otherwise it goes on from the row before
    int code;
    const char* expected;  // describe() afterwards
    bool v3;
};

// What the simulator's own layout gives; the rows after it that change
// nothing must leave exactly this.
const char* const kSim = "v1 id=sim-korrin-1 enc=0 push=0 login=[1,2] perm=[1] pages=[1] search=[1,3,2] logread=[1]";

std::vector<ModuleSpecRow> moduleSpecRows() {
    return {
        {"version 2 encrypted, no push",
         {{"reply", result({{"version", 2},
                            {"account", {{"app/login", {{"encrypted", 1}}}}},
                            {"logmanager", {{"msgpush", 0}}}})}},
         true, 0, "v2 id= enc=1 push=0 login=[] perm=[] pages=[] search=[] logread=[]", false},
        {"version 2 push as boolean true", {{"reply", result({{"version", 2}, {"logmanager", {{"msgpush", true}}}})}},
         true, 0, "v2 id= enc=0 push=1 login=[] perm=[] pages=[] search=[] logread=[]", false},
        {"search 2 alone", {{"reply", result({{"version", 1}, {"playback", {{"searchVideo", {2}}}}})}}, true, 0,
         "v1 id= enc=0 push=0 login=[] perm=[] pages=[] search=[2] logread=[]", false},
        {"search empty", {{"reply", result({{"version", 1}, {"playback", {{"searchVideo", json::array()}}}})}}, true,
         0, "v1 id= enc=0 push=0 login=[] perm=[] pages=[] search=[] logread=[]", false},
        {"simulator layout 1 (search 1,3,2)", json(), true, 0, kSim, true},
        {"absent lists keep theirs", {{"reply", result({{"version", 1}, {"korrinId", "k"}})}}, false, 0,
         "v1 id=k enc=0 push=0 login=[1,2] perm=[1] pages=[1] search=[1,3,2] logread=[1]", true},
        {"simulator layout 1 again", json(), false, 0, kSim, true},
        {"null korrinId ignored", {{"reply", result({{"korrinId", nullptr}})}}, false, 0, kSim, true},
        {"no result", {{"reply", {{"error_code", 0}}}}, false, 0, kSim, true},
        {"result not an object", {{"reply", {{"error_code", 0}, {"result", {1, 2}}}}}, false, 0, kSim, true},
        {"lower-case section is not the layout 1 one",
         {{"reply", result({{"version", 1}, {"logmanager", {{"setLogReadForProject", {5}}}}})}}, false, 0, kSim,
         true},
        {"wrong-typed version list",
         {{"reply", result({{"version", 2}, {"korrinId", "new"}, {"playback", {{"searchVideo", "3"}}}})}}, false,
         0, "v2 id=new enc=0 push=0 login=[1,2] perm=[1] pages=[1] search=[1,3,2] logread=[1]", true},
        {"back to layout 1", json(), false, 0, kSim, true},
        {"wrong-typed version list in layout 1",
         {{"reply", result({{"version", 1}, {"korrinId", "new"}, {"playback", {{"searchVideo", "3"}}}})}}, false,
         kCloudReplyUnreadable, kSim, true},
        {"wrong-typed list element", {{"reply", result({{"version", 1}, {"account", {{"app/login", {1, "2"}}}}})}},
         false, kCloudReplyUnreadable, kSim, true},
        {"wrong-typed version", {{"reply", result({{"version", "2"}})}}, false, kCloudReplyUnreadable, kSim, true},
        {"wrong-typed korrinId", {{"reply", result({{"korrinId", 7}})}}, false, kCloudReplyUnreadable, kSim, true},
        {"wrong-typed encrypted",
         {{"reply", result({{"version", 2}, {"account", {{"app/login", {{"encrypted", "1"}}}}}})}}, false,
         kCloudReplyUnreadable, kSim, true},
        {"version 3 reads nothing more", {{"reply", result({{"version", 3}, {"playback", {{"searchVideo", {3}}}}})}},
         false, 0, "v3 id=sim-korrin-1 enc=0 push=0 login=[1,2] perm=[1] pages=[1] search=[1,3,2] logread=[1]",
         true},
        {"platform code", {{"error_code", -80100}}, false, -80100,
         "v3 id=sim-korrin-1 enc=0 push=0 login=[1,2] perm=[1] pages=[1] search=[1,3,2] logread=[1]", true},
        {"not JSON", {{"fault", "non_json"}}, true, kCloudReplyNotJson,
         "v1 id= enc=0 push=0 login=[] perm=[] pages=[] search=[] logread=[]", false},
    };
}

class ProtocolSpecAgainstThePlatform : public testing::Test {
protected:
    static void SetUpTestSuite() {
        sim_ = new PlatformSim;
        json rules = json::array();
        for (const auto& row : moduleSpecRows()) {
            // A rule that shapes nothing keeps the simulator's own reply.
            rules.push_back(once(HalvoProtocolSpec::kModuleSpecPath, row.rule.is_null() ? json::object() : row.rule));
        }
        // STUN rows, in the order of the STUN test.
        rules.push_back(once(HalvoProtocolSpec::kStunUrlPath, {{"reply", result(json::object())}}));
        rules.push_back(once(HalvoProtocolSpec::kStunUrlPath, {{"reply", result({{"ip", 5}})}}));
        rules.push_back(once(HalvoProtocolSpec::kStunUrlPath, {{"reply", {{"error_code", 0}}}}));
        rules.push_back(once(HalvoProtocolSpec::kStunUrlPath, {{"error_code", -80002}}));
        // Page rows, in the order of the page test.
        rules.push_back(once(HalvoProtocolSpec::kUtilityBrowserPagePath, {{"reply", result(json::object())}}));
        rules.push_back(once(HalvoProtocolSpec::kUtilityBrowserPagePath,
                             {{"reply", result({{"utilityBrowserPage", {true, 3, 1.5, "s", -2}}})}}));
        rules.push_back(
            once(HalvoProtocolSpec::kUtilityBrowserPagePath, {{"reply", result({{"utilityBrowserPage", "x"}})}}));
        rules.push_back(once(HalvoProtocolSpec::kUtilityBrowserPagePath,
                             {{"reply", result({{"utilityBrowserPage", {"a", nullptr}}})}}));
        rules.push_back(once(HalvoProtocolSpec::kUtilityBrowserPagePath, {{"fault", "drop"}}));
        if (!sim_->start(rules)) {
            startError_ = sim_->error();
        }
    }
    static void TearDownTestSuite() {
        delete sim_;
        sim_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(startError_.empty()) << startError_; }

    static PlatformSim* sim_;
    static std::string startError_;
};

PlatformSim* ProtocolSpecAgainstThePlatform::sim_ = nullptr;
std::string ProtocolSpecAgainstThePlatform::startError_;

TEST(ProtocolSpecRecord, StartsEmptyAndResetsToVersionOne) {
    HalvoProtocolSpec spec;
    EXPECT_EQ(spec.version(), 0);
    spec.setAuthInfo("key%20", "AES");
    EXPECT_EQ(spec.authInfo(), std::make_pair(std::string("key%20"), std::string("AES")));
    spec.reset();
    EXPECT_EQ(spec.version(), 1);
    EXPECT_FALSE(spec.isVersion2());
    EXPECT_EQ(spec.authInfo(), std::make_pair(std::string(), std::string()));
    EXPECT_EQ(describe(spec), "v1 id= enc=0 push=0 login=[] perm=[] pages=[] search=[] logread=[]");
}

// One record through every row, so that a refused reply is seen to leave
// what the rows before it stored.
TEST_F(ProtocolSpecAgainstThePlatform, ModuleSpecRows) {
    HalvoProtocolSpec spec;
    for (const ModuleSpecRow& row : moduleSpecRows()) {
        SCOPED_TRACE(row.name);
        if (row.reset) spec.reset();
        Calls calls;
        // The record is filled before the callback runs.
        spec.getModuleSpec(
            [&](int32_t code) { calls.report("spec", std::to_string(code) + " " + describe(spec)); },
            sim_->gateway());
        ASSERT_TRUE(calls.wait("spec"));
        EXPECT_EQ(calls.result("spec"), std::to_string(row.code) + " " + row.expected);
        EXPECT_EQ(describe(spec), row.expected);
        EXPECT_EQ(spec.searchVideoV3(), row.v3);
        EXPECT_EQ(spec.isVersion2(), std::string(row.expected).rfind("v2 ", 0) == 0);
        EXPECT_EQ(calls.count("spec"), 1);
    }
    // Every request went out with an empty body and the login cookie.
    const auto entries = sim_->entriesOf(HalvoProtocolSpec::kModuleSpecPath, moduleSpecRows().size());
    ASSERT_EQ(entries.size(), moduleSpecRows().size());
    for (const json& e : entries) {
        EXPECT_EQ(e.value("body", "?"), "");
        EXPECT_EQ(e["method"], "POST");
        EXPECT_EQ(e["cookie"]["state"], "ok");
    }
}

TEST_F(ProtocolSpecAgainstThePlatform, StunRows) {
    struct Row {
        const char* name;
        int code;
        const char* address;
    } rows[] = {
        {"result {}", -1, ""},
        {"ip not a string", kCloudReplyUnreadable, ""},
        {"no result", -1, ""},
        {"platform code", -80002, ""},
        {"simulator's own reply", 0, "127.0.0.1"},
    };
    HalvoProtocolSpec spec;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Calls calls;
        spec.getStunUrl([&](int32_t code, const std::string& address) {
            calls.report("stun", std::to_string(code) + " [" + address + "]");
        },
                        sim_->gateway());
        ASSERT_TRUE(calls.wait("stun"));
        EXPECT_EQ(calls.result("stun"), std::to_string(row.code) + " [" + row.address + "]");
        EXPECT_EQ(calls.count("stun"), 1);
    }
}

TEST_F(ProtocolSpecAgainstThePlatform, UtilityPageRows) {
    struct Row {
        const char* name;
        int code;
        std::vector<std::string> pages;
    } rows[] = {
        {"no utilityBrowserPage", 0, {}},
        {"elements by the text rule", 0, {"1", "3", "1.500000", "s", "-2"}},
        {"not an array", kCloudReplyUnreadable, {}},
        {"a null element", kCloudReplyUnreadable, {}},
        {"dropped connection", 1, {}},  // code checked below: a transport code
        {"simulator's own reply", 0, {"https://help.smbcloud.halvo.test/a", "https://help.smbcloud.halvo.test/b"}},
    };
    HalvoProtocolSpec spec;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Calls calls;
        int32_t got = 1;
        std::list<std::string> pages{"stale"};
        spec.getUtilityBrowserPage(
            [&](int32_t code, const std::list<std::string>& list) {
                got = code;
                pages = list;
                calls.report("pages", "");
            },
            sim_->gateway());
        ASSERT_TRUE(calls.wait("pages"));
        if (row.code == 1) {
            EXPECT_LT(got, 0);
            EXPECT_NE(got, -1);
        } else {
            EXPECT_EQ(got, row.code);
        }
        EXPECT_EQ(std::vector<std::string>(pages.begin(), pages.end()), row.pages);
        EXPECT_EQ(calls.count("pages"), 1);
    }
}

TEST(ProtocolSpecRequests, WithoutAGatewayTheCallbackStillRunsOnce) {
    HalvoProtocolSpec spec;
    spec.reset();
    Calls calls;
    spec.getModuleSpec([&](int32_t code) { calls.report("spec", std::to_string(code)); }, nullptr);
    spec.getStunUrl([&](int32_t code, const std::string&) { calls.report("stun", std::to_string(code)); }, nullptr);
    spec.getUtilityBrowserPage(
        [&](int32_t code, const std::list<std::string>&) { calls.report("pages", std::to_string(code)); }, nullptr);
    ASSERT_TRUE(calls.waitTotal(3));
    for (const char* name : {"spec", "stun", "pages"}) {
        EXPECT_EQ(calls.result(name), std::to_string(knet::gateway::error::kServiceNotRegistered)) << name;
        EXPECT_EQ(calls.count(name), 1) << name;
    }
    EXPECT_EQ(spec.version(), 1);
}

TEST(ProtocolSpecStunServer, ThePipeManagerGetsTheServerRecord) {
    auto gateway = std::make_shared<knet::gateway::ServiceGateway>();
    HalvoProtocolSpec spec;
    spec.applyStunServer("business-token", "stun.smbcloud.halvo.test", gateway);
    const knet::npm::NPMServerInfo info = knet::npm::NetworkPipeManager::instance().serverInfo();
    EXPECT_EQ(info.token, "business-token");
    EXPECT_EQ(info.cloudService, "service.smbCloud");
    EXPECT_EQ(info.deviceService, "service.smbDevice");
    EXPECT_EQ(info.bizCloudService, "");
    EXPECT_EQ(info.gateway, gateway);
    EXPECT_EQ(info.serverUrl, "");
    EXPECT_EQ(info.stunHost, "stun.smbcloud.halvo.test");
    EXPECT_EQ(info.stunPort, 3478);
    ASSERT_EQ(info.serverRecords.count("defaultid"), 1u);
    const knet::npm::ServerRecord& fallback = info.serverRecords.at("defaultid");
    EXPECT_EQ(fallback, (knet::npm::ServerRecord{"", "", "", "", kbusiness::gateway::gatewayEndpoints().businessCloudUrl}));
    EXPECT_FALSE(fallback.relayMasterServer.empty());
}

}  // namespace
