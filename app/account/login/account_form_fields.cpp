#include "app/account/login/account_form_fields.h"

#include <QLabel>
#include <QPushButton>

#include "app/account/halvo_account_manager.h"
#include "ui/deviceSetting/error_message_text.h"
#include "ui/widgets/lum_password_level_widget.h"
#include "ui/widgets/lum_password_line_edit.h"
#include "ui/widgets/lum_sanity_check_edit.h"
#include "ui/widgets/translated_text.h"

namespace AccountFormFields {

const char* const kNormalStyle =
    "QLineEdit{padding-left: 12px;font: 12px;border-radius:2px;icon-size:32px 32px;border: 1px solid #C6C8CA;}";
const char* const kErrorStyle =
    "QLineEdit{padding-left: 12px;font: 12px;border-radius:2px;icon-size:32px 32px;border: 1px solid red;}";

namespace {
const char* const kShowPasswordIcon = ":/HalvoClient/Resources/Common/showpassword.png";
const char* const kHidePasswordIcon = ":/HalvoClient/Resources/Common/hidepassword.png";
constexpr int kRowLabelWidth = 72;
constexpr int kButtonWidth = 100;
constexpr int kButtonHeight = 32;
}  // namespace

void setUpCheckedField(LumSanityCheckEdit* field, bool password) {
    field->setErrorEnabled(false);
    field->setErrorLabelVisible(false);
    field->setIconSize(QSize(0, 0));
    field->setStyleSheets(QLatin1String(kNormalStyle), QLatin1String(kErrorStyle));
    LumPasswordLineEdit* edit = field->lineEdit();
    edit->setMaxLength(kMaxFieldChars);
    if (password) {
        edit->setEchoMode(QLineEdit::Password);
        edit->setEyeIcons(QLatin1String(kHidePasswordIcon), QLatin1String(kShowPasswordIcon));
    } else {
        edit->removeEyeAction();
    }
    edit->setAttribute(Qt::WA_InputMethodEnabled, false);
}

LumSanityCheckEdit* checkedField(const char* name, const QSize& size, const QString& placeholder, bool password,
                                 QWidget* parent) {
    auto* field = new LumSanityCheckEdit(parent);
    field->setObjectName(QLatin1String(name));
    field->setFixedSize(size);
    field->setPlaceholderText(placeholder);
    setUpCheckedField(field, password);
    return field;
}

QLabel* rowLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFixedWidth(kRowLabelWidth);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

LumPasswordLevelWidget* passwordLevelMeter(QWidget* parent) {
    auto* meter = new LumPasswordLevelWidget(parent);
    meter->setObjectName(QStringLiteral("passlevelWidget"));
    meter->setFixedSize(60, 32);
    return meter;
}

void showPasswordLevel(LumPasswordLevelWidget* meter, const QString& password, int code) {
    if (code < 0) {
        meter->hide();
        return;
    }
    const int length = password.size();
    meter->setLevel(LumPasswordLevelWidget::passwordLevel(code, length), length);
    meter->show();
}

QLabel* errorLine(const char* name, const QString& styleSheet, QWidget* parent) {
    auto* line = new QLabel(parent);
    line->setObjectName(QLatin1String(name));
    line->setTextFormat(Qt::PlainText);
    line->setStyleSheet(styleSheet);
    return line;
}

void showErrorLine(QLabel* line, const QString& text) {
    line->setText(text);
    line->show();
}

bool showFailure(LumSanityCheckEdit* field, int code, const QString& message, QLabel* line) {
    if (code >= 0) return false;
    field->showError(message);
    showErrorLine(line, message);
    return true;
}

bool showMismatch(LumSanityCheckEdit* confirm, const LumSanityCheckEdit* password, QLabel* line) {
    if (confirm->lineEdit()->text() == password->lineEdit()->text()) return false;
    const QString mismatch = translatedText("HalvoStringConstant", "HALVOAPP_ACCOUNT_PASSWORD_NOT_MATCH", "两次密码不一致");
    confirm->showError(mismatch);
    showErrorLine(line, mismatch);
    return true;
}

bool undoRefusedKey(LumSanityCheckEdit* field, int code, const QString& message) {
    if (code != kTooLong && code != kBadCharacter) return false;
    field->removeCharBeforeCursor();
    field->showError(message);
    return true;
}

void setGreyButtonFace(QPushButton* button) {
    button->setFixedSize(kButtonWidth, kButtonHeight);
    button->setStyleSheet(QStringLiteral(
        "QPushButton{background-color: #E6E6E6; color: #333333; border: none; border-radius: 2px; font: 12px;}"
        "QPushButton:hover{background-color: #CCCCCC;}"
        "QPushButton:pressed{background-color: #B3B3B3;}"));
}

void setBlueButtonFace(QPushButton* button) {
    button->setFixedSize(kButtonWidth, kButtonHeight);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral(
        "QPushButton{background-color: #1785E6; color: #FFFFFF; border: none; border-radius: 2px; font: 12px;}"
        "QPushButton:hover{background-color: #1476CC;}"
        "QPushButton:pressed{background-color: #0F5999;}"
        "QPushButton:disabled{background-color: rgba(23, 133, 230, 50);}"));
}

QPushButton* greyButton(const QString& text, const char* name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    setGreyButtonFace(button);
    return button;
}

QPushButton* blueButton(const QString& text, const char* name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    setBlueButtonFace(button);
    return button;
}

QString codeText(int code) { return getErrorMessageText(code, true); }

void updateSavedPassword(HalvoAccountManager& manager, bool cloud, const std::string& server,
                         const std::string& account, const std::string& password, bool forget) {
    if (account.empty()) return;
    AccountRecord record;
    if (cloud) {
        manager.store().findCloudAccount(account, record);
    } else {
        manager.store().findServerAccount(server, account, record);
    }
    if (record.account.empty() || !record.savePassword) return;
    if (forget) {
        record.password.clear();
        record.savePassword = record.autoLogin = false;
    } else {
        record.password = password;
    }
    manager.saveAccount(record, cloud);
}

}  // namespace AccountFormFields
