#include <gtest/gtest.h>

#include <atomic>

#include "app/registry/service_registry.h"
#include "business/halvo/monitor_points.h"
#include "tests/support/run_together.h"

namespace {

namespace deviceList = kbusiness::HalvoBusiness::deviceList;

// Manager threads look devices up while the tree fills the monitor points.
TEST(ServiceRegistryLookupConcurrency, LookupsDuringAFillSeeAWholePointOrNone) {
    constexpr int kLookupThreads = 8;
    constexpr int kPoints = 400;
    ServiceRegistry registry;
    std::atomic<bool> filled{false};
    std::atomic<int> torn{0};
    halvo::test::runTogether(kLookupThreads + 1, [&](int index) {
        if (index == 0) {
            for (int i = 0; i < kPoints; ++i) {
                deviceList::MonitorInfo point;
                point.deviceId = "CHN" + std::to_string(i);
                point.parentId = "NVR" + std::to_string(i);
                point.channelIndex = i;
                std::unique_lock<std::shared_mutex> fill(registry.monitorPointsMutex());
                registry.monitorPoints()->putDevice(point);
            }
            filled = true;
            return;
        }
        int round = 0;
        while (!filled.load() || round < 2) {
            for (int i = index; i < kPoints; i += kLookupThreads) {
                const auto record = registry.lookupMonitorPoint("CHN" + std::to_string(i));
                const bool none = record.parentId.empty() && record.channelId == -1;
                const bool whole = record.parentId == "NVR" + std::to_string(i) && record.channelId == i;
                if (!none && !whole) ++torn;
            }
            if (filled.load()) ++round;
        }
    });
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(registry.lookupMonitorPoint("CHN7").channelId, 7);
}

}  // namespace
