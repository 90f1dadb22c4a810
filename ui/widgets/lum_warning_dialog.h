#pragma once

#include "ui/widgets/lum_title_style_dialog.h"
#include "ui/widgets/lum_warning_widget.h"

// A titled dialog with a LumWarningWidget body: OK always, Cancel when
// asked. exec returns 1 OK, 0 cancel, 2 exit.
class LumWarningDialog : public LumTitleStyleDialog {
    Q_OBJECT
public:
    LumWarningDialog(QWidget* parent = nullptr, int type = 0, bool showCancel = false);

    using LumTitleStyleDialog::exec;
    int exec(const QString& title, const QString& mainText, const QString& minorText);
    void setTexts(const QString& title, const QString& mainText, const QString& minorText);
    void setMessageStyleSheets(const QString& mainStyle, const QString& minorStyle);

    LumWarningWidget* body() { return &body_; }

private:
    LumWarningWidget body_;
};
