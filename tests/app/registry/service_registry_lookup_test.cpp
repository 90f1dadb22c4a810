#include "app/registry/service_registry.h"

#include <gtest/gtest.h>

#include "business/device/device_util.h"
#include "business/halvo/monitor_points.h"

namespace {

namespace deviceList = kbusiness::HalvoBusiness::deviceList;

deviceList::MonitorInfo channelPoint(const std::string& id, const std::string& parent, int channel) {
    deviceList::MonitorInfo point;
    point.deviceId = id;
    point.parentId = parent;
    point.channelIndex = channel;
    point.deviceType = "SURVEILLANCECAMERA";
    return point;
}

TEST(ServiceRegistryLookup, AnUnknownPointGivesTheDefaultsAndAKnownOneItsPlace) {
    ServiceRegistry registry;
    const auto unknown = registry.lookupMonitorPoint("NOPE0001");
    EXPECT_EQ(unknown.devId, "NOPE0001");
    EXPECT_EQ(unknown.parentId, "");
    EXPECT_EQ(unknown.channelId, -1);
    EXPECT_EQ(unknown.subType, -1);
    // The lookup made the (empty) table before any list arrived.
    ASSERT_TRUE(registry.monitorPoints());
    EXPECT_TRUE(registry.monitorPoints()->devices().empty());

    {
        std::unique_lock<std::shared_mutex> fill(registry.monitorPointsMutex());
        registry.monitorPoints()->putDevice(channelPoint("CHN0003", "NVR0001", 3));
    }
    const auto known = registry.lookupMonitorPoint("CHN0003");
    EXPECT_EQ(known.devId, "CHN0003");
    EXPECT_EQ(known.parentId, "NVR0001");
    EXPECT_EQ(known.channelId, 3);
    EXPECT_EQ(known.subType, kbusiness::device::DeviceUtil::deviceTypeFromString("SURVEILLANCECAMERA"));
}

TEST(ServiceRegistryLookup, LoadForPlayOfADeviceNobodyKnowsIsMissing) {
    ServiceRegistry registry;
    const LowPowerDelegates delegates = registry.makeLowPowerDelegates();
    ASSERT_TRUE(delegates.findDevice && delegates.createDeviceRequest && delegates.loadForPlay);
    EXPECT_EQ(delegates.findDevice("NOPE0002"), nullptr);
    EXPECT_EQ(delegates.loadForPlay("NOPE0002"), -601225);
}

}  // namespace
