#pragma once

#include <QString>
#include <QWidget>

class QLineEdit;
class LumPasswordLineEdit;
class LumPasswordLevelWidget;

// A device's new password typed twice, with its strength shown, checked as
// it is typed. The outcome of every check goes to the owner through
// signalCheckPasswordResult; the widget itself shows only the fields'
// frames (red for a refused field). A keystroke that makes a field too long
// or brings a character a device password cannot hold is taken back.
//
// GUI thread only.
class LumCheckPasswordWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 480;
    // The confirmation differs from the new password.
    static constexpr int kMismatch = -1;

    explicit LumCheckPasswordWidget(QWidget* parent);

    // A device that is not activated yet takes 32 characters instead of 64.
    void setNotActivated(bool notActivated) { notActivated_ = notActivated; }
    QString newPassword() const;
    // True when the widget was hidden; otherwise both fields are checked
    // (their frames and the signal follow) and the result is not negative.
    bool isValid();

    LumPasswordLineEdit* newPasswordEdit() const { return newPasswordEdit_; }
    LumPasswordLineEdit* confirmPasswordEdit() const { return confirmPasswordEdit_; }
    LumPasswordLevelWidget* levelWidget() const { return newPwdLevelWidget_; }

Q_SIGNALS:
    void signalCheckPasswordResult(int result, const QString& message);

public Q_SLOTS:
    // The edit that changed decides which field is checked.
    int slotNewPasswordEditChanged();

private:
    // `changed` null checks both fields, the new one first.
    int check(QObject* changed);

    bool notActivated_ = false;
    // Children of this widget.
    LumPasswordLineEdit* newPasswordEdit_ = nullptr;
    LumPasswordLevelWidget* newPwdLevelWidget_ = nullptr;
    LumPasswordLineEdit* confirmPasswordEdit_ = nullptr;
};
