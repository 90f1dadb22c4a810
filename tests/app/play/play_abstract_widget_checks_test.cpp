// Battery-camera wake-up reports reaching the play base: every window of
// the device follows the report, a window that waits for a password keeps
// its state, an awake camera's password check reaches each of its windows,
// a failed status query ends the loading of the windows held back for it,
// and a hidden page changes nothing. Then the windows of a multi-sensor
// camera off the shown page, which neither its accepted password nor its
// encryption answer starts.

// The controller's recording players first: their headers use "signals" as
// a plain name.
// clang-format off
#include "tests/business/media/window_controller_support.h"
// clang-format on

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

#include "app/halvo_app_config_manager.h"
#include "app/registry/service_registry.h"
#include "ui/deviceSetting/low_power_manager.h"
#include "ui/widgets/ui_task_provider.h"
#include "app/video/video_cell_image_cover_widget.h"
#include "business/halvo/halvo_device_info_manager.h"
#include "business/halvo/monitor_points.h"
#include "tests/app/play/play_test_page.h"
#include "tests/support/gui/gui_session.h"
#include "tests/support/keyed_database_file.h"
#include "util/sql/sqlite_encrypted.h"
// After the grid's headers, which it then finds included.
#include "tests/app/video/video_cell_test_support.h"

namespace {

using halvo::test::play::TestPlayPage;
using halvo::test::winctl::CallLog;
using halvo::test::winctl::RecordingPlayer;
using kbusiness::media::WindowConfigContext;
using kbusiness::media::WindowController;

class WakeReports : public testing::Test {
protected:
    void SetUp() override {
        page.setWindowController(halvo::test::winctl::recordingController(log));
        page.windowController()->SetWindowConfigDelegate(&context);
        halvo::test::windows::setWindows(*context.GetPreviewConfig(0), "0:CAMW 1:CAMW 2:CAMW 3:CAMW 4:CAMX");
        ASSERT_EQ(page.windowController()->GetWindowDeviceID(3), "CAMW");
        device = kbusiness::HalvoBusiness::HalvoDeviceInfoManager::instance().createNewDevice("CAMW", "", -1, 0);
        ASSERT_NE(device, nullptr);
        device->setNameForNVD("Garden <b>gate</b>");
        page.show();
        ASSERT_TRUE(halvo::test::gui::waitUntil([&] { return page.isVisible(); }));
        page.grid->setCellStatus(2, CellStatePasswordRequired, false, QString());
        page.grid->setCellStatus(3, CellStatePasswordChanged, false, QString());
        log.take();
    }
    void TearDown() override {
        page.windowController()->StopAllWindows();
        page.setWindowController(nullptr);
    }
    void report(int status, int ret = 0) {
        Q_EMIT LowPowerManager::instance().signalLowPowerWakeUp("CAMW", status, ret);
    }
    std::vector<int> states() {
        std::vector<int> out;
        for (int i = 0; i < 5; ++i) out.push_back(page.grid->cellState(i));
        return out;
    }

    CallLog log;
    WindowConfigContext context{"", ""};
    TestPlayPage page{16};
    std::shared_ptr<kbusiness::HalvoBusiness::HalvoDeviceInfo> device;
};

TEST_F(WakeReports, EveryWindowOfTheDeviceFollowsTheReport) {
    struct Step {
        const char* name;
        int status;
        std::vector<int> states;
    };
    const Step steps[] = {
        {"dormant", 0, {14, 14, 7, 8, 0}},
        {"waking", 1, {15, 15, 7, 8, 0}},
        {"an unknown status", 7, {15, 15, 7, 8, 0}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        report(s.status);
        EXPECT_EQ(states(), s.states);
        // A dormant camera's cells name it, as plain text.
        if (s.status == 0) {
            for (int i : {0, 1}) {
                const QString text = page.grid->cellAt(i)->statusTextValue();
                EXPECT_TRUE(text.contains("Garden &lt;b&gt;gate&lt;/b&gt;")) << i << ": " << text.toStdString();
            }
        }
    }
}

// Windows held back while the camera's wake-up status was asked stop
// loading when the question fails: each offers its retry button.
TEST_F(WakeReports, AFailedStatusQueryEndsTheLoadingOfItsWindows) {
    for (int i : {0, 1, 4}) page.grid->setCellStatus(i, CellStateLoading, true, QString());
    struct Step {
        const char* name;
        int status;
        int ret;
        std::vector<int> states;
    };
    const Step steps[] = {
        {"no status yet, nothing failed", NoStatus, 0, {1, 1, 7, 8, 1}},
        {"the status query failed", NoStatus, -40001, {4, 4, 7, 8, 1}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        report(s.status, s.ret);
        EXPECT_EQ(states(), s.states);
    }
    for (int i : {0, 1}) {
        auto* retry = page.grid->cellAt(i)->findChild<QPushButton*>("btnRetry");
        ASSERT_NE(retry, nullptr);
        EXPECT_TRUE(retry->isVisible()) << i;
        EXPECT_TRUE(retry->isEnabled()) << i;
    }
    EXPECT_TRUE(log.take().empty());
}

// A window held back for its camera's wake-up loads under that camera's
// name, as plain text, and without the cover of whatever the window showed
// before. It has no player, so a notice of it reads stopped: that leaves it
// loading while the camera wakes, and idle once the wake-up is over.
TEST_F(WakeReports, AWindowHeldBackForTheWakeUpLoadsAsItsOwnCameraUntilTheWakeUpEnds) {
    struct Case {
        const char* name;
        bool stillWaking;  // when the notice comes
        int state;
    };
    const Case cases[] = {
        {"while the camera wakes", true, CellStateLoading},
        {"once the wake-up is over", false, CellStateIdle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The page's show started the window: it is asked to play again.
        page.windowController()->StopWindow(0);
        page.grid->setCellStatus(0, CellStateIdle, true, QString());
        page.grid->setTipsText(0, QStringLiteral("Porch"));
        page.grid->setCoverImage(0, QByteArray("/nowhere/porch.jpg"), false);
        page.waking.insert("CAMW");
        log.take();
        page.windowController()->PlayWindow(0, -1);
        ASSERT_FALSE(page.windowController()->GetWindowPlayer(0)) << "held back";
        EXPECT_EQ(page.grid->cellState(0), CellStateLoading);
        VideoCellWidget* cell = page.grid->cellAt(0);
        const auto* name = cell->findChild<QLabel*>(QStringLiteral("labelDeviceAlias"), Qt::FindDirectChildrenOnly);
        ASSERT_TRUE(name);
        EXPECT_EQ(halvo::test::video::readable(name).toStdString(), "Garden <b>gate</b>");
        EXPECT_TRUE(cell->coverWidget()->imagePath().isEmpty()) << cell->coverWidget()->imagePath().toStdString();
        if (!c.stillWaking) page.waking.clear();
        page.resetCellUnlessBusy(0);
        EXPECT_EQ(page.grid->cellState(0), c.state);
        page.waking.clear();
        const auto calls = log.take();
        EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                                [](const std::string& call) { return call.find(".Start(") != std::string::npos; }),
                  0)
            << ::testing::PrintToString(calls);
    }
}

TEST_F(WakeReports, AnAwakeCameraPlaysEachOfItsWindowsButThoseWaitingForAPassword) {
    report(2);
    const auto calls = log.take();
    // Windows 0 and 1 started, each with a program of its own; 2 and 3
    // keep their password states.
    std::set<std::string> started;
    for (const std::string& call : calls) {
        if (call.rfind("P.Start(CAMW/0 ", 0) == 0) started.insert(call.substr(15, 2));
    }
    EXPECT_EQ(started.size(), 2u) << ::testing::PrintToString(calls);
    EXPECT_EQ(page.grid->cellState(2), CellStatePasswordRequired);
    EXPECT_EQ(page.grid->cellState(3), CellStatePasswordChanged);
}

// The camera's media is encrypted and its stored password is known to be
// wrong: once it is awake, every window it played in stops and asks for the
// new password, not only the first.
TEST_F(WakeReports, AnAwakeCamerasPasswordCheckReachesEachOfItsWindows) {
    constexpr const char* kMac = "AA:BB:CC:00:11:44";
    // Showing the page ran a check of its own, before the camera was
    // encrypted; it must not answer for this one.
    ASSERT_TRUE(halvo::test::gui::waitUntil(
        [&] { return !UITaskProvider::instance(0).isTaskPending(page.pageAuthTaskId()); }, 30000));
    const auto setEncrypted = [](bool on) {
        auto& registry = ServiceRegistry::instance();
        auto points = registry.monitorPoints();
        ASSERT_NE(points, nullptr);
        std::unique_lock<std::shared_mutex> lock(registry.monitorPointsMutex());
        kbusiness::HalvoBusiness::deviceList::MonitorInfo point;
        points->findMonitorPoint("CAMW", point);
        point.deviceId = "CAMW";
        point.isMediaEncrypt = on;
        points->putDevice(point);
    };
    halvo::test::KeyedDatabaseFile config("config.db", 8519);
    kutil::sql::SQLiteEncrypted::setKey(config.folder() + "/appconfig.db", config.key());
    HalvoAppConfigManager::instance().openDatabases(config.folder());
    // The other tests of the camera see it plain again, whatever happens here.
    struct Plain {
        std::function<void(bool)> set;
        ~Plain() {
            set(false);
            HalvoAppConfigManager::instance().closeDatabases();
        }
    } plain{setEncrypted};
    setEncrypted(true);
    device->setMac(kMac);
    ASSERT_EQ(HalvoAppConfigManager::instance().setPasswordCorrect(kMac, 0), 0);

    report(2);
    EXPECT_TRUE(halvo::test::gui::waitUntil(
        [&] { return page.grid->cellState(0) == CellStatePasswordChanged && page.grid->cellState(1) == CellStatePasswordChanged; },
        30000))
        << ::testing::PrintToString(states());
    EXPECT_FALSE(page.windowController()->IsWindowPlaying(0));
    EXPECT_FALSE(page.windowController()->IsWindowPlaying(1));
    EXPECT_EQ(page.grid->cellState(2), CellStatePasswordRequired);
    EXPECT_EQ(page.grid->cellState(4), 0);
}

// The wake-up time is first a guess while the camera's own is read; once it
// is known, the waiting windows of that camera count down from it, and no
// other window's count moves.
TEST_F(WakeReports, TheCamerasOwnWakingTimeReplacesTheGuessInItsWaitingWindows) {
    halvo::test::video::installVideoCellCatalogue();
    report(1);
    ASSERT_EQ(states(), (std::vector<int>{15, 15, 7, 8, 0}));
    page.grid->setWakeUpSeconds(4, 9);
    page.grid->setCellStatus(4, CellStateWakingUp, false, QStringLiteral("other"));
    const auto countAfterATick = [&](int index) {
        page.grid->cellAt(index)->slotShowWakingTips();
        return page.grid->cellAt(index)->statusTextValue().toStdString();
    };
    Q_EMIT LowPowerManager::instance().signalWakeUpTimeoutKnown("CAMW", 37);
    for (int i : {0, 1}) EXPECT_EQ(countAfterATick(i), std::string("正在唤醒设备（约36秒）")) << i;
    EXPECT_EQ(countAfterATick(4), std::string("正在唤醒设备（约8秒）"));
    // Windows waiting for a password are not waking: they take no count.
    EXPECT_EQ(page.grid->cellState(2), CellStatePasswordRequired);
    EXPECT_EQ(page.grid->cellState(3), CellStatePasswordChanged);
}

TEST_F(WakeReports, AHiddenPageIgnoresReports) {
    page.hide();
    report(0);
    EXPECT_EQ(states(), (std::vector<int>{0, 0, 7, 8, 0}));
}

// A page that resumes a window on the continue-play event as the preview
// page does, and whose password dialog the user answers with the right
// password.
class ResumingPage : public TestPlayPage {
public:
    ResumingPage() : TestPlayPage(16) {}
    void slotWindowCellEvent(uint32_t index, VideoCellEvent event) override {
        if (event == CellEventRelayContinue) windowController()->PlayWindow(index, -1);
        TestPlayPage::slotWindowCellEvent(index, event);
    }

protected:
    int showEncryptPasswordDialog(const std::string&, bool, const QString&) override { return 1; }
};

// A media-encrypted multi-sensor camera with sensor 0 in window 0 and
// sensor 1 in window 5; the 4-window layout shows page 0, so window 5 is
// off screen.
class SensorWindowsOffThePage : public testing::Test {
protected:
    static constexpr const char* kCamera = "CAMTWOSENSOR";

    void SetUp() override {
        // The encryption answer is the device's record as it stands.
        PlayAbstractWidget::setDeviceRequestFactory(
            [](const auto&) -> std::shared_ptr<kbusiness::device::DeviceRequest> { return nullptr; });
        device = kbusiness::HalvoBusiness::HalvoDeviceInfoManager::instance().createNewDevice(kCamera, "", -1, 0);
        ASSERT_NE(device, nullptr);
        auto module = std::make_shared<kbusiness::device::DeviceModuleSpec>();
        module->supportMultiSensor = true;
        device->setMainModuleSpec(module);
        for (int id : {0, 1}) {
            auto channel = std::make_shared<kbusiness::device::ChannelInfo>();
            channel->setChannelId(id);
            device->getChannelTable().append(channel);
        }
        {
            auto& registry = ServiceRegistry::instance();
            auto points = registry.monitorPoints();
            ASSERT_NE(points, nullptr);
            std::unique_lock<std::shared_mutex> lock(registry.monitorPointsMutex());
            kbusiness::HalvoBusiness::deviceList::MonitorInfo point;
            point.deviceId = kCamera;
            point.isMediaEncrypt = true;
            point.supportMultiSensor = true;
            points->putDevice(point);
        }
        page.setWindowController(halvo::test::winctl::recordingController(log));
        page.windowController()->SetWindowConfigDelegate(&context);
        halvo::test::windows::setWindows(*context.GetPreviewConfig(0),
                                         std::string("0:") + kCamera + "/0 5:" + kCamera + "/1");
        page.show();
        ASSERT_TRUE(halvo::test::gui::waitUntil([&] { return page.isVisible(); }));
        page.grid->setLayoutByCellCount(4, false);
        ASSERT_EQ(page.grid->currentPage(), 0);
        ASSERT_TRUE(page.windowController()->IsWindowForeground(0));
        ASSERT_FALSE(page.windowController()->IsWindowForeground(5));
        ASSERT_EQ(page.windowController()->GetWindowPlayer(5), nullptr);
    }
    void TearDown() override {
        page.windowController()->StopAllWindows();
        page.setWindowController(nullptr);
        PlayAbstractWidget::setDeviceRequestFactory(nullptr);
    }
    // The windows whose sensor a player was started for, by the channel in
    // each start.
    std::set<std::string> startedSensors(const std::vector<std::string>& calls) {
        const std::string prefix = std::string("P.Start(") + kCamera + "/";
        std::set<std::string> out;
        for (const std::string& call : calls) {
            if (call.rfind(prefix, 0) == 0) out.insert(call.substr(prefix.size(), 1));
        }
        return out;
    }

    CallLog log;
    WindowConfigContext context{"", ""};
    ResumingPage page;
    std::shared_ptr<kbusiness::HalvoBusiness::HalvoDeviceInfo> device;
};

// The user enters the right password in window 0: the shown window plays,
// and window 5 stays unplayed until its page is shown.
// Hiding the page takes its windows out of the foreground; showing it again
// brings back those of the page shown.
TEST_F(SensorWindowsOffThePage, HidingAndShowingThePageMoveItsWindowsOutOfAndIntoTheForeground) {
    page.hide();
    EXPECT_FALSE(page.windowController()->IsWindowForeground(0));
    EXPECT_FALSE(page.windowController()->IsWindowForeground(5));
    page.show();
    ASSERT_TRUE(halvo::test::gui::waitUntil([&] { return page.isVisible(); }));
    EXPECT_TRUE(page.windowController()->IsWindowForeground(0));
    EXPECT_FALSE(page.windowController()->IsWindowForeground(5));
}

TEST_F(SensorWindowsOffThePage, TheAcceptedPasswordPlaysOnlyTheShownWindow) {
    page.windowController()->StopWindow(0);
    page.grid->setCellStatus(0, CellStatePasswordRequired, false, QString());
    log.take();

    Q_EMIT page.grid->cellAt(0)->signalCellEvent(CellEventPasswordVerify);
    EXPECT_TRUE(halvo::test::gui::waitUntil([&] { return page.grid->cellState(0) == CellStatePlaying; }, 30000))
        << page.grid->cellState(0);
    const auto calls = log.take();
    EXPECT_EQ(startedSensors(calls), (std::set<std::string>{"0"})) << ::testing::PrintToString(calls);
    EXPECT_EQ(page.windowController()->GetWindowPlayer(5), nullptr);
    EXPECT_NE(page.grid->cellState(5), CellStatePlaying);

    // Its page shown, window 5 plays.
    page.grid->setCurrentPage(1);
    EXPECT_EQ(startedSensors(log.take()), (std::set<std::string>{"1"}));
    EXPECT_NE(page.windowController()->GetWindowPlayer(5), nullptr);
}

// The retry in window 0 asks the camera whether its media is encrypted; it
// is not, and the window resumes, unless the user turned to another page
// before the answer came.
TEST_F(SensorWindowsOffThePage, TheEncryptionAnswerResumesTheWindowOnlyWhileItIsShown) {
    struct Case {
        const char* name;
        int pageWhenAnswered;
        std::set<std::string> started;
    };
    const Case cases[] = {
        {"still on its page", 0, {"0"}},
        {"turned to the next page", 1, {}},
    };
    device->setSettingFlag(false, -1);
    auto* helper = &ServiceRegistry::instance().connectHelper();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page.grid->setCurrentPage(0);
        page.windowController()->StopWindow(0);
        page.grid->setCellStatus(0, CellStatePlayAbnormal, true, QString());
        // Heard after the page's own slot, which was connected first.
        QSignalSpy answered(helper, &HalvoConnectHelper::signalGetEncryptStatusFinished);
        page.checkEncryptStatus(0);
        ASSERT_EQ(page.grid->cellState(0), CellStateLoading);
        // The answer is queued to this thread: the page turns before it.
        page.grid->setCurrentPage(c.pageWhenAnswered);
        ASSERT_EQ(page.windowController()->IsWindowForeground(0), c.pageWhenAnswered == 0);
        log.take();
        ASSERT_TRUE(halvo::test::gui::waitUntil([&] { return answered.count() > 0; }, 30000));
        EXPECT_EQ(startedSensors(log.take()), c.started);
        EXPECT_EQ(page.windowController()->GetWindowPlayer(0) != nullptr, c.pageWhenAnswered == 0);
    }
}

}  // namespace
