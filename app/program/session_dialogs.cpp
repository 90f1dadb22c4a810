#include "app/program/session_dialogs.h"

#include "app/main_window/halvo_title_dialog_text_widget.h"
#include "ui/widgets/lum_title_style_dialog.h"
#include "ui/widgets/lum_warning_widget.h"
#include "ui/widgets/translated_text.h"

namespace {

constexpr const char* kContext = "HalvoStringConstant";
constexpr int kTitleHeight = 38;
constexpr int kWarningWidth = 480;
constexpr int kNoIcon = 3;

const char* const kTitleStyle =
    "QWidget{ background-color: #FFFFFF;border-bottom: 1px solid #CCCCCC;}"
    "QLabel{border:none;font-size:14px;font: bold;color:#333333;font-family: \"Microsoft YaHei\";}";
const char* const kOkStyle =
    "QPushButton{background-color: #1785E6; color: #FFFFFF; border: none; border-radius: 2px;}"
    "QPushButton:hover{background-color: #1476CC;} QPushButton:pressed{background-color: #0F5999;}"
    "QPushButton:disabled{background-color: #88BFF0;}";
const char* const kCancelStyle =
    "QPushButton{background-color: #E6E6E6; border: none; border-radius: 2px;}"
    "QPushButton:hover{background-color: #CCCCCC;} QPushButton:pressed{background-color: #B3B3B3;}";

void dress(LumTitleStyleDialog& dialog, const char* titleId, const char* title, bool withCancel) {
    dialog.setTitleText(translatedText(kContext, titleId, title));
    dialog.setTitleHeight(kTitleHeight);
    dialog.setTitleStyleSheet(QString::fromUtf8(kTitleStyle));
    dialog.setButtonStyleSheets(QString::fromUtf8(kOkStyle), QString::fromUtf8(kCancelStyle));
    dialog.setButtonsVisible(true, withCancel, false);
}

int runWarning(QWidget* parent, const QString& text, const char* labelStyle, bool withCancel, const char* titleId,
               const char* title, QPointer<QDialog>* open = nullptr) {
    LumTitleStyleDialog dialog(parent);
    if (open) *open = &dialog;
    dress(dialog, titleId, title, withCancel);
    auto* body = new LumWarningWidget(nullptr, kNoIcon);
    body->setFixedWidth(kWarningWidth);
    body->setMessage(text, QString());
    body->setMinorContentVisible(false);
    body->setContentStyleSheets(QString::fromUtf8(labelStyle), QString());
    dialog.setContentWidget(body);  // the dialog owns the body from here
    return dialog.exec();
}

}  // namespace

void showSessionTip(QWidget* parent, const QString& text, QPointer<QDialog>* open) {
    LumTitleStyleDialog dialog(parent);
    if (open) *open = &dialog;
    dress(dialog, "HALVOAPP_TITLE_TIPS", "提示", false);
    auto* body = new HalvoTitleDialogTextWidget();
    body->setText(text);
    dialog.setContentWidget(body);
    dialog.exec();
}

void showClientLimitTip(QWidget* parent, const QString& text) {
    runWarning(parent, text, "QLabel{font-size:13px;color:#000000;}", false, "HALVOAPP_TITLE_TIPS", "提示");
}

bool confirmProjectRefresh(QWidget* parent, QPointer<QDialog>* open) {
    const QString text = translatedText(kContext, "PROJECT_LIST_REFRESH_TIP", "刷新项目会停止回放，确定要刷新吗？");
    return runWarning(parent, text, "QLabel{font-size:12px;color:#000000;}", true, "PROJECT_LIST_REFRESH_TITLE",
                      "提示", open) == LumTitleStyleDialog::kOk;
}
