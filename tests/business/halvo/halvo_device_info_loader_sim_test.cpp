// The background loader against the simulated cloud and devices: when the
// caller hears Started and Finished, the loaded flags it leaves, cancels,
// a refused load, and detail refreshes.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "business/halvo/device_load_error.h"
#include "business/halvo/halvo_device_cloud_req_service.h"
#include "business/halvo/halvo_device_info_loader.h"
#include "tests/business/halvo/device_info_load_sim.h"
#include "tests/business/halvo/load_events.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using halvo::test::device_load::DeviceInfoLoadSim;
using halvo::test::device_load::LoadEvents;
using kbusiness::HalvoBusiness::HalvoDeviceInfoLoader;
using kbusiness::HalvoBusiness::LoadState;

class LoaderSimTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sim_.start(3)) << sim_.error(); }
    std::shared_ptr<HalvoDeviceInfoLoader> makeLoader(int threads = 0) {
        return std::make_shared<HalvoDeviceInfoLoader>(sim_.manager(), sim_.gateway(), threads);
    }
    // Waits until the server has logged `count` requests.
    bool serverSaw(size_t count) { return sim_.peers().server().waitForLogLines(count).size() >= count; }

    DeviceInfoLoadSim sim_;
};

TEST_F(LoaderSimTest, StartedOnTheCallerFinishedOnceFromThePool) {
    struct Row {
        const char* name;
        const char* deviceId;
        int purpose;
        int result;
        const char* alsoLoaded;  // the recorder of a channel camera, or null
    };
    const std::vector<Row> rows = {
        {"camera for play", DeviceInfoLoadSim::kCamera, 1, 0, nullptr},
        {"channel camera for play sets its recorder's flag", DeviceInfoLoadSim::kOwnChannel, 1, 0,
         DeviceInfoLoadSim::kRecorder},
        {"purpose 7 loads nothing and succeeds", "LDCAM0002", 7, 0, nullptr},
        {"settings", "LDCAM0003", 0, 0, nullptr},
    };
    auto loader = makeLoader();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LoadEvents events;
        const size_t before = sim_.logged();
        loader->loadDeviceInfo(row.deviceId, row.purpose, events.callback());
        ASSERT_GE(events.count(LoadState::Started), 1u);
        ASSERT_TRUE(events.waitFor(LoadState::Finished, 1));
        loader->stopPool();  // joins the worker: no second Finished can follow
        loader = makeLoader();
        const auto all = events.events();
        ASSERT_EQ(all.size(), 2u);
        EXPECT_EQ(all[0].state, LoadState::Started);
        EXPECT_EQ(all[0].thread, std::this_thread::get_id());
        EXPECT_EQ(all[1].state, LoadState::Finished);
        EXPECT_NE(all[1].thread, std::this_thread::get_id());
        EXPECT_EQ(all[1].result, row.result);
        EXPECT_TRUE(sim_.manager().isDeviceLoaded(row.purpose, row.deviceId));
        if (row.alsoLoaded) {
            EXPECT_TRUE(sim_.manager().isDeviceLoaded(row.purpose, row.alsoLoaded));
        }
        if (row.purpose == 7) {
            EXPECT_EQ(sim_.logged(), before);
        }
    }
}

TEST_F(LoaderSimTest, CancelBeforeTheStartMeansNoFinished) {
    struct Row {
        const char* name;
        std::function<void(HalvoDeviceInfoLoader&)> cancel;
        bool otherDeviceRuns;  // a load of another device, queued before the cancel
    };
    const std::vector<Row> rows = {
        {"every load", [](HalvoDeviceInfoLoader& l) { l.cancelAllLoads(); }, false},
        {"the loads of one device", [](HalvoDeviceInfoLoader& l) { l.cancelDeviceLoad("LDCAM0002"); }, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto loader = makeLoader(1);
        // The one worker is held in the first load: applying its details
        // waits for the device's operation mutex, which the test holds.
        auto busy = sim_.manager().getOrCreateDevice(DeviceInfoLoadSim::kCamera);
        LoadEvents first, cancelled, other, after;
        const size_t before = sim_.logged();
        {
            std::lock_guard<std::mutex> hold(busy->getOperationMutex());
            loader->loadDeviceInfo(DeviceInfoLoadSim::kCamera, 1, first.callback());
            ASSERT_TRUE(serverSaw(before + 1));
            // Two loads of one device: both are cancelled.
            loader->loadDeviceInfo("LDCAM0002", 1, cancelled.callback());
            loader->loadDeviceInfo("LDCAM0002", 0, cancelled.callback());
            loader->loadDeviceInfo("LDCAM0004", 7, other.callback());
            row.cancel(*loader);
            EXPECT_EQ(cancelled.count(LoadState::Started), 2u);
        }
        loader->loadDeviceInfo("LDCAM0003", 7, after.callback());
        // One worker in queueing order: had the cancelled loads run, they
        // would have finished before this one.
        ASSERT_TRUE(after.waitFor(LoadState::Finished, 1));
        EXPECT_TRUE(first.waitFor(LoadState::Finished, 1));
        EXPECT_EQ(cancelled.count(LoadState::Finished), 0u);
        EXPECT_EQ(other.count(LoadState::Finished), row.otherDeviceRuns ? 1u : 0u);
        EXPECT_FALSE(sim_.manager().isDeviceLoaded(1, "LDCAM0002"));
        EXPECT_FALSE(sim_.manager().isDeviceLoaded(0, "LDCAM0002"));
        loader->stopPool();
    }
}

// A loader destroyed while one of its loads runs: the load ends on the pool
// and its completion finds no loader, so nobody hears of it and no flag is
// set.
TEST_F(LoaderSimTest, ALoadThatOutlivesItsLoaderReportsNothing) {
    auto loader = makeLoader(1);
    std::weak_ptr<HalvoDeviceInfoLoader> watched = loader;
    auto device = sim_.manager().getOrCreateDevice(DeviceInfoLoadSim::kCamera);
    LoadEvents events;
    const size_t before = sim_.logged();
    std::thread destroyer;
    {
        // The worker is held in the load: applying its details waits for
        // the device's operation mutex, which the test holds.
        std::lock_guard<std::mutex> hold(device->getOperationMutex());
        loader->loadDeviceInfo(DeviceInfoLoadSim::kCamera, 1, events.callback());
        ASSERT_TRUE(serverSaw(before + 1));
        // The destructor joins the worker, so it runs on a thread of its own.
        destroyer = std::thread([owned = std::move(loader)]() mutable { owned.reset(); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!watched.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        ASSERT_TRUE(watched.expired());
    }
    destroyer.join();
    EXPECT_EQ(events.count(LoadState::Started), 1u);
    EXPECT_EQ(events.count(LoadState::Finished), 0u);
    EXPECT_FALSE(sim_.manager().isDeviceLoaded(1, DeviceInfoLoadSim::kCamera));
}

// A load still running when the next user's store is opened (a logout and
// another login) fills the previous user's record: the next user's record
// of the same id is not marked loaded, so his page loads it for itself.
TEST_F(LoaderSimTest, ALoadOfThePreviousUserMarksNothingOfTheNext) {
    auto loader = makeLoader(1);
    // The worker is held in the load: applying its details waits for the
    // record's operation mutex, which the test holds.
    auto previous = sim_.manager().getOrCreateDevice(DeviceInfoLoadSim::kCamera);
    LoadEvents events;
    const size_t before = sim_.logged();
    std::shared_ptr<kbusiness::HalvoBusiness::HalvoDeviceInfo> next;
    {
        std::lock_guard<std::mutex> hold(previous->getOperationMutex());
        loader->loadDeviceInfo(DeviceInfoLoadSim::kCamera, 1, events.callback());
        ASSERT_TRUE(serverSaw(before + 1));
        ASSERT_TRUE(sim_.openUser("next"));
        next = sim_.manager().getOrCreateDevice(DeviceInfoLoadSim::kCamera);
        ASSERT_NE(next, previous);
    }
    ASSERT_TRUE(events.waitFor(LoadState::Finished, 1));
    loader->stopPool();
    // The load itself went through, into the previous user's record.
    EXPECT_EQ(events.events().back().result, 0);
    EXPECT_FALSE(sim_.manager().isDeviceLoaded(1, DeviceInfoLoadSim::kCamera));
    EXPECT_FALSE(next->isLoadedFor(1));
}

TEST_F(LoaderSimTest, RefusedLoadReportsFinishedWithTheLoaderError) {
    auto loader = makeLoader();
    LoadEvents events;
    loader->loadDeviceInfo(DeviceInfoLoadSim::kCamera, 7, events.callback());
    ASSERT_TRUE(events.waitFor(LoadState::Finished, 1));
    loader->stopPool();
    LoadEvents refused;
    loader->loadDeviceInfo(DeviceInfoLoadSim::kCamera, 1, refused.callback());
    const auto all = refused.events();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].state, LoadState::Finished);
    EXPECT_EQ(all[1].result, kbusiness::HalvoBusiness::load_error::kLoadNotQueued);
    EXPECT_FALSE(sim_.manager().isDeviceLoaded(1, DeviceInfoLoadSim::kCamera));
}

// A load that fails takes back the flag an earlier load had set, of the
// channel camera and of its recorder, so that the page loads them again.
TEST(LoaderFailedLoad, ClearsTheLoadedFlagOfTheDeviceAndItsRecorder) {
    // The recorder reports the channel camera's channel offline.
    const nlohmann::json rules = nlohmann::json::array(
        {{{"match", {{"device", DeviceInfoLoadSim::kRecorder}, {"body_contains", "get_chn_info_by_page"}}},
          {"patch", {{"result.responseData.chm.chn_info.0.chn_info_1.online", "0"}}}}});
    DeviceInfoLoadSim sim;
    ASSERT_TRUE(sim.start(1, rules)) << sim.error();
    auto& manager = sim.manager();
    auto loader = std::make_shared<HalvoDeviceInfoLoader>(manager, sim.gateway(), 1);
    // Two loads: the first fills the record's firmware, so that the second
    // finds nothing new in the device's details.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        manager.getOrCreateDevice(DeviceInfoLoadSim::kOwnChannel);
        manager.updateDevice(DeviceInfoLoadSim::kOwnChannel, 1, true);
        manager.updateDevice(DeviceInfoLoadSim::kRecorder, 1, true);
        ASSERT_TRUE(manager.isDeviceLoaded(1, DeviceInfoLoadSim::kOwnChannel));
        ASSERT_TRUE(manager.isDeviceLoaded(1, DeviceInfoLoadSim::kRecorder));
        LoadEvents events;
        loader->loadDeviceInfo(DeviceInfoLoadSim::kOwnChannel, 1, events.callback());
        ASSERT_TRUE(events.waitFor(LoadState::Finished, 1));
        EXPECT_EQ(events.events().back().result, -601201);
        EXPECT_FALSE(manager.isDeviceLoaded(1, DeviceInfoLoadSim::kOwnChannel));
        EXPECT_FALSE(manager.isDeviceLoaded(1, DeviceInfoLoadSim::kRecorder));
    }
    loader->stopPool();
}

TEST_F(LoaderSimTest, DetailRefreshAppliesToCachedDevicesOnly) {
    auto loader = makeLoader();
    auto camera = sim_.manager().getOrCreateDevice(DeviceInfoLoadSim::kCamera);
    const size_t before = sim_.logged();
    loader->refreshDeviceDetails({DeviceInfoLoadSim::kCamera, "NOT-CACHED"});
    ASSERT_TRUE(serverSaw(before + 1));
    const auto requests = sim_.requestsSince(before);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["body"]["deviceIndex"], DeviceInfoLoadSim::kCamera);
    // The reply is applied on the gateway's thread once it has arrived.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (camera->getAlias().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(camera->getAlias(), "SC-C100 name");
    EXPECT_FALSE(sim_.manager().getCachedDevice("NOT-CACHED"));
}

// The user logs out while a detail refresh of his is on its way, and the
// next user, who has the same device, logs in. The reply, answered then, is
// the previous user's: the next user's record of that id is left as his
// store had it, neither shown with the previous user's details nor saved
// with them at his logout.
TEST(LoaderHeldDetail, ADetailReplyOfThePreviousUserFillsNothingOfTheNext) {
    struct Row {
        const char* name;
        // Asks once more before the logout: the cancel takes the later
        // request's entry, the held one stays in flight.
        bool askedAgain;
        // The session's end cancels the loader's requests as it does at a
        // logout.
        bool cancelAtLogout;
    };
    const std::vector<Row> rows = {
        {"reply already on its way when the session ended", false, false},
        {"an earlier request the logout's cancel does not reach", true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        halvo::test::TempDir dir;
        const std::string go = dir.file("go");
        const nlohmann::json rules = nlohmann::json::array(
            {{{"match", {{"path", kbusiness::HalvoBusiness::HalvoDeviceCloudReqService::kDetailPathV2}}},
              {"times", 1},
              {"hold_until", go}}});
        DeviceInfoLoadSim sim;
        ASSERT_TRUE(sim.start(1, rules)) << sim.error();
        auto loader = std::make_shared<HalvoDeviceInfoLoader>(sim.manager(), sim.gateway(), 1);
        auto previous = sim.manager().getOrCreateDevice(DeviceInfoLoadSim::kCamera);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);

        loader->refreshDeviceDetails({DeviceInfoLoadSim::kCamera});
        ASSERT_EQ(sim.peers().server().waitForLogLines(1).size(), 1u);
        if (row.askedAgain) {
            loader->refreshDeviceDetails({DeviceInfoLoadSim::kCamera});
            while (previous->getAlias().empty() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            ASSERT_EQ(previous->getAlias(), "SC-C100 name");
        }
        if (row.cancelAtLogout) loader->cancelAllLoads();

        ASSERT_TRUE(sim.openUser("next"));
        auto next = sim.manager().getOrCreateDevice(DeviceInfoLoadSim::kCamera);
        ASSERT_NE(next, previous);
        ASSERT_TRUE(next->getAlias().empty());

        halvo::test::LogCapture log;
        std::string seen;
        std::ofstream(go).put('1');
        // Either the reply fills the next user's record, or it is dropped.
        while (next->getAlias().empty() && seen.find("earlier session dropped") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            seen += log.take();
            std::this_thread::yield();
        }
        EXPECT_NE(seen.find("earlier session dropped"), std::string::npos);
        EXPECT_EQ(next->getAlias(), "");
        EXPECT_EQ(next->getAddress(), "");
        EXPECT_EQ(sim.manager().getCachedDevice(DeviceInfoLoadSim::kCamera), next);
    }
}

}  // namespace
