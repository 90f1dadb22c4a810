#include "app/account/login/account_form_fields.h"

#include <QPushButton>

#include "net/utils/error_text_registry.h"
#include "ui/widgets/lum_password_line_edit.h"
#include "ui/widgets/lum_sanity_check_edit.h"

namespace AccountFormFields {

const char* const kNormalStyle =
    "QLineEdit{padding-left: 12px;font: 12px;border-radius:2px;icon-size:32px 32px;border: 1px solid #C6C8CA;}";
const char* const kErrorStyle =
    "QLineEdit{padding-left: 12px;font: 12px;border-radius:2px;icon-size:32px 32px;border: 1px solid red;}";

namespace {
const char* const kShowPasswordIcon = ":/HalvoClient/Resources/Common/showpassword.png";
const char* const kHidePasswordIcon = ":/HalvoClient/Resources/Common/hidepassword.png";
}  // namespace

void setUpCheckedField(LumSanityCheckEdit* field, bool password) {
    field->setErrorEnabled(false);
    field->setErrorLabelVisible(false);
    field->setIconSize(QSize(0, 0));
    field->setStyleSheets(QLatin1String(kNormalStyle), QLatin1String(kErrorStyle));
    LumPasswordLineEdit* edit = field->lineEdit();
    if (password) {
        edit->setEchoMode(QLineEdit::Password);
        edit->setEyeIcons(QLatin1String(kHidePasswordIcon), QLatin1String(kShowPasswordIcon));
    } else {
        edit->removeEyeAction();
    }
    edit->setAttribute(Qt::WA_InputMethodEnabled, false);
}

void setGreyButtonFace(QPushButton* button) {
    button->setFixedSize(100, 32);
    button->setStyleSheet(QStringLiteral(
        "QPushButton{background-color: #E6E6E6; color: #333333; border: none; border-radius: 2px; font: 12px;}"
        "QPushButton:hover{background-color: #CCCCCC;}"
        "QPushButton:pressed{background-color: #B3B3B3;}"));
}

void setBlueButtonFace(QPushButton* button) {
    button->setFixedSize(100, 32);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral(
        "QPushButton{background-color: #1785E6; color: #FFFFFF; border: none; border-radius: 2px; font: 12px;}"
        "QPushButton:hover{background-color: #1476CC;}"
        "QPushButton:pressed{background-color: #0F5999;}"
        "QPushButton:disabled{background-color: rgba(23, 133, 230, 50);}"));
}

QString codeText(int code) { return QString::fromStdString(knet::utils::errorText(knet::gateway::Error(code))); }

}  // namespace AccountFormFields
