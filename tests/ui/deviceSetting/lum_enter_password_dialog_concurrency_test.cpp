// The password dialog's check and the reset page's reset run on the UI
// pool: the result comes back to the form on the GUI thread, and a form
// closed while the request runs hears nothing of it (the result's hand-over
// finds no form; touching the destroyed one would be reported by the
// sanitizers, or crash).

#include "ui/deviceSetting/lum_enter_password_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/deviceSetting/lum_reset_password_by_veri_code_widget.h"
#include "ui/widgets/lum_password_line_edit.h"
#include "ui/widgets/lum_sanity_check_edit.h"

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

// A form whose submit runs the device request on the UI pool: the password
// dialog's check and the reset page's reset.
struct Form {
    const char* name;
    std::function<QWidget*(LumEnterPasswordDialog::RequestFactory)> make;
    std::function<void(QWidget*)> submit;
    // Connects `told` to the form's result signal, called where it is emitted.
    std::function<void(QWidget*, std::function<void(int)>)> watch;
};

std::vector<Form> forms() {
    return {
        {"password check",
         [](LumEnterPasswordDialog::RequestFactory factory) -> QWidget* {
             return new LumEnterPasswordDialog({"no-such-device"}, LumEnterPasswordDialog::VerifyPassword, nullptr,
                                               std::move(factory));
         },
         [](QWidget* form) {
             auto* dialog = static_cast<LumEnterPasswordDialog*>(form);
             dialog->passwordEdit()->insert(QStringLiteral("Abc12345"));
             dialog->okButton()->click();
         },
         [](QWidget* form, std::function<void(int)> told) {
             QObject::connect(static_cast<LumEnterPasswordDialog*>(form), &LumEnterPasswordDialog::signalAuth, form,
                              [told](int ret, int, int) { told(ret); }, Qt::DirectConnection);
         }},
        {"reset by code",
         [](LumEnterPasswordDialog::RequestFactory factory) -> QWidget* {
             return new LumResetPasswordByVeriCodeWidget("no-such-device", nullptr, std::move(factory));
         },
         [](QWidget* form) {
             auto* page = static_cast<LumResetPasswordByVeriCodeWidget*>(form);
             page->verifyEdit()->lineEdit()->insert(QStringLiteral("123456"));
             for (const char* name : {"newPasswordEdit", "confirmPasswordEdit"})
                 page->findChild<QLineEdit*>(name)->insert(QStringLiteral("N3wPassword-01"));
             page->nextStepButton()->click();
         },
         [](QWidget* form, std::function<void(int)> told) {
             QObject::connect(static_cast<LumResetPasswordByVeriCodeWidget*>(form),
                              &LumResetPasswordByVeriCodeWidget::signalResetPassword, form, told,
                              Qt::DirectConnection);
         }},
    };
}

TEST(PasswordDialogThreads, ADeviceRequestReportsOnTheGuiThreadAndAClosedFormHearsNothing) {
    int argc = 1;
    char name[] = "password_dialog_threads";
    char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    for (const Form& f : forms()) {
        SCOPED_TRACE(f.name);
        {
            std::weak_ptr<int> marker;
            std::unique_ptr<QWidget> form(f.make(markedFactory(marker)));
            form->show();
            int got = 0;
            QThread* on = nullptr;
            f.watch(form.get(), [&](int ret) {
                got = ret;
                on = QThread::currentThread();
            });
            f.submit(form.get());
            ASSERT_TRUE(pumpUntil([&] { return got != 0; })) << "no result";
            EXPECT_LT(got, 0) << "no device took the password";
            EXPECT_EQ(on, app.thread()) << "the result was told off the GUI thread";
        }
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(round);
            std::weak_ptr<int> marker;
            QWidget* form = f.make(markedFactory(marker));
            form->show();
            f.submit(form);
            // Closed at once, while the request may still run or its result
            // wait to be handed over.
            delete form;
            ASSERT_TRUE(pumpUntil([&] { return marker.expired(); })) << "the request's task never ended";
            // The task handed its result over before it ended; a call queued
            // now runs after that hand-over.
            bool after = false;
            QMetaObject::invokeMethod(QCoreApplication::instance(), [&after] { after = true; }, Qt::QueuedConnection);
            ASSERT_TRUE(pumpUntil([&] { return after; }));
        }
    }
}

}  // namespace
