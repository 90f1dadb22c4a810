#include <gtest/gtest.h>

#include <QObject>

#include "ui/deviceSetting/low_power_manager.h"
#include "app/registry/service_registry.h"
#include "business/halvo/halvo_device_info.h"
#include "business/halvo/halvo_device_info_manager.h"
#include "tests/support/gui/gui_session.h"

namespace {

using halvo::test::gui::waitUntil;

constexpr int kDeviceMissing = -601225;

// The start-up step hands the registry's callables to the process-wide
// manager; an empty one answers "device missing" like a device not found.
TEST(LowPowerDelegates, InstalledIntoTheManager) {
    struct Row {
        const char* name;
        bool withLookup;
        bool withLoad;
        int wakeRet;
        int connectRet;
    };
    const Row rows[] = {
        {"registry's callables", true, true, kDeviceMissing, -7},
        {"empty callables", false, false, kDeviceMissing, kDeviceMissing},
    };
    LowPowerManager& manager = LowPowerManager::instance();
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string id = "lp-" + std::to_string(++n);
        int lookups = 0;
        LowPowerDelegates delegates;
        if (r.withLookup) {
            delegates.findDevice = [&lookups](const std::string&) {
                ++lookups;
                return std::shared_ptr<kbusiness::HalvoBusiness::HalvoDeviceInfo>();
            };
        }
        if (r.withLoad) delegates.loadForPlay = [](const std::string&) { return -7; };
        ServiceRegistry::Services().installLowPowerDelegates(delegates);

        std::vector<std::pair<int, int>> wakes;
        std::vector<int> connects;
        QObject context;
        QObject::connect(&manager, &LowPowerManager::signalLowPowerWakeUp, &context,
                         [&](const std::string& devId, int status, int ret) {
                             if (devId == id) wakes.emplace_back(status, ret);
                         });
        QObject::connect(&manager, &LowPowerManager::signalLowPowerConnectDone, &context,
                         [&](int ret, const std::string& devId) {
                             if (devId == id) connects.push_back(ret);
                         });
        manager.wakeUp(id, QueryFirst, true);
        manager.connectDevice(id);
        ASSERT_TRUE(waitUntil([&] { return !wakes.empty() && !connects.empty(); }));
        EXPECT_EQ(wakes, (std::vector<std::pair<int, int>>{{NoStatus, r.wakeRet}}));
        EXPECT_EQ(connects, std::vector<int>{r.connectRet});
        EXPECT_EQ(lookups > 0, r.withLookup);
    }
}

}  // namespace

// A wake whose play load fails leaves the camera marked as not loaded for
// play, so the next play loads it again instead of trusting old records.
TEST(LowPowerDelegates, AFailedPlayLoadUnmarksTheDevice) {
    auto& devices = kbusiness::HalvoBusiness::HalvoDeviceInfoManager::instance();
    const std::string id = "LOWPOWER-FAILS";
    ASSERT_TRUE(devices.createNewDevice(id, "", -1, 0));
    devices.updateDevice(id, 1, true);
    ASSERT_TRUE(devices.isDeviceLoaded(1, id));
    // No session: nothing answers the device's detail request.
    const LowPowerDelegates delegates = ServiceRegistry::instance().makeLowPowerDelegates();
    EXPECT_NE(delegates.loadForPlay(id), 0);
    EXPECT_FALSE(devices.isDeviceLoaded(1, id));
}

// The application's device provider answers for any id, copying it into the
// record; the start-up step installs the known check beside it, so that a
// device the account does not have is not made up for a caller that must
// not act on it.
TEST(DeviceLookups, AnIdTheAccountDoesNotHaveFindsNoKnownDevice) {
    auto& devices = kbusiness::HalvoBusiness::HalvoDeviceInfoManager::instance();
    ServiceRegistry::Services().installDeviceLookups(
        [](const std::string& id) {
            kbusiness::HalvoBusiness::SimpleRegionDev record;
            record.devId = id;
            return record;
        },
        [](const std::string& id) { return id == "LOOKUP-KNOWN"; }, [] { return true; });
    EXPECT_EQ(devices.findKnownDevice("LOOKUP-STRANGER"), nullptr);
    EXPECT_EQ(devices.getCachedDevice("LOOKUP-STRANGER"), nullptr);
    EXPECT_NE(devices.findKnownDevice("LOOKUP-KNOWN"), nullptr);
    ServiceRegistry::Services().installDeviceLookups({}, {}, {});
}
