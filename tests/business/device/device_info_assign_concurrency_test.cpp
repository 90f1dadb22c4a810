#include "business/device/device_info.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/business/device/device_fixture.h"
#include "util/threads/thread_name.h"

namespace {

using namespace devicetest;

constexpr int kAssignments = 10000;
constexpr int kReaders = 4;
// Far beyond what the copies need even under a sanitizer on a loaded
// machine; only a deadlock gets here.
constexpr auto kDeadline = std::chrono::minutes(5);

// A recorder whose members all carry its letter, so that a reader can tell
// which device a value came from.
void fill(DeviceInfo& d, const std::string& letter, int channels) {
    d.setDeviceType(kKindRecorder);
    d.setAlias("alias-" + letter);
    setMainSpec(d, [&](DeviceModuleSpec& s) { s.appVersion = "spec-" + letter; });
    d.ensureChannelCount(channels);
    for (int c = 0; c < channels; ++c)
        channel(d, c)->setModuleSpec(makeSpec([&](DeviceModuleSpec& s) { s.appVersion = "channel-" + letter; }));
    auto fishEye = std::make_shared<FishEyeCapability>();
    fishEye->topDisplayMode.assign(size_t(channels), channels);
    d.getCapabilityCache().fishEyeCapability.store(fishEye);
    auto battery = std::make_shared<BatteryCapability>();
    battery->batteryType = "battery-" + letter;
    d.setBatteryCapability(battery);
    LumWSimpleMode mode;
    mode.enable = letter == "a";
    d.setSimpleMode(mode);
    std::lock_guard<std::mutex> lock(d.getOperationMutex());
    d.getNvrDeviceList().resize(size_t(channels));
}

bool oneOf(const std::string& value, const char* a, const char* b) { return value == a || value == b; }

// Counts the threads still running; the main thread waits for zero with a
// deadline.
class Finish {
public:
    explicit Finish(int count) : running_(count) {}
    void done() {
        std::lock_guard<std::mutex> lock(mutex_);
        --running_;
        cond_.notify_all();
    }
    bool waitAll() {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, kDeadline, [&] { return running_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    int running_;  // guarded by mutex_
};

TEST(DeviceInfoAssignConcurrency, CrossedAssignmentsFinishWhileReadersRead) {
    auto a = std::make_shared<DeviceInfo>("dev-a");
    auto b = std::make_shared<DeviceInfo>("dev-b");
    fill(*a, "a", 2);
    fill(*b, "b", 3);

    std::atomic<bool> stop{false};
    std::atomic<int> badReads{0};
    Finish writers(2);
    Finish readers(kReaders);
    std::vector<std::thread> threads;

    auto assign = [&](const char* name, DeviceInfo& target, const DeviceInfo& source) {
        threads.emplace_back([&, name] {
            kutil::threads::setThreadName(name);
            for (int i = 0; i < kAssignments; ++i) target = source;
            writers.done();
        });
    };
    assign("AssignAFromB", *a, *b);
    assign("AssignBFromA", *b, *a);

    for (int r = 0; r < kReaders; ++r) {
        threads.emplace_back([&, r] {
            kutil::threads::setThreadName("AssignReader");
            DeviceInfo& d = (r % 2) ? *a : *b;
            while (!stop.load()) {
                if (!oneOf(d.getDeviceId(), "dev-a", "dev-b")) ++badReads;
                if (!oneOf(d.getAlias(), "alias-a", "alias-b")) ++badReads;
                const std::string spec =
                    d.getMainModuleSpecSlot().readStringWith([](const std::shared_ptr<DeviceModuleSpec>& s) {
                        return s->appVersion;
                    });
                if (!oneOf(spec, "spec-a", "spec-b")) ++badReads;
                // The slot reference outlives the channel's removal from the
                // table by a concurrent copy.
                GuardedPtr<DeviceModuleSpec>& slot = d.getModuleSpecSlot(1);
                const std::string channelSpec =
                    slot.readStringWith([](const std::shared_ptr<DeviceModuleSpec>& s) { return s->appVersion; });
                if (!oneOf(channelSpec, "channel-a", "channel-b") && !oneOf(channelSpec, "spec-a", "spec-b"))
                    ++badReads;
                auto fishEye = d.getCapabilityCache().fishEyeCapability.copyShared();
                if (!fishEye || (fishEye->topDisplayMode.size() != 2 && fishEye->topDisplayMode.size() != 3))
                    ++badReads;
                auto battery = d.getBatteryCapability();
                if (!battery || !oneOf(battery->batteryType, "battery-a", "battery-b")) ++badReads;
                if (!d.getSimpleMode()) ++badReads;
                const int channels = d.getChannelTable().size();
                if (channels != 2 && channels != 3) ++badReads;
                {
                    std::lock_guard<std::mutex> lock(d.getOperationMutex());
                    const size_t listed = d.getNvrDeviceList().size();
                    if (listed != 2 && listed != 3) ++badReads;
                }
            }
            readers.done();
        });
    }

    const bool finished = writers.waitAll();
    if (!finished) {
        // The writers are stuck on each other's locks: nothing can be joined.
        std::fprintf(stderr, "crossed assignments did not finish within the deadline: deadlock\n");
        std::abort();
    }
    stop.store(true);
    ASSERT_TRUE(readers.waitAll());
    for (auto& t : threads) t.join();

    EXPECT_EQ(badReads.load(), 0);
    // Each copy ran whole under both devices' locks, so the two devices end
    // as the same record, every member from the same source.
    EXPECT_EQ(a->getDeviceId(), b->getDeviceId());
    const std::string letter = a->getDeviceId() == "dev-a" ? "a" : "b";
    for (DeviceInfo* d : {a.get(), b.get()}) {
        EXPECT_EQ(d->getAlias(), "alias-" + letter);
        EXPECT_EQ(d->getBatteryCapability()->batteryType, "battery-" + letter);
        EXPECT_EQ(d->getChannelTable().size(), letter == "a" ? 2 : 3);
        EXPECT_EQ(d->getSimpleMode()->enable, letter == "a");
    }
    EXPECT_NE(a->getBatteryCapability(), b->getBatteryCapability());
}

}  // namespace
