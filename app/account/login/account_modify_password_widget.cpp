#include "app/account/login/account_modify_password_widget.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/account/halvo_account_manager.h"
#include "app/account/login/account_form_fields.h"
#include "app/registry/service_registry.h"
#include "ui/deviceSetting/setting_input_check.h"
#include "ui/widgets/field_signals.h"
#include "ui/widgets/lum_password_level_widget.h"
#include "ui/widgets/lum_password_line_edit.h"
#include "ui/widgets/lum_sanity_check_edit.h"
#include "ui/widgets/translated_text.h"

namespace {

namespace Fields = AccountFormFields;

constexpr int kSuccessToastMs = 1500;
const char* const kLoadingAnimation = ":/HalvoClient/Resources/loading/Loading.gif";

LumSanityCheckEdit* fieldOf(QObject* edit, std::initializer_list<LumSanityCheckEdit*> fields) {
    for (LumSanityCheckEdit* f : fields)
        if (f->lineEdit() == edit) return f;
    return nullptr;
}

QString t(const char* id, const char* chinese) { return translatedText("HalvoStringConstant", id, chinese); }
QString src(const char* text) { return QCoreApplication::translate("AccountModifyPasswordWidget", text); }

LumSanityCheckEdit* passwordField(const char* name, const QString& placeholder, QWidget* parent) {
    return Fields::checkedField(name, QSize(272, 34), placeholder, true, parent);
}

}  // namespace

AccountModifyPasswordWidget::AccountModifyPasswordWidget(QWidget* parent,
                                                         std::shared_ptr<HalvoAccountManager> manager)
    : manager_(manager ? std::move(manager) : ServiceRegistry::instance().accountManager()) {
    setParent(parent);
    setObjectName(QStringLiteral("AccountModifyPasswordWidget"));
    setWindowTitle(src("AccountChangePasswordWidget"));
    initLoading(QLatin1String(kLoadingAnimation));
    if (manager_) {
        isCloud_ = manager_->isCloudLogin();
        userName_ = manager_->currentUserName();
        server_ = manager_->currentServer();
    }
    buildWidgets();
    connectWidgets();
}

AccountModifyPasswordWidget::~AccountModifyPasswordWidget() {
    disconnectFieldsFrom(this);
}

void AccountModifyPasswordWidget::buildWidgets() {
    setFixedSize(480, 282);
    setStyleSheet(QStringLiteral("#AccountModifyPasswordWidget{background-color: #FFFFFF;}"
                                 "QLabel{font: 12px; color: rgb(102, 102, 102);}"));
    auto* column = new QVBoxLayout(this);
    column->setSpacing(16);
    column->setContentsMargins(24, 24, 24, 24);

    auto* notice = new QLabel(src("密码修改后，该用户需要重新登录"), this);
    notice->setObjectName(QStringLiteral("label_4"));
    notice->setFixedHeight(18);
    notice->setStyleSheet(QStringLiteral("font-family: \"Microsoft YaHei\";"));
    column->addWidget(notice);

    const QString placeholder = isCloud_
        ? t("HALVOAPP_ACCOUNT_INPUT_PASSWORD_SIX_TO_THIRTY_TWO", "6-32位字符")
        : t("HALVOAPP_ACCOUNT_INPUT_PASSWORD_EIGHT_TO_SIXTY_FOUR", "8-64位字符");
    oldPasswordEdit_ = passwordField("oldPasswordEdit", src("请输入原密码"), this);
    newPasswordEdit_ = passwordField("newPasswordEdit", placeholder, this);
    confirmEdit_ = passwordField("confirmEdit", placeholder, this);
    passlevelWidget_ = Fields::passwordLevelMeter(this);

    struct Row {
        const char* labelName;
        const char* text;
        LumSanityCheckEdit* field;
    };
    for (const Row& r : {Row{"label_3", "原密码", oldPasswordEdit_}, Row{"label", "新密码", newPasswordEdit_},
                         Row{"label_2", "确认新密码", confirmEdit_}}) {
        auto* row = new QHBoxLayout();
        row->setSpacing(12);
        QLabel* label = Fields::rowLabel(src(r.text), this);
        label->setObjectName(QLatin1String(r.labelName));
        row->addWidget(label);
        row->addWidget(r.field);
        if (r.field == newPasswordEdit_) row->addWidget(passlevelWidget_);
        row->addStretch();
        column->addLayout(row);
    }

    labelError_ = Fields::errorLine("labelError", QStringLiteral("color: #FFEB5E54;"), this);
    btnExit_ = Fields::greyButton(src("退出"), "btnExit", this);
    btnOK_ = Fields::blueButton(src("确定"), "btnOK", this);
    auto* bottom = new QHBoxLayout();
    bottom->setSpacing(8);
    bottom->addWidget(labelError_);
    bottom->addStretch();
    bottom->addWidget(btnExit_);
    bottom->addWidget(btnOK_);
    column->addLayout(bottom);

    passlevelWidget_->hide();
    labelError_->hide();
}

void AccountModifyPasswordWidget::connectWidgets() {
    for (LumSanityCheckEdit* field : {oldPasswordEdit_, newPasswordEdit_, confirmEdit_}) {
        connect(field->lineEdit(), &QLineEdit::editingFinished, this, &AccountModifyPasswordWidget::slotInputFinish);
    }
    connect(oldPasswordEdit_->lineEdit(), &QLineEdit::textChanged, this,
            &AccountModifyPasswordWidget::slotLineEditTextChanged);
    connect(newPasswordEdit_->lineEdit(), &QLineEdit::textChanged, this,
            &AccountModifyPasswordWidget::slotPasswordLevelChanged);
    connect(newPasswordEdit_->lineEdit(), &QLineEdit::textChanged, this,
            &AccountModifyPasswordWidget::slotLineEditTextChanged);
    connect(confirmEdit_->lineEdit(), &QLineEdit::textChanged, this,
            &AccountModifyPasswordWidget::slotLineEditTextChanged);
    connect(btnOK_, &QPushButton::clicked, this, &AccountModifyPasswordWidget::slotBtnClick);
    connect(btnExit_, &QPushButton::clicked, this, &AccountModifyPasswordWidget::slotBtnClick);
    if (manager_) {
        connect(manager_.get(), &HalvoAccountManager::signalModifyPassword, this,
                &AccountModifyPasswordWidget::slotModifyPassword);
    }
}

int AccountModifyPasswordWidget::check(const QString& text, QString* message) const {
    return isCloud_ ? SettingInputCheck::checkResetPasswordInput(text, message)
                    : SettingInputCheck::checkPasswordInput(text, message, false);
}

void AccountModifyPasswordWidget::showErrorLine(const QString& text) { Fields::showErrorLine(labelError_, text); }

int AccountModifyPasswordWidget::checkField(LumSanityCheckEdit* field, QString* messageOnly) {
    QString message;
    const int code = check(field->lineEdit()->text(), &message);
    errorFlag_ = code < 0;
    if (messageOnly) {
        *messageOnly = message;
        return code;
    }
    if (Fields::showFailure(field, code, message, labelError_)) return code;
    if (field == confirmEdit_ && Fields::showMismatch(confirmEdit_, newPasswordEdit_, labelError_)) {
        errorFlag_ = true;
        return Fields::kMismatch;
    }
    field->clearError();
    return code;
}

bool AccountModifyPasswordWidget::checkAllFields() {
    return checkField(oldPasswordEdit_) >= 0 && checkField(newPasswordEdit_) >= 0 && checkField(confirmEdit_) >= 0;
}

std::string AccountModifyPasswordWidget::newPasswordText() const {
    return newPasswordEdit_->lineEdit()->text().toStdString();
}

void AccountModifyPasswordWidget::slotInputFinish() {
    if (LumSanityCheckEdit* field = fieldOf(sender(), {oldPasswordEdit_, newPasswordEdit_, confirmEdit_})) {
        checkField(field);
    }
}

void AccountModifyPasswordWidget::slotLineEditTextChanged() {
    labelError_->hide();
    errorFlag_ = false;
    LumSanityCheckEdit* field = fieldOf(sender(), {oldPasswordEdit_, newPasswordEdit_, confirmEdit_});
    if (!field) return;
    QString message;
    const int code = checkField(field, &message);
    if (Fields::undoRefusedKey(field, code, message)) showErrorLine(message);
}

void AccountModifyPasswordWidget::slotPasswordLevelChanged() {
    const QString text = newPasswordEdit_->lineEdit()->text();
    QString message;
    const int code = check(text, &message);
    if (code < 0) showErrorLine(message);
    Fields::showPasswordLevel(passlevelWidget_, text, code);
}

void AccountModifyPasswordWidget::slotBtnClick() {
    if (sender() == btnExit_) {
        onSimulateClick(kResultExit);
        return;
    }
    if (errorFlag_ || !checkAllFields()) return;
    showLoading(false);
    if (!manager_) return;
    // Set first: a request refused at once replies before modifyPassword returns.
    changePending_ = true;
    manager_->modifyPassword(oldPasswordEdit_->lineEdit()->text().toStdString(), newPasswordText());
}

void AccountModifyPasswordWidget::slotSimulateClick(int code) {
    if (changePending_) return;
    LumTitleAbstractWidget::slotSimulateClick(code);
}

void AccountModifyPasswordWidget::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && btnOK_->isEnabled()) {
        btnOK_->click();
    }
    LumTitleAbstractWidget::keyPressEvent(event);
}

void AccountModifyPasswordWidget::showEvent(QShowEvent* event) {
    oldPasswordEdit_->lineEdit()->setFocus(Qt::OtherFocusReason);
    LumTitleAbstractWidget::showEvent(event);
}

void AccountModifyPasswordWidget::slotModifyPassword(int code, const QString& newPassword) {
    if (!changePending_) return;
    changePending_ = false;
    hideLoading();
    if (code == 0 || code == kLoginAgain) {
        // The cloud's "log in again" may come before the change was made:
        // the old password might still be the valid one.
        if (manager_) {
            Fields::updateSavedPassword(*manager_, isCloud_, server_, userName_, newPassword.toStdString(),
                                        code == kLoginAgain);
        }
        if (code == 0) {
            showSuccessToast(t("HALVOAPP_ACCOUNT_MODIFY_PASSWORD_RESULT_SUCCEED", "修改密码成功"), kSuccessToastMs);
        }
        onSimulateClick(kResultChanged);
        return;
    }
    showErrorLine(code == kWrongOldPassword
                      ? t("HALVOAPP_ACCOUNT_MODIFY_PASSWORD_ORIGIN_PWD_ERROR", "原密码错误")
                      : Fields::codeText(code));
    errorFlag_ = true;
}
