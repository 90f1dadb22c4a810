#include "ui/widgets/lum_password_line_edit.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QTest>
#include <QValidator>

#include "tests/support/temp_dir.h"

namespace {

// Types each character as a keyboard with that character would.
void type(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

QImage iconImage(const QIcon& icon) { return icon.pixmap(16, 16).toImage(); }

QString writePng(const halvo::test::TempDir& dir, const char* name, const QColor& colour) {
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(colour);
    const QString path = QString::fromStdString(dir.file(name));
    image.save(path);
    return path;
}

TEST(LumPasswordLineEdit, RefusesIdeographsTypedOrPastedAndAcceptsTheRest) {
    LumPasswordLineEdit edit;
    edit.show();
    ASSERT_NE(edit.validator(), nullptr) << "the first show installs the validator";
    type(&edit, QStringLiteral("a中b"));
    EXPECT_EQ(edit.text(), QStringLiteral("ab"));
    type(&edit, QStringLiteral("9!-_ "));
    EXPECT_EQ(edit.text(), QStringLiteral("ab9!-_ "));

    QApplication::clipboard()->setText(QStringLiteral("中"));
    edit.paste();
    EXPECT_EQ(edit.text(), QStringLiteral("ab9!-_ ")) << "a pasted ideograph is refused";

    edit.selectAll();
    QTest::keyClick(&edit, Qt::Key_Backspace);
    EXPECT_EQ(edit.text(), QString()) << "the empty text stays possible";
}

TEST(LumPasswordLineEdit, AnOwnersValidatorStaysAndRefusalCanBeOff) {
    LumPasswordLineEdit own;
    QIntValidator digits(0, 999);
    own.setValidator(&digits);
    own.show();
    EXPECT_EQ(own.validator(), &digits);

    LumPasswordLineEdit open;
    open.refuseCjk = false;
    open.show();
    type(&open, QStringLiteral("中"));
    EXPECT_EQ(open.text(), QStringLiteral("中"));
}

TEST(LumPasswordLineEdit, EyeActionTogglesEchoModeAndSwapsIcons) {
    halvo::test::TempDir dir;
    const QString visible = writePng(dir, "eye_visible.png", Qt::red);
    const QString hidden = writePng(dir, "eye_hidden.png", Qt::blue);
    LumPasswordLineEdit edit;
    edit.setEchoMode(QLineEdit::Password);
    edit.setEyeIcons(visible, hidden);
    ASSERT_NE(edit.eyeAction(), nullptr);
    EXPECT_EQ(iconImage(edit.eyeAction()->icon()), iconImage(edit.hiddenIcon()));
    EXPECT_EQ(iconImage(edit.visibleIcon()).pixelColor(4, 4), QColor(Qt::red)) << "the visible icon is the first file";

    edit.eyeAction()->trigger();
    EXPECT_EQ(edit.echoMode(), QLineEdit::Normal);
    EXPECT_EQ(iconImage(edit.eyeAction()->icon()), iconImage(edit.visibleIcon()));
    edit.eyeAction()->trigger();
    EXPECT_EQ(edit.echoMode(), QLineEdit::Password);
    EXPECT_EQ(iconImage(edit.eyeAction()->icon()).pixelColor(4, 4), QColor(Qt::blue));

    edit.setEchoMode(QLineEdit::NoEcho);
    edit.eyeAction()->trigger();
    EXPECT_EQ(edit.echoMode(), QLineEdit::NoEcho) << "other modes are left alone";

    edit.setEyeIcons(visible, hidden);
    EXPECT_EQ(edit.actions().size(), 1) << "setting icons again replaces the action";
    edit.removeEyeAction();
    EXPECT_TRUE(edit.actions().isEmpty());
}

}  // namespace
