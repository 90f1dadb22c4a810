#pragma once

#include <QString>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

#include "ui/widgets/lum_title_abstract_widget.h"

class HalvoAccountManager;
class LumLoadingButton;
class LumPasswordLevelWidget;
class LumSanityCheckEdit;
class QLabel;
class QLineEdit;
class QPushButton;

// The body of the forgot-password dialog of a public-cloud account: the
// operator asks for a verification code, types it and a new password twice,
// and the account manager resets the password. Results to the host dialog:
// 4 after a reset, 5 when the operator quits (also by Cancel, close or Esc).
//
// After a code was sent the get-code button counts down 60 seconds and is
// enabled again one step after showing 0. A reset keeps the account's saved
// password in step, as a change does: a stale one would fail every
// automatic login.
//
// GUI thread only. The manager's signals come from its reply handling on a
// network thread and reach the slots queued.
class AccountResetPasswordWidget : public LumTitleAbstractWidget {
    Q_OBJECT
public:
    static constexpr int kResultReset = 4;
    static constexpr int kResultQuit = 5;
    static constexpr int kCountdownSeconds = 60;
    static constexpr int kCountdownStepMs = 1000;
    // The account types of the code and reset requests.
    static constexpr int kAccountEmail = 0;
    static constexpr int kAccountMobile = 1;

    // `manager` is the service registry's when none is given.
    AccountResetPasswordWidget(QWidget* parent, const QString& account,
                               std::shared_ptr<HalvoAccountManager> manager = {});
    ~AccountResetPasswordWidget() override;

    // The web-mail page of the account's mail domain: 0 and the address, or
    // -1 (no "@", or a domain the table does not know) with `address` as it was.
    static int webMailAddress(const QString& account, QString* address);
    // 0 for an e-mail address, 1 otherwise.
    static int accountType(const QString& account);

    // Each check gives the result code of its input check. With `messageOnly`
    // it hands the text back there and changes nothing on screen; without,
    // it shows or clears the field's error.
    int checkAccountField(QString* messageOnly = nullptr);
    int checkCodeField(QString* messageOnly = nullptr);
    int checkPasswordField(LumSanityCheckEdit* field, QString* messageOnly = nullptr);
    bool checkAllResetFields();

public Q_SLOTS:
    void slotResetPassword(int code);
    void slotGetVerifyCode(int code);
    void slotVerifyCodeTimer();
    void slotLineEditTextChanged();
    void slotPasswordLevelChanged();
    void slotButtonClick();
    void slotInputFinish();
    void slotSimulateClick(int code) override;

private:
    void buildWidgets(const QString& account);
    void connectWidgets();
    void showErrorLine(const QString& text);
    void showCountdown();
    void updateSavedPasswords();

    std::shared_ptr<HalvoAccountManager> manager_;
    QTimer countdownTimer_;
    int countdown_ = kCountdownSeconds;
    // Resets sent and not yet answered. The manager's reply reaches every
    // page, also one opened after an earlier page was closed mid-request;
    // a page that is not waiting leaves it alone.
    int resetsPending_ = 0;
    // The account and new password of each reset sent since none was
    // pending. A reply does not say which request it answers.
    struct SentReset {
        std::string account;
        std::string password;
    };
    std::vector<SentReset> resetsSent_;

    // Widgets, owned by the Qt parent chain.
    QLabel* stMail_ = nullptr;
    QPushButton* btnMail_ = nullptr;
    QLineEdit* userNameEdit_ = nullptr;
    LumSanityCheckEdit* verifyEdit_ = nullptr;
    LumLoadingButton* btnVerify_ = nullptr;
    LumSanityCheckEdit* passwordEdit_ = nullptr;
    LumPasswordLevelWidget* passlevelWidget_ = nullptr;
    LumSanityCheckEdit* confirmEdit_ = nullptr;
    QLabel* stAccountErrorMsg_ = nullptr;
    QPushButton* btnQuit_ = nullptr;
    QPushButton* btnOK_ = nullptr;
};
