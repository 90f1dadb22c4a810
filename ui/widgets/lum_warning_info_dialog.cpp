/*
 * Builds a dialog around its own LumWarningInfoWidget body, with the button styles fixed here as
 * literals. The constructor hands the body to the frame and sets up the buttons; setTexts fills
 * title and message and fits the body, then the dialog. exec calls setTexts before it blocks in
 * the modal loop.
 */
#include "ui/widgets/lum_warning_info_dialog.h"

namespace {
// The state rules rank equally in a Qt style sheet, so the last match wins: pressed has to follow
// hover, because a button under the mouse matches both.
const char* const kOkStyle =
    "QPushButton{background-color: #1786E6;border-radius: 0px;font-family: \"Microsoft YaHei\";font-size: 13px;"
    "color: #FFFFFF;text-align: center;line-height: 20px;border: none;}"
    "QPushButton:hover{background-color: #1476CC;}QPushButton:pressed{background-color: #0F5999;}"
    "QPushButton:disabled{background-color: #8BC2F2;}";
// The disabled background equals the normal one, #E6E6E6, so only the text colour shows that
// state.
const char* const kCancelStyle =
    "QPushButton{background-color: #E6E6E6;border-radius: 0px;font-family: \"Microsoft YaHei\";font-size: 13px;"
    "color: #333333;text-align: center;line-height: 20px;border: none;}"
    "QPushButton:hover{background-color: #D9D9D9;}QPushButton:pressed{background-color: #CCCCCC;}"
    "QPushButton:disabled{background-color: #E6E6E6;color: #999999;}";
const char* const kLoadingAnimation = ":/Common/deviceSetting/Resources/loading_1.gif";
}  // namespace

LumWarningInfoDialog::LumWarningInfoDialog(QWidget* parent, int type, bool showCancel)
    : LumTitleStyleDialog(parent, true), body_(nullptr, type) {
    setContentWidget(&body_);
    setButtonsVisible(true, showCancel, true);
    setFramelessDialogFlags();
    setButtonStyleSheets(QString::fromLatin1(kOkStyle), QString::fromLatin1(kCancelStyle));
    // The frame made its overlay already, so this keeps the default one.
    initLoading(QString::fromLatin1(kLoadingAnimation));
}

void LumWarningInfoDialog::setTexts(const QString& title, const QString& text) {
    setTitleText(title);
    setWindowTitle(title);
    body_.setMessage(text);
    body_.adjustSize();
    adjustSize();
}

int LumWarningInfoDialog::exec(const QString& title, const QString& text) {
    setTexts(title, text);
    // Qualified, so QDialog's own loop runs even if a class in between overrides exec().
    return QDialog::exec();
}

void LumWarningInfoDialog::setMessageStyleSheet(const QString& style) { body_.setMessageStyleSheet(style); }
