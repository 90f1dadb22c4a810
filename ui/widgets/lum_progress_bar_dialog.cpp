/*
 * Drives a progress widget held as a member inside a titled dialog. execWithMessage() blocks in
 * the dialog's own event loop, so the work that reports through setProgress() has to run from
 * within that loop. At the end setResultMessage() fills the result page, and showResult() turns to
 * it and switches the buttons.
 */
#include "ui/widgets/lum_progress_bar_dialog.h"

#include <QProgressBar>

#include <algorithm>

LumProgressBarDialog::LumProgressBarDialog(QWidget* parent, bool showCancel) : LumTitleStyleDialog(parent, true) {
    widget_.slotChangeToPageProgress();
    setContentWidget(&widget_);
    setButtonsVisible(false, showCancel, false);
    setFramelessDialogFlags();
}

void LumProgressBarDialog::applyMessage(const QString& text, const QString& title) {
    if (!title.isEmpty()) {
        setTitleText(title);
        setWindowTitle(title);
    }
    widget_.setMessage(text);
    adjustSize();
}

int LumProgressBarDialog::execWithMessage(const QString& text, const QString& title) {
    applyMessage(text, title);
    // Fills the message's %1 with 0 before the box appears; applyMessage() leaves the placeholder
    // as it is.
    widget_.setProgressCount(0);
    return exec();
}

void LumProgressBarDialog::setMessage(const QString& text, const QString& title) { applyMessage(text, title); }

void LumProgressBarDialog::setProgress(int done, int total) {
    widget_.setProgressCount(done);
    // Rounds down: 3 of 8 gives 300 / 8 = 37.
    widget_.slotUpdateProgress(done * 100 / std::max(total, 1));
}

void LumProgressBarDialog::setProgressValue(int percent) { widget_.slotUpdateProgress(percent); }

void LumProgressBarDialog::setResultMessage(const QString& title, const QString& text) {
    setTitleText(title);
    setWindowTitle(title);
    widget_.setResultText(text);
    adjustSize();
}

void LumProgressBarDialog::showResult(int type) {
    widget_.slotChangeToPageResult(type);
    setButtonsVisible(true, false, true);
}

void LumProgressBarDialog::setStyleSheets(const QString& barSheet, const QString& hintSheet) {
    widget_.setStyleSheets(barSheet, hintSheet);
}
