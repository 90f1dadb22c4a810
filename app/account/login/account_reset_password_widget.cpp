#include "app/account/login/account_reset_password_widget.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/account/halvo_account_manager.h"
#include "app/account/login/account_form_fields.h"
#include "app/registry/service_registry.h"
#include "ui/deviceSetting/setting_input_check.h"
#include "ui/widgets/field_signals.h"
#include "ui/widgets/lum_loading_button.h"
#include "ui/widgets/lum_password_level_widget.h"
#include "ui/widgets/lum_password_line_edit.h"
#include "ui/widgets/lum_sanity_check_edit.h"
#include "ui/widgets/lum_title_style_dialog.h"
#include "ui/widgets/translated_text.h"

namespace {

namespace Fields = AccountFormFields;
using namespace SettingInputCheck;

constexpr int kRowIndent = 24;

QString t(const char* id, const char* chinese) { return translatedText("HalvoStringConstant", id, chinese); }
QString src(const char* text) { return QCoreApplication::translate("AccountResetPasswordWidget", text); }

// Mail domains of public providers and their web-mail pages.
const QMap<QString, QString>& webMailTable() {
    static const QMap<QString, QString> table = {
        {QStringLiteral("qq.com"), QStringLiteral("https://mail.qq.com")},
        {QStringLiteral("foxmail.com"), QStringLiteral("https://mail.qq.com")},
        {QStringLiteral("163.com"), QStringLiteral("https://mail.163.com")},
        {QStringLiteral("126.com"), QStringLiteral("https://mail.126.com")},
        {QStringLiteral("yeah.net"), QStringLiteral("https://www.yeah.net")},
        {QStringLiteral("188.com"), QStringLiteral("https://www.188.com")},
        {QStringLiteral("sina.com"), QStringLiteral("https://mail.sina.com.cn")},
        {QStringLiteral("sina.cn"), QStringLiteral("https://mail.sina.com.cn")},
        {QStringLiteral("sohu.com"), QStringLiteral("https://mail.sohu.com")},
        {QStringLiteral("139.com"), QStringLiteral("https://mail.10086.cn")},
        {QStringLiteral("189.cn"), QStringLiteral("https://webmail30.189.cn")},
        {QStringLiteral("wo.cn"), QStringLiteral("https://mail.wo.cn")},
        {QStringLiteral("aliyun.com"), QStringLiteral("https://mail.aliyun.com")},
        {QStringLiteral("21cn.com"), QStringLiteral("https://mail.21cn.com")},
        {QStringLiteral("tom.com"), QStringLiteral("https://mail.tom.com")},
        {QStringLiteral("gmail.com"), QStringLiteral("https://mail.google.com")},
        {QStringLiteral("outlook.com"), QStringLiteral("https://outlook.live.com")},
        {QStringLiteral("hotmail.com"), QStringLiteral("https://outlook.live.com")},
        {QStringLiteral("live.com"), QStringLiteral("https://outlook.live.com")},
        {QStringLiteral("yahoo.com"), QStringLiteral("https://mail.yahoo.com")},
        {QStringLiteral("icloud.com"), QStringLiteral("https://www.icloud.com/mail")},
        {QStringLiteral("aol.com"), QStringLiteral("https://mail.aol.com")},
        {QStringLiteral("yandex.com"), QStringLiteral("https://mail.yandex.com")},
        {QStringLiteral("gmx.com"), QStringLiteral("https://www.gmx.com")},
    };
    return table;
}

QLabel* rowLabel(const QString& text, QWidget* parent) {
    QLabel* label = Fields::rowLabel(text, parent);
    label->setStyleSheet(QStringLiteral("font: 12px; color: #666666;"));
    return label;
}

QHBoxLayout* indentedRow() {
    auto* row = new QHBoxLayout();
    row->setContentsMargins(kRowIndent, 0, 0, 0);
    row->setSpacing(12);
    return row;
}

}  // namespace

AccountResetPasswordWidget::AccountResetPasswordWidget(QWidget* parent, const QString& account,
                                                       std::shared_ptr<HalvoAccountManager> manager)
    : manager_(manager ? std::move(manager) : ServiceRegistry::instance().accountManager()) {
    setParent(parent);
    setObjectName(QStringLiteral("AccountResetPasswordWidget"));
    setWindowTitle(src("ResetPasswordWidget"));
    countdownTimer_.setParent(this);
    countdownTimer_.setSingleShot(true);
    buildWidgets(account);
    connectWidgets();
}

AccountResetPasswordWidget::~AccountResetPasswordWidget() {
    disconnectFieldsFrom(this);
}

void AccountResetPasswordWidget::buildWidgets(const QString& account) {
    setFixedSize(480, 326);
    setStyleSheet(QStringLiteral("#AccountResetPasswordWidget{background-color: #FFFFFF;}"));
    auto* column = new QVBoxLayout(this);
    column->setSpacing(12);
    column->setContentsMargins(0, 24, 0, 24);

    stMail_ = new QLabel(src("我们已经发送了验证码到您的"), this);
    stMail_->setObjectName(QStringLiteral("stMail"));
    stMail_->setFixedWidth(180);
    stMail_->setStyleSheet(QStringLiteral("font: 12px; color: #666666;"));
    btnMail_ = new QPushButton(src("登录邮箱"), this);
    btnMail_->setObjectName(QStringLiteral("btnMail"));
    btnMail_->setFixedWidth(75);
    btnMail_->setFlat(true);
    btnMail_->setCursor(Qt::PointingHandCursor);
    btnMail_->setStyleSheet(QStringLiteral("QPushButton{border: none; color: #1785E6; font: 12px;}"));
    QHBoxLayout* notice = indentedRow();
    notice->setSpacing(0);
    notice->addSpacing(84);
    notice->addWidget(stMail_);
    notice->addWidget(btnMail_);
    notice->addStretch();
    column->addLayout(notice);

    userNameEdit_ = new QLineEdit(account, this);
    userNameEdit_->setObjectName(QStringLiteral("userNameEdit"));
    userNameEdit_->setFixedSize(272, 32);
    userNameEdit_->setMaxLength(Fields::kMaxFieldChars);
    userNameEdit_->setPlaceholderText(src("手机号或邮箱"));
    userNameEdit_->setStyleSheet(QLatin1String(Fields::kNormalStyle));
    QHBoxLayout* accountRow = indentedRow();
    accountRow->addWidget(rowLabel(src("Quorvex ID"), this));
    accountRow->addWidget(userNameEdit_);
    accountRow->addStretch();
    column->addLayout(accountRow);

    verifyEdit_ = Fields::checkedField("verifyEdit", QSize(150, 34), src("请输入验证码"), false, this);
    btnVerify_ = new LumLoadingButton(this);
    btnVerify_->setObjectName(QStringLiteral("btnVerify"));
    btnVerify_->setText(t("HALVOAPP_ACCOUNT_GET_VERIFY_CODE", "获取验证码"));
    btnVerify_->setMinimumSize(114, 32);
    btnVerify_->setCursor(Qt::PointingHandCursor);
    btnVerify_->setStyleSheet(QStringLiteral(
        "QPushButton{background-color: #FFFFFF; border: 1px solid #CCCCCC; color: #333333; font: 12px;}"
        "QPushButton:hover, QPushButton:pressed{color: #1785E6;}"
        "QPushButton:disabled{color: #999999;}"));
    QHBoxLayout* codeRow = indentedRow();
    codeRow->addWidget(rowLabel(src("验证码"), this));
    codeRow->addWidget(verifyEdit_);
    codeRow->addSpacing(8 - codeRow->spacing());
    codeRow->addWidget(btnVerify_);
    codeRow->addStretch();
    column->addLayout(codeRow);

    passwordEdit_ = Fields::checkedField("passwordEdit", QSize(272, 34), src("请输入新密码"), true, this);
    passwordEdit_->setToolTip(src("请输入8-64位字符"));
    passlevelWidget_ = Fields::passwordLevelMeter(this);
    QHBoxLayout* passwordRow = indentedRow();
    passwordRow->addWidget(rowLabel(src("新密码"), this));
    passwordRow->addWidget(passwordEdit_);
    passwordRow->addWidget(passlevelWidget_);
    passwordRow->addStretch();
    column->addLayout(passwordRow);

    confirmEdit_ = Fields::checkedField("confirmEdit", QSize(272, 34), src("请再次输入新密码"), true, this);
    QHBoxLayout* confirmRow = indentedRow();
    confirmRow->addWidget(rowLabel(src("确认新密码"), this));
    confirmRow->addWidget(confirmEdit_);
    confirmRow->addStretch();
    column->addLayout(confirmRow);
    column->addStretch();

    stAccountErrorMsg_ =
        Fields::errorLine("stAccountErrorMsg", QStringLiteral("QLabel{\n\tcolor: #ff3e20;\n\tfont: 12px;}"), this);
    stAccountErrorMsg_->setFixedSize(220, 32);
    btnQuit_ = Fields::greyButton(src("退出"), "btnQuit", this);
    btnOK_ = Fields::blueButton(t("HALVOAPP_ACCOUNT_RESET_PASSWORD_OK", "确定"), "btnOK", this);
    QHBoxLayout* bottom = indentedRow();
    bottom->setSpacing(0);
    bottom->setContentsMargins(kRowIndent, 0, 24, 0);
    bottom->addWidget(stAccountErrorMsg_);
    bottom->addStretch();
    bottom->addWidget(btnQuit_);
    bottom->addSpacing(8);
    bottom->addWidget(btnOK_);
    column->addLayout(bottom);

    stMail_->hide();
    btnMail_->hide();
    passlevelWidget_->hide();
    stAccountErrorMsg_->hide();
    btnVerify_->setEnabled(!account.isEmpty());
}

void AccountResetPasswordWidget::connectWidgets() {
    connect(&countdownTimer_, &QTimer::timeout, this, &AccountResetPasswordWidget::slotVerifyCodeTimer);
    for (QLineEdit* edit : {userNameEdit_, static_cast<QLineEdit*>(verifyEdit_->lineEdit()),
                            static_cast<QLineEdit*>(passwordEdit_->lineEdit()),
                            static_cast<QLineEdit*>(confirmEdit_->lineEdit())}) {
        connect(edit, &QLineEdit::editingFinished, this, &AccountResetPasswordWidget::slotInputFinish);
    }
    connect(userNameEdit_, &QLineEdit::textChanged, this, &AccountResetPasswordWidget::slotLineEditTextChanged);
    connect(passwordEdit_->lineEdit(), &QLineEdit::textChanged, this,
            &AccountResetPasswordWidget::slotPasswordLevelChanged);
    connect(passwordEdit_->lineEdit(), &QLineEdit::textChanged, this,
            &AccountResetPasswordWidget::slotLineEditTextChanged);
    connect(confirmEdit_->lineEdit(), &QLineEdit::textChanged, this,
            &AccountResetPasswordWidget::slotLineEditTextChanged);
    connect(verifyEdit_->lineEdit(), &QLineEdit::textChanged, this,
            &AccountResetPasswordWidget::slotLineEditTextChanged);
    for (QPushButton* button : {static_cast<QPushButton*>(btnVerify_), btnOK_, btnMail_, btnQuit_}) {
        connect(button, &QPushButton::clicked, this, &AccountResetPasswordWidget::slotButtonClick);
    }
    if (manager_) {
        connect(manager_.get(), &HalvoAccountManager::signalGetVerifyCode, this,
                &AccountResetPasswordWidget::slotGetVerifyCode);
        connect(manager_.get(), &HalvoAccountManager::signalResetPassword, this,
                &AccountResetPasswordWidget::slotResetPassword);
    }
}

int AccountResetPasswordWidget::webMailAddress(const QString& account, QString* address) {
    const int at = account.indexOf(QLatin1Char('@'));
    if (at < 0) return -1;
    const auto found = webMailTable().constFind(account.mid(at + 1));
    if (found == webMailTable().constEnd()) return -1;
    if (address) *address = found.value();
    return 0;
}

int AccountResetPasswordWidget::accountType(const QString& account) {
    return checkCloudAccountInput(account, nullptr) == 1 ? kAccountEmail : kAccountMobile;
}

void AccountResetPasswordWidget::showErrorLine(const QString& text) { Fields::showErrorLine(stAccountErrorMsg_, text); }

int AccountResetPasswordWidget::checkAccountField(QString* messageOnly) {
    QString message;
    const int code = checkCloudAccountInput(userNameEdit_->text(), &message);
    if (messageOnly) {
        *messageOnly = message;
        return code;
    }
    if (code < 0) {
        userNameEdit_->setStyleSheet(QLatin1String(Fields::kErrorStyle));
        showErrorLine(message);
    } else {
        userNameEdit_->setStyleSheet(QLatin1String(Fields::kNormalStyle));
        stAccountErrorMsg_->hide();
    }
    return code;
}

int AccountResetPasswordWidget::checkCodeField(QString* messageOnly) {
    QString message;
    const int code = checkVerificationCodeInput(verifyEdit_->lineEdit()->text(), &message);
    if (messageOnly) {
        *messageOnly = message;
        return code;
    }
    if (!Fields::showFailure(verifyEdit_, code, message, stAccountErrorMsg_)) {
        verifyEdit_->clearError();
        stAccountErrorMsg_->hide();
    }
    return code;
}

int AccountResetPasswordWidget::checkPasswordField(LumSanityCheckEdit* field, QString* messageOnly) {
    QString message;
    const int code = checkPasswordInput(field->lineEdit()->text(), &message, false);
    if (messageOnly) {
        *messageOnly = message;
        return code;
    }
    if (Fields::showFailure(field, code, message, stAccountErrorMsg_)) return code;
    stAccountErrorMsg_->hide();
    field->clearError();
    if (field == confirmEdit_ && Fields::showMismatch(confirmEdit_, passwordEdit_, stAccountErrorMsg_)) {
        return Fields::kMismatch;
    }
    return code;
}

bool AccountResetPasswordWidget::checkAllResetFields() {
    return checkAccountField() >= 0 && checkCodeField() >= 0 && checkPasswordField(passwordEdit_) >= 0 &&
           checkPasswordField(confirmEdit_) >= 0;
}

void AccountResetPasswordWidget::slotInputFinish() {
    QObject* from = sender();
    if (from == userNameEdit_) {
        checkAccountField();
    } else if (from == verifyEdit_->lineEdit()) {
        checkCodeField();
    } else if (from == passwordEdit_->lineEdit()) {
        checkPasswordField(passwordEdit_);
    } else if (from == confirmEdit_->lineEdit()) {
        checkPasswordField(confirmEdit_);
    }
}

void AccountResetPasswordWidget::slotLineEditTextChanged() {
    QObject* from = sender();
    QString message;
    if (from == userNameEdit_) {
        userNameEdit_->setStyleSheet(QLatin1String(Fields::kNormalStyle));
        btnMail_->hide();
        stMail_->hide();
        btnVerify_->setEnabled(!userNameEdit_->text().isEmpty());
        const int code = checkAccountField(&message);
        if (code == Fields::kTooLong || code == Fields::kBadCharacter) {
            const int cursor = userNameEdit_->cursorPosition();
            if (cursor > 0) {
                QString text = userNameEdit_->text();
                text.remove(cursor - 1, 1);
                userNameEdit_->setText(text);
                userNameEdit_->setCursorPosition(cursor - 1);
            }
            userNameEdit_->setStyleSheet(QLatin1String(Fields::kErrorStyle));
            showErrorLine(message);
        }
        return;
    }
    LumSanityCheckEdit* field = nullptr;
    int code = 0;
    if (from == verifyEdit_->lineEdit()) {
        field = verifyEdit_;
        code = checkCodeField(&message);
    } else if (from == passwordEdit_->lineEdit()) {
        field = passwordEdit_;
        code = checkPasswordField(passwordEdit_, &message);
    } else if (from == confirmEdit_->lineEdit()) {
        field = confirmEdit_;
        code = checkPasswordField(confirmEdit_, &message);
    }
    if (field) Fields::undoRefusedKey(field, code, message);
}

void AccountResetPasswordWidget::slotPasswordLevelChanged() {
    const QString text = passwordEdit_->lineEdit()->text();
    Fields::showPasswordLevel(passlevelWidget_, text, checkPasswordInput(text, nullptr, false));
}

void AccountResetPasswordWidget::slotButtonClick() {
    QObject* from = sender();
    const QString account = userNameEdit_->text();
    if (from == btnVerify_) {
        if (checkAccountField() < 0) return;
        verifyEdit_->lineEdit()->setFocus(Qt::OtherFocusReason);
        btnVerify_->startLoading();
        if (manager_) manager_->getVerifyCode(account.toStdString(), accountType(account));
    } else if (from == btnOK_) {
        if (!checkAllResetFields()) return;
        btnOK_->setText(t("HALVOAPP_ACCOUNT_RESET_PASSWORD_RESETING", "重置中......"));
        if (manager_) {
            const std::string password = passwordEdit_->lineEdit()->text().toStdString();
            // Counted first: a request refused at once replies within the call.
            if (resetsPending_ == 0) resetsSent_.clear();
            resetsSent_.push_back({account.toStdString(), password});
            ++resetsPending_;
            manager_->resetPassword(account.toStdString(), accountType(account), password,
                                    verifyEdit_->lineEdit()->text().toStdString());
        }
    } else if (from == btnMail_) {
        QString address;
        if (webMailAddress(account, &address) == 0) QDesktopServices::openUrl(QUrl(address));
    } else if (from == btnQuit_) {
        onSimulateClick(kResultQuit);
    }
}

void AccountResetPasswordWidget::slotGetVerifyCode(int code) {
    btnVerify_->stopLoading();
    btnVerify_->setEnabled(true);
    if (code != 0) {
        showToast(Fields::codeText(code));
        return;
    }
    const QString account = userNameEdit_->text();
    const int kind = checkCloudAccountInput(account, nullptr);
    if (kind == 1) {
        stMail_->setText(t("HALVOAPP_ACCOUNT_REGISTER_INFO_EMAIL", "我们已经发送了验证码到您的邮箱"));
        btnMail_->setVisible(webMailAddress(account, nullptr) == 0);
    } else if (kind == 2) {
        stMail_->setText(t("HALVOAPP_ACCOUNT_REGISTER_INFO_PHONE", "我们已经发送了验证码到您的手机"));
    }
    stMail_->show();
    countdown_ = kCountdownSeconds;
    showCountdown();
}

void AccountResetPasswordWidget::showCountdown() {
    btnVerify_->setEnabled(false);
    btnVerify_->setText(QStringLiteral("%1%2%3%4")
                            .arg(t("HALVOAPP_ACCOUNT_REGET_VERIFY_CODE", "重新获取"), QStringLiteral("("),
                                 QString::number(countdown_), QStringLiteral("s)")));
    countdownTimer_.start(kCountdownStepMs);
}

void AccountResetPasswordWidget::slotVerifyCodeTimer() {
    if (countdown_ > 0) {
        --countdown_;
        showCountdown();
        return;
    }
    countdownTimer_.stop();
    btnVerify_->setEnabled(true);
    btnVerify_->setText(t("HALVOAPP_ACCOUNT_GET_VERIFY_CODE", "获取验证码"));
}

void AccountResetPasswordWidget::slotResetPassword(int code) {
    if (resetsPending_ == 0) return;
    --resetsPending_;
    if (LumTitleStyleDialog* host = hostDialog()) host->hideLoading();
    if (code == 0) {
        updateSavedPasswords();
        onSimulateClick(kResultReset);
        return;
    }
    showToast(Fields::codeText(code));
    btnOK_->setText(t("HALVOAPP_ACCOUNT_RESET_PASSWORD_OK", "确定"));
}

void AccountResetPasswordWidget::updateSavedPasswords() {
    if (!manager_) return;
    // Resets that differ leave unknown which password the cloud took: the
    // saved ones are forgotten rather than guessed.
    bool agree = true;
    for (const SentReset& sent : resetsSent_)
        agree = agree && sent.account == resetsSent_.front().account && sent.password == resetsSent_.front().password;
    for (const SentReset& sent : resetsSent_)
        Fields::updateSavedPassword(*manager_, true, {}, sent.account, sent.password, !agree);
}

void AccountResetPasswordWidget::slotSimulateClick(int code) {
    if (code == LumTitleStyleDialog::kCancel || code == LumTitleStyleDialog::kExit) {
        onSimulateClick(kResultQuit);
        return;
    }
    LumTitleAbstractWidget::slotSimulateClick(code);
}
