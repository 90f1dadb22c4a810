// Loads, detail refreshes and cancels on the loader's pool and the
// gateway's thread while the GUI thread looks the same devices up.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "business/halvo/halvo_device_info_loader.h"
#include "tests/business/halvo/device_info_load_sim.h"
#include "tests/business/halvo/load_events.h"

namespace {

using halvo::test::device_load::DeviceInfoLoadSim;
using halvo::test::device_load::LoadEvents;
using kbusiness::HalvoBusiness::HalvoDeviceInfoLoader;
using kbusiness::HalvoBusiness::LoadState;

TEST(HalvoDeviceInfoLoaderConcurrencyTest, LoadsRefreshesAndCancelsWhileTheGuiLooksUp) {
    DeviceInfoLoadSim sim;
    ASSERT_TRUE(sim.start(6)) << sim.error();
    std::vector<std::string> ids = {DeviceInfoLoadSim::kRecorder, DeviceInfoLoadSim::kOwnChannel};
    for (int i = 1; i <= 6; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "LDCAM%04d", i);
        ids.push_back(id);
    }
    const std::set<std::string> all(ids.begin(), ids.end());
    auto& manager = sim.manager();
    // Declared outside the loader's block, so the callbacks still have their target while the
    // loader winds down.
    LoadEvents events;
    {
        auto loader = std::make_shared<HalvoDeviceInfoLoader>(manager, sim.gateway(), 4);
        for (int round = 0; round < 4; ++round) {
            // The purpose runs 0, 1, 2, 0 over the four rounds, so the last round asks again for
            // what the first one loaded.
            for (const std::string& id : ids) loader->loadDeviceInfo(id, round % 3, events.callback());
            loader->refreshDeviceDetails(all);
            // ids[1] is the channel camera. At most its loads from rounds 0 and 1 can be dropped
            // here; those of rounds 2 and 3 are queued later.
            if (round == 1) loader->cancelDeviceLoad(ids[round]);
        }
        // Started is reported on the calling thread before loadDeviceInfo returns, so the count is
        // exact without waiting: 8 ids times 4 rounds.
        ASSERT_EQ(events.count(LoadState::Started), 32u);
        // The GUI thread reads what the workers write, until half the loads
        // have ended.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The 1 ms wait only paces the polling. The cancel costs at most 2 of 32 loads, so 16
        // stays reachable.
        while (!events.waitFor(LoadState::Finished, 16, std::chrono::milliseconds(1)) &&
               std::chrono::steady_clock::now() < deadline) {
            for (const std::string& id : ids) {
                auto device = manager.findDevice(id);
                (void)device->getAlias();
                (void)device->isLoadedFor(1);
                (void)device->isOwnBrand();
                (void)device->getBasicChannelInfo();
                (void)device->getChannelChildId(0);
                (void)device->getModuleSpecSlot(-1).copyShared();
                (void)manager.isDeviceLoaded(0, id);
            }
        }
        // The loop also ends at the deadline; this tells the two exits apart.
        EXPECT_GE(events.count(LoadState::Finished), 16u);
        loader->cancelAllLoads();
        loader->stopPool();
        manager.saveAllDevices();
    }
    // Only an upper bound holds, because a load cancelled before it starts reports no Finished.
    EXPECT_LE(events.count(LoadState::Finished), 32u);
}

}  // namespace
