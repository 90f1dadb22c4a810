#pragma once

#include <QString>

#include <memory>
#include <string>

#include "ui/widgets/lum_title_abstract_widget.h"

class HalvoAccountManager;
class LumPasswordLevelWidget;
class LumSanityCheckEdit;
class QLabel;
class QPushButton;

// The body of the change-password dialog of the signed-in account: the old
// password, the new one twice with its strength, then the change through the
// account manager. Results to the host dialog: 1 after a change (the shell
// then logs out and runs the login again), 2 from "退出".
//
// The rule follows the login kind read at construction: cloud accounts 6 to
// 32 characters without spaces, management-server accounts 8 to 64 with two
// kinds of character. The new password replaces the saved one only where the
// account was saved with its password; a change the cloud answers with its
// "log in again" code is not confirmed, so the saved password is forgotten.
//
// While a change is pending the host dialog's close button and Esc do
// nothing: the server may take the change, and only this page, on the
// reply, keeps the saved password in step and leads to the login again.
//
// GUI thread only. signalModifyPassword comes from the manager's reply
// handling on a network thread and reaches slotModifyPassword queued.
class AccountModifyPasswordWidget : public LumTitleAbstractWidget {
    Q_OBJECT
public:
    static constexpr int kResultChanged = 1;
    static constexpr int kResultExit = 2;
    static constexpr int kWrongOldPassword = -20601;
    static constexpr int kLoginAgain = -82402;

    // `manager` is the service registry's when none is given.
    explicit AccountModifyPasswordWidget(QWidget* parent = nullptr,
                                         std::shared_ptr<HalvoAccountManager> manager = {});
    ~AccountModifyPasswordWidget() override;

    // The field's check; with `messageOnly` the text goes there and nothing
    // changes on screen.
    int checkField(LumSanityCheckEdit* field, QString* messageOnly = nullptr);
    bool checkAllFields();
    std::string newPasswordText() const;

public Q_SLOTS:
    void slotInputFinish();
    void slotBtnClick();
    void slotPasswordLevelChanged();
    void slotLineEditTextChanged();
    void slotModifyPassword(int code, const QString& newPassword);
    void slotSimulateClick(int code) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildWidgets();
    void connectWidgets();
    int check(const QString& text, QString* message) const;
    void showErrorLine(const QString& text);

    std::shared_ptr<HalvoAccountManager> manager_;
    bool errorFlag_ = false;
    bool isCloud_ = false;
    // From sending the change until its reply. The manager's reply reaches
    // every page; one that sent nothing leaves it alone.
    bool changePending_ = false;
    // The signed-in account, read at construction: a reply is applied to it
    // even when the session ends meanwhile.
    std::string userName_;
    std::string server_;

    // Widgets, owned by the Qt parent chain.
    LumSanityCheckEdit* oldPasswordEdit_ = nullptr;
    LumSanityCheckEdit* newPasswordEdit_ = nullptr;
    LumPasswordLevelWidget* passlevelWidget_ = nullptr;
    LumSanityCheckEdit* confirmEdit_ = nullptr;
    QLabel* labelError_ = nullptr;
    QPushButton* btnExit_ = nullptr;
    QPushButton* btnOK_ = nullptr;
};
