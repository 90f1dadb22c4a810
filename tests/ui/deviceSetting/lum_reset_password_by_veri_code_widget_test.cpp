#include "ui/deviceSetting/lum_reset_password_by_veri_code_widget.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

#include <functional>
#include <memory>
#include <string>

#include "tests/support/gui/modal_dialog.h"
#include "tests/support/gui/one_entry_catalogue.h"
#include "ui/deviceSetting/device_setting_custom_signal.h"
#include "ui/deviceSetting/halvo_device_setting_delegate.h"
#include "ui/deviceSetting/lum_check_password_widget.h"
#include "ui/deviceSetting/reset_password_by_veri_code_dialog.h"
#include "ui/widgets/lum_loading_button.h"
#include "ui/widgets/lum_password_line_edit.h"
#include "ui/widgets/lum_progress_dialog.h"
#include "ui/widgets/lum_sanity_check_edit.h"
#include "ui/widgets/lum_title_style_dialog.h"

namespace {

using halvo::test::gui::OneEntryCatalogue;

// The page's texts and its dialog's title come from the settings catalogue.
TEST(LumResetPasswordByVeriCodeWidget, ItsTextsComeFromTheSettingsCatalogue) {
    struct Case {
        const char* id;
        // The text shown where the id is used.
        std::function<QString()> shown;
    };
    const Case cases[] = {
        {"SETTING_RESET_PWD_PHONE_NUM",
         [] { return LumResetPasswordByVeriCodeWidget("no-such-device").findChild<QLabel*>("labelPhoneNum")->text(); }},
        {"SETTING_RESET_PWD_GET_VERIFY_CODE",
         [] { return LumResetPasswordByVeriCodeWidget("no-such-device").verifyButton()->text(); }},
        {"SETTIG_FORGET_PASSWORD",
         [] {
             QString title;
             halvo::test::gui::withModal<LumTitleStyleDialog>(
                 [] { showResetPasswordByVeriCodeDialog(nullptr, "no-such-device"); },
                 [&](LumTitleStyleDialog* dialog) {
                     title = dialog->findChild<QLabel*>("labelTitle")->text();
                     dialog->findChild<QPushButton*>("btnExit")->click();
                 });
             return title;
         }},
        // The new-password widget's own text is a settings text too.
        {"SETTIG_MODIFY_PWD_NOT_MATCH",
         [] {
             LumResetPasswordByVeriCodeWidget page("no-such-device");
             page.newPasswordWidget()->newPasswordEdit()->insert(QStringLiteral("Abcdefg1"));
             page.newPasswordWidget()->confirmPasswordEdit()->insert(QStringLiteral("Abcdefg2"));
             return page.findChild<QLabel*>("labelMessage")->text();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        OneEntryCatalogue catalogue("SettingDeviceStringConstant", c.id, QStringLiteral("translated"));
        QCoreApplication::installTranslator(&catalogue);
        const QString shown = c.shown();
        QCoreApplication::removeTranslator(&catalogue);
        EXPECT_EQ(shown, QStringLiteral("translated"));
    }
}

// Busy, the page shows the application's loading animation that the
// settings provider names, not the widget library's spinner.
TEST(LumResetPasswordByVeriCodeWidget, TheLoadingOverlayShowsTheProvidersAnimation) {
    DeviceSettingCustomSignal::instance()->setDelegate(std::make_shared<HalvoDeviceSettingDelegate>());
    struct NoProvider {
        ~NoProvider() { DeviceSettingCustomSignal::instance()->setDelegate(nullptr); }
    } restore;
    LumResetPasswordByVeriCodeWidget page("no-such-device");
    ASSERT_NE(page.loadingOverlay(), nullptr);
    EXPECT_EQ(page.loadingOverlay()->animationPath(), QStringLiteral(":/HalvoClient/Resources/loading/Loading.gif"));
}

// A document pasted from the clipboard into a field keeps what the field's
// rule takes, as after a key too many, and the page goes on.
TEST(LumResetPasswordByVeriCodeWidget, APastedTextFarPastTheRuleIsCutLikeAKeyTooMany) {
    struct Case {
        const char* field;
        QString pasted;
        int kept;
    };
    const Case cases[] = {
        {"verifyEdit", QString(32767, QLatin1Char('1')), 6},
        // Two kinds of character, so that only the length is refused; the
        // longest a password may be is 64, or 32 for a device not activated.
        {"newPasswordEdit", QStringLiteral("aB").repeated(16384), 64},
        {"confirmPasswordEdit", QStringLiteral("aB").repeated(16384), 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        LumResetPasswordByVeriCodeWidget page("no-such-device");
        page.show();
        QLineEdit* field = page.verifyEdit()->lineEdit();
        if (std::string(c.field) != "verifyEdit") {
            field = page.newPasswordWidget()->findChild<LumPasswordLineEdit*>(QLatin1String(c.field));
        }
        ASSERT_NE(field, nullptr);
        field->insert(c.pasted);
        const int kept = field->text().size();
        EXPECT_TRUE(kept == c.kept || (c.kept == 64 && kept == 32)) << kept;
        EXPECT_EQ(field->text(), c.pasted.left(kept));
    }
}

}  // namespace
