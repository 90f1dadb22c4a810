/*
 * Runs a password edit whose trailing action switches the echo mode between hidden and readable
 * and swaps its icon to match. The action exists from setEyeIcons() until removeEyeAction(), and
 * the slot copes with its absence. The ideograph validator is installed when the edit is shown, so
 * refuseCjk has to be cleared before the first show to have an effect.
 */
#include "ui/widgets/lum_password_line_edit.h"

#include <QAction>
#include <QRegExp>
#include <QRegExpValidator>

#include "ui/widgets/widget_utils.h"

LumPasswordLineEdit::LumPasswordLineEdit(QWidget* parent) : QLineEdit(parent) {}

void LumPasswordLineEdit::setEyeIcons(const QString& visibleIconPath, const QString& hiddenIconPath) {
    removeEyeAction();
    // addFile() adds to an icon, so both start empty; otherwise the files of an earlier call would
    // stay in them.
    visibleIcon_ = QIcon();
    hiddenIcon_ = QIcon();
    visibleIcon_.addFile(visibleIconPath, QSize(), QIcon::Normal, QIcon::Off);
    hiddenIcon_.addFile(hiddenIconPath, QSize(), QIcon::Normal, QIcon::Off);
    eyeAction_ = addAction(hiddenIcon_, QLineEdit::TrailingPosition);
    connect(eyeAction_, &QAction::triggered, this, &LumPasswordLineEdit::slotShowPwdActionTriggered);
}

void LumPasswordLineEdit::removeEyeAction() {
    delete eyeAction_;
    eyeAction_ = nullptr;
}

void LumPasswordLineEdit::slotShowPwdActionTriggered() {
    if (echoMode() == QLineEdit::Normal) {
        setEchoMode(QLineEdit::Password);
        if (eyeAction_) eyeAction_->setIcon(hiddenIcon_);
    } else if (echoMode() == QLineEdit::Password) {
        setEchoMode(QLineEdit::Normal);
        if (eyeAction_) eyeAction_->setIcon(visibleIcon_);
    }
}

void LumPasswordLineEdit::showEvent(QShowEvent* event) {
    if (refuseCjk && !validator()) {
        const QRegExp noIdeographs(QStringLiteral("[^\u4E00-\u9FA5]+$"), Qt::CaseSensitive, QRegExp::RegExp);
        setValidator(new QRegExpValidator(noIdeographs, this));
    }
    QLineEdit::showEvent(event);
}

// Half of a surrogate pair left behind would stay in the text as a broken
// character, sent on as a replacement character: the whole character goes.
void LumPasswordLineEdit::takeBackLastKeystroke() {
    const int cursor = cursorPosition();
    QString shorter = text();
    const int units = unitsOfCharacterBefore(shorter, cursor);
    if (units == 0) return;
    shorter.remove(cursor - units, units);
    // setText() moves the cursor to the end, so the next line puts it back where the removed
    // character began.
    setText(shorter);
    setCursorPosition(cursor - units);
}
