#include "ui/deviceSetting/lum_check_password_widget.h"

#include <QGridLayout>
#include <QLabel>

#include "ui/deviceSetting/setting_input_check.h"
#include "ui/widgets/lum_password_level_widget.h"
#include "ui/widgets/lum_password_line_edit.h"
#include "ui/widgets/translated_text.h"

namespace {

constexpr int kInputTooLong = -4;
constexpr int kInputBadCharacter = -2;
// One past the longest password the checks take: the key going too far is
// still taken back, and a long paste is cut at once instead of one nested
// change per character.
constexpr int kMaxFieldChars = 65;

constexpr const char* kErrorStyle = "QLineEdit{font: 12px;border: 1px solid #FF3B30;color: #333333;}";
constexpr const char* kNormalStyle = "QLineEdit{font: 12px;border: 1px solid #CCCCCC;color: #333333;}";

QString u8(const char* text) { return QString::fromUtf8(text); }

LumPasswordLineEdit* passwordEdit(const char* name, const char* placeholder, QWidget* parent) {
    auto* edit = new LumPasswordLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setPlaceholderText(u8(placeholder));
    edit->setEchoMode(QLineEdit::Password);
    edit->setAttribute(Qt::WA_InputMethodEnabled, false);
    edit->setMaxLength(kMaxFieldChars);
    edit->setEyeIcons(":/Common/deviceSetting/Resources/lum/showpassword.png",
                      ":/Common/deviceSetting/Resources/lum/hidepassword.png");
    edit->setStyleSheet(kNormalStyle);
    return edit;
}

}  // namespace

LumCheckPasswordWidget::LumCheckPasswordWidget(QWidget* parent) : QWidget(parent) {
    setMaximumWidth(kMaxWidth);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    newPasswordEdit_ = passwordEdit("newPasswordEdit", "大小写字母、数字、符号的组合", this);
    newPwdLevelWidget_ = new LumPasswordLevelWidget(this);
    newPwdLevelWidget_->setObjectName("newPwdLevelWidget");
    confirmPasswordEdit_ = passwordEdit("confirmPasswordEdit", "请再次输入密码", this);
    grid->addWidget(new QLabel(u8("新密码"), this), 0, 0);
    grid->addWidget(newPasswordEdit_, 0, 1);
    grid->addWidget(newPwdLevelWidget_, 0, 2);
    grid->addWidget(new QLabel(u8("确认新密码"), this), 1, 0);
    grid->addWidget(confirmPasswordEdit_, 1, 1);
    connect(newPasswordEdit_, &QLineEdit::textChanged, this, &LumCheckPasswordWidget::slotNewPasswordEditChanged);
    connect(confirmPasswordEdit_, &QLineEdit::textChanged, this,
            &LumCheckPasswordWidget::slotNewPasswordEditChanged);
}

QString LumCheckPasswordWidget::newPassword() const { return newPasswordEdit_->text(); }

bool LumCheckPasswordWidget::isValid() { return isHidden() || check(nullptr) >= 0; }

int LumCheckPasswordWidget::slotNewPasswordEditChanged() { return check(sender()); }

int LumCheckPasswordWidget::check(QObject* changed) {
    int result = 0;
    QString message;
    LumPasswordLineEdit* current = nullptr;
    if (!changed || changed == newPasswordEdit_) {
        const QString text = newPasswordEdit_->text();
        result = SettingInputCheck::checkPasswordInput(text, &message, notActivated_);
        newPwdLevelWidget_->setLevel(
            result < 0 ? LumPasswordLevelWidget::None : LumPasswordLevelWidget::passwordLevel(result, text.size()),
            text.size());
        current = newPasswordEdit_;
    }
    if ((!changed && result >= 0) || changed == confirmPasswordEdit_) {
        message.clear();
        result = SettingInputCheck::checkPasswordInput(confirmPasswordEdit_->text(), &message, notActivated_);
        current = confirmPasswordEdit_;
    }
    if (!current) return result;
    if (result == kInputTooLong || result == kInputBadCharacter) {
        // The shortened text is checked again through textChanged; this
        // outcome is reported last, so the owner keeps its message.
        current->takeBackLastKeystroke();
    } else if (result < 0) {
        current->setStyleSheet(kErrorStyle);
    } else if (current == confirmPasswordEdit_ && current->text() != newPasswordEdit_->text()) {
        message = translatedText("SettingDeviceStringConstant", "SETTIG_MODIFY_PWD_NOT_MATCH", "密码不一致");
        result = kMismatch;
    } else {
        current->setStyleSheet(kNormalStyle);
    }
    Q_EMIT signalCheckPasswordResult(result, result < 0 ? message : QString());
    return result;
}
