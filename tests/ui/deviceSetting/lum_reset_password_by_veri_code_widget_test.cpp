#include "ui/deviceSetting/lum_reset_password_by_veri_code_widget.h"

#include <gtest/gtest.h>

#include <string>

#include "ui/deviceSetting/lum_check_password_widget.h"
#include "ui/widgets/lum_password_line_edit.h"
#include "ui/widgets/lum_sanity_check_edit.h"

namespace {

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
