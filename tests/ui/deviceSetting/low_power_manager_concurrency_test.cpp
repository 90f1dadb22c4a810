// The fixture comes first (see its header).
#include "tests/ui/deviceSetting/low_power_fixture.h"
#include "ui/deviceSetting/low_power_manager.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include "tests/support/qt_gui_sanitizer_suppressions.h"

namespace {

using halvo::test::lowpower::CameraSet;
using halvo::test::lowpower::WakeStep;

bool processUntil(const std::function<bool()>& done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// Many cameras woken at once from the GUI thread while the simulated
// cameras answer: every one ends awake, each attempt reports 1 then 2, and
// the manager's table agrees.
TEST(LowPowerManagerConcurrency, ManyCamerasWokenAtOnce) {
    int argc = 1;
    char name[] = "low_power_concurrency";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    constexpr int kCameras = 4;
    constexpr int kDevices = 32;
    CameraSet cameras;
    for (int c = 0; c < kCameras; ++c) {
        ASSERT_TRUE(cameras.add("cam-" + std::to_string(c), {{"status", 0}, {"wake_after_s", 1}}, 10))
            << cameras.error();
    }
    std::vector<std::string> ids;
    for (int d = 0; d < kDevices; ++d) {
        ids.push_back("dev-" + std::to_string(d));
        cameras.alias(ids.back(), "cam-" + std::to_string(d % kCameras));
    }
    UITaskProvider provider(8);
    {
        LowPowerManager manager(provider);
        cameras.install(manager);
        std::map<std::string, std::vector<WakeStep>> wakes;
        QObject context;
        QObject::connect(&manager, &LowPowerManager::signalLowPowerWakeUp, &context,
                         [&](const std::string& id, int status, int ret) { wakes[id].push_back({status, ret}); });
        for (const std::string& id : ids) manager.wakeUp(id, WakeNow, true);
        for (const std::string& id : ids) manager.wakeUp(id, WakeNow, true);
        const auto allDone = [&] {
            for (const std::string& id : ids) {
                if (wakes[id].size() < 2) return false;
            }
            return true;
        };
        ASSERT_TRUE(processUntil(allDone, 120000));
        for (const std::string& id : ids) {
            SCOPED_TRACE(id);
            EXPECT_EQ(wakes[id], (std::vector<WakeStep>{{1, 0}, {2, 0}}));
            EXPECT_EQ(manager.wakeUpStatus(id), Awake);
            EXPECT_FALSE(manager.isWakingUp(id));
        }
        // A stop while attempts poll: shutdown returns, and the manager goes.
        for (const std::string& id : ids) manager.wakeUp(id, WaitOnly, false);
        manager.stop();
        provider.shutdown();
    }
}

}  // namespace
