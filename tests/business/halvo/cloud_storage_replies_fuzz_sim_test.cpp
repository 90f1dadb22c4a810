// Randomly mutated event pages, storage-service pages, tour-group lists
// and group device pages from the simulated platform: every search and
// listing ends exactly once, and nothing escapes the readers (run under
// ASan by the sanitizer build).

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/halvo/halvo_cloud_service_comm.h"
#include "business/halvo/halvo_cloud_storage_searcher.h"
#include "business/halvo/halvo_tour_round_comm.h"
#include "tests/business/halvo/callback_outcomes.h"
#include "tests/business/halvo/mutated_reply.h"
#include "tests/business/halvo/platform_sim_fixture.h"
#include "tests/support/fixed_seed.h"

namespace {

namespace cs = kbusiness::cloudStorage;
namespace svc = kbusiness::HalvoBusiness::cloudService;
namespace tour = kbusiness::HalvoBusiness::tourRound;
using halvo::test::platform::mutatedBody;
using halvo::test::platform::once;
using halvo::test::platform::Outcome;
using halvo::test::platform::Paged;
using halvo::test::platform::PlatformSim;
using json = nlohmann::json;

constexpr int kPerPath = 30;
constexpr int64_t kStart = 1767225600000;
constexpr const char* kEventsPath = "/korrin/index/v1/getEventListByPage";
constexpr const char* kPackagesPath = "/korrin/storageService/v1/getMonitorDeviceInfoByPage";
constexpr const char* kGroupsPath = "/korrin/account/v1/getDeviceGroupList";
constexpr const char* kDevicesPath = "/korrin/account/v1/getDeviceListInGroup";

TEST(CloudStorageRepliesMutated, EverySearchAndListingEndsOnce) {
    const uint32_t seed = halvo::test::testSeed();
    std::printf("seed %u\n", seed);
    std::mt19937 rng(seed);
    const json events = {{"error_code", 0},
                         {"result",
                          {{"nextTimestamp", std::to_string(kStart + 1)},
                           {"eventList", {{{"timestamp", std::to_string(kStart)}, {"baseUrl", "b"},
                                           {"snapshotUrl", "s"}, {"duration", "12000"}, {"eventType", {1, 3}},
                                           {"encryptionKey", "k"}, {"fileSize", "99"}}}}}}};
    const json packages = {{"error_code", 0},
                           {"result",
                            {{"total", 1},
                             {"list", {{{"devId", "d"}, {"channel", 1}, {"storageStatus", "USING"},
                                        {"serviceEndTimestamp", 5}, {"expand", {{{"productName", "x"}}}}}}}}}};
    const json groups = {{"error_code", 0},
                         {"result", {{"deviceGroupList", {{{"deviceGroupId", "G"}, {"screenCount", 4},
                                                           {"deviceGroupSize", 2}}}}}}};
    const json devices = {{"error_code", 0},
                          {"result",
                           {{"currentOrderId", 2},
                            {"deviceList", {{{"devId", "a"}, {"orderId", 1}}, {{"devId", "b"}, {"orderId", 2}}}}}}};
    json rules = json::array();
    for (int i = 0; i < kPerPath; ++i) {
        rules.push_back(once(kEventsPath, {{"raw", mutatedBody(events, rng)}}));
        rules.push_back(once(kPackagesPath, {{"raw", mutatedBody(packages, rng)}}));
        rules.push_back(once(kGroupsPath, {{"raw", mutatedBody(groups, rng)}}));
        rules.push_back(once(kDevicesPath, {{"raw", mutatedBody(devices, rng)}}));
    }
    // Kept to the end, so that a second end of any of them would count, and
    // past the gateway, which completes what it still holds when it goes.
    std::vector<std::unique_ptr<Paged<kmedia::transport::CSEvent>>> searches;
    std::vector<std::unique_ptr<Paged<svc::CloudServiceInfo>>> listings;
    std::vector<std::unique_ptr<Outcome<int, const std::vector<tour::TourGroup>&>>> lists;
    std::vector<std::unique_ptr<Paged<tour::TourDevice>>> memberLists;
    PlatformSim sim;
    ASSERT_TRUE(sim.start(rules, {{"cloud_storage",
                                   {{"events", {{"cam1", {{"count", 120}, {"start", kStart}}}}},
                                    {"packages", {{"count", 120}}},
                                    {"groups", {{"G1", {{"devices", 60}}}}}}}}))
        << sim.error();
    auto service = std::make_shared<svc::HalvoCloudServiceComm>(sim.gateway());
    auto groupsComm = std::make_shared<tour::HalvoTourRoundComm>(sim.gateway());
    for (int i = 0; i < kPerPath; ++i) {
        SCOPED_TRACE(i);
        auto& search = *searches.emplace_back(std::make_unique<Paged<kmedia::transport::CSEvent>>());
        cs::EventSearchCallbacks sc;
        sc.onEvents = [&search](const std::list<kmedia::transport::CSEvent>& e, const std::string&, int) {
            search.page(e);
        };
        sc.onFinished = [&search](int code, unsigned) { search.finish(code); };
        auto searcher = std::make_shared<cs::HalvoCloudStorageSearcher>(sim.gateway());
        searcher->searchEvents("cam1", -1, kStart, kStart + 86400000, sc);

        auto& listing = *listings.emplace_back(std::make_unique<Paged<svc::CloudServiceInfo>>());
        service->getMonitorDeviceInfo(
            "", "", "",
            {[&listing](const std::list<svc::CloudServiceInfo>& p) { listing.page(p); },
             [&listing](int code) { listing.finish(code); }});
        auto& list = *lists.emplace_back(std::make_unique<Outcome<int, const std::vector<tour::TourGroup>&>>());
        groupsComm->getDeviceGroupList("", "", list.callback());
        auto& members = *memberLists.emplace_back(std::make_unique<Paged<tour::TourDevice>>());
        groupsComm->getDeviceListInGroup(
            "G1", {[&members](const std::vector<tour::TourDevice>& p) { members.page(p); },
                   [&members](int code) { members.finish(code); }});

        ASSERT_TRUE(search.wait());
        ASSERT_TRUE(listing.wait());
        ASSERT_TRUE(list.wait());
        ASSERT_TRUE(members.wait());
    }
    // No handler runs once the gateway has stopped.
    sim.stop();
    for (int i = 0; i < kPerPath; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(searches[i]->finished, 1);
        EXPECT_EQ(listings[i]->finished, 1);
        EXPECT_EQ(lists[i]->calls, 1);
        EXPECT_EQ(memberLists[i]->finished, 1);
    }
}

}  // namespace
