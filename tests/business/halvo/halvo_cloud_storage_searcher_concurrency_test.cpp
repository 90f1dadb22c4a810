// Cloud-storage searches cancelled from the caller's thread while their
// pages follow one another on the gateway's threads, and two device
// listings of one tour-group object at once: each ends at most once, the
// pages never mix, and the sanitizer finds no race.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/halvo/halvo_cloud_storage_searcher.h"
#include "business/halvo/halvo_tour_round_comm.h"
#include "tests/business/halvo/callback_outcomes.h"
#include "tests/business/halvo/platform_sim_fixture.h"

namespace {

namespace cs = kbusiness::cloudStorage;
namespace tour = kbusiness::HalvoBusiness::tourRound;
using halvo::test::platform::PlatformSim;
using kmedia::transport::CSEvent;
using Search = halvo::test::platform::Paged<CSEvent>;
using Listing = halvo::test::platform::Paged<tour::TourDevice>;
using json = nlohmann::json;

constexpr int64_t kStart = 1767225600000;
constexpr int kEvents = 1000;  // 20 pages

TEST(CloudStorageSearchConcurrency, CancelWhilePagesFollow) {
    constexpr int kSearches = 4;
    // Lives as long as the process: the gateway completes the requests it
    // still holds when it goes, and an answer already on its way finishes
    // a cancelled search on a network thread that nothing here joins.
    static auto* const kept = new std::vector<std::unique_ptr<std::vector<Search>>>();
    kept->push_back(std::make_unique<std::vector<Search>>(kSearches));
    std::vector<Search>& progress = *kept->back();
    PlatformSim sim;
    ASSERT_TRUE(sim.start(json::array(),
                          {{"cloud_storage", {{"events", {{"cam1", {{"count", kEvents}, {"start", kStart}}}}}}}}))
        << sim.error();
    std::vector<std::shared_ptr<cs::HalvoCloudStorageSearcher>> searchers;
    for (int i = 0; i < kSearches; ++i) {
        auto s = std::make_shared<cs::HalvoCloudStorageSearcher>(sim.gateway());
        Search* p = &progress[i];
        cs::EventSearchCallbacks callbacks;
        callbacks.onEvents = [p](const std::list<CSEvent>& events, const std::string&, int) { p->page(events); };
        callbacks.onFinished = [p](int code, unsigned) { p->finish(code); };
        s->searchEvents("cam1", -1, kStart, kStart + 365LL * 86400000, callbacks);
        searchers.push_back(std::move(s));
    }
    // Each search is cancelled after a different number of pages, and its
    // owner lets it go, as the cloud-storage manager does.
    for (int i = 0; i < kSearches; ++i) {
        ASSERT_TRUE(progress[i].waitPages(size_t(i + 1)));
        searchers[i]->cancel();
        (void)searchers[i]->requestId();
        searchers[i].reset();
    }
    // After the gateway stops no handler runs any more.
    sim.stop();
    for (Search& p : progress) {
        std::lock_guard<std::mutex> lock(p.mutex);
        EXPECT_LE(p.finished, 1);
        if (p.finished == 1 && p.code == 0) {
            EXPECT_EQ(p.items.size(), size_t(kEvents)) << "only a search that ran through ends with 0";
        } else if (p.finished == 1) {
            EXPECT_EQ(p.code, cs::kNoReply);
        }
        EXPECT_LE(p.items.size(), size_t(kEvents));
    }
}

TEST(TourListingConcurrency, TwoListingsOnOneObjectKeepTheirOwnCursors) {
    PlatformSim sim;
    ASSERT_TRUE(sim.start(json::array(), {{"cloud_storage",
                                           {{"groups", {{"G1", {{"devices", 120}}}, {"G2", {{"devices", 70}}}}}}}}))
        << sim.error();
    auto comm = std::make_shared<tour::HalvoTourRoundComm>(sim.gateway());
    Listing one, two;
    auto listing = [](Listing& l) {
        tour::TourDeviceListCallbacks c;
        c.onDevices = [&l](const std::vector<tour::TourDevice>& devices) { l.page(devices); };
        c.onFinished = [&l](int code) { l.finish(code); };
        return c;
    };
    comm->getDeviceListInGroup("G1", listing(one));
    comm->getDeviceListInGroup("G2", listing(two));
    // The caller may look at the cursor at any time while the pages run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(one.done() && two.done()) && std::chrono::steady_clock::now() < deadline) {
        (void)comm->pageCursor();
        (void)comm->receivedCount();
        one.waitChange(1);
    }
    ASSERT_TRUE(one.wait());
    ASSERT_TRUE(two.wait());
    EXPECT_EQ(one.code, 0);
    EXPECT_EQ(two.code, 0);
    EXPECT_EQ(one.items.size(), 120u);
    EXPECT_EQ(two.items.size(), 70u);
    EXPECT_EQ(one.pages, (std::vector<size_t>{50, 50, 20}));
    EXPECT_EQ(two.pages, (std::vector<size_t>{50, 20}));
    EXPECT_EQ(one.finished, 1);
    EXPECT_EQ(two.finished, 1);
    EXPECT_EQ(one.items.front().devId, "g1");
    EXPECT_EQ(one.items.back().devId, "g120");
    EXPECT_EQ(two.items.back().devId, "g70");
    EXPECT_EQ(comm->pageCursor(), 0);
    EXPECT_EQ(comm->receivedCount(), 0);
}

}  // namespace
