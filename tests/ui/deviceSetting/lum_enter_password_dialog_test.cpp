#include "ui/deviceSetting/lum_enter_password_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QTest>
#include <QWindow>

#include <memory>
#include <string>

#include "tests/support/gui/gui_session.h"
#include "ui/deviceSetting/device_setting_custom_signal.h"
#include "ui/deviceSetting/halvo_device_setting_delegate.h"
#include "ui/widgets/lum_progress_dialog.h"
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

// Busy, the dialog shows the application's loading animation that the
// settings provider names, in every mode, not the widget library's spinner.
TEST(LumEnterPasswordDialog, TheLoadingOverlayShowsTheProvidersAnimation) {
    DeviceSettingCustomSignal::instance()->setDelegate(std::make_shared<HalvoDeviceSettingDelegate>());
    struct NoProvider {
        ~NoProvider() { DeviceSettingCustomSignal::instance()->setDelegate(nullptr); }
    } restore;
    const int modes[] = {LumEnterPasswordDialog::VerifyPassword, LumEnterPasswordDialog::SetPasswordEnableEncryption,
                         LumEnterPasswordDialog::SetPassword, LumEnterPasswordDialog::SetRecorderInitialPassword};
    for (int mode : modes) {
        SCOPED_TRACE(mode);
        LumEnterPasswordDialog dialog({"no-such-device"}, mode);
        ASSERT_NE(dialog.loadingOverlay(), nullptr);
        EXPECT_EQ(dialog.loadingOverlay()->animationPath(), QStringLiteral(":/HalvoClient/Resources/loading/Loading.gif"));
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

// Drags under a real X server, driven by xdotool as a person's mouse.
namespace {

using halvo::test::gui::dragPointer;
using halvo::test::gui::waitUntil;
using halvo::test::gui::windowOrigin;

// Counts the mouse releases the application delivers, so that a press that
// must not move the dialog is known to be over.
class ReleaseCounter : public QObject {
public:
    ReleaseCounter() { qApp->installEventFilter(this); }
    ~ReleaseCounter() override { qApp->removeEventFilter(this); }
    int releases = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease) ++releases;
        return QObject::eventFilter(watched, event);
    }
};

// The frameless dialog follows the pointer from a press on its title bar,
// and only from there: a press on the form stays with the form.
TEST(LumEnterPasswordDialogX11, DraggedByItsTitleBarOnly) {
    HALVO_REQUIRE_X11();
    LumEnterPasswordDialog dialog({"no-such-device"}, LumEnterPasswordDialog::VerifyPassword);
    dialog.move(150, 120);
    dialog.show();
    ASSERT_TRUE(waitUntil([&] { return dialog.windowHandle() && dialog.windowHandle()->isExposed(); }, 30000));
    QWidget* title = dialog.findChild<QWidget*>("titleWidget");
    QWidget* titleLabel = dialog.findChild<QLabel*>("labelTitle");
    QWidget* messageLine = dialog.findChild<QLabel*>("labelMessage");
    ASSERT_TRUE(title && titleLabel && messageLine);
    dialog.setTitle(QStringLiteral("Title"));

    struct Case {
        const char* name;
        QWidget* pressed;
        QPoint at;  // in `pressed`
        bool moves;
    };
    const QRect bar = title->rect();
    const Case cases[] = {
        {"title bar, middle", title, bar.center(), true},
        {"title bar, bottom row", title, QPoint(bar.width() / 3, bar.height() - 2), true},
        {"title text", titleLabel, QPoint(4, titleLabel->height() / 2), true},
        {"message line", messageLine, messageLine->rect().center(), false},
        {"password edit", dialog.passwordEdit(), dialog.passwordEdit()->rect().center(), false},
    };
    ReleaseCounter counter;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = windowOrigin(dialog.winId());
        ASSERT_GE(before.x, 0);
        const QPoint inDialog = c.pressed->mapTo(&dialog, c.at);
        const QPoint by(60, 40);
        const int releases = counter.releases;
        dragPointer(dialog.winId(), {before.x + inDialog.x(), before.y + inDialog.y()}, {by.x(), by.y()}, c.moves);
        if (c.moves) {
            // The move takes the release for itself.
            waitUntil([&] {
                const auto now = windowOrigin(dialog.winId());
                return QPoint(now.x - before.x, now.y - before.y) == by;
            });
        } else {
            EXPECT_TRUE(waitUntil([&] { return counter.releases > releases; }));
        }
        const auto after = windowOrigin(dialog.winId());
        EXPECT_EQ(QPoint(after.x - before.x, after.y - before.y), c.moves ? by : QPoint(0, 0));
        // The next row starts from where this one left the dialog.
        waitUntil([&] { return dialog.pos() == QPoint(after.x, after.y); }, 2000);
    }
}

}  // namespace
