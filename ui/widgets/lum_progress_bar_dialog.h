#pragma once

#include "ui/widgets/lum_progress_bar_widget.h"
#include "ui/widgets/lum_title_style_dialog.h"

// A titled modal progress box for many-item operations: a message, a bar,
// and at the end a result page confirmed with OK.
class LumProgressBarDialog : public LumTitleStyleDialog {
    Q_OBJECT
public:
    explicit LumProgressBarDialog(QWidget* parent = nullptr, bool showCancel = false);

    int execWithMessage(const QString& text, const QString& title);
    void setMessage(const QString& text, const QString& title);
    // A total below 1 counts as 1.
    void setProgress(int done, int total);
    void setProgressValue(int percent);
    void setResultMessage(const QString& title, const QString& text);
    void showResult(int type);
    void setStyleSheets(const QString& barSheet, const QString& hintSheet);

    LumProgressBarWidget* progressWidget() { return &widget_; }

private:
    void applyMessage(const QString& text, const QString& title);

    LumProgressBarWidget widget_;
};
