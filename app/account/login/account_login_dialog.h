#pragma once

#include <QPointer>

#include <memory>
#include <string>

#include "app/account/login/account_login_input.h"
#include "ui/widgets/lum_base_dialog.h"

class AccountLoginListDelegate;
class HalvoAccountManager;
class LumPopupMsgDialog;
class LumSanityCheckEdit;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;

// The modal dialog in which the operator signs in to a management server or
// the public cloud before the main window shows. exec() gives 4 after a
// management-server login, 5 after a cloud login, 2 from the close button
// and 0 from Esc.
//
// Modes: 0 normal (the newest saved account of the list shown may log in by
// itself when it was saved with auto-login), 1 fill the newest account's
// saved password and log in at once, 2 after a forced logout (the title
// tells why; nothing logs in by itself).
//
// GUI thread only. The manager's signalLogin comes from its reply handling
// on a network thread and reaches slotLogin queued.
class AccountLoginDialog : public LumBaseDialog {
    Q_OBJECT
public:
    enum Result { ResultRejected = 0, ResultClosed = 2, ResultServer = 4, ResultCloud = 5 };

    // `manager` is the service registry's when none is given.
    explicit AccountLoginDialog(QWidget* parent = nullptr, int mode = 0,
                                std::shared_ptr<HalvoAccountManager> manager = {});
    ~AccountLoginDialog() override;

    // The banner picture a dialog made now shows first: the last login's
    // kind's, the public cloud's when there was none (the select page's
    // hidden background shows the public cloud page).
    static QString firstBannerFile();

    // Its window is a plain raster one (see setVisible).
    void setVisible(bool visible) override;

    int loginKind() const { return kind_; }
    // True while a login it sent waits for its answer; an automatic login
    // is sent as the dialog is made.
    bool loginPending() const { return loginPending_; }
    // The hint bubble while the mouse is over "忘记密码", else null.
    LumPopupMsgDialog* hintBubble() const;

public Q_SLOTS:
    void slotInputFinish();
    void slotLoginButtonClicked();
    void slotRegisterButtonClicked();
    void slotAccountDeleteItem(int index);
    void slotLogin(int code);
    void slotLineEditTextChanged();
    void slotComboboxActiveIndex(int index);
    void slotSwitchLoginPage();
    void slotExitBtnClick();
    void slotComboAccountChanged(int index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // Every page change resizes the dialog: it stays centred on the screen.
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildWidgets();
    QWidget* buildSelectPage(QWidget* stack);
    QWidget* buildAccountPage(QWidget* stack);
    void showBanner(int page);
    void connectWidgets();
    int checkUserName(bool display);
    int checkPassword(bool display);
    void refreshAccountList(int mode);
    void showLoginPage(int kind);
    void showSelectPage();
    void showErrorMessage(bool show, const QString& text = {});
    bool subAccountSelected() const;
    // "host:port" of the server fields, empty when they do not name one.
    std::string typedServer() const;
    void showHintBubble();
    void hideHintBubble();
    // The forgot-password dialog of a cloud account, modal; after a reset
    // the password field is emptied.
    void openResetPasswordDialog();
    // Stores the server of a login for the next start, when it differs.
    void rememberServerAddress(const std::string& host, int port);
    // Whether a failed server login refused a certificate other than the
    // one pinned for that server.
    bool certificateChanged(int code) const;
    void centreOnScreen();

    std::shared_ptr<HalvoAccountManager> manager_;
    int kind_ = AccountLoginInput::Server;
    bool loginPending_ = false;
    // The kind of the login under way: its answer tells the shell which
    // service it logged in to.
    int pendingKind_ = AccountLoginInput::Server;
    // "host:port" whose saved accounts the server page lists.
    std::string listedServer_;
    // The server of the login under way (named by the certificate text).
    std::string pendingHost_;
    int pendingPort_ = 0;

    // Widgets, owned by the Qt parent chain.
    QStackedWidget* stackedBackground_ = nullptr;
    QPushButton* btnToPublic_ = nullptr;
    QPushButton* btnToPrivate_ = nullptr;
    QWidget* widgetTitle_ = nullptr;
    QLabel* labelTitle_ = nullptr;
    QPushButton* btnClose_ = nullptr;
    QStackedWidget* stackedWidget_ = nullptr;
    QWidget* tilePrivate_ = nullptr;
    QWidget* tilePublic_ = nullptr;
    QStackedWidget* stackedAccountWidget_ = nullptr;
    QLineEdit* lineEditServerIP_ = nullptr;
    QLineEdit* lineEditServerPort_ = nullptr;
    QRadioButton* btnQuorvexId_ = nullptr;
    QRadioButton* btnAccount_ = nullptr;
    QLabel* labelChangeable_ = nullptr;
    QComboBox* comboAccount_ = nullptr;
    LumSanityCheckEdit* passwordEdit_ = nullptr;
    QCheckBox* btnAutoLogin_ = nullptr;
    QPushButton* btnForgetPass_ = nullptr;
    QLabel* errorLine_ = nullptr;
    QPushButton* btnLogin_ = nullptr;
    QLabel* labelRegister_ = nullptr;
    QPushButton* btnRegister_ = nullptr;
    AccountLoginListDelegate* delegate_ = nullptr;  // owned by the drop-down's view
    QPointer<LumPopupMsgDialog> bubble_;             // only while hovered
};
