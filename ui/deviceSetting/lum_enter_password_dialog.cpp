// The device road first: its headers use "signals" as a plain name, which
// Qt's keywords would take.
// clang-format off
#include "business/device/change_password_params.h"
#include "business/device/device_request_error.h"
#include "business/device/user_dev_comm.h"
#include "business/halvo/create_smb_device_request.h"
#include "business/halvo/halvo_device_info_manager.h"
#include "ui/deviceSetting/lum_enter_password_dialog.h"
#include "ui/deviceSetting/low_power_manager.h"
#include "ui/deviceSetting/low_power_waking_up_dialog.h"
#include "media/transport/multipart_handler.h"
// clang-format on

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <mutex>

#include "ui/deviceSetting/device_setting_custom_signal.h"
#include "ui/deviceSetting/error_message_text.h"
#include "ui/deviceSetting/setting_input_check.h"
#include "ui/widgets/frameless_window.h"
#include "ui/widgets/lum_password_level_widget.h"
#include "ui/widgets/lum_password_line_edit.h"
#include "ui/widgets/translated_text.h"
#include "ui/widgets/ui_task_provider.h"

namespace hb = kbusiness::HalvoBusiness;

namespace {

constexpr const char* kDefaultUser = "admin";
// The field check's answers that undo the keystroke that caused them.
constexpr int kInputTooLong = -4;
constexpr int kInputBadCharacter = -2;
// The confirmation differs from the new password.
constexpr int kMismatch = -1;
constexpr int kRecorderKind = 1;

QString u8(const char* text) { return QString::fromUtf8(text); }
// The dialog's own texts are settings texts; the password verdicts are the
// error texts every page that reports a refused password shares.
QString settingText(const char* id, const char* chinese) {
    return translatedText("SettingDeviceStringConstant", id, chinese);
}

// Installed once on the GUI thread, read there.
LumEnterPasswordDialog::PasswordResetFlow& passwordResetFlow() {
    static LumEnterPasswordDialog::PasswordResetFlow flow;
    return flow;
}

// Installed once on the GUI thread before dialogs run; the change tasks
// read a copy taken on the GUI thread.
std::string& factoryPassword() {
    static std::string password = kmedia::transport::MultipartHandler::kDefaultFixedPassword;
    return password;
}


LumPasswordLineEdit* passwordField(const char* name, const QString& placeholder, QWidget* parent) {
    auto* edit = new LumPasswordLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setPlaceholderText(placeholder);
    edit->setEchoMode(QLineEdit::Password);
    edit->setAttribute(Qt::WA_InputMethodEnabled, false);
    // One past the longest password of any mode: the key going too far is
    // still taken back with its message, and a long paste is cut at once
    // instead of one nested change per character.
    edit->setMaxLength(LumEnterPasswordDialog::kMaxVerifyPasswordLength + 1);
    edit->setEyeIcons(":/Common/deviceSetting/Resources/lum/showpassword.png",
                      ":/Common/deviceSetting/Resources/lum/hidepassword.png");
    return edit;
}

}  // namespace

void LumEnterPasswordDialog::setRecorderFactoryPassword(const std::string& password) { factoryPassword() = password; }
std::string LumEnterPasswordDialog::recorderFactoryPassword() { return factoryPassword(); }

QString LumEnterPasswordDialog::setPasswordFailureText(int ret) { return getErrorMessageText(ret, true); }

void LumEnterPasswordDialog::setPasswordResetFlow(PasswordResetFlow flow) { passwordResetFlow() = std::move(flow); }

bool LumEnterPasswordDialog::isPasswordErrorCode(int ret) { return isPasswordAuthError(ret); }

QString LumEnterPasswordDialog::passwordErrorText(int remainTime, int lockTime) {
    return getPasswordErrorText(remainTime, lockTime);
}

LumEnterPasswordDialog::LumEnterPasswordDialog(const std::vector<std::string>& deviceIds, int mode, QWidget* parent,
                                               RequestFactory factory)
    : LumBaseDialog(parent), mode_(mode), deviceIds_(deviceIds), factory_(std::move(factory)) {
    setFramelessDialogFlags();
    setFixedSize(kWidth, kVerifyHeight);

    auto* root = new QVBoxLayout(this);
    titleWidget_ = new QWidget(this);
    titleWidget_->setObjectName("titleWidget");
    titleWidget_->setFixedHeight(39);
    auto* titleRow = new QHBoxLayout(titleWidget_);
    labelTitle_ = new QLabel(titleWidget_);
    labelTitle_->setObjectName("labelTitle");
    labelTitle_->setTextFormat(Qt::PlainText);
    btnExit_ = new QPushButton(titleWidget_);
    btnExit_->setObjectName("btnExit");
    btnExit_->setFixedSize(16, 16);
    titleRow->addWidget(labelTitle_, 1);
    titleRow->addWidget(btnExit_);
    root->addWidget(titleWidget_);

    tipWidget_ = new QWidget(this);
    tipWidget_->setObjectName("tipWidget");
    auto* tipRow = new QHBoxLayout(tipWidget_);
    labelTip_ = new QLabel(u8("视频已加密，输入密码后即可查看："), tipWidget_);
    labelTip_->setObjectName("labelTip");
    labelTip_->setTextFormat(Qt::PlainText);
    labelTip_->setWordWrap(true);
    labelTip_->setFixedWidth(432);
    tipRow->addWidget(labelTip_);
    root->addWidget(tipWidget_);

    userNameWidget_ = new QWidget(this);
    userNameWidget_->setObjectName("userNameWidget");
    auto* userRow = new QHBoxLayout(userNameWidget_);
    userRow->setContentsMargins(0, 0, 0, 0);
    auto* userNameEdit = new QLineEdit(QString::fromLatin1(kDefaultUser), userNameWidget_);
    userNameEdit->setObjectName("userNameEdit");
    userNameEdit->setReadOnly(true);
    userRow->addWidget(new QLabel(u8("用户名"), userNameWidget_));
    userRow->addWidget(userNameEdit, 1);
    root->addWidget(userNameWidget_);

    auto* passwordRow = new QHBoxLayout();
    passwordEdit_ = passwordField("passwordEdit", u8("请输入密码"), this);
    passwordRow->addWidget(new QLabel(u8("密码"), this));
    passwordRow->addWidget(passwordEdit_, 1);
    btnForgetPwd_ = new QPushButton(u8("忘记密码"), this);
    btnForgetPwd_->setObjectName("btnForgetPwd");
    btnForgetPwd_->setCursor(Qt::PointingHandCursor);
    btnForgetPwd_->setFlat(true);
    btnForgetPwd_->setStyleSheet("QPushButton#btnForgetPwd{border: none; color: #1785E6; text-decoration: underline;}");
    passwordRow->addWidget(btnForgetPwd_);
    pwdLevelWidget_ = new LumPasswordLevelWidget(this);
    pwdLevelWidget_->setObjectName("pwdLevelWidget");
    pwdLevelWidget_->hideLevel();
    passwordRow->addWidget(pwdLevelWidget_);
    root->addLayout(passwordRow);

    confirmWidget_ = new QWidget(this);
    confirmWidget_->setObjectName("confirmWidget");
    auto* confirmRow = new QHBoxLayout(confirmWidget_);
    confirmRow->setContentsMargins(0, 0, 0, 0);
    confirmEdit_ = passwordField("confirmEdit", u8("请再次输入密码"), confirmWidget_);
    confirmRow->addWidget(new QLabel(u8("确认密码"), confirmWidget_));
    confirmRow->addWidget(confirmEdit_, 1);
    root->addWidget(confirmWidget_);

    auto* actionRow = new QHBoxLayout();
    labelMessage_ = new QLabel(this);
    labelMessage_->setObjectName("labelMessage");
    labelMessage_->setTextFormat(Qt::PlainText);
    labelMessage_->setWordWrap(true);
    labelMessage_->setFixedWidth(208);
    labelMessage_->setStyleSheet("color: #F44336;");
    btnOK_ = new QPushButton(u8("确定"), this);
    btnOK_->setObjectName("btnOK");
    btnOK_->setEnabled(false);
    btnCancel_ = new QPushButton(u8("取消"), this);
    btnCancel_->setObjectName("btnCancel");
    actionRow->addWidget(labelMessage_, 1);
    actionRow->addWidget(btnOK_);
    actionRow->addWidget(btnCancel_);
    root->addLayout(actionRow);

    initLoading(DeviceSettingCustomSignal::instance()->getLoadingGifPath());

    if (!isSetMode()) {
        pwdLevelWidget_->hide();
        confirmWidget_->hide();
    } else {
        // The scan stops at the first device known and not activated.
        for (const std::string& id : deviceIds_) {
            auto device = hb::HalvoDeviceInfoManager::instance().findDevice(id);
            if (device && !device->isActivated()) {
                notActivated_ = true;
                break;
            }
        }
        btnForgetPwd_->hide();
        if (mode_ == SetRecorderInitialPassword) {
            userNameWidget_->hide();
            btnCancel_->hide();
            labelTip_->setText(settingText("SETTING_PWD_FOR_INIT_NVR", "为了录像机安全，请设置管理员密码："));
        } else {
            setFixedSize(kWidth, kSetHeight);
        }
    }

    connect(this, &LumEnterPasswordDialog::signalAuth, this, &LumEnterPasswordDialog::slotAuthenticateResult,
            Qt::QueuedConnection);
    connect(this, &LumEnterPasswordDialog::signalSetPwd, this, &LumEnterPasswordDialog::slotSetPasswordResult,
            Qt::QueuedConnection);
    connect(this, &LumEnterPasswordDialog::signalAccepted, this, [this] { done(1); }, Qt::QueuedConnection);
    connect(btnCancel_, &QPushButton::clicked, this, &LumEnterPasswordDialog::slotBtnCancelClick);
    connect(btnExit_, &QPushButton::clicked, this, &LumEnterPasswordDialog::slotBtnCancelClick);
    connect(btnOK_, &QPushButton::clicked, this, &LumEnterPasswordDialog::slotBtnOKClick);
    connect(passwordEdit_, &QLineEdit::textChanged, this, &LumEnterPasswordDialog::slotPasswordEditChanged);
    connect(confirmEdit_, &QLineEdit::textChanged, this, &LumEnterPasswordDialog::slotConfirmEditChanged);
    connect(btnForgetPwd_, &QPushButton::clicked, this, &LumEnterPasswordDialog::slotBtnForgetPwdClick);
}

LumEnterPasswordDialog::~LumEnterPasswordDialog() = default;

void LumEnterPasswordDialog::setTitle(const QString& text) { labelTitle_->setText(text); }
void LumEnterPasswordDialog::setTip(const QString& text) { labelTip_->setText(text); }
void LumEnterPasswordDialog::setTipVisible(bool visible) { tipWidget_->setVisible(visible); }
void LumEnterPasswordDialog::setOkText(const QString& text) { btnOK_->setText(text); }
void LumEnterPasswordDialog::setCancelText(const QString& text) { btnCancel_->setText(text); }
void LumEnterPasswordDialog::setTitleStyleSheet(const QString& styleSheet) {
    titleWidget_->setStyleSheet(styleSheet);
    labelTitle_->setStyleSheet(styleSheet);
}
QString LumEnterPasswordDialog::message() const { return labelMessage_->text(); }
bool LumEnterPasswordDialog::isTipVisible() const { return !tipWidget_->isHidden(); }

void LumEnterPasswordDialog::showMessage(const QString& text) {
    labelMessage_->setText(text);
    labelMessage_->setToolTip(text);
}

int LumEnterPasswordDialog::checkPasswordEdit() {
    const QString text = passwordEdit_->text();
    QString message;
    int result = 0;
    if (isSetMode()) {
        result = SettingInputCheck::checkPasswordInput(text, &message, notActivated_);
        // A refused password shows no strength; under 8 characters neither.
        const int length = text.size();
        pwdLevelWidget_->setLevel(
            result < 0 ? LumPasswordLevelWidget::None : LumPasswordLevelWidget::passwordLevel(result, length), length);
    } else {
        // A character the device would refuse is taken back here: sent, it
        // would cost one of the few attempts the device allows before it locks.
        result = SettingInputCheck::checkLongPasswordInput(text, &message);
    }
    if (result < 0) {
        if (result == kInputTooLong || result == kInputBadCharacter) passwordEdit_->takeBackLastKeystroke();
        showMessage(message);
        return result;
    }
    showMessage(QString());
    return result;
}

int LumEnterPasswordDialog::checkConfirmEdit() {
    QString message;
    const int result = SettingInputCheck::checkPasswordInput(confirmEdit_->text(), &message, notActivated_);
    if (result < 0) {
        if (result == kInputTooLong || result == kInputBadCharacter) confirmEdit_->takeBackLastKeystroke();
        showMessage(message);
        return result;
    }
    // Letter case counts.
    if (confirmEdit_->text() != passwordEdit_->text()) {
        showMessage(settingText("SETTIG_MODIFY_PWD_NOT_MATCH", "密码不一致"));
        return kMismatch;
    }
    showMessage(QString());
    return result;
}

void LumEnterPasswordDialog::updateOkEnabled() {
    const bool confirmShown = !confirmWidget_->isHidden();
    btnOK_->setEnabled(!passwordEdit_->text().isEmpty() && (!confirmShown || !confirmEdit_->text().isEmpty()));
}

void LumEnterPasswordDialog::slotPasswordEditChanged() {
    updateOkEnabled();
    checkPasswordEdit();
}

void LumEnterPasswordDialog::slotConfirmEditChanged() {
    updateOkEnabled();
    checkConfirmEdit();
}

void LumEnterPasswordDialog::slotBtnCancelClick() { done(0); }

void LumEnterPasswordDialog::done(int result) {
    // Nothing typed outlives the dialog's use; clearing is no edit to check.
    for (QLineEdit* edit : {static_cast<QLineEdit*>(passwordEdit_), static_cast<QLineEdit*>(confirmEdit_)}) {
        const QSignalBlocker quiet(edit);
        edit->clear();
    }
    LumBaseDialog::done(result);
}

void LumEnterPasswordDialog::slotBtnOKClick() { submit(); }

void LumEnterPasswordDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) submit();
    event->accept();
}

void LumEnterPasswordDialog::mousePressEvent(QMouseEvent* event) {
    // The title bar sits inside the layout's margins, so the press is tested
    // against where it really is rather than against the dialog's corner.
    if (event->button() == Qt::LeftButton && titleWidget_->geometry().contains(event->pos())) {
        moveWindowByMousePress(this, nullptr, event);
        return;
    }
    LumBaseDialog::mousePressEvent(event);
}

void LumEnterPasswordDialog::showEvent(QShowEvent* event) {
    if (deviceIds_.size() >= 2) {
        btnForgetPwd_->setVisible(true);
    } else if (deviceIds_.empty()) {
        // Nothing to decide by.
    } else if (auto device = hb::HalvoDeviceInfoManager::instance().findDevice(deviceIds_.front())) {
        // This client always reaches devices remotely: only a device that
        // resets its password by verification code offers the way.
        const bool resettable = device->getVerificationChangePwdCapability(-1) != 0;
        if (!resettable) {
            btnForgetPwd_->setVisible(false);
        } else if (mode_ == VerifyPassword) {
            btnForgetPwd_->setVisible(true);
        }
    }
    LumBaseDialog::showEvent(event);
}

void LumEnterPasswordDialog::slotBtnForgetPwdClick() {
    if (deviceIds_.empty()) return;
    const std::string& devId = deviceIds_.front();
    auto device = hb::HalvoDeviceInfoManager::instance().findDevice(devId);
    if (!device) return;
    const PasswordResetFlow& flow = passwordResetFlow();
    if (flow && device->getVerificationChangePwdCapability(-1) != 0) {
        // The dialog stays open whatever the reset's outcome.
        flow(this, devId);
        return;
    }
    showToast(settingText("IPCAPP_SETTING_CONTACT_ADMIN", "若忘记密码请联系管理员"));
}

void LumEnterPasswordDialog::submit() {
    if (checkPasswordEdit() < 0) return;
    if (!confirmWidget_->isHidden() && checkConfirmEdit() < 0) return;
    if (deviceIds_.empty()) return;
    showLoading(false);
    if (isSetMode()) {
        postSetPassword();
    } else {
        postAuthenticate();
    }
}

void LumEnterPasswordDialog::postSetPassword() {
    // Read on the GUI thread; the task owns its copies.
    kbusiness::device::ChangePasswordParams params;
    params.oldPassword = mode_ == SetRecorderInitialPassword ? recorderFactoryPassword() : std::string();
    params.newPassword = passwordEdit_->text().toStdString();
    params.enableMediaEncryption = mode_ == SetPasswordEnableEncryption;
    const std::vector<std::string> ids = deviceIds_;
    const RequestFactory factory = factory_;
    const EncryptPasswordMarks marks = marks_;
    QPointer<LumEnterPasswordDialog> self = this;
    UITaskProvider::instance(0).postTask([self, ids, params, factory, marks]() mutable {
        int succeeded = 0;
        int ret = kbusiness::device::error::kDeviceMissing;
        for (const std::string& id : ids) {
            auto device = hb::HalvoDeviceInfoManager::instance().findDevice(id);
            if (!device) {
                ret = kbusiness::device::error::kDeviceMissing;
                continue;
            }
            std::shared_ptr<kbusiness::device::DeviceRequest> request =
                factory ? factory(device) : hb::createSMBDeviceRequest(device, false, -1);
            params.fetchEncryptInfo = device->getDeviceType() == kRecorderKind;
            ret = kbusiness::device::UserDevComm().changePassword(request, device, params);
            if (ret != 0) continue;
            ++succeeded;
            const std::string mac = device->getMac();
            // The new password itself is not kept: the device record holds
            // it for the run.
            if (device->readMediaEncryptCapability(-1) != 0 && marks.setAuthenticationCompleted)
                marks.setAuthenticationCompleted(mac, true);
            if (marks.setPasswordCorrect) marks.setPasswordCorrect(mac, true);
        }
        if (ids.size() >= 2) {
            if (succeeded == 0) {
                ret = kNoneChanged;
            } else if (succeeded < static_cast<int>(ids.size())) {
                ret = kSomeNotChanged;
            }
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, ret] {
                if (self) Q_EMIT self->signalSetPwd(ret);
            },
            Qt::QueuedConnection);
    });
}

void LumEnterPasswordDialog::slotSetPasswordResult(int ret) {
    hideLoading();
    if (ret == 0) {
        done(1);
        return;
    }
    if (ret == kEncryptionNotSwitched) {
        done(2);
        return;
    }
    // A recorder out of reach is left to the operator's next try.
    if (ret == kDeviceUnreachable && mode_ == SetRecorderInitialPassword) return;
    showMessage(setPasswordFailureText(ret));
}

void LumEnterPasswordDialog::postAuthenticate() {
    // Read on the GUI thread; the task owns its copies.
    const std::string password = passwordEdit_->text().toStdString();
    const std::string devId = deviceIds_.front();
    RequestFactory factory = factory_;
    QPointer<LumEnterPasswordDialog> self = this;
    UITaskProvider::instance(0).postTask([self, devId, password, factory] {
        int remainTime = kNoRemainCount;
        int lockTime = 0;
        int ret = kbusiness::device::error::kDeviceMissing;
        if (auto device = hb::HalvoDeviceInfoManager::instance().findDevice(devId)) {
            std::shared_ptr<kbusiness::device::DeviceRequest> request =
                factory ? factory(device) : hb::createSMBDeviceRequest(device, false, -1);
            if (request && request->getCommParam()) request->getCommParam()->password = password;
            ret = kbusiness::device::UserDevComm().checkUserInfo(request, device, &remainTime, &lockTime);
        }
        // A dialog closed meanwhile hears nothing; the signal is queued to
        // the dialog's thread, where self is read.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, ret, remainTime, lockTime] {
                if (self) Q_EMIT self->signalAuth(ret, remainTime, lockTime);
            },
            Qt::QueuedConnection);
    });
}

void LumEnterPasswordDialog::slotAuthenticateResult(int ret, int remainTime, int lockTime) {
    hideLoading();
    if (ret == 0) {
        done(1);
        return;
    }
    if ((ret == LowPowerManager::kWaking || ret == LowPowerManager::kAsleep) && !deviceIds_.empty()) {
        if (!hb::HalvoDeviceInfoManager::instance().findDevice(deviceIds_.front())) {
            showMessage(getErrorMessageText(ret, true));
            return;
        }
        // The operator need not press OK again once the camera is awake;
        // a wake-up given up leaves the dialog as it was, without a message.
        // The count-down runs its own event loop: the dialog may be gone
        // when it ends.
        QPointer<LumEnterPasswordDialog> self = this;
        const bool awake = wakeDevice(ret);
        if (self && awake) {
            showLoading(false);
            postAuthenticate();
        }
        return;
    }
    showMessage(isPasswordErrorCode(ret) ? passwordErrorText(remainTime, lockTime) : getErrorMessageText(ret, true));
}

bool LumEnterPasswordDialog::wakeDevice(int ret) {
    // A waking camera is only waited for; a sleeping one is woken now.
    const int wakeMode = ret == LowPowerManager::kWaking ? WaitOnly : WakeNow;
    // On the heap: the count-down is a child of this dialog, and whoever
    // deletes this dialog while the count-down runs deletes it too. Nothing
    // of this dialog is touched once it ends.
    QPointer<LowPowerWakingUpDialog> waking =
        new LowPowerWakingUpDialog(deviceIds_.front(), this, false, wakeMode, wakeUpManager_);
    const int result = waking->exec();
    delete waking.data();
    return result == 1;
}

int showEncryptPasswordDialog(QWidget* parent, const std::string& deviceId, bool keepPasswordState, const QString& tip,
                              bool recordAuthentication, const EncryptPasswordMarks& marks,
                              LumEnterPasswordDialog::RequestFactory factory) {
    LumEnterPasswordDialog dialog({deviceId}, LumEnterPasswordDialog::VerifyPassword, parent, std::move(factory));
    dialog.setTitle(settingText("ENCRYPT_ENTER_PASSWORD_TITLE", "输入密码"));
    dialog.setTip(tip);
    dialog.setTipVisible(!tip.isEmpty());
    const int result = dialog.exec();
    if (auto device = hb::HalvoDeviceInfoManager::instance().findDevice(deviceId)) {
        const std::string mac = device->getMac();
        if (!keepPasswordState && marks.setPasswordCorrect) marks.setPasswordCorrect(mac, result == 1);
        if (recordAuthentication && marks.setAuthenticationCompleted) marks.setAuthenticationCompleted(mac, result == 1);
    }
    return result;
}
