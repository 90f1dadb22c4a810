// The storage-service packages of a project's devices against the
// simulated business cloud: the page bodies with their filters, 250
// packages over three pages, the states, and the failures that end a
// listing once.

#include "business/halvo/halvo_cloud_service_comm.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/business/halvo/callback_outcomes.h"
#include "tests/business/halvo/platform_sim_fixture.h"

namespace {

namespace svc = kbusiness::HalvoBusiness::cloudService;
using halvo::test::platform::PlatformSim;
using json = nlohmann::json;

constexpr const char* kPath = "/korrin/storageService/v1/getMonitorDeviceInfoByPage";

// Both lambdas hold a bare this, so a Listing must outlive its request. That is why each test here
// waits for the end before the object leaves its scope.
struct Listing : halvo::test::platform::Paged<svc::CloudServiceInfo> {
    svc::CloudServiceInfoCallbacks callbacks() {
        return {[this](const std::list<svc::CloudServiceInfo>& infos) { page(infos); },
                [this](int result) { finish(result); }};
    }
};

class CloudServiceQuery : public testing::Test {
protected:
    // Replaces the simulator of an earlier call, so a test that loops over cases gets a fresh
    // request log and fresh rule counters each time. The service object is made anew after it
    // because it is bound to the new simulator's gateway.
    void start(const json& rules = json::array()) {
        sim_ = std::make_unique<PlatformSim>();
        ASSERT_TRUE(sim_->start(rules, {{"cloud_storage", {{"packages", {{"count", 250}, {"project", "p1"}}}}}}))
            << sim_->error();
        comm_ = std::make_shared<svc::HalvoCloudServiceComm>(sim_->gateway());
    }
    // n counts from 1. Too few entries give the text "<missing>", which equals no expected body,
    // so the test's own comparison fails. The fallback "null" parses to a JSON null where an entry
    // carries no body.
    json bodyOf(size_t n) {
        const auto entries = sim_->entriesOf(kPath, n);
        if (entries.size() < n) return "<missing>";
        EXPECT_TRUE(entries[n - 1].value("canonical", false));
        EXPECT_FALSE(entries[n - 1].contains("refused")) << entries[n - 1].dump();
        return json::parse(entries[n - 1].value("body", "null"));
    }
    std::unique_ptr<PlatformSim> sim_;
    std::shared_ptr<svc::HalvoCloudServiceComm> comm_;
};

TEST_F(CloudServiceQuery, AllPackagesOfAProjectOverThreePages) {
    start();
    Listing l;
    comm_->getMonitorDeviceInfo("p1", "", "", l.callbacks());
    ASSERT_TRUE(l.wait());
    EXPECT_EQ(l.code, 0);
    EXPECT_EQ(l.finished, 1);
    // 250 packages at 99 to a page leave 250 - 2 * 99 = 52 for the third, which is why the later
    // requests start at 99 and 198.
    EXPECT_EQ(l.pages, (std::vector<size_t>{99, 99, 52}));
    ASSERT_EQ(l.items.size(), 250u);
    EXPECT_EQ(bodyOf(1), json({{"start", 0}, {"limit", 99}, {"filterAnd", {{"projectId", "p1"}}}}));
    EXPECT_EQ(bodyOf(2)["start"], 99);
    EXPECT_EQ(bodyOf(3)["start"], 198);

    const svc::CloudServiceInfo& first = l.items.front();
    EXPECT_EQ(first.devId, "dev000");
    EXPECT_EQ(first.deviceName, "Camera 0");
    EXPECT_EQ(first.productId, 7);
    EXPECT_EQ(first.serviceEndTimestamp, "1767225600000") << "a number arrives as its decimal text";
    EXPECT_EQ(first.state, svc::USING);
    ASSERT_EQ(first.expand.size(), 1u);
    EXPECT_EQ(first.expand.front().productName, "extra");
    EXPECT_EQ(l.items.back().devId, "dev249");
}

TEST_F(CloudServiceQuery, FiltersNullOrSingle) {
    start();
    struct Case {
        const char* project;
        const char* device;
        json filter;
        size_t count;
        size_t firstRequest;  // of the simulator's, counted over the rows
    };
    // With neither project nor device the filter is null; a device alone gives exactly one member,
    // with no projectId beside it. The first row uses up requests 1 to 3 of the shared simulator,
    // so the second row's request is the fourth.
    const Case cases[] = {{"", "", nullptr, 250, 1}, {"", "dev007", {{"devId", "dev007"}}, 1, 4}};
    for (const Case& c : cases) {
        Listing l;
        comm_->getMonitorDeviceInfo(c.project, "", c.device, l.callbacks());
        ASSERT_TRUE(l.wait());
        EXPECT_EQ(l.code, 0);
        EXPECT_EQ(l.items.size(), c.count);
        EXPECT_EQ(bodyOf(c.firstRequest)["filterAnd"], c.filter);
    }
}

// "using" and "USING " must fall to OTHER: the text is neither folded to one case nor trimmed.
TEST(CloudServiceState, StatusTextsComparedExactly) {
    const std::pair<const char*, svc::CloudServiceState> cases[] = {
        {"UNPROBATION", svc::UNPROBATION}, {"USING", svc::USING},   {"using", svc::OTHER}, {"", svc::OTHER},
        {"EXPIRED", svc::EXPIRED},         {"UNUSED", svc::UNUSED}, {"UNPAID", svc::UNPAID}, {"USING ", svc::OTHER}};
    for (const auto& [text, state] : cases) EXPECT_EQ(svc::parseStorageStatus(text), state) << text;
}

TEST_F(CloudServiceQuery, FailuresEndTheListingOnce) {
    struct Case {
        const char* name;
        json rule;
        int code;  // kTransport: any transport code
        std::vector<size_t> pages;
    };
    constexpr int kTransport = 1;
    // Limits a rule to one page of the listing: page 2 becomes skip 1, times 1, so the first
    // request and any third one pass untouched.
    auto onPage = [](int page, json rule) {
        rule["match"] = {{"path", kPath}};
        rule["skip"] = page - 1;
        rule["times"] = 1;
        return rule;
    };
    // pages holds what was delivered before the end. An empty second page is still reported, as 0,
    // and then ends the listing, because only 99 of the 250 packages have come. With total 0 the
    // same empty page is the whole answer, so the code is 0.
    const Case cases[] = {
        {"transport failure on page 2", onPage(2, {{"fault", "drop"}}), kTransport, {99}},
        {"platform failure", onPage(1, {{"error_code", -3}}), -3, {}},
        // Not a failure: the page it brings counts and the listing goes on.
        {"positive platform code", onPage(1, {{"patch", {{"error_code", 3}}}}), 0, {99, 99, 52}},
        {"not JSON", onPage(1, {{"fault", "non_json"}}), svc::kServiceReplyNotJson, {}},
        {"empty body", onPage(1, {{"fault", "empty"}}), svc::kServiceNoReply, {}},
        {"list of the wrong kind", onPage(1, {{"wrong_type", {"result.list"}}}), svc::kServiceReplyUnreadable, {}},
        {"an empty page below the total", onPage(2, {{"patch", {{"result.list", json::array()}}}}),
         svc::kServiceReplyUnreadable, {99, 0}},
        {"total 0 and no list", onPage(1, {{"reply", {{"error_code", 0}, {"result", {{"total", 0}}}}}}), 0, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(json::array({c.rule}));
        Listing l;
        comm_->getMonitorDeviceInfo("p1", "", "", l.callbacks());
        ASSERT_TRUE(l.wait());
        // The exact transport code is left open: the positive marker kTransport asks just for a
        // negative result.
        if (c.code == kTransport) {
            EXPECT_LT(l.code, 0);
        } else {
            EXPECT_EQ(l.code, c.code);
        }
        EXPECT_EQ(l.pages, c.pages);
        EXPECT_EQ(l.finished, 1);
    }
}

}  // namespace
