// Loading, saving and walking the device cache while other threads look
// devices up and replace their records: run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "business/device/channel_info.h"
#include "business/halvo/halvo_device_info_sqlite.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"
#include "util/sql/sqlite_encrypted.h"

namespace {

using namespace kbusiness::HalvoBusiness;
using kbusiness::device::DeviceInfoSQLite;

// Indices divisible by four name recorders and the rest cameras, so idOf(4) is "nvr-4" and idOf(5)
// is "cam-5". The setup below must pick its recorders by the same test.
std::string idOf(int i) { return (i % 4 == 0 ? "nvr-" : "cam-") + std::to_string(i); }

TEST(StoreConcurrency, LoadSaveAndWalkWhileDevicesAreLookedUp) {
    halvo::test::TempDir dir;
    const std::string folder = dir.file("user");
    kutil::sql::SQLiteEncrypted::setKey(DeviceInfoSQLite::databasePath(folder), halvo::test::makeDatabaseKey(3));
    HalvoDeviceInfoSQLite store;
    ASSERT_EQ(store.open(folder), 0);

    constexpr int kDevices = 16;
    DeviceCache cache;
    for (int i = 0; i < kDevices; ++i) {
        const bool recorder = i % 4 == 0;
        auto device = std::make_shared<HalvoDeviceInfo>(idOf(i), "", -1, recorder ? 1 : 0);
        if (recorder) {
            device->ensureChannelCount(4);
            for (int c = 0; c < 4; ++c) device->setChannelChildId(c, idOf(i) + "-ch" + std::to_string(c));
        }
        device->getCapabilityCache().ptzCapability.store(std::make_shared<kbusiness::device::PTZCapability>());
        cache.put(idOf(i), device);
    }
    // Saved once before the threads start, because loadAllDevices returns false on an empty table
    // and the loader expects true from its first round.
    ASSERT_TRUE(store.updateAllDevices(cache));

    constexpr int kRounds = 20;
    // Counts the loader and the saver. Each takes one off when its rounds are done, and the lookup
    // threads loop until it reaches zero, so the start value must match the number of such
    // threads.
    std::atomic<int> running{2};
    std::atomic<int> lookups{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int r = 0; r < kRounds; ++r) EXPECT_TRUE(store.loadAllDevices(cache));
        running.fetch_sub(1);
    });
    threads.emplace_back([&] {
        for (int r = 0; r < kRounds; ++r) EXPECT_TRUE(store.updateAllDevices(cache));
        running.fetch_sub(1);
    });
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            // Starting at 0 or 1 and stepping by 2, one thread visits the even indices, recorders
            // among them, and the other the odd ones, which are cameras. With i below 64 that is
            // at least 32 rounds each.
            int i = t;
            // At least a few rounds each, however the scheduler runs the others.
            while (running.load() > 0 || i < 64) {
                auto device = std::dynamic_pointer_cast<HalvoDeviceInfo>(cache.get(idOf(i % kDevices)));
                if (device) {
                    // Filled in before it is stored, so the saver does not meet a record that is
                    // still changing.
                    auto ptz = std::make_shared<kbusiness::device::PTZCapability>();
                    ptz->presetNumberMax = i;
                    device->getCapabilityCache().ptzCapability.store(ptz);
                    device->setFishEyeCapability(std::make_shared<kbusiness::device::FishEyeCapability>(), -1);
                    device->setChannelChildId(i % 4, "child");
                    if (auto channel = device->getChannelTable().channelAt(i % 4))
                        channel->setName("name " + std::to_string(i));
                    (void)store.getDevice("look-up", true, device);
                    lookups.fetch_add(1);
                }
                i += 2;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_GT(lookups.load(), 0);
    // Loading again puts rows under ids the cache already has, so the count stays at 16.
    EXPECT_EQ(cache.size(), static_cast<size_t>(kDevices));
}

}  // namespace
