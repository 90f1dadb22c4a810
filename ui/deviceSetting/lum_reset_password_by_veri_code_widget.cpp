// The device road first: its headers use "signals" as a plain name, which
// Qt's keywords would take.
// clang-format off
#include "business/device/change_password_params.h"
#include "business/device/device_request_error.h"
#include "business/device/user_dev_comm.h"
#include "business/halvo/create_smb_device_request.h"
#include "business/halvo/halvo_device_info_manager.h"
#include "business/halvo/request_device_verify_code.h"
#include "ui/deviceSetting/lum_reset_password_by_veri_code_widget.h"
// clang-format on

#include <QCoreApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

#include "ui/deviceSetting/device_setting_custom_signal.h"
#include "ui/deviceSetting/lum_check_password_widget.h"
#include "ui/deviceSetting/setting_input_check.h"
#include "ui/widgets/field_signals.h"
#include "ui/widgets/lum_loading_button.h"
#include "ui/widgets/lum_password_line_edit.h"
#include "ui/widgets/lum_sanity_check_edit.h"
#include "ui/widgets/translated_text.h"
#include "ui/widgets/ui_task_provider.h"

namespace hb = kbusiness::HalvoBusiness;

namespace {

constexpr int kInputTooLong = -4;
constexpr int kInputBadCharacter = -2;
constexpr int kToastMs = 1500;
constexpr int kPhoneToastMs = 5000;
// One past the six digits of a code: the key going too far is still taken
// back, and a long paste is cut at once instead of one nested change per
// character.
constexpr int kMaxCodeChars = 7;

// Read and written on the GUI thread only.
int64_t lastCodeTime = 0;

QString u8(const char* text) { return QString::fromUtf8(text); }
QString t(const char* id, const char* chinese) { return translatedText("SettingDeviceStringConstant", id, chinese); }

int64_t nowSeconds() { return QDateTime::currentSecsSinceEpoch(); }

// The pages alive, in order of construction. GUI thread only.
std::vector<LumResetPasswordByVeriCodeWidget*>& livePages() {
    static std::vector<LumResetPasswordByVeriCodeWidget*> pages;
    return pages;
}

// A code request's answer, on the GUI thread. The code went out even when
// the page that asked is gone, so its time is kept for the pages to come,
// and every page open now hears the answer.
void answerPages(int errorCode, const std::string& phone) {
    if (errorCode >= 0) lastCodeTime = nowSeconds();
    // A copy: a page may go while another takes the answer.
    const std::vector<QPointer<LumResetPasswordByVeriCodeWidget>> pages(livePages().begin(), livePages().end());
    for (const auto& page : pages) {
        if (page) page->slotGetVerifyCode(errorCode, phone);
    }
}

QString countDownText(int64_t seconds) {
    return QStringLiteral("%1%2%3%4").arg(t("SETTING_RESET_PWD_REGET_VERIFY_CODE", "重新获取"), QStringLiteral("("),
                                         QString::number(seconds), QStringLiteral("s)"));
}

}  // namespace

int64_t LumResetPasswordByVeriCodeWidget::lastVerifyCodeTime() { return lastCodeTime; }
void LumResetPasswordByVeriCodeWidget::setLastVerifyCodeTime(int64_t seconds) { lastCodeTime = seconds; }

LumResetPasswordByVeriCodeWidget::LumResetPasswordByVeriCodeWidget(
    const std::string& deviceId, QWidget* parent, LumEnterPasswordDialog::RequestFactory factory,
    std::shared_ptr<knet::gateway::ServiceGateway> cloud)
    : deviceId_(deviceId), factory_(std::move(factory)), cloud_(std::move(cloud)) {
    if (parent) setParent(parent);
    setObjectName("LumResetPasswordByVeriCodeWidget");
    setMinimumSize(480, 262);
    setStyleSheet("QWidget#LumResetPasswordByVeriCodeWidget{background-color: #FFFFFF;}");

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(24, 16, 24, 16);
    labelPhoneNum_ = new QLabel(this);
    labelPhoneNum_->setObjectName("labelPhoneNum");
    labelPhoneNum_->setFixedSize(432, 40);
    labelPhoneNum_->setWordWrap(true);
    labelPhoneNum_->setTextFormat(Qt::PlainText);
    labelPhoneNum_->setText(t("SETTING_RESET_PWD_PHONE_NUM",
                              "为了设备安全，请先验证手机号，再重置密码。点击“获取验证码”按钮，"
                              "我们将向设备绑定的手机号发送验证短信。"));
    root->addWidget(labelPhoneNum_);

    auto* codeRow = new QHBoxLayout;
    codeRow->addWidget(new QLabel(u8("验证码"), this));
    verifyEdit_ = new LumSanityCheckEdit(this);
    verifyEdit_->setObjectName("verifyEdit");
    verifyEdit_->setPlaceholderText(u8("请输入验证码"));
    verifyEdit_->lineEdit()->setMaxLength(kMaxCodeChars);
    verifyEdit_->setStyleSheets("QLineEdit{font: 12px;border: 1px solid #CCCCCC;color: #333333;}",
                                "QLineEdit{font: 12px;border: 1px solid #FF3B30;color: #333333;}");
    codeRow->addWidget(verifyEdit_, 1);
    btnVerify_ = new LumLoadingButton(this);
    btnVerify_->setObjectName("btnVerify");
    btnVerify_->setFixedSize(100, 32);
    btnVerify_->setText(t("SETTING_RESET_PWD_GET_VERIFY_CODE", "获取验证码"));
    codeRow->addWidget(btnVerify_);
    root->addLayout(codeRow);

    widgetNewPassword_ = new LumCheckPasswordWidget(this);
    widgetNewPassword_->setObjectName("widgetNewPassword");
    widgetNewPassword_->setFixedHeight(72);
    root->addWidget(widgetNewPassword_);

    auto* bottomRow = new QHBoxLayout;
    labelMessage_ = new QLabel(this);
    labelMessage_->setObjectName("labelMessage");
    labelMessage_->setFixedWidth(309);
    labelMessage_->setWordWrap(true);
    labelMessage_->setTextFormat(Qt::PlainText);
    labelMessage_->setStyleSheet("QLabel#labelMessage{color: #FF3B30;}");
    bottomRow->addWidget(labelMessage_);
    bottomRow->addStretch(1);
    btnNextStep_ = new QPushButton(u8("确定"), this);
    btnNextStep_->setObjectName("btnNextStep");
    btnNextStep_->setFixedSize(97, 32);
    btnNextStep_->setEnabled(false);
    bottomRow->addWidget(btnNextStep_);
    root->addLayout(bottomRow);

    initLoading(DeviceSettingCustomSignal::instance()->getLoadingGifPath());

    countDownTimer_.setSingleShot(true);
    countDownTimer_.setInterval(kCountDownStepMs);
    connect(&countDownTimer_, &QTimer::timeout, this, &LumResetPasswordByVeriCodeWidget::slotVerifyCodeTimer);
    connect(btnVerify_, &QPushButton::clicked, this, &LumResetPasswordByVeriCodeWidget::slotButtonClick);
    connect(btnNextStep_, &QPushButton::clicked, this, &LumResetPasswordByVeriCodeWidget::slotButtonClick);
    connect(verifyEdit_->lineEdit(), &QLineEdit::editingFinished, this,
            &LumResetPasswordByVeriCodeWidget::slotInputFinish);
    connect(verifyEdit_->lineEdit(), &QLineEdit::textChanged, this,
            &LumResetPasswordByVeriCodeWidget::slotLineEditTextChanged);
    connect(widgetNewPassword_, &LumCheckPasswordWidget::signalCheckPasswordResult, this,
            &LumResetPasswordByVeriCodeWidget::slotNewPasswordEditChanged);
    connect(this, &LumResetPasswordByVeriCodeWidget::signalResetPassword, this,
            &LumResetPasswordByVeriCodeWidget::slotResetPassword, Qt::QueuedConnection);

    if (auto device = hb::HalvoDeviceInfoManager::instance().findDevice(deviceId_)) {
        if (!device->isActivated()) widgetNewPassword_->setNotActivated(true);
    }
    livePages().push_back(this);
    // A count-down another page started goes on here.
    slotVerifyCodeTimer();
}

LumResetPasswordByVeriCodeWidget::~LumResetPasswordByVeriCodeWidget() {
    auto& pages = livePages();
    pages.erase(std::remove(pages.begin(), pages.end(), this), pages.end());
    disconnectFieldsFrom(this);
}

QString LumResetPasswordByVeriCodeWidget::codeText() const { return verifyEdit_->lineEdit()->text(); }

void LumResetPasswordByVeriCodeWidget::slotButtonClick() {
    QObject* from = sender();
    if (from == btnVerify_) {
        requestCode();
    } else if (from == btnNextStep_) {
        if (!checkInputs()) return;
        showLoading(false);
        postReset();
    }
}

void LumResetPasswordByVeriCodeWidget::requestCode() {
    btnVerify_->startLoading();
    auto report = [](int errorCode, const std::string& phone) {
        // The gateway's thread: the pages are reached on the GUI thread only.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [errorCode, phone] { answerPages(errorCode, phone); },
            Qt::QueuedConnection);
    };
    if (cloud_) {
        hb::requestDeviceVerifyCode(deviceId_, report, cloud_);
    } else {
        hb::requestDeviceVerifyCode(deviceId_, report);
    }
}

void LumResetPasswordByVeriCodeWidget::slotGetVerifyCode(int errorCode, const std::string& phoneNum) {
    btnVerify_->stopLoading();
    if (errorCode < 0) {
        // A count-down that another answer started goes on: stopLoading
        // enabled the button.
        slotVerifyCodeTimer();
        showToastFor(LumEnterPasswordDialog::setPasswordFailureText(errorCode), kToastMs);
        return;
    }
    lastCodeTime = nowSeconds();
    // The button stays disabled from here: stopLoading enabled it, and the
    // first tick is a second away.
    slotVerifyCodeTimer();
    if (!phoneNum.empty()) {
        showToastFor(t("SETTING_DEVICE_PWD_SEND_PHONENUM", "已向%1发送验证码，请填写验证码，并确认新密码")
                         .arg(QString::fromStdString(phoneNum)),
                     kPhoneToastMs);
    }
}

void LumResetPasswordByVeriCodeWidget::slotVerifyCodeTimer() {
    const int64_t now = nowSeconds();
    if (lastCodeTime != 0 && lastCodeTime + kCountDownSeconds >= now) {
        btnVerify_->setEnabled(false);
        btnVerify_->setText(countDownText(lastCodeTime - now + kCountDownSeconds));
        countDownTimer_.start(kCountDownStepMs);
        return;
    }
    countDownTimer_.stop();
    btnVerify_->setEnabled(true);
    btnVerify_->setText(t("SETTING_RESET_PWD_GET_VERIFY_CODE", "获取验证码"));
}

void LumResetPasswordByVeriCodeWidget::slotInputFinish() {
    QString message;
    if (SettingInputCheck::checkVerificationCodeInput(codeText(), &message) < 0) {
        verifyEdit_->showError(message);
    } else {
        verifyEdit_->clearError();
    }
}

void LumResetPasswordByVeriCodeWidget::slotLineEditTextChanged() {
    btnNextStep_->setEnabled(checkInputs());
    QString message;
    const int result = SettingInputCheck::checkVerificationCodeInput(codeText(), &message);
    if (result == kInputTooLong || result == kInputBadCharacter) {
        verifyEdit_->removeCharBeforeCursor();
        verifyEdit_->showError(message);
    } else {
        // While typing, only over-long input and wrong characters are flagged.
        verifyEdit_->clearError();
    }
}

void LumResetPasswordByVeriCodeWidget::slotNewPasswordEditChanged(int errorcode, const QString& erorMsg) {
    if (errorcode < 0) {
        btnNextStep_->setEnabled(false);
        labelMessage_->setText(erorMsg);
        return;
    }
    btnNextStep_->setEnabled(true);
    labelMessage_->clear();
}

bool LumResetPasswordByVeriCodeWidget::checkInputs() {
    if (!widgetNewPassword_->isValid()) return false;
    QString message;
    if (SettingInputCheck::checkVerificationCodeInput(codeText(), &message) < 0) {
        verifyEdit_->showError(message);
        return false;
    }
    verifyEdit_->clearError();
    return true;
}

void LumResetPasswordByVeriCodeWidget::postReset() {
    // Read on the GUI thread; the task owns its copies.
    kbusiness::device::ChangePasswordParams params;
    params.newPassword = widgetNewPassword_->newPassword().toStdString();
    params.verificationCode = codeText().toStdString();
    params.verification = 1;
    params.fetchEncryptInfo = true;
    const std::string id = deviceId_;
    const LumEnterPasswordDialog::RequestFactory factory = factory_;
    QPointer<LumResetPasswordByVeriCodeWidget> self = this;
    UITaskProvider::instance(0).postTask([self, id, params, factory] {
        int ret = kbusiness::device::error::kDeviceMissing;
        if (auto device = hb::HalvoDeviceInfoManager::instance().findDevice(id)) {
            std::shared_ptr<kbusiness::device::DeviceRequest> request =
                factory ? factory(device) : hb::createSMBDeviceRequest(device, false, -1);
            ret = kbusiness::device::UserDevComm().changePassword(request, device, params);
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, ret] {
                if (self) Q_EMIT self->signalResetPassword(ret);
            },
            Qt::QueuedConnection);
    });
}

void LumResetPasswordByVeriCodeWidget::slotResetPassword(int result) {
    hideLoading();
    if (result >= 0) {
        showSuccessToast(t("SETTING_RESET_PASSWORD_SUCCESS", "密码重置成功"), kToastMs);
        onSimulateClick(1);
        return;
    }
    showToastFor(LumEnterPasswordDialog::setPasswordFailureText(result), kToastMs);
}
