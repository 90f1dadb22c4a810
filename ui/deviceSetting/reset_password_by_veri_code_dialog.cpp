#include "ui/deviceSetting/reset_password_by_veri_code_dialog.h"

#include "ui/deviceSetting/lum_reset_password_by_veri_code_widget.h"
#include "ui/widgets/lum_title_style_dialog.h"
#include "ui/widgets/translated_text.h"

int showResetPasswordByVeriCodeDialog(QWidget* parent, const std::string& deviceId,
                                      LumEnterPasswordDialog::RequestFactory factory,
                                      std::shared_ptr<knet::gateway::ServiceGateway> cloud) {
    LumTitleStyleDialog dialog(parent, true);
    dialog.setTitleText(translatedText("SettingDeviceStringConstant", "SETTIG_FORGET_PASSWORD", "忘记密码"));
    dialog.setTitleStyleSheet(
        "QLabel#labelTitle{border: none;border-bottom: 1px solid #CCCCCC;background-color: #FFFFFF;"
        "font-size: 13px;color: #333333;}");
    // The page's own buttons drive the dialog; its close button ends it with 2.
    dialog.setButtonsVisible(false, false, true);
    // The dialog adopts the page.
    dialog.setContentWidget(
        new LumResetPasswordByVeriCodeWidget(deviceId, nullptr, std::move(factory), std::move(cloud)));
    return dialog.exec();
}
