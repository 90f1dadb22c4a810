#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/widgets/lum_base_dialog.h"

class QKeyEvent;
class QLabel;
class QPushButton;
class QWidget;
class LumPasswordLineEdit;
class LowPowerManager;
class QShowEvent;
namespace kbusiness::device {
class DeviceRequest;
}
namespace kbusiness::HalvoBusiness {
class HalvoDeviceInfo;
}

// The small modal dialog in which the operator types a device's admin
// password. The verify mode is built: the typed password is proved to the
// device (check_user_info) on the UI pool; accepted, the device record keeps
// it for the run and the dialog closes with 1. A refusal shows the device's
// verdict (wrong, attempts left, locked) and the dialog stays open. A
// battery camera that answers it is asleep or waking is woken first (the
// waking count-down, modal), and the same password is sent again once it
// is awake.
//
// Threads: the GUI thread, except the check task (the kind-0 UI pool). The
// task carries the typed password and a guard of the dialog, and reports
// through signalAuth, which Qt queues to the dialog.
class LumEnterPasswordDialog : public LumBaseDialog {
    Q_OBJECT
public:
    enum EnterPasswordMode { VerifyPassword = 0 };

    // How the check reaches a device; the device's own request channel
    // (createSMBDeviceRequest) when empty.
    using RequestFactory = std::function<std::shared_ptr<kbusiness::device::DeviceRequest>(
        const std::shared_ptr<kbusiness::HalvoBusiness::HalvoDeviceInfo>& device)>;

    static constexpr int kWidth = 480;
    static constexpr int kVerifyHeight = 260;
    // A verify-mode password is 1 to 64 characters, of any class.
    static constexpr int kMaxVerifyPasswordLength = 64;
    // What the device leaves unset when it reports no attempts or lock time.
    static constexpr int kNoRemainCount = 2147483647;
    // Wrong-password answers that the attempt counters qualify.
    static bool isPasswordErrorCode(int ret);
    // The message of a refused password given the device's counters.
    static QString passwordErrorText(int remainTime, int lockTime);
    // The text of any other refusal.
    static QString failureText(int ret);

    // Opens the reset of a forgotten password by verification code for a
    // device that offers it; none installed: the operator is told to ask
    // the administrator. Set on the GUI thread before dialogs run.
    using PasswordResetFlow = std::function<void(QWidget* parent, const std::string& deviceId)>;
    static void setPasswordResetFlow(PasswordResetFlow flow);

    LumEnterPasswordDialog(const std::vector<std::string>& deviceIds, int mode, QWidget* parent = nullptr,
                           RequestFactory factory = {});
    ~LumEnterPasswordDialog() override;

    void setTitle(const QString& text);
    void setTip(const QString& text);
    void setTipVisible(bool visible);
    void setOkText(const QString& text);
    void setCancelText(const QString& text);
    // The manager that wakes battery cameras; null (the default): the
    // process-wide one. It outlives the dialog.
    void setWakeUpManager(LowPowerManager* manager) { wakeUpManager_ = manager; }

    // The form, for the callers' tests.
    LumPasswordLineEdit* passwordEdit() const { return passwordEdit_; }
    QPushButton* okButton() const { return btnOK_; }
    QPushButton* forgetPasswordButton() const { return btnForgetPwd_; }
    QString message() const;
    bool isTipVisible() const;

    // Checks the field and, when it passes, sends the check to the device.
    void submit();

Q_SIGNALS:
    void signalAuth(int ret, int remainTime, int lockTime);

public Q_SLOTS:
    void slotAuthenticateResult(int ret, int remainTime, int lockTime);
    void slotBtnCancelClick();
    void slotBtnOKClick();
    void slotPasswordEditChanged();
    void slotBtnForgetPwdClick();

protected:
    // Return and Enter submit; every other key is swallowed, so Escape does
    // not close the dialog.
    void keyPressEvent(QKeyEvent* event) override;
    // The forgot-password button is offered only where it leads somewhere.
    void showEvent(QShowEvent* event) override;

private:
    int checkPasswordEdit();
    void postAuthenticate();
    void showMessage(const QString& text);
    // Wakes the device after a sleeping answer; true when it is awake.
    bool wakeDevice(int ret);

    const int mode_;
    const std::vector<std::string> deviceIds_;
    const RequestFactory factory_;
    LowPowerManager* wakeUpManager_ = nullptr;

    // Children of this dialog.
    QWidget* tipWidget_ = nullptr;
    QLabel* labelTitle_ = nullptr;
    QLabel* labelTip_ = nullptr;
    LumPasswordLineEdit* passwordEdit_ = nullptr;
    QLabel* labelMessage_ = nullptr;
    QPushButton* btnOK_ = nullptr;
    QPushButton* btnCancel_ = nullptr;
    QPushButton* btnExit_ = nullptr;
    QPushButton* btnForgetPwd_ = nullptr;
};

// What showEncryptPasswordDialog records of the outcome, keyed by the
// device's MAC address (the application's per-device marks); either may be
// empty.
struct EncryptPasswordMarks {
    std::function<void(const std::string& mac, bool correct)> setPasswordCorrect;
    std::function<void(const std::string& mac, bool completed)> setAuthenticationCompleted;
};

// The verify mode for a video window that met an encrypted stream: the
// dialog titled "输入密码" with tip (no tip row when empty), run modally.
// Returns its result, 1 when the device accepted the password. When the
// device is known: unless keepPasswordState, the password-correct mark
// becomes (result == 1); with recordAuthentication the authentication mark
// does too. The password itself is never saved: the device record keeps it
// for the run only.
int showEncryptPasswordDialog(QWidget* parent, const std::string& deviceId, bool keepPasswordState, const QString& tip,
                              bool recordAuthentication, const EncryptPasswordMarks& marks = {},
                              LumEnterPasswordDialog::RequestFactory factory = {});
