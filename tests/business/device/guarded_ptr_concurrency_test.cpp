// A capability slot read from several threads at once: the readers share
// its lock (a page's reader and a loading task's reader do not wait for
// each other), and a replacement waits until they are done, so each of them
// reads the record it started with to its end.

#include "business/device/guarded_ptr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "business/device/device_module_capabilities.h"

namespace {

using kbusiness::device::DeviceModuleSpec;
using kbusiness::device::GuardedPtr;
using SpecPtr = const std::shared_ptr<DeviceModuleSpec>&;

std::shared_ptr<DeviceModuleSpec> spec(int channels) {
    auto record = std::make_shared<DeviceModuleSpec>();
    record->maxChannelNum = channels;
    return record;
}

TEST(GuardedPtrConcurrency, ReadersShareTheLockAndAReplacementWaitsForThem) {
    GuardedPtr<DeviceModuleSpec> slot;
    slot.store(spec(4));

    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    bool release = false;
    std::atomic<bool> replaced{false};
    // Each reader waits, under the slot's shared lock, for the other to be
    // inside as well; with a lock that readers cannot share the second one
    // never gets in and the first one's wait runs out.
    auto read = [&](SpecPtr record) {
        std::unique_lock<std::mutex> lock(mutex);
        ++inside;
        changed.notify_all();
        const bool met = changed.wait_for(lock, std::chrono::seconds(30), [&] { return inside == 2; });
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
        // Still the record the read began with, whole.
        const bool unchanged = !replaced.load() && record->maxChannelNum == 4;
        return met && unchanged ? 1 : 0;
    };
    int results[2] = {0, 0};
    std::thread first([&] { results[0] = slot.readWith(read); });
    std::thread second([&] { results[1] = slot.readWith(read); });
    std::thread writer;
    {
        std::unique_lock<std::mutex> lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return inside == 2; }))
            << "the second reader waited for the first";
        writer = std::thread([&] {
            slot.store(spec(8));
            replaced = true;
        });
    }
    // The writer is blocked on the slot or not yet there; either way it has
    // not replaced the record the readers hold.
    EXPECT_FALSE(replaced.load());
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    changed.notify_all();
    first.join();
    second.join();
    writer.join();
    EXPECT_EQ(results[0], 1);
    EXPECT_EQ(results[1], 1);
    EXPECT_EQ(slot.readWith([](SpecPtr record) { return record->maxChannelNum; }), 8);
}

}  // namespace
