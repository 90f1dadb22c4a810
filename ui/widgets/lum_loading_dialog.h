#pragma once

#include "ui/widgets/lum_base_dialog.h"

class LumLoadingButton;
class QLabel;

// A small frameless box with a spinner and a short text, run modal while a
// long operation goes on and closed by signalExit(code), which exec then
// returns. signalExit may be emitted from any thread: it reaches slotExit
// queued on the GUI thread.
class LumLoadingDialog : public LumBaseDialog {
    Q_OBJECT
public:
    explicit LumLoadingDialog(QWidget* parent = nullptr);

    void setText(const QString& text);

    LumLoadingButton* loadingMark() const { return loadingMark_; }
    QLabel* messageLabel() const { return messageLabel_; }

signals:
    void signalExit(int iCode);

public slots:
    void slotExit(int iCode);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLabel* messageLabel_;
    LumLoadingButton* loadingMark_;
};
