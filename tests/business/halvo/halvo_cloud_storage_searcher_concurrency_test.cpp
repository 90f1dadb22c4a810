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
#include "tests/business/halvo/platform_sim_fixture.h"

namespace {

namespace cs = kbusiness::cloudStorage;
namespace tour = kbusiness::HalvoBusiness::tourRound;
using halvo::test::platform::PlatformSim;
using json = nlohmann::json;

constexpr int64_t kStart = 1767225600000;
constexpr int kEvents = 1000;  // 20 pages

// Pages and the end of one search or listing, counted under one lock.
struct Progress {
    std::mutex mutex;
    std::condition_variable cv;
    size_t pages = 0;
    size_t items = 0;
    int finished = 0;
    int code = 1;

    void page(size_t n) {
        std::lock_guard<std::mutex> lock(mutex);
        ++pages;
        items += n;
        cv.notify_all();
    }
    void finish(int c) {
        std::lock_guard<std::mutex> lock(mutex);
        ++finished;
        code = c;
        cv.notify_all();
    }
    bool waitPages(size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(60), [&] { return pages >= n || finished > 0; });
    }
    bool done() {
        std::lock_guard<std::mutex> lock(mutex);
        return finished > 0;
    }
    // Wakes on any change, or after `ms` at the latest.
    void waitChange(int ms) {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait_for(lock, std::chrono::milliseconds(ms));
    }
    bool waitFinished() {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(60), [&] { return finished > 0; });
    }
};

TEST(CloudStorageSearchConcurrency, CancelWhilePagesFollow) {
    PlatformSim sim;
    ASSERT_TRUE(sim.start(json::array(),
                          {{"cloud_storage", {{"events", {{"cam1", {{"count", kEvents}, {"start", kStart}}}}}}}}))
        << sim.error();
    constexpr int kSearches = 4;
    std::vector<Progress> progress(kSearches);
    std::vector<std::shared_ptr<cs::HalvoCloudStorageSearcher>> searchers;
    for (int i = 0; i < kSearches; ++i) {
        auto s = std::make_shared<cs::HalvoCloudStorageSearcher>(sim.gateway());
        Progress* p = &progress[i];
        cs::EventSearchCallbacks callbacks;
        callbacks.onEvents = [p](const std::list<kmedia::transport::CSEvent>& events, const std::string&, int) {
            p->page(events.size());
        };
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
    for (Progress& p : progress) {
        std::lock_guard<std::mutex> lock(p.mutex);
        EXPECT_LE(p.finished, 1);
        if (p.finished == 1 && p.code == 0) {
            EXPECT_EQ(p.items, size_t(kEvents)) << "only a search that ran through ends with 0";
        } else if (p.finished == 1) {
            EXPECT_EQ(p.code, cs::kNoReply);
        }
        EXPECT_LE(p.items, size_t(kEvents));
    }
}

TEST(TourListingConcurrency, TwoListingsOnOneObjectKeepTheirOwnCursors) {
    PlatformSim sim;
    ASSERT_TRUE(sim.start(json::array(), {{"cloud_storage",
                                           {{"groups", {{"G1", {{"devices", 120}}}, {"G2", {{"devices", 70}}}}}}}}))
        << sim.error();
    auto comm = std::make_shared<tour::HalvoTourRoundComm>(sim.gateway());
    Progress one, two;
    std::mutex mutex;
    std::vector<std::string> firstIds, secondIds;
    auto listing = [&](Progress& p, std::vector<std::string>& ids) {
        tour::TourDeviceListCallbacks c;
        c.onDevices = [&p, &ids, &mutex](const std::vector<tour::TourDevice>& devices) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                for (const auto& d : devices) ids.push_back(d.devId);
            }
            p.page(devices.size());
        };
        c.onFinished = [&p](int code) { p.finish(code); };
        return c;
    };
    comm->getDeviceListInGroup("G1", listing(one, firstIds));
    comm->getDeviceListInGroup("G2", listing(two, secondIds));
    // The caller may look at the cursor at any time while the pages run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(one.done() && two.done()) && std::chrono::steady_clock::now() < deadline) {
        (void)comm->pageCursor();
        (void)comm->receivedCount();
        one.waitChange(1);
    }
    ASSERT_TRUE(one.waitFinished());
    ASSERT_TRUE(two.waitFinished());
    EXPECT_EQ(one.code, 0);
    EXPECT_EQ(two.code, 0);
    EXPECT_EQ(one.items, 120u);
    EXPECT_EQ(two.items, 70u);
    EXPECT_EQ(one.pages, 3u);
    EXPECT_EQ(two.pages, 2u);
    EXPECT_EQ(one.finished, 1);
    EXPECT_EQ(two.finished, 1);
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(firstIds.front(), "g1");
    EXPECT_EQ(firstIds.back(), "g120");
    EXPECT_EQ(secondIds.back(), "g70");
    EXPECT_EQ(comm->pageCursor(), 0);
    EXPECT_EQ(comm->receivedCount(), 0);
}

}  // namespace
