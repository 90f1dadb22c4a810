// The tour-group calls against the simulated business cloud: version-1
// and version-2 bodies, the version-1 repetition of a failed version-2
// call, a group's 120 devices over three pages, and the failures that end
// a listing once.

#include "business/halvo/halvo_tour_round_comm.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/business/halvo/callback_outcomes.h"
#include "tests/business/halvo/platform_sim_fixture.h"

namespace {

namespace tour = kbusiness::HalvoBusiness::tourRound;
using halvo::test::platform::once;
using halvo::test::platform::Outcome;
using halvo::test::platform::PlatformSim;
using json = nlohmann::json;

constexpr const char* kDevicesPath = "/korrin/account/v1/getDeviceListInGroup";

// Sets the id alone: add and update send devices as plain ids in devIdList, so no other device
// field reaches the bodies compared below.
tour::TourDevice deviceOf(const char* id) {
    tour::TourDevice device;
    device.devId = id;
    return device;
}

// Both callbacks capture this, so a Listing has to stay alive and in place until wait() has
// returned. page() takes each received page and finish() the end, so page sizes and the number of
// endings are checked apart.
struct Listing : halvo::test::platform::Paged<tour::TourDevice> {
    tour::TourDeviceListCallbacks callbacks() {
        return {[this](const std::vector<tour::TourDevice>& devices) { page(devices); },
                [this](int result) { finish(result); }};
    }
};

// start() gives a test its simulator and a client on that simulator's gateway; the other helpers
// need it first. comm_ is declared after sim_ and is therefore destroyed first, ahead of the
// simulator it talks to.
class TourGroups : public testing::Test {
protected:
    // Calling it again replaces both objects, so request numbers and one-shot rules begin afresh.
    // It has to return void because ASSERT_TRUE leaves it with a plain return. nlohmann::json
    // keeps object keys sorted, so G0 stands before G1 in the configuration although it is written
    // second.
    void start(const json& rules = json::array(), bool failV2 = false,
               const json& groups = {{"G1", {{"name", "Hall"}, {"devices", 120}}}, {"G0", {{"devices", 0}}}}) {
        sim_ = std::make_unique<PlatformSim>();
        const json conf = {{"cloud_storage", {{"groups", groups}, {"fail_v2_groups", failV2}}}};
        ASSERT_TRUE(sim_->start(rules, conf)) << sim_->error();
        comm_ = std::make_shared<tour::HalvoTourRoundComm>(sim_->gateway());
    }
    // n counts from 1. With fewer than n requests the result is a JSON string, which equals no
    // expected object, so the comparison fails without reading past the end. An entry without a
    // body parses as null.
    json bodyOf(const std::string& path, size_t n) {
        const auto entries = sim_->entriesOf(path, n);
        if (entries.size() < n) return "<missing>";
        EXPECT_TRUE(entries[n - 1].value("canonical", false));
        return json::parse(entries[n - 1].value("body", "null"));
    }
    // bodyOf() shows what the n-th request said; this count shows that no further one was sent.
    size_t requestsOn(const std::string& path) { return sim_->loggedEntriesOf(path).size(); }
    std::unique_ptr<PlatformSim> sim_;
    std::shared_ptr<tour::HalvoTourRoundComm> comm_;
};

// The enterprise id chooses the version: with one, version 2 is asked and the project id is left
// out of the body; without one, version 1 is asked by project.
TEST_F(TourGroups, GroupListBodiesByVersion) {
    start();
    struct Case {
        const char* enterprise;
        const char* project;
        const char* path;
        json body;
    };
    // The second row expects {}: an empty project id drops the key and does not send an empty
    // string.
    const Case cases[] = {
        {"", "p1", "/korrin/account/v1/getDeviceGroupList", {{"projectId", "p1"}}},
        {"", "", "/korrin/account/v1/getDeviceGroupList", json::object()},
        {"e1", "p1", "/korrin/account/v2/getDeviceGroupList", {{"enterpriseId", "e1"}}},
    };
    // The rows share one simulator, and two of them use the version-1 path, so their requests are
    // numbered on: n is 1, 2 and, for version 2 on its own path, 1.
    size_t v1 = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Outcome<int, const std::vector<tour::TourGroup>&> o;
        comm_->getDeviceGroupList(c.enterprise, c.project, o.callback());
        ASSERT_TRUE(o.wait());
        EXPECT_EQ(std::get<0>(o.got), 0);
        const auto& groups = std::get<1>(o.got);
        ASSERT_EQ(groups.size(), 2u);
        EXPECT_EQ(groups[0].deviceGroupId, "G0") << "in the platform's order";
        EXPECT_EQ(groups[1].deviceGroupId, "G1");
        EXPECT_EQ(groups[1].deviceGroupName, "Hall");
        EXPECT_EQ(groups[1].screenCount, 4);
        EXPECT_EQ(groups[1].deviceGroupSize, 120u);
        // The group list gives the size alone; the 120 devices themselves come through
        // getDeviceListInGroup().
        EXPECT_TRUE(groups[1].devices.empty());
        const size_t n = std::string(c.enterprise).empty() ? ++v1 : 1;
        EXPECT_EQ(bodyOf(c.path, n), c.body);
    }
}

// Passing true for failV2 makes version 2 refuse. The two bodies differ only in their owner key,
// enterpriseId against projectId, so the repetition is a new body and not the old one sent to
// another path.
TEST_F(TourGroups, AFailedVersion2AddIsRepeatedOnceOnVersion1) {
    start(json::array(), true);
    tour::TourGroup group;
    group.deviceGroupName = "门厅";
    group.screenCount = 4;
    group.touringInterval = 15;
    group.devices = {deviceOf("d1"), deviceOf("d2")};
    Outcome<int, const std::string&> o;
    comm_->addDeviceGroup(group, "e1", "p1", o.callback());
    ASSERT_TRUE(o.wait());
    EXPECT_EQ(std::get<0>(o.got), 0);
    EXPECT_EQ(std::get<1>(o.got), "new1");
    EXPECT_EQ(bodyOf("/korrin/account/v2/addDeviceGroup", 1),
              json({{"enterpriseId", "e1"}, {"deviceGroupName", "门厅"}, {"screenCount", 4},
                    {"touringInterval", 15}, {"devIdList", {"d1", "d2"}}}));
    EXPECT_EQ(bodyOf("/korrin/account/v1/addDeviceGroup", 1),
              json({{"projectId", "p1"}, {"deviceGroupName", "门厅"}, {"screenCount", 4},
                    {"touringInterval", 15}, {"devIdList", {"d1", "d2"}}}));
    EXPECT_EQ(requestsOn("/korrin/account/v1/addDeviceGroup"), 1u);
    EXPECT_EQ(o.calls, 1);

    // A version-1 failure is the caller's; an empty group sends [].
    start(json::array({once("/korrin/account/v1/addDeviceGroup", {{"error_code", -7}})}));
    Outcome<int, const std::string&> failed;
    comm_->addDeviceGroup(tour::TourGroup{}, "", "p1", failed.callback());
    ASSERT_TRUE(failed.wait());
    EXPECT_EQ(std::get<0>(failed.got), -7);
    EXPECT_EQ(std::get<1>(failed.got), "");
    EXPECT_EQ(bodyOf("/korrin/account/v1/addDeviceGroup", 1)["devIdList"], json::array());
}

TEST_F(TourGroups, AFailedVersion2GroupListIsAskedOnceOnVersion1) {
    struct Case {
        const char* name;
        json rules;
        int code;
        size_t groups;
    };
    // Version 2 fails in both rows, so version 1 decides: code 0 with G0 and G1, or -7 with an
    // empty list.
    const Case cases[] = {
        {"version 1 answers", json::array(), 0, 2},
        {"version 1 fails too", json::array({once("/korrin/account/v1/getDeviceGroupList", {{"error_code", -7}})}),
         -7, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.rules, true);
        Outcome<int, const std::vector<tour::TourGroup>&> o;
        comm_->getDeviceGroupList("e1", "p1", o.callback());
        ASSERT_TRUE(o.wait());
        EXPECT_EQ(std::get<0>(o.got), c.code) << "only the version-1 outcome is the caller's";
        EXPECT_EQ(std::get<1>(o.got).size(), c.groups);
        EXPECT_EQ(o.calls, 1);
        EXPECT_EQ(bodyOf("/korrin/account/v2/getDeviceGroupList", 1), json({{"enterpriseId", "e1"}}));
        EXPECT_EQ(bodyOf("/korrin/account/v1/getDeviceGroupList", 1), json({{"projectId", "p1"}}));
        EXPECT_EQ(requestsOn("/korrin/account/v2/getDeviceGroupList"), 1u);
        EXPECT_EQ(requestsOn("/korrin/account/v1/getDeviceGroupList"), 1u);
    }
}

TEST_F(TourGroups, UpdateAndDelete) {
    // The rule serves one request: the first delete gets -5, the second reaches the simulator's
    // normal answer, 0. Update is on another path and is not touched.
    start(json::array({once("/korrin/account/v1/deleteDeviceGroup", {{"error_code", -5}})}));
    tour::TourGroup group;
    group.deviceGroupId = "G1";
    group.deviceGroupName = "Gate";
    group.devices = {deviceOf("x")};
    Outcome<int> updated;
    comm_->updateDeviceGroup(group, updated.callback());
    ASSERT_TRUE(updated.wait());
    EXPECT_EQ(std::get<0>(updated.got), 0);
    // Fields left unset go out as 0; they are not omitted.
    EXPECT_EQ(bodyOf("/korrin/account/v1/updateDeviceGroup", 1),
              json({{"deviceGroupId", "G1"}, {"deviceGroupName", "Gate"}, {"screenCount", 0},
                    {"touringInterval", 0}, {"devIdList", {"x"}}}));
    for (int expected : {-5, 0}) {
        Outcome<int> deleted;
        comm_->deleteDeviceGroup("G1", deleted.callback());
        ASSERT_TRUE(deleted.wait());
        EXPECT_EQ(std::get<0>(deleted.got), expected);
    }
    EXPECT_EQ(bodyOf("/korrin/account/v1/deleteDeviceGroup", 1), json({{"deviceGroupId", "G1"}}));
}

TEST_F(TourGroups, DevicesOfAGroupPageByPage) {
    start();
    Listing l;
    comm_->getDeviceListInGroup("G1", l.callbacks());
    ASSERT_TRUE(l.wait());
    EXPECT_EQ(l.code, 0);
    EXPECT_EQ(l.finished, 1);
    // 120 devices at 50 a page: the order numbers run from 1, so the requests continue after 0, 50
    // and 100.
    EXPECT_EQ(l.pages, (std::vector<size_t>{50, 50, 20}));
    ASSERT_EQ(l.items.size(), 120u);
    EXPECT_EQ(l.items.back().orderId, 120);
    EXPECT_EQ(l.items.front().deviceName, "Cam 1");
    for (size_t n = 1; n <= 3; ++n) {
        EXPECT_EQ(bodyOf(kDevicesPath, n),
                  json({{"deviceGroupId", "G1"}, {"orderId", 50 * int(n - 1)}, {"limit", 50}}));
    }
    EXPECT_EQ(comm_->pageCursor(), 0);
    EXPECT_EQ(comm_->receivedCount(), 0);

    Listing empty;
    comm_->getDeviceListInGroup("G0", empty.callbacks());
    ASSERT_TRUE(empty.wait());
    EXPECT_EQ(empty.code, 0);
    // An empty group still calls the page callback, once and with no devices.
    EXPECT_EQ(empty.pages, (std::vector<size_t>{0}));
}

// A group whose members were removed has gaps in its order numbers: the
// next page starts after the last device received, not at the count.
TEST_F(TourGroups, OrderNumbersWithGapsPageFromTheLastDevice) {
    // Orders run 3, 6 and so on up to 360, so the 50th device has 150 and the 100th has 300.
    // Sending the count 50 instead would begin again at order 51, the 17th device, and deliver
    // devices twice.
    start(json::array(), false, {{"GS", {{"devices", 120}, {"orderStep", 3}}}});
    Listing l;
    comm_->getDeviceListInGroup("GS", l.callbacks());
    ASSERT_TRUE(l.wait());
    EXPECT_EQ(l.code, 0);
    EXPECT_EQ(l.finished, 1);
    EXPECT_EQ(l.pages, (std::vector<size_t>{50, 50, 20}));
    std::vector<std::string> ids;
    for (const tour::TourDevice& d : l.items) ids.push_back(d.devId);
    std::vector<std::string> expected;
    for (int n = 1; n <= 120; ++n) expected.push_back("g" + std::to_string(n));
    EXPECT_EQ(ids, expected) << "each device once, in order";
    const int sent[] = {0, 150, 300};
    for (size_t n = 1; n <= 3; ++n) EXPECT_EQ(bodyOf(kDevicesPath, n)["orderId"], sent[n - 1]);
    EXPECT_EQ(requestsOn(kDevicesPath), 3u);
}

TEST_F(TourGroups, ListingFailures) {
    struct Case {
        const char* name;
        json rule;
        int code;
        std::vector<size_t> pages;
    };
    // Changes one request only: skip lets the earlier pages through. For page 2, skip is 1, so the
    // first 50 devices arrive as usual.
    auto onPage = [](int page, json rule) {
        rule["match"] = {{"path", kDevicesPath}};
        rule["skip"] = page - 1;
        rule["times"] = 1;
        return rule;
    };
    // A list that cannot be read ends the listing before the page callback, hence no pages; a
    // readable but empty one is delivered as 0 devices and then ends it, since 70 of the 120 are
    // still due.
    const Case cases[] = {
        {"page 2 fails", onPage(2, {{"error_code", -9}}), -9, {50}},
        {"an empty page below the end", onPage(2, {{"patch", {{"result.deviceList", json::array()}}}}),
         tour::kTourReplyUnreadable, {50, 0}},
        {"device list of the wrong kind", onPage(1, {{"wrong_type", {"result.deviceList"}}}),
         tour::kTourReplyUnreadable, {}},
        {"order number of the wrong kind", onPage(1, {{"patch", {{"result.deviceList.0.orderId", "1"}}}}),
         tour::kTourReplyUnreadable, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(json::array({c.rule}));
        Listing l;
        comm_->getDeviceListInGroup("G1", l.callbacks());
        ASSERT_TRUE(l.wait());
        EXPECT_EQ(l.code, c.code);
        EXPECT_EQ(l.pages, c.pages);
        EXPECT_EQ(l.finished, 1);
        EXPECT_EQ(comm_->pageCursor(), 0);
    }
    // After a failure the next listing starts again at 0.
    Listing again;
    comm_->getDeviceListInGroup("G1", again.callbacks());
    ASSERT_TRUE(again.wait());
    EXPECT_EQ(again.code, 0);
    const auto entries = sim_->loggedEntriesOf(kDevicesPath);
    ASSERT_FALSE(entries.empty());
    // Entry 0 is the failed request of the last row, which had no successor, so entry 1 opens the
    // new listing.
    EXPECT_EQ(json::parse(entries[1].value("body", "null"))["orderId"], 0);
}

TEST_F(TourGroups, AListingWhoseObjectIsGoneEnds) {
    start(json::array({{{"match", {{"path", kDevicesPath}}}, {"delay_ms", 1500}, {"times", 1}}}));
    Listing l;
    comm_->getDeviceListInGroup("G1", l.callbacks());
    // The reply is held back for 1.5 seconds, so the object goes while its request is open. The
    // end callback must still arrive, or wait() would fail.
    comm_.reset();
    ASSERT_TRUE(l.wait());
    EXPECT_EQ(l.code, tour::kTourObjectGone);
    EXPECT_TRUE(l.pages.empty());
}

}  // namespace

namespace {

TEST_F(TourGroups, DefaultsAndWrongKinds) {
    // The outer braces make one-element arrays. Neither object has its number fields: a missing
    // one takes a default, 0 screens or order -1, whereas one of the wrong kind fails the whole
    // reply.
    const json bare = {{"error_code", 0}, {"result", {{"deviceGroupList", {{{"deviceGroupId", "A"}}}}}}};
    const json lone = {{"error_code", 0}, {"result", {{"deviceList", {{{"devId", "x"}}}}}}};
    // Two one-shot rules share a path and are used in order: the first group list gets the bare
    // reply, the second a screen count sent as the text "4".
    json rules = json::array();
    rules.push_back(once("/korrin/account/v1/getDeviceGroupList", {{"reply", bare}}));
    rules.push_back(
        once("/korrin/account/v1/getDeviceGroupList", {{"patch", {{"result.deviceGroupList.0.screenCount", "4"}}}}));
    rules.push_back(once(kDevicesPath, {{"reply", lone}}));
    start(rules);
    Outcome<int, const std::vector<tour::TourGroup>&> plain;
    comm_->getDeviceGroupList("", "p1", plain.callback());
    ASSERT_TRUE(plain.wait());
    ASSERT_EQ(std::get<1>(plain.got).size(), 1u);
    EXPECT_EQ(std::get<1>(plain.got)[0].screenCount, 0);

    Outcome<int, const std::vector<tour::TourGroup>&> wrong;
    comm_->getDeviceGroupList("", "p1", wrong.callback());
    ASSERT_TRUE(wrong.wait());
    EXPECT_EQ(std::get<0>(wrong.got), tour::kTourReplyUnreadable);
    EXPECT_TRUE(std::get<1>(wrong.got).empty());

    // A device without an order number, and no "currentOrderId": one page.
    Listing l;
    comm_->getDeviceListInGroup("G1", l.callbacks());
    ASSERT_TRUE(l.wait());
    EXPECT_EQ(l.code, 0);
    ASSERT_EQ(l.items.size(), 1u);
    EXPECT_EQ(l.items[0].orderId, -1);
}

}  // namespace
