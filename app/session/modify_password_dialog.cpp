/*
 * Builds the modal change-password dialog on the stack, hosts the account page in it and turns the
 * page's result code into a yes or no.
 */
#include "app/session/modify_password_dialog.h"

#include "app/account/login/account_modify_password_widget.h"
#include "ui/widgets/lum_title_style_dialog.h"
#include "ui/widgets/translated_text.h"

namespace {
constexpr int kTitleHeight = 38;
const char* const kTitleStyle =
    "font-weight: bold; font-size: 14px; font-family: \"Microsoft YaHei\"; background: #FFFFFF; "
    "border-bottom: 1px solid #CCCCCC;";
}  // namespace

bool runModifyPasswordDialog(QWidget* parent, std::shared_ptr<HalvoAccountManager> accounts) {
    // On the stack, so the dialog is gone when the function returns, whichever way it ended.
    LumTitleStyleDialog dialog(parent);
    dialog.setTitleText(translatedText("HalvoStringConstant", "HALVOAPP_ACCOUNT_MODIFY_PASSWORD_TITLE", "修改密码"));
    dialog.setTitleHeight(kTitleHeight);
    dialog.setTitleStyleSheet(QString::fromUtf8(kTitleStyle));
    // The page has its own buttons and ends the dialog with its result.
    dialog.setButtonsVisible(false, false, true);
    dialog.setContentWidget(new AccountModifyPasswordWidget(nullptr, std::move(accounts)));
    // Blocks in a nested event loop; a result other than the page's own "changed" code counts as
    // unchanged.
    return dialog.exec() == AccountModifyPasswordWidget::kResultChanged;
}
