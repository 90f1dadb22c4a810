// The password dialog's check runs on the UI pool: its result comes back to
// the dialog on the GUI thread, and a dialog closed while the check runs
// hears nothing of it (the result's hand-over finds no dialog; touching the
// destroyed one would be reported by the sanitizers, or crash).

#include "ui/deviceSetting/lum_enter_password_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPushButton>
#include <QThread>

#include <functional>
#include <memory>
#include <string>

#include "ui/widgets/lum_password_line_edit.h"

namespace {

bool pumpUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(60000);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A factory that gives no request channel, so the check fails at once;
// the check's task carries a copy of it: the marker expires once the dialog
// and the finished task have both let it go.
LumEnterPasswordDialog::RequestFactory markedFactory(std::weak_ptr<int>& marker) {
    auto held = std::make_shared<int>(0);
    marker = held;
    return [held](const auto&) { return std::shared_ptr<kbusiness::device::DeviceRequest>(); };
}

TEST(PasswordDialogThreads, TheCheckReportsOnTheGuiThreadAndAClosedDialogHearsNothing) {
    int argc = 1;
    char name[] = "password_dialog_threads";
    char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    {
        std::weak_ptr<int> marker;
        LumEnterPasswordDialog dialog({"no-such-device"}, LumEnterPasswordDialog::VerifyPassword, nullptr,
                                      markedFactory(marker));
        dialog.show();
        int got = 0;
        QThread* on = nullptr;
        QObject::connect(&dialog, &LumEnterPasswordDialog::signalAuth, &dialog,
                         [&](int ret, int, int) {
            got = ret;
            on = QThread::currentThread();
        },
                         Qt::DirectConnection);
        dialog.passwordEdit()->insert(QStringLiteral("Abc12345"));
        dialog.okButton()->click();
        EXPECT_TRUE(dialog.isLoading());
        ASSERT_TRUE(pumpUntil([&] { return got != 0; }));
        EXPECT_LT(got, 0) << "no device took the password";
        EXPECT_EQ(on, app.thread()) << "the result was told off the GUI thread";
        EXPECT_TRUE(pumpUntil([&] { return !dialog.isLoading(); }));
        EXPECT_FALSE(dialog.message().isEmpty()) << "the failure is shown";
    }

    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        std::weak_ptr<int> marker;
        auto* dialog = new LumEnterPasswordDialog({"no-such-device"}, LumEnterPasswordDialog::VerifyPassword, nullptr,
                                                  markedFactory(marker));
        dialog->show();
        dialog->passwordEdit()->insert(QStringLiteral("Abc12345"));
        dialog->okButton()->click();
        // Closed at once, while the check may still run or its result wait
        // to be handed over.
        delete dialog;
        ASSERT_TRUE(pumpUntil([&] { return marker.expired(); })) << "the check's task never ended";
        // The task handed its result over before it ended; a call queued
        // now runs after that hand-over.
        bool after = false;
        QMetaObject::invokeMethod(QCoreApplication::instance(), [&after] { after = true; }, Qt::QueuedConnection);
        ASSERT_TRUE(pumpUntil([&] { return after; }));
    }
}

}  // namespace
