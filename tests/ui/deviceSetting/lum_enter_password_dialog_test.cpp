#include "ui/deviceSetting/lum_enter_password_dialog.h"

#include <gtest/gtest.h>

#include <QTest>

#include "ui/widgets/lum_password_line_edit.h"

namespace {

// A document pasted from the clipboard into a password field keeps what the
// field's rule takes, as after a key too many, and the dialog goes on.
TEST(LumEnterPasswordDialog, APastedTextFarPastTheRuleIsCutLikeAKeyTooMany) {
    struct Case {
        const char* name;
        int mode;
        bool confirm;
    };
    const Case cases[] = {
        {"verify: password", LumEnterPasswordDialog::VerifyPassword, false},
        {"set: password", LumEnterPasswordDialog::SetPassword, false},
        {"set: confirmation", LumEnterPasswordDialog::SetPassword, true},
        {"recorder: confirmation", LumEnterPasswordDialog::SetRecorderInitialPassword, true},
    };
    // Two kinds of character, so that only the length is refused.
    const QString pasted = QStringLiteral("aB").repeated(16384);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LumEnterPasswordDialog dialog({"no-such-device"}, c.mode);
        dialog.show();
        LumPasswordLineEdit* field = c.confirm ? dialog.confirmEdit() : dialog.passwordEdit();
        field->insert(pasted);
        // The longest the rule takes: 64, or 32 in a set mode for a device
        // not activated.
        const int kept = field->text().size();
        EXPECT_TRUE(kept == 64 || (c.mode != LumEnterPasswordDialog::VerifyPassword && kept == 32)) << kept;
        EXPECT_EQ(field->text(), pasted.left(kept));
        EXPECT_FALSE(dialog.message().isEmpty());
    }
}

// The verify mode takes back a character no device password holds, as the
// set modes do, instead of sending it and losing one of the device's
// attempts to the refusal.
TEST(LumEnterPasswordDialog, VerifyModeTakesBackACharacterTheDeviceRefuses) {
    struct Case {
        const char* name;
        const char* character;
        bool typed;
    };
    const Case cases[] = {
        {"pasted sharp s", "ß", false},
        {"pasted a umlaut", "ä", false},
        {"typed e acute", "é", true},
        {"typed euro sign", "€", true},
    };
    const QString kept = QStringLiteral("Abc12345");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LumEnterPasswordDialog dialog({"no-such-device"}, LumEnterPasswordDialog::VerifyPassword);
        dialog.show();
        LumPasswordLineEdit* field = dialog.passwordEdit();
        field->insert(kept);
        EXPECT_TRUE(dialog.message().isEmpty());
        const QString character = QString::fromUtf8(c.character);
        if (c.typed) {
            // A key of a non-Latin layout: only its text says what it types.
            QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, character, Qt::NoModifier);
        } else {
            field->insert(character);
        }
        EXPECT_EQ(field->text(), kept);
        EXPECT_EQ(field->cursorPosition(), kept.size());
        EXPECT_EQ(dialog.message(), QString::fromUtf8("密码中不能包含特殊字符"));
    }
}

}  // namespace
