#include "ui/deviceSetting/lum_enter_password_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/gui/gui_session.h"
#include "tests/support/gui/modal_dialog.h"
#include "tests/support/gui/one_entry_catalogue.h"
#include "ui/deviceSetting/device_setting_custom_signal.h"
#include "ui/deviceSetting/halvo_device_setting_delegate.h"
#include "ui/widgets/lum_progress_dialog.h"
#include "ui/widgets/lum_password_line_edit.h"
#include "ui/widgets/lum_toast_dialog.h"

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

// The dialog's texts are the catalogues' under their string IDs: the
// password verdicts the error catalogue's, the rest the settings'. The
// verdicts keep their counters in the translated text.
TEST(LumEnterPasswordDialog, ItsTextsComeFromTheCatalogues) {
    struct Case {
        const char* context;
        const char* id;
        const char* translation;
        std::function<QString()> shown;
        const char* expected;
    };
    const Case cases[] = {
        {"ErrorMessageStringConstant", "WRONG_PASSWORD", "wrong",
         [] { return LumEnterPasswordDialog::passwordErrorText(4, 0); }, "wrong"},
        {"ErrorMessageStringConstant", "WRONG_PWD_REMAIN_COUNT", "%1 left",
         [] { return LumEnterPasswordDialog::passwordErrorText(2, 0); }, "2 left"},
        {"ErrorMessageStringConstant", "LOCK_RETRY_AFTER_TIME_COUNT", "locked %1:%2",
         [] { return LumEnterPasswordDialog::passwordErrorText(1, 125); }, "locked 2:5"},
        {"SettingDeviceStringConstant", "SETTING_PWD_FOR_INIT_NVR", "recorder tip",
         [] {
             LumEnterPasswordDialog dialog({"no-such-device"}, LumEnterPasswordDialog::SetRecorderInitialPassword);
             return dialog.findChild<QLabel*>("labelTip")->text();
         },
         "recorder tip"},
        {"SettingDeviceStringConstant", "SETTIG_MODIFY_PWD_NOT_MATCH", "no match",
         [] {
             LumEnterPasswordDialog dialog({"no-such-device"}, LumEnterPasswordDialog::SetPassword);
             dialog.passwordEdit()->insert(QStringLiteral("Abcdefg1"));
             dialog.confirmEdit()->insert(QStringLiteral("abcdefg1"));
             return dialog.message();
         },
         "no match"},
        {"SettingDeviceStringConstant", "ENCRYPT_ENTER_PASSWORD_TITLE", "title",
         [] {
             QString title;
             halvo::test::gui::withModal<LumEnterPasswordDialog>(
                 [] { showEncryptPasswordDialog(nullptr, "no-such-device", true, QString(), false); },
                 [&](LumEnterPasswordDialog* dialog) {
                     title = dialog->findChild<QLabel*>("labelTitle")->text();
                     dialog->findChild<QPushButton*>("btnExit")->click();
                 });
             return title;
         },
         "title"},
        {"SettingDeviceStringConstant", "IPCAPP_SETTING_CONTACT_ADMIN", "ask the admin",
         [] {
             // The toast window is one per process: idle before and after.
             LumToastDialog* toast = LumToastDialog::instance();
             const auto drain = [toast] {
                 for (int i = 0; i < 200 && toast->timer()->isActive(); ++i) toast->slotTimeOut();
             };
             drain();
             // A device that cannot reset its password by code.
             LumEnterPasswordDialog dialog({"no-such-device"}, LumEnterPasswordDialog::VerifyPassword);
             dialog.show();
             dialog.forgetPasswordButton()->click();
             const QString shown = toast->currentText();
             drain();
             return shown;
         },
         "ask the admin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        halvo::test::gui::OneEntryCatalogue catalogue(c.context, c.id, QString::fromUtf8(c.translation));
        QCoreApplication::installTranslator(&catalogue);
        const QString shown = c.shown();
        QCoreApplication::removeTranslator(&catalogue);
        EXPECT_EQ(shown, QString::fromUtf8(c.expected));
    }
}

// The encrypted-stream prompt shows the caller's tip in its tip row, and no
// tip row at all when the caller gives none.
TEST(LumEnterPasswordDialog, TheEncryptedStreamPromptShowsATipRowOnlyForATip) {
    const struct {
        const char* name;
        QString tip;
        bool rowShown;
    } kCases[] = {
        {"no tip", QString(), false},
        {"a tip", QString::fromUtf8("视频已加密，输入密码后即可查看："), true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        bool rowShown = !c.rowShown;
        QString tipText;
        int result = -1;
        EXPECT_TRUE(halvo::test::gui::withModal<LumEnterPasswordDialog>(
            [&] { result = showEncryptPasswordDialog(nullptr, "no-such-device", true, c.tip, false); },
            [&](LumEnterPasswordDialog* dialog) {
                QLabel* tip = dialog->findChild<QLabel*>("labelTip");
                rowShown = tip && tip->isVisible();
                if (tip) tipText = tip->text();
                dialog->findChild<QPushButton*>("btnExit")->click();
            }));
        EXPECT_EQ(rowShown, c.rowShown);
        if (c.rowShown) {
            EXPECT_EQ(tipText, c.tip);
        }
        EXPECT_EQ(result, 0);
    }
}

// Keys typed into the password field: Escape leaves the dialog open, Return
// and Enter submit, so an empty field gets the checker's message and
// nothing is sent.
TEST(LumEnterPasswordDialog, EscapeKeepsTheDialogAndReturnSubmits) {
    struct Case {
        const char* name;
        Qt::Key key;
        const char* message;
    };
    const Case cases[] = {
        {"Escape", Qt::Key_Escape, ""},
        {"Return", Qt::Key_Return, "请输入密码"},
        {"Enter", Qt::Key_Enter, "请输入密码"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LumEnterPasswordDialog dialog({"no-such-device"}, LumEnterPasswordDialog::VerifyPassword);
        dialog.show();
        EXPECT_FALSE(dialog.okButton()->isEnabled());
        QTest::keyClick(dialog.passwordEdit(), c.key);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), 0);
        EXPECT_FALSE(dialog.isLoading());
        EXPECT_EQ(dialog.message(), QString::fromUtf8(c.message));
    }
}

// A worker that accepts on its own thread closes the dialog with 1 on the
// GUI thread, and the typed password goes with it.
TEST(LumEnterPasswordDialog, AcceptedFromAWorkerClosesWithOne) {
    for (int mode : {LumEnterPasswordDialog::VerifyPassword, LumEnterPasswordDialog::SetPassword}) {
        SCOPED_TRACE(mode);
        halvo::test::gui::ModalDeadline deadline;
        LumEnterPasswordDialog dialog({"no-such-device"}, mode);
        int result = -1;
        const bool shown = halvo::test::gui::withModal<LumEnterPasswordDialog>(
            [&] { result = dialog.exec(); },
            [](LumEnterPasswordDialog* d) {
                QTest::keyClicks(d->passwordEdit(), "Secret-12");
                std::thread worker([d] { Q_EMIT d->signalAccepted(); });
                worker.join();
            });
        ASSERT_TRUE(shown);
        EXPECT_FALSE(deadline.expired());
        EXPECT_EQ(result, 1);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_TRUE(dialog.passwordEdit()->text().isEmpty());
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
