// The device store and the device cache under several threads at once:
// look-ups and additions while a save-all walk holds the cache's lock, and
// capability updates while batches of devices are saved. Run under
// ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "business/device/device_info.h"
#include "business/device/device_info_sqlite.h"
#include "business/device/device_module_capabilities.h"
#include "business/device/motor_capability.h"
#include "business/device/ptz_capability.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"
#include "util/container/lru_cache.h"
#include "util/sql/sqlite_encrypted.h"

namespace {

using namespace kbusiness::device;
using Cache = kutil::container::LRUCache<std::string, DeviceInfo>;

// Gives each test an encrypted store in a temporary folder. Members are destroyed in reverse
// order, so store_ goes before dir_ and the folder outlasts the store.
class StoreThreads : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = dir_.file("user");
        // The key is registered by database path and must be in place before open, which is given
        // only the folder. A failed open is fatal here, so the test body does not run.
        kutil::sql::SQLiteEncrypted::setKey(DeviceInfoSQLite::databasePath(folder_), halvo::test::makeDatabaseKey(7));
        ASSERT_EQ(store_.open(folder_), 0);
    }
    // Reads the database with the separate sqlcipher tool and not through store_, so a test sees
    // what was written to the file. It has to use the same key as SetUp.
    std::string query(const std::string& sql) {
        auto r = halvo::test::sqlcipher(DeviceInfoSQLite::databasePath(folder_), sql, halvo::test::makeDatabaseKey(7));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    }
    halvo::test::TempDir dir_;
    std::string folder_;
    DeviceInfoSQLite store_;
};

// The row the save-all walk writes for a device, from its held records.
std::shared_ptr<DeviceSaveRecord> saveRecordOf(DeviceInfo& device) {
    auto record = std::make_shared<DeviceSaveRecord>();
    record->deviceId = device.getDeviceId();
    record->row.basicInfo = "{\"cloudDevID\":\"" + device.getDeviceId() + "\"}";
    // load() takes the current record as a shared pointer, so a user thread may put a new one in
    // the slot while this one is being written out.
    record->row.capabilities.ptzCap = cellText(device.getCapabilityCache().ptzCapability.load());
    return record;
}

TEST_F(StoreThreads, LookUpsAndAdditionsWhileASaveAllWalkHoldsTheCache) {
    Cache cache;
    cache.reset(256);
    constexpr int kKeys = 300;  // more than fit: additions evict during the walks
    auto id = [](int i) { return "Dev-" + std::to_string(i); };
    // The first 64 devices are present before any thread starts, so the early walks have rows to
    // save and the early look-ups have something to find.
    for (int i = 0; i < 64; ++i) cache.put(id(i), std::make_shared<DeviceInfo>(id(i)));

    std::atomic<bool> walking{true};
    std::atomic<int> walks{0};
    std::thread saver([&] {
        while (walks.load() < 20) {
            std::vector<std::shared_ptr<DeviceSaveRecord>> records;
            {
                // The lock covers the walk and the save together: the iterator needs the cache to
                // stay unchanged, and the other threads meet a cache that is held for a whole
                // batch write.
                std::lock_guard<std::mutex> hold(cache.mutex());
                auto it = cache.iterator();
                while (it.hasNext())
                    if (auto device = it.next()) records.push_back(saveRecordOf(*device));
                EXPECT_TRUE(store_.saveDevices(records));
            }
            walks.fetch_add(1);
        }
        walking.store(false);
    });
    std::vector<std::thread> users;
    std::atomic<int> found{0};
    for (int t = 0; t < 8; ++t) {
        users.emplace_back([&, t] {
            // Each thread runs at least 8 rounds, even if the saver finishes first. Steps of 8
            // keep the threads on separate keys only until the numbers wrap: thread 0 reaches i =
            // 304, which is key 4, a key that thread 4 started on.
            for (int i = t; walking.load() || i < t + 64; i += 8) {
                const int k = i % kKeys;
                if (auto device = cache.get(id(k))) {
                    auto ptz = std::make_shared<PTZCapability>();
                    ptz->presetNumberMax = i;
                    // A new record replaces the old one as a whole; the held record is not edited
                    // in place, since the saver may be reading it.
                    device->getCapabilityCache().ptzCapability.store(ptz);
                    found.fetch_add(1);
                } else {
                    cache.put(id(k), std::make_shared<DeviceInfo>(id(k)));
                }
            }
        });
    }
    // The saver is joined first because it clears walking, which lets the user loops end.
    saver.join();
    for (auto& user : users) user.join();
    EXPECT_GT(found.load(), 0);
    EXPECT_LE(cache.size(), 256u);
    EXPECT_NE(query("SELECT count(*) FROM DeviceInfoTable;"), "0\n");
}

TEST_F(StoreThreads, CapabilityUpdatesDuringBatchSaves) {
    constexpr int kDevices = 40;
    std::vector<std::shared_ptr<DeviceSaveRecord>> batch;
    for (int i = 0; i < kDevices; ++i) {
        auto record = std::make_shared<DeviceSaveRecord>();
        record->deviceId = "nvr-" + std::to_string(i);
        record->row.basicInfo = "{}";
        for (int c = 0; c < 8; ++c) {
            ChannelInfoRow channel;
            channel.channelId = c;
            channel.channelBaseInfo = "{\"index\":" + std::to_string(c) + "}";
            record->channels.push_back(channel);
        }
        batch.push_back(record);
    }
    std::atomic<bool> saving{true};
    std::thread saver([&] {
        // The same batch is saved ten times, so later rounds write over existing rows.
        for (int r = 0; r < 10; ++r) EXPECT_TRUE(store_.saveDevices(batch));
        saving.store(false);
    });
    std::vector<std::thread> updaters;
    std::atomic<int> updates{0};
    for (int t = 0; t < 4; ++t) {
        updaters.emplace_back([&, t] {
            // Four threads of at least 10 rounds cover i from 0 to 39, so at least 40 different
            // cameras are updated; the remainder by 50 caps the number at 50. The camera checks at
            // the end rest on this.
            for (int i = t; saving.load() || i < t + 40; i += 4) {
                const std::string id = "cam-" + std::to_string(i % 50);
                auto motor = std::make_shared<MotorCapability>();
                motor->maxXSpeed = i;
                EXPECT_TRUE(store_.updateCapability(id, motor));
                auto spec = std::make_shared<DeviceModuleSpec>();
                spec->maxChannelNum = i;
                // This row belongs to the batch being saved, so the update meets the saver on the
                // same device. The camera rows are not in the batch.
                EXPECT_TRUE(store_.updateCapability("nvr-" + std::to_string(i % kDevices), spec));
                DeviceInfoRow row;
                std::vector<ChannelInfoRow> channels;
                EXPECT_TRUE(store_.readDevice(id, true, row, channels));
                updates.fetch_add(1);
            }
        });
    }
    saver.join();
    for (auto& updater : updaters) updater.join();
    EXPECT_GT(updates.load(), 0);
    // 40 devices with 8 channels each make 320 rows; repeated saves must neither add to them nor
    // lose any.
    EXPECT_EQ(query("SELECT count(*) FROM ChannelInfoTable;"), std::to_string(kDevices * 8) + "\n");
    const int cameras = std::stoi(query("SELECT count(*) FROM DeviceInfoTable WHERE DeviceID LIKE 'cam-%' "
                                        "AND MotorCap LIKE '{%';"));
    EXPECT_GE(cameras, 40) << "every camera updated kept its motor cell";
    EXPECT_LE(cameras, 50);
}

}  // namespace
