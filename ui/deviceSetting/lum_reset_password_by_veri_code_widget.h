#pragma once

#include <QString>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <string>

#include "ui/deviceSetting/lum_enter_password_dialog.h"
#include "ui/widgets/lum_title_abstract_widget.h"

class QLabel;
class QPushButton;
class LumCheckPasswordWidget;
class LumLoadingButton;
class LumSanityCheckEdit;
namespace knet::gateway {
class ServiceGateway;
}

// The body of the forgotten-password dialog of a device that resets its
// password by verification code: the cloud sends a code to the phone bound
// to the device, the operator types it and a new password twice, and the
// device takes the new password on the strength of the code. A successful
// reset closes the hosting dialog with 1; a refusal leaves the page open
// with a toast.
//
// A code may be asked for once a minute, whichever page asked: the time of
// the last successful request is kept for the whole process, even when the
// page that asked closed before the answer, and a page opened meanwhile goes
// on counting down.
//
// Threads: the GUI thread, except the code request's reply (the gateway's
// thread) and the reset (the kind-0 UI pool). The reply is posted to the GUI
// thread and goes to every page open then. The reset holds a guard of the
// page and posts its result to it; a result for a page that is gone is
// dropped.
class LumResetPasswordByVeriCodeWidget : public LumTitleAbstractWidget {
    Q_OBJECT
public:
    static constexpr int kCountDownSeconds = 60;
    static constexpr int kCountDownStepMs = 1000;

    // `factory` reaches the device (its own channel when empty); `cloud`
    // carries the code request (the business gateway when null).
    explicit LumResetPasswordByVeriCodeWidget(const std::string& deviceId, QWidget* parent = nullptr,
                                              LumEnterPasswordDialog::RequestFactory factory = {},
                                              std::shared_ptr<knet::gateway::ServiceGateway> cloud = {});
    ~LumResetPasswordByVeriCodeWidget() override;

    // Seconds since the epoch of the last code sent, 0 when none; shared by
    // every page. GUI thread only.
    static int64_t lastVerifyCodeTime();
    static void setLastVerifyCodeTime(int64_t seconds);

    // The form, for the callers' tests.
    LumSanityCheckEdit* verifyEdit() const { return verifyEdit_; }
    LumLoadingButton* verifyButton() const { return btnVerify_; }
    LumCheckPasswordWidget* newPasswordWidget() const { return widgetNewPassword_; }
    QLabel* messageLabel() const { return labelMessage_; }
    QPushButton* nextStepButton() const { return btnNextStep_; }

    // Both fields pass their checks; the refused one shows why.
    bool checkInputs();

Q_SIGNALS:
    void signalResetPassword(int result);

public Q_SLOTS:
    void slotButtonClick();
    void slotGetVerifyCode(int errorCode, const std::string& phoneNum);
    void slotVerifyCodeTimer();
    void slotInputFinish();
    void slotLineEditTextChanged();
    void slotNewPasswordEditChanged(int errorcode, const QString& erorMsg);
    void slotResetPassword(int result);

private:
    void requestCode();
    void postReset();
    QString codeText() const;

    const std::string deviceId_;
    const LumEnterPasswordDialog::RequestFactory factory_;
    const std::shared_ptr<knet::gateway::ServiceGateway> cloud_;
    QTimer countDownTimer_;

    // Children of this page.
    QLabel* labelPhoneNum_ = nullptr;
    LumSanityCheckEdit* verifyEdit_ = nullptr;
    LumLoadingButton* btnVerify_ = nullptr;
    LumCheckPasswordWidget* widgetNewPassword_ = nullptr;
    QLabel* labelMessage_ = nullptr;
    QPushButton* btnNextStep_ = nullptr;
};
