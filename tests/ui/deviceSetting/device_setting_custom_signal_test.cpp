#include "ui/deviceSetting/device_setting_custom_signal.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaType>
#include <QObject>
#include <QThread>

#include <atomic>
#include <functional>

#include "tests/support/gui/gui_session.h"
#include "ui/widgets/ui_task_provider.h"

namespace {

using halvo::test::gui::waitUntil;

// A settings page's request posted to the pool of kind 0: a failure reaches
// the GUI thread through the hub with its code and the request, which runs
// the same request again; a success reports nothing.
TEST(SettingsHub, AFailedRequestComesBackToTheGuiThreadReadyToRunAgain) {
    qRegisterMetaType<std::function<int()>>("std::function<int()>");
    DeviceSettingCustomSignal* hub = DeviceSettingCustomSignal::instance();

    const struct {
        const char* name;
        int result;
    } kRows[] = {
        {"failure", -601225},
        {"success", 0},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.name);
        std::atomic<int> runs{0};
        int deliveredCode = 0;
        int deliveries = 0;
        bool onGuiThread = false;
        std::function<int()> carried;
        QObject receiver;
        QObject::connect(hub, &DeviceSettingCustomSignal::signalHandleRequestResult, &receiver,
                         [&](int ret, std::function<int()> request) {
                             ++deliveries;
                             deliveredCode = ret;
                             onGuiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
                             carried = std::move(request);
                         },
                         Qt::QueuedConnection);

        const int result = row.result;
        UITaskProvider& provider = UITaskProvider::instance(0);
        // Tracked, as the pages post, so that the test sees the task end.
        UITaskOptions options;
        options.taskId = -1;  // no earlier task of this owner
        options.trackPending = true;
        const int id = provider.postIntRequestWithOptions(
            [&runs, result] {
                ++runs;
                return result;
            },
            options,
            [hub](int ret, UITaskProvider::Request request) {
                Q_EMIT hub->signalHandleRequestResult(ret, std::move(request));
            });
        ASSERT_GE(id, 0);
        // The emission happens before the task ends; once it has ended, its
        // queued delivery (if any) waits in the GUI thread's queue.
        ASSERT_TRUE(waitUntil([&] { return !provider.isTaskPending(static_cast<unsigned>(id)); }));
        QCoreApplication::processEvents();
        EXPECT_EQ(runs.load(), 1);

        if (result == 0) {
            EXPECT_EQ(deliveries, 0);
            continue;
        }
        ASSERT_EQ(deliveries, 1);
        EXPECT_EQ(deliveredCode, result);
        EXPECT_TRUE(onGuiThread);
        ASSERT_TRUE(carried);
        EXPECT_EQ(carried(), result);
        EXPECT_EQ(runs.load(), 2);
    }
}

}  // namespace
