// Module capability slots under threads: conversions into the slot's
// own record, replacements by a reply and the defaults' write-back run
// while readers copy and test the slot. A reader must never see half of
// one conversion.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "business/device/basic_info_dev_comm.h"
#include "business/device/module_capabilities_conversion.h"

namespace {

using namespace kbusiness::device;
namespace ms = kbusiness::device::module_spec;

// Every flag set (numbers 16) or every flag clear (numbers 4); the
// multi-sensor flag stays clear, so the device's slot for -1 stays the main one.
RawModuleSpec uniform(bool on) {
    RawModuleSpec raw;
    for (const auto& rule : ms::kFlagRules) raw.*rule.raw = on ? "1" : "0";
    raw.multiSensor = "0";
    for (const auto& rule : ms::kNumberRules) raw.*rule.raw = on ? "16" : "4";
    raw.relaySupportVersions = {on ? "on" : "off"};
    return raw;
}

// True when the record is wholly one of the two forms above.
bool whole(const DeviceModuleSpec& s) {
    const bool on = s.led;
    for (const auto& rule : ms::kFlagRules) {
        if (rule.key == "multi_sensor" || rule.key == "privacy_protection_capability") continue;
        if (s.*rule.spec != on) return false;
    }
    for (const auto& rule : ms::kNumberRules) {
        if (s.*rule.spec != (on ? 16 : 4)) return false;
    }
    return s.vstrRelaySupportVersion == std::vector<std::string>{on ? "on" : "off"};
}

TEST(ModuleSpecSlotConcurrency, ReadersNeverSeeHalfAnUpdate) {
    auto device = std::make_shared<DeviceInfo>("dev-tsan");
    device->setDeviceType(kKindRecorder);  // no single-channel set-up: the numbers stay as converted
    const RawModuleSpec forms[2] = {uniform(false), uniform(true)};
    BasicInfoDevComm comm;
    BasicInfoDevComm::storeModuleSpec(device->getMainModuleSpecSlot(),
                                      [&](std::shared_ptr<DeviceModuleSpec> s) { comm.applyModuleSpec(forms[1], s); });
    // A recorder's reply sets local storage and six plan sections; the
    // readers' check covers only what both forms give.
    constexpr int kRounds = 400;
    std::atomic<int> writersLeft{3};
    std::atomic<long> halves{0};
    std::atomic<long> reads{0};
    std::vector<std::thread> threads;
    // In place, under the slot's exclusive lock.
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            BasicInfoDevComm::storeModuleSpec(device->getMainModuleSpecSlot(), [&](std::shared_ptr<DeviceModuleSpec> s) {
                comm.applyModuleSpec(forms[i % 2], s);
            });
        }
        --writersLeft;
    });
    // The defaults' write-back: it only adds what is missing, so the record
    // stays whole.
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) comm.completeModuleSpec(device, true, -1);
        --writersLeft;
    });
    // Replacing the record by a freshly converted one.
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            auto fresh = std::make_shared<DeviceModuleSpec>();
            comm.applyModuleSpec(forms[(i + 1) % 2], fresh);
            device->getMainModuleSpecSlot().store(fresh);
        }
        --writersLeft;
    });
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([&] {
            // A fixed number of reads, so a lock that favours readers cannot
            // keep the writers out for ever; past the first hundred they also
            // stop once the writers are done (a loaded machine may start them
            // only after the writers have finished).
            for (int n = 0; n < 20 * kRounds && (n < 100 || writersLeft.load() > 0); ++n) {
                if (!whole(device->getMainModuleSpecSlot().copyValue())) ++halves;
                if (!device->getMainModuleSpecSlot().testWith(
                        [](const std::shared_ptr<DeviceModuleSpec>& s) { return whole(*s); })) {
                    ++halves;
                }
                ++reads;
                std::this_thread::yield();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(halves.load(), 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_TRUE(whole(device->getMainModuleSpecSlot().copyValue()));
}

}  // namespace
