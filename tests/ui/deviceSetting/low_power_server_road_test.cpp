// Battery-camera wake-up through the business cloud's pass-through, as after
// a server login: the manager's requests reach the simulated camera behind
// the simulated server.

// The device road first: its headers use "signals" as a plain name.
// clang-format off
#include "tests/net/gateway/business_cloud_peers.h"
#include "tests/net/gateway/sim_cloud_context.h"
#include "business/halvo/smb_device_comm_param.h"
#include "business/halvo/smb_device_request.h"
// clang-format on

#include <gtest/gtest.h>

#include "ui/deviceSetting/low_power_manager.h"
#include "business/device/low_power_capability.h"
#include "tests/support/gui/gui_session.h"
#include "ui/widgets/ui_task_provider.h"

namespace {

using halvo::test::gateway::BusinessCloudPeers;
using halvo::test::gui::waitUntil;
using kbusiness::HalvoBusiness::SMBDeviceCommParam;
using kbusiness::HalvoBusiness::SMBDeviceRequest;
using nlohmann::json;

constexpr const char* kCamera = "SIMCAM0001";

TEST(LowPowerServerRoad, WakesTheCameraBehindTheServer) {
    BusinessCloudPeers peers;
    ASSERT_TRUE(peers.start({{"low_power", {{"status", 0}, {"wake_after_s", 1}}}})) << peers.error();
    halvo::test::gateway::SimCloudContext cloud;
    ASSERT_TRUE(cloud.open(peers.port()));

    auto device = std::make_shared<kbusiness::device::DeviceInfo>(kCamera);
    auto capability = std::make_shared<kbusiness::device::LowPowerCapability>();
    capability->supportWakeup = true;
    capability->wakeupTime = 10;
    device->setLowPowerCapability(capability);

    UITaskProvider provider(2);
    {
        LowPowerManager manager(provider);
        manager.setDelegates(
            [device](const std::string& id, int) { return id == kCamera ? device : nullptr; },
            [&cloud](std::shared_ptr<kbusiness::device::DeviceInfo>) -> std::shared_ptr<kbusiness::device::DeviceRequest> {
                auto param = std::make_shared<SMBDeviceCommParam>(kCamera, "", -1, false);
                return std::make_shared<SMBDeviceRequest>(param, cloud.context->gateway());
            },
            [](const std::string&) { return 0; });
        std::vector<std::pair<int, int>> steps;
        QObject receiver;
        QObject::connect(&manager, &LowPowerManager::signalLowPowerWakeUp, &receiver,
                         [&](const std::string&, int status, int ret) { steps.emplace_back(status, ret); });
        manager.wakeUp(kCamera, QueryFirst, true);
        ASSERT_TRUE(waitUntil([&] { return steps.size() >= 2; }, 60000));
        EXPECT_EQ(steps, (std::vector<std::pair<int, int>>{{1, 0}, {2, 0}}));
        manager.stop();
        provider.shutdown();
    }

    // The camera got the query, one wake-up and the polls, all passed on by the server.
    size_t wakeUps = 0, queries = 0;
    for (const std::string& line : peers.camera().logLines()) {
        const json entry = json::parse(line, nullptr, false);
        const json body = json::parse(entry.value("body", std::string()), nullptr, false);
        if (!body.is_object() || !body.contains("low_power")) continue;
        wakeUps += body["low_power"].contains("wakeup");
        queries += body["low_power"].value("name", "") == "wakeup_status";
    }
    EXPECT_EQ(wakeUps, 1u);
    EXPECT_GE(queries, 2u);
    cloud.close();
}

}  // namespace
