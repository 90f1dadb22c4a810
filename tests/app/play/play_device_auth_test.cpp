// The password check of a media-encrypted device through the business
// cloud's pass-through, as after a server login: the simulated camera
// behind the simulated server answers the media-encryption query, and the
// page turns the answer into the window's state.

// The device road first: its headers use "signals" as a plain name.
// clang-format off
#include "tests/net/gateway/business_cloud_peers.h"
#include "tests/net/gateway/sim_cloud_context.h"
#include "business/halvo/smb_device_comm_param.h"
#include "business/halvo/smb_device_request.h"
#include "tests/business/media/window_controller_support.h"
// clang-format on

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#include "app/halvo_app_config_manager.h"
#include "app/registry/service_registry.h"
#include "ui/widgets/ui_task_provider.h"
#include "business/halvo/halvo_device_info_manager.h"
#include "business/halvo/monitor_points.h"
#include "tests/app/play/play_test_page.h"
#include "tests/support/gui/gui_session.h"
#include "tests/support/keyed_database_file.h"
#include "util/sql/sqlite_encrypted.h"

namespace {

using halvo::test::gateway::BusinessCloudPeers;
using halvo::test::gui::waitUntil;
using halvo::test::play::TestPlayPage;
using kbusiness::HalvoBusiness::SMBDeviceCommParam;
using kbusiness::HalvoBusiness::SMBDeviceRequest;
using nlohmann::json;

constexpr const char* kCamera = "SIMCAM0001";

// The device's monitor point, with its media marked encrypted.
void markMediaEncrypted(const char* deviceId, bool multiSensor = false) {
    auto& registry = ServiceRegistry::instance();
    auto points = registry.monitorPoints();
    std::unique_lock<std::shared_mutex> lock(registry.monitorPointsMutex());
    kbusiness::HalvoBusiness::deviceList::MonitorInfo point;
    points->findMonitorPoint(deviceId, point);
    point.deviceId = deviceId;
    point.isMediaEncrypt = true;
    point.supportMultiSensor = multiSensor;
    points->putDevice(point);
}

// Device requests of the page held back until opened (at most 30 s each),
// counted; each then answers nothing.
class HeldRequests {
public:
    void setOpen(bool open) {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = open;
        cond_.notify_all();
    }
    int calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    void resetCalls() {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_ = 0;
    }
    void enter() {
        std::unique_lock<std::mutex> lock(mutex_);
        ++calls_;
        cond_.notify_all();
        cond_.wait_for(lock, std::chrono::seconds(30), [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    bool open_ = false;  // guarded by mutex_
    int calls_ = 0;      // guarded by mutex_
};

std::shared_ptr<HeldRequests> holdDeviceRequests() {
    auto held = std::make_shared<HeldRequests>();
    PlayAbstractWidget::setDeviceRequestFactory([held](const auto&) -> std::shared_ptr<kbusiness::device::DeviceRequest> {
        held->enter();
        return nullptr;
    });
    return held;
}
constexpr const char* kMac = "AA:BB:CC:00:11:22";

size_t cameraRequests(BusinessCloudPeers& peers, const char* member = "") {
    size_t n = 0;
    for (const std::string& line : peers.camera().logLines()) n += !line.empty() && line.find(member) != std::string::npos;
    return n;
}

TEST(PlayDeviceAuth, AnEncryptedCameraStopsTheWindowAndAKnownWrongPasswordIsNotTried) {
    BusinessCloudPeers peers;
    ASSERT_TRUE(peers.start({{"device_settings", {{"media_encrypt", "on"}}}})) << peers.error();
    halvo::test::gateway::SimCloudContext cloud;
    ASSERT_TRUE(cloud.open(peers.port()));
    auto gateway = cloud.context->gateway();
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
        kbusiness::HalvoBusiness::deviceList::MonitorInfo point;
        points->findMonitorPoint(kCamera, point);
        point.deviceId = kCamera;
        point.isMediaEncrypt = true;
        points->putDevice(point);
    }

    halvo::test::winctl::CallLog log;
    kbusiness::media::WindowConfigContext windows{"", ""};
    {
        TestPlayPage page(4);
        halvo::test::winctl::useRecordingWindows(page, log, windows, std::string("1:") + kCamera);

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

        // No device named: the check takes the one the window shows.
        page.grid->setCellStatus(1, CellStateIdle, true, QString());
        page.postAuthCheck(1, "");
        ASSERT_TRUE(waitUntil([&] { return page.grid->cellState(1) == CellStatePasswordChanged; }, 60000));
        EXPECT_EQ(cameraRequests(peers), asked);

        page.windowController()->StopAllWindows();
        page.setWindowController(nullptr);
    }
    PlayAbstractWidget::setDeviceRequestFactory(nullptr);
    HalvoAppConfigManager::instance().closeDatabases();
    cloud.close();
}

// An answer of the password check is for one page and one of its windows:
// another page's answer, or one for a window past the page's grid, changes
// no window.
TEST(PlayDeviceAuth, AnAnswerForAnotherPageOrAWindowPastTheGridChangesNothing) {
    constexpr int kWrongPassword = -40401;
    halvo::test::winctl::CallLog log;
    kbusiness::media::WindowConfigContext windows{"", ""};
    TestPlayPage page(4);
    halvo::test::winctl::useRecordingWindows(page, log, windows, std::string("1:") + kCamera);
    for (int w = 0; w < 4; ++w) page.grid->setCellStatus(w, CellStateIdle, true, QString());
    const auto states = [&] {
        std::vector<int> out;
        for (int w = 0; w < 4; ++w) out.push_back(page.grid->cellState(w));
        return out;
    };
    const std::vector<int> idle = states();
    HalvoConnectHelper& helper = ServiceRegistry::instance().connectHelper();
    const int own = static_cast<int>(page.objectId());
    Q_EMIT helper.signalCheckDeviceAuthStatus(own + 1, 1, kWrongPassword);
    Q_EMIT helper.signalCheckDeviceAuthStatus(own, 4, kWrongPassword);
    Q_EMIT helper.signalCheckDeviceAuthStatus(own, -1, kWrongPassword);
    QCoreApplication::processEvents();
    EXPECT_EQ(states(), idle);
    // The page's own answer for its window takes effect.
    Q_EMIT helper.signalCheckDeviceAuthStatus(own, 1, kWrongPassword);
    EXPECT_EQ(page.grid->cellState(1), CellStatePasswordChanged);
    page.windowController()->StopAllWindows();
    page.setWindowController(nullptr);
}

// While the page-wide check runs (its first device request held back), more
// page checks post nothing: the held task checks each window once and no
// second task follows it.
TEST(PlayDeviceAuth, APageCheckIsNotPostedAgainWhileOneRuns) {
    constexpr const char* kDevice = "CAMQUEUE01";
    auto device = kbusiness::HalvoBusiness::HalvoDeviceInfoManager::instance().createNewDevice(kDevice, "", -1, 0);
    ASSERT_NE(device, nullptr);
    device->setMac("AA:BB:CC:00:11:33");
    halvo::test::KeyedDatabaseFile config("config.db", 8516);
    kutil::sql::SQLiteEncrypted::setKey(config.folder() + "/appconfig.db", config.key());
    HalvoAppConfigManager::instance().openDatabases(config.folder());
    ASSERT_EQ(HalvoAppConfigManager::instance().setPasswordCorrect("AA:BB:CC:00:11:33", 1), 0);
    markMediaEncrypted(kDevice);
    auto gate = holdDeviceRequests();
    auto calls = [&] { return gate->calls(); };

    halvo::test::winctl::CallLog log;
    kbusiness::media::WindowConfigContext windows{"", ""};
    TestPlayPage page(4);
    halvo::test::winctl::useRecordingWindows(page, log, windows, std::string("0:") + kDevice + " 1:" + kDevice);
    page.show();
    ASSERT_TRUE(waitUntil([&] { return page.isVisible(); }));
    page.grid->setLayoutByCellCount(4, false);
    // Showing the page ran a check of its own; let it end first.
    ASSERT_TRUE(waitUntil([&] { return calls() >= 1; }, 30000));
    gate->setOpen(true);
    ASSERT_TRUE(waitUntil([&] { return !UITaskProvider::instance(0).isTaskPending(page.pageAuthTaskId()); }, 30000));
    gate->setOpen(false);
    gate->resetCalls();
    QList<int> shown;
    page.grid->currentPageWindows(shown);
    ASSERT_TRUE(shown.contains(0) && shown.contains(1)) << shown.size();

    page.postPageAuthCheck();
    const unsigned first = page.pageAuthTaskId();
    ASSERT_TRUE(waitUntil([&] { return calls() == 1; }, 30000));
    page.postPageAuthCheck();
    page.postPageAuthCheck();
    EXPECT_EQ(page.pageAuthTaskId(), first);
    gate->setOpen(true);
    ASSERT_TRUE(waitUntil([&] { return !UITaskProvider::instance(0).isTaskPending(page.pageAuthTaskId()); }, 30000));
    EXPECT_EQ(calls(), 2);
    // Once it has ended a new check posts again.
    page.postPageAuthCheck();
    ASSERT_TRUE(waitUntil([&] { return calls() == 4; }, 30000));
    page.windowController()->StopAllWindows();
    page.setWindowController(nullptr);
    PlayAbstractWidget::setDeviceRequestFactory(nullptr);
    HalvoAppConfigManager::instance().closeDatabases();
}

// The retry of an encryption failure asks the device whether its media is
// encrypted; while it answers, the user drags its window onto another. The
// answer is for the device, so it reaches the cell that shows it now, not
// whatever the old window holds, and that cell does not spin on.
TEST(PlayDeviceAuth, AnEncryptionAnswerReachesTheWindowTheDeviceWasDraggedTo) {
    constexpr const char* kDevice = "CAMMOVED01";
    auto device = kbusiness::HalvoBusiness::HalvoDeviceInfoManager::instance().createNewDevice(kDevice, "", -1, 0);
    ASSERT_NE(device, nullptr);
    device->setMac("AA:BB:CC:00:11:55");
    // Encryption on, as the device's records say; the held request below
    // answers nothing, so the record stands.
    device->setSettingFlag(true, -1);
    halvo::test::KeyedDatabaseFile config("config.db", 8520);
    kutil::sql::SQLiteEncrypted::setKey(config.folder() + "/appconfig.db", config.key());
    HalvoAppConfigManager::instance().openDatabases(config.folder());
    markMediaEncrypted(kDevice);
    auto gate = holdDeviceRequests();
    const auto asked = [&] { return gate->calls() > 0; };

    halvo::test::winctl::CallLog log;
    kbusiness::media::WindowConfigContext windows{"", ""};
    // Not shown: no page check runs beside the one under test.
    TestPlayPage page(4);
    halvo::test::winctl::useRecordingWindows(page, log, windows, std::string("1:") + kDevice);
    page.grid->setCellStatus(1, CellStatePlayAbnormal, true, QString());

    page.checkEncryptStatus(1);
    EXPECT_EQ(page.grid->cellState(1), CellStateLoading);
    ASSERT_TRUE(waitUntil(asked, 30000));
    ASSERT_TRUE(page.grid->exchangeCells(1, 2));
    ASSERT_EQ(page.windowController()->GetWindowDeviceID(2), kDevice);
    ASSERT_EQ(page.grid->cellState(2), CellStateLoading);
    gate->setOpen(true);
    EXPECT_TRUE(waitUntil([&] { return page.grid->cellState(2) == CellStatePasswordRequired; }, 30000))
        << page.grid->cellState(2);
    EXPECT_EQ(page.grid->cellState(1), CellStateIdle);

    page.windowController()->StopAllWindows();
    page.setWindowController(nullptr);
    PlayAbstractWidget::setDeviceRequestFactory(nullptr);
    HalvoAppConfigManager::instance().closeDatabases();
}

// A multi-sensor device shows one sensor a window. The answer for the
// sensor whose window was dragged goes to the window that shows that sensor
// now, whatever took its old place: an empty window, or the device's other
// sensor.
TEST(PlayDeviceAuth, AnEncryptionAnswerFollowsTheDraggedSensorOfAMultiSensorDevice) {
    struct Case {
        const char* name;
        const char* device;
        const char* mac;
        int draggedTo;  // the window the first sensor's window is exchanged with
    };
    const Case cases[] = {
        {"onto an empty window", "CAMSENSORA1", "AA:BB:CC:00:11:61", 2},
        {"onto the other sensor", "CAMSENSORB1", "AA:BB:CC:00:11:62", 1},
    };
    halvo::test::KeyedDatabaseFile config("config.db", 8521);
    kutil::sql::SQLiteEncrypted::setKey(config.folder() + "/appconfig.db", config.key());
    HalvoAppConfigManager::instance().openDatabases(config.folder());
    for (const Case& c : cases) {
        auto device = kbusiness::HalvoBusiness::HalvoDeviceInfoManager::instance().createNewDevice(c.device, "", -1, 0);
        ASSERT_NE(device, nullptr) << c.name;
        device->setMac(c.mac);
        device->setSettingFlag(true, -1);
        markMediaEncrypted(c.device, true);
        auto gate = holdDeviceRequests();

        halvo::test::winctl::CallLog log;
        kbusiness::media::WindowConfigContext windows{"", ""};
        TestPlayPage page(4);
        halvo::test::winctl::useRecordingWindows(page, log, windows,
                                                 std::string("0:") + c.device + "/1 1:" + c.device + "/2");
        page.grid->setCellStatus(0, CellStatePlayAbnormal, true, QString());

        page.checkEncryptStatus(0);
        ASSERT_TRUE(waitUntil([&] { return gate->calls() > 0; }, 30000)) << c.name;
        ASSERT_TRUE(page.grid->exchangeCells(0, c.draggedTo)) << c.name;
        ASSERT_EQ(page.windowController()->GetWindowChannelID(static_cast<uint32_t>(c.draggedTo)), 1) << c.name;
        ASSERT_EQ(page.grid->cellState(c.draggedTo), CellStateLoading) << c.name;
        gate->setOpen(true);
        EXPECT_TRUE(waitUntil([&] { return page.grid->cellState(c.draggedTo) == CellStatePasswordRequired; }, 30000))
            << c.name << ": " << page.grid->cellState(c.draggedTo);
        EXPECT_EQ(page.grid->cellState(0), CellStateIdle) << c.name;

        page.windowController()->StopAllWindows();
        page.setWindowController(nullptr);
        PlayAbstractWidget::setDeviceRequestFactory(nullptr);
    }
    HalvoAppConfigManager::instance().closeDatabases();
}

}  // namespace
