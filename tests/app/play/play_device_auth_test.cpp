// The password check of a media-encrypted device through the business
// cloud's pass-through, as after a server login: the simulated camera
// behind the simulated server answers the media-encryption query, and the
// page turns the answer into the window's state.

// The device road first: its headers use "signals" as a plain name.
// clang-format off
#include "tests/net/gateway/business_cloud_peers.h"
#include "tests/net/gateway/config_recorder.h"
#include "business/halvo/smb_device_comm_param.h"
#include "business/halvo/smb_device_request.h"
#include "net/gateway/smb_service_gate_way_context.h"
#include "tests/business/media/window_controller_support.h"
// clang-format on

#include <gtest/gtest.h>

#include <mutex>
#include <shared_mutex>

#include "app/halvo_app_config_manager.h"
#include "app/registry/service_registry.h"
#include "business/halvo/halvo_device_info_manager.h"
#include "business/halvo/monitor_points.h"
#include "tests/app/play/play_test_page.h"
#include "tests/support/gui/gui_session.h"
#include "tests/support/keyed_database_file.h"
#include "util/sql/sqlite_encrypted.h"

namespace {

using halvo::test::gateway::BusinessCloudPeers;
using halvo::test::gateway::GatewayBarrier;
using halvo::test::gui::waitUntil;
using halvo::test::play::TestPlayPage;
using kbusiness::gateway::SMBServiceGateWayContext;
using kbusiness::HalvoBusiness::SMBDeviceCommParam;
using kbusiness::HalvoBusiness::SMBDeviceRequest;
using nlohmann::json;

constexpr const char* kCamera = "SIMCAM0001";
constexpr const char* kMac = "AA:BB:CC:00:11:22";

size_t cameraRequests(BusinessCloudPeers& peers, const char* member = "") {
    size_t n = 0;
    for (const std::string& line : peers.camera().logLines()) n += !line.empty() && line.find(member) != std::string::npos;
    return n;
}

TEST(PlayDeviceAuth, AnEncryptedCameraStopsTheWindowAndAKnownWrongPasswordIsNotTried) {
    BusinessCloudPeers peers;
    ASSERT_TRUE(peers.start({{"device_settings", {{"media_encrypt", "on"}}}})) << peers.error();
    auto endpoints = kbusiness::gateway::defaultGatewayEndpoints();
    endpoints.businessCloudUrl = "https://127.0.0.1";
    endpoints.port = 1;
    endpoints.platformCertName = halvo::test::gateway::kBusinessCloudPattern;
    auto context = std::make_unique<SMBServiceGateWayContext>(endpoints);
    auto barrier = std::make_unique<GatewayBarrier>(*context->gateway());
    context->setPlatformDomain("127.0.0.1", peers.port());
    context->setCloudToken(halvo::test::gateway::kGoodCookie);
    ASSERT_TRUE(barrier->settle());
    auto gateway = context->gateway();
    PlayAbstractWidget::setDeviceRequestFactory([gateway](const auto&) -> std::shared_ptr<kbusiness::device::DeviceRequest> {
        return std::make_shared<SMBDeviceRequest>(std::make_shared<SMBDeviceCommParam>(kCamera, "", -1, false), gateway);
    });

    // The user's configuration, where the password marks are kept.
    halvo::test::KeyedDatabaseFile config("config.db", 8515);
    kutil::sql::SQLiteEncrypted::setKey(config.folder() + "/appconfig.db", config.key());
    HalvoAppConfigManager::instance().openDatabases(config.folder());
    ASSERT_EQ(HalvoAppConfigManager::instance().setPasswordCorrect(kMac, 1), 0);

    auto device = kbusiness::HalvoBusiness::HalvoDeviceInfoManager::instance().createNewDevice(kCamera, "", -1, 0);
    ASSERT_NE(device, nullptr);
    device->setMac(kMac);
    {
        auto& registry = ServiceRegistry::instance();
        auto points = registry.monitorPoints();
        ASSERT_NE(points, nullptr);
        std::unique_lock<std::shared_mutex> lock(registry.monitorPointsMutex());
        points->devices[kCamera].monitor.isMediaEncrypt = true;
    }

    halvo::test::winctl::CallLog log;
    kbusiness::media::WindowConfigContext windows{"", ""};
    {
        TestPlayPage page(4);
        page.setWindowController(std::make_unique<kbusiness::media::WindowController>(
            [&log](const std::string&, int32_t, bool talk) -> std::shared_ptr<kbusiness::media::BizMediaPlayer> {
                return std::make_shared<halvo::test::winctl::RecordingPlayer>(log, "P", talk);
            }));
        page.windowController()->SetWindowConfigDelegate(&windows);
        halvo::test::windows::setWindows(*windows.GetPreviewConfig(0), std::string("1:") + kCamera);

        // Media encryption on and the client not yet authenticated: state 7.
        page.postAuthCheck(1, kCamera);
        ASSERT_TRUE(waitUntil([&] { return page.grid->cellState(1) == CellStatePasswordRequired; }, 60000));
        const size_t asked = cameraRequests(peers);
        EXPECT_GE(cameraRequests(peers, "media_encrypt"), 1u);

        // A password marked wrong: state 8 at once, and the camera is not asked.
        ASSERT_EQ(HalvoAppConfigManager::instance().setPasswordCorrect(kMac, 0), 0);
        page.grid->setCellStatus(1, CellStateIdle, true, QString());
        page.postAuthCheck(1, kCamera);
        ASSERT_TRUE(waitUntil([&] { return page.grid->cellState(1) == CellStatePasswordChanged; }, 60000));
        EXPECT_EQ(cameraRequests(peers), asked);

        page.windowController()->StopAllWindows();
        page.setWindowController(nullptr);
    }
    PlayAbstractWidget::setDeviceRequestFactory(nullptr);
    HalvoAppConfigManager::instance().closeDatabases();
    barrier.reset();
    context.reset();
}

}  // namespace
