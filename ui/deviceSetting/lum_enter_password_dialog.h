#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/widgets/lum_base_dialog.h"

class QKeyEvent;
class QLabel;
class QMouseEvent;
class QLineEdit;
class QPushButton;
class QWidget;
class LumPasswordLineEdit;
class LumPasswordLevelWidget;
class LowPowerManager;
class QShowEvent;
namespace kbusiness::device {
class DeviceRequest;
}
namespace kbusiness::HalvoBusiness {
class HalvoDeviceInfo;
}

// What the dialog and showEncryptPasswordDialog record of the outcome, keyed by the
// device's MAC address (the application's per-device marks); either may be
// empty. Called on the GUI thread and on the UI pool.
struct EncryptPasswordMarks {
    std::function<void(const std::string& mac, bool correct)> setPasswordCorrect;
    std::function<void(const std::string& mac, bool completed)> setAuthenticationCompleted;
};

// The small modal dialog in which the operator types a device's admin
// password. In the verify mode the typed password is proved to the
// device (check_user_info) on the UI pool; accepted, the device record keeps
// it for the run and the dialog closes with 1. A refusal shows the device's
// verdict (wrong, attempts left, locked) and the dialog stays open. A
// battery camera that answers it is asleep or waking is woken first (the
// waking count-down, modal), and the same password is sent again once it
// is awake.
//
// The set modes choose a new password, typed twice, with its strength shown
// as it is typed: the first password of a device without one (SetPassword),
// the same with media encryption switched on afterwards
// (SetPasswordEnableEncryption), or a recorder's admin password while it
// still runs on the factory password (SetRecorderInitialPassword; no
// user-name row, no Cancel). The change goes to every listed device in
// turn; the dialog closes with 1 when all took it, with 2 when the password
// was set but media encryption did not switch on, and stays open with the
// refusal's text otherwise. A successful change marks the device's password
// correct (and, on a device with media encryption, the authentication
// complete); the password itself is never kept. The typed texts are
// cleared when the dialog closes.
//
// Threads: the GUI thread, except the check and change tasks (the kind-0 UI
// pool). A task carries the typed password and a guard of the dialog, and
// reports through signalAuth or signalSetPwd, which Qt queues to the
// dialog.
class LumEnterPasswordDialog : public LumBaseDialog {
    Q_OBJECT
public:
    enum EnterPasswordMode {
        VerifyPassword = 0,
        SetPasswordEnableEncryption = 1,
        SetPassword = 2,
        SetRecorderInitialPassword = 3,
    };

    // How the check reaches a device; the device's own request channel
    // (createSMBDeviceRequest) when empty.
    using RequestFactory = std::function<std::shared_ptr<kbusiness::device::DeviceRequest>(
        const std::shared_ptr<kbusiness::HalvoBusiness::HalvoDeviceInfo>& device)>;

    static constexpr int kWidth = 480;
    static constexpr int kVerifyHeight = 260;
    // Modes 1 and 2; mode 3 has no user-name row and keeps the verify height.
    static constexpr int kSetHeight = 300;
    // A verify-mode password is 1 to 64 printable ASCII characters, one kind
    // of character enough.
    static constexpr int kMaxVerifyPasswordLength = 64;
    // What the device leaves unset when it reports no attempts or lock time.
    static constexpr int kNoRemainCount = 2147483647;
    // Wrong-password answers that the attempt counters qualify.
    static bool isPasswordErrorCode(int ret);
    // The message of a refused password given the device's counters.
    static QString passwordErrorText(int remainTime, int lockTime);
    // The registered text of a refused password change.
    static QString setPasswordFailureText(int ret);

    // Several devices, none took the new password.
    static constexpr int kNoneChanged = -601201;
    // The unreachable device code, which mode 3 leaves unanswered.
    static constexpr int kDeviceUnreachable = -601202;
    // Several devices, some did not take the new password.
    static constexpr int kSomeNotChanged = -601233;
    // The password was set; media encryption did not switch on.
    static constexpr int kEncryptionNotSwitched = -601234;

    // The factory password a recorder runs on until its admin password is
    // set (mode 3 sends it as the current one). A setting: the default is
    // the fixed device password the media layer also starts from. Set on
    // the GUI thread before dialogs run.
    static void setRecorderFactoryPassword(const std::string& password);
    static std::string recorderFactoryPassword();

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
    // Applied to the title bar and its label.
    void setTitleStyleSheet(const QString& styleSheet);
    // The manager that wakes battery cameras; null (the default): the
    // process-wide one. It outlives the dialog.
    void setWakeUpManager(LowPowerManager* manager) { wakeUpManager_ = manager; }
    // Where a successful change is recorded; none by default.
    void setMarks(const EncryptPasswordMarks& marks) { marks_ = marks; }

    // The form, for the callers' tests.
    LumPasswordLineEdit* passwordEdit() const { return passwordEdit_; }
    LumPasswordLineEdit* confirmEdit() const { return confirmEdit_; }
    LumPasswordLevelWidget* passwordLevelWidget() const { return pwdLevelWidget_; }
    QPushButton* okButton() const { return btnOK_; }
    QPushButton* cancelButton() const { return btnCancel_; }
    QPushButton* forgetPasswordButton() const { return btnForgetPwd_; }
    QString message() const;
    bool isTipVisible() const;

    // Checks the fields and, when they pass, sends the check or the change
    // to the device.
    void submit();
    // Clears the typed texts before the dialog closes.
    void done(int result) override;

Q_SIGNALS:
    void signalAuth(int ret, int remainTime, int lockTime);
    void signalSetPwd(int ret);
    // Closes the dialog with 1, queued to its thread.
    void signalAccepted();

public Q_SLOTS:
    void slotAuthenticateResult(int ret, int remainTime, int lockTime);
    void slotSetPasswordResult(int ret);
    void slotBtnCancelClick();
    void slotBtnOKClick();
    void slotPasswordEditChanged();
    void slotConfirmEditChanged();
    void slotBtnForgetPwdClick();

protected:
    // Return and Enter submit; every other key is swallowed, so Escape does
    // not close the dialog.
    void keyPressEvent(QKeyEvent* event) override;
    // A left press on the title bar drags the frameless dialog.
    void mousePressEvent(QMouseEvent* event) override;
    // The forgot-password button is offered only where it leads somewhere.
    void showEvent(QShowEvent* event) override;

private:
    bool isSetMode() const { return mode_ != VerifyPassword; }
    int checkPasswordEdit();
    int checkConfirmEdit();
    void updateOkEnabled();
    void postAuthenticate();
    void postSetPassword();
    void showMessage(const QString& text);
    // Wakes the device after a sleeping answer; true when it is awake.
    bool wakeDevice(int ret);

    const int mode_;
    const std::vector<std::string> deviceIds_;
    const RequestFactory factory_;
    LowPowerManager* wakeUpManager_ = nullptr;
    EncryptPasswordMarks marks_;
    // A listed device is not activated yet: new passwords are at most 32
    // characters instead of 64. Fixed at construction.
    bool notActivated_ = false;

    // Children of this dialog.
    QWidget* titleWidget_ = nullptr;
    QWidget* tipWidget_ = nullptr;
    QWidget* userNameWidget_ = nullptr;
    QWidget* confirmWidget_ = nullptr;
    QLabel* labelTitle_ = nullptr;
    QLabel* labelTip_ = nullptr;
    LumPasswordLineEdit* passwordEdit_ = nullptr;
    LumPasswordLevelWidget* pwdLevelWidget_ = nullptr;
    LumPasswordLineEdit* confirmEdit_ = nullptr;
    QLabel* labelMessage_ = nullptr;
    QPushButton* btnOK_ = nullptr;
    QPushButton* btnCancel_ = nullptr;
    QPushButton* btnExit_ = nullptr;
    QPushButton* btnForgetPwd_ = nullptr;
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
