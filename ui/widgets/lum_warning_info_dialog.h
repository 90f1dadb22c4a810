#pragma once

#include "ui/widgets/lum_title_style_dialog.h"
#include "ui/widgets/lum_warning_info_widget.h"

// A titled dialog with a LumWarningInfoWidget body: OK always, Cancel when
// asked. exec returns 1 OK, 0 cancel, 2 exit.
class LumWarningInfoDialog : public LumTitleStyleDialog {
    Q_OBJECT
public:
    LumWarningInfoDialog(QWidget* parent = nullptr, int type = 0, bool showCancel = false);

    using LumTitleStyleDialog::exec;
    int exec(const QString& title, const QString& text);
    void setTexts(const QString& title, const QString& text);
    void setMessageStyleSheet(const QString& style);

    LumWarningInfoWidget* body() { return &body_; }

private:
    LumWarningInfoWidget body_;
};
