/*
 * Builds a dialog around its own LumWarningWidget body, reading the button styles and the loading
 * animation from the look settings once, at construction. setTexts fills the title and both labels
 * and then fits the sizes; exec does that first and only then enters the modal loop.
 */
#include "ui/widgets/lum_warning_dialog.h"

#include <QLabel>

#include "ui/widgets/lum_look_settings.h"

LumWarningDialog::LumWarningDialog(QWidget* parent, int type, bool showCancel)
    : LumTitleStyleDialog(parent, true), body_(nullptr, type) {
    setContentWidget(&body_);
    setButtonsVisible(true, showCancel, true);
    setFramelessDialogFlags();
    const LumLookSettings& look = lumLookSettings();
    setButtonStyleSheets(look.warningDialogOkStyle, look.warningDialogCancelStyle);
    initLoading(look.warningDialogLoadingAnimation);
}

void LumWarningDialog::setTexts(const QString& title, const QString& mainText, const QString& minorText) {
    setTitleText(title);
    setWindowTitle(title);
    body_.setMessage(mainText, minorText);
    // Sizes are fitted from the inside out, labels, body, then dialog, since each outer size
    // depends on the inner ones.
    body_.mainLabel()->adjustSize();
    body_.minorLabel()->adjustSize();
    body_.adjustSize();
    adjustSize();
}

int LumWarningDialog::exec(const QString& title, const QString& mainText, const QString& minorText) {
    setTexts(title, mainText, minorText);
    return QDialog::exec();
}

void LumWarningDialog::setMessageStyleSheets(const QString& mainStyle, const QString& minorStyle) {
    body_.setContentStyleSheets(mainStyle, minorStyle);
}
