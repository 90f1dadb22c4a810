// The network layers name a member "signals": they come before any Qt header.
#include "tests/business/halvo/login_sim_fixture.h"
#include "tests/app/account/account_manager_fixture.h"

#include "app/account/login/account_login_dialog.h"
#include "app/account/login/account_modify_password_widget.h"
#include "app/account/login/account_reset_password_widget.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "tests/support/gui/gui_session.h"
#include "ui/deviceSetting/error_message_text.h"
#include "ui/widgets/lum_loading_button.h"
#include "ui/widgets/lum_password_level_widget.h"
#include "ui/widgets/lum_password_line_edit.h"
#include "ui/widgets/lum_sanity_check_edit.h"
#include "ui/widgets/lum_title_style_dialog.h"

// The reset- and change-password pages over a real account manager and the
// simulated business cloud and management server on 127.0.0.1, driven with
// QTest keys and clicks.

namespace {

using halvo::test::accounts::ManagerTest;
using halvo::test::gui::waitUntil;
namespace login = halvo::test::login;
using json = nlohmann::json;

constexpr const char* kNewPassword = "new-Secret-0815";
constexpr const char* kResetCodePath = "/korrin/account/v1/getResetPasswordVeriCode";
constexpr const char* kResetPath = "/korrin/account/v1/resetBusinessAccountPassword";
constexpr const char* kOwnPasswordPath = "/korrin/account/v1/setOwnPassword";

QString u(const char* utf8) { return QString::fromUtf8(utf8); }

template <class T>
T* child(QWidget& page, const char* name) {
    T* w = page.findChild<T*>(QLatin1String(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

QLineEdit* edit(QWidget& page, const char* name) { return child<LumSanityCheckEdit>(page, name)->lineEdit(); }

bool redFrame(QWidget& page, const char* name) { return edit(page, name)->styleSheet().contains("solid red"); }

// The last request to `path`, parsed; null when none was sent.
json lastBody(login::LoginSim& sim, const std::string& path) {
    json body;
    for (const json& e : sim.entries())
        if (e.value("path", "") == path) body = json::parse(e.value("body", ""), nullptr, false);
    return body;
}

// Shown and made the active window, as on a person's screen: fields then take
// and lose the keyboard focus, and their checks on losing it run.
void showActive(QWidget& page) {
    page.show();
    QApplication::setActiveWindow(&page);
    ASSERT_TRUE(waitUntil([&] { return page.isActiveWindow(); }, 60000));
}

size_t countOf(login::LoginSim& sim, const std::string& path) {
    size_t n = 0;
    for (const json& e : sim.entries()) n += e.value("path", "") == path;
    return n;
}

// The simulator holds the reply to `path` until the file `go` exists.
json holdReply(const char* path, const std::string& go) {
    return json::array({{{"match", {{"path", path}}}, {"hold_until", go}}});
}

void release(const std::string& go) { std::ofstream(go) << "go\n"; }

// Sets `seen` from a queued slot connected after the pages' own: queued
// calls run in order, so once it is set every page built before has had the
// reply.
template <class Signal>
void markWhenDelivered(HalvoAccountManager* manager, Signal signal, QObject* receiver, bool* seen) {
    QObject::connect(manager, signal, receiver, [seen] { *seen = true; }, Qt::QueuedConnection);
}

class PasswordPages : public ManagerTest {
protected:
    // A cloud session, so the account calls carry a cookie.
    bool startCloud(login::LoginSim& sim, const json& rules = json::array()) {
        if (!sim.prepare() || !sim.useCloudCertificate() || !sim.start({{"mode", "cloud"}}, json::object(), rules))
            return false;
        makeManager(&sim, cloudRoot_.path());
        manager_->loginCloud(login::kUser, login::kPassword, {}, true);
        return log_->wait("login") && log_->named("login")[0].code == 0;
    }
    bool startServer(login::LoginSim& sim, const json& platform, bool remember, const json& rules = json::array()) {
        if (!sim.prepare() || !sim.start(platform, json::object(), rules)) return false;
        makeManager(&sim);
        manager_->loginServer(login::kHost, sim.port(), login::kUser, login::kPassword, remember);
        return log_->wait("login") && log_->named("login")[0].code == 0;
    }
    halvo::test::TempDir cloudRoot_;
};

// The reset page with the toasts it shows kept.
class ToastedResetPage : public AccountResetPasswordWidget {
public:
    using AccountResetPasswordWidget::AccountResetPasswordWidget;
    void showToast(const QString& text) override { toasts << text; }
    QStringList toasts;
};

TEST_F(PasswordPages, ResetCodeGoesWithTheAccountTypeAndStartsTheCountdown) {
    struct Case {
        const char* account;
        int accountType;
        const char* notice;
    };
    const Case cases[] = {
        {"ops@example.com", 0, "我们已经发送了验证码到您的邮箱"},
        {"13800000000", 1, "我们已经发送了验证码到您的手机"},
    };
    login::LoginSim sim;
    ASSERT_TRUE(startCloud(sim)) << sim.error();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account);
        AccountResetPasswordWidget page(nullptr, u(c.account), manager_);
        page.show();
        const size_t before = countOf(sim, kResetCodePath);
        auto* verify = child<LumLoadingButton>(page, "btnVerify");
        ASSERT_TRUE(verify->isEnabled());
        QTest::mouseClick(verify, Qt::LeftButton);
        EXPECT_FALSE(verify->isEnabled()) << "busy while the request runs";
        ASSERT_TRUE(waitUntil([&] { return child<QLabel>(page, "stMail")->isVisible(); }, 60000));
        EXPECT_EQ(countOf(sim, kResetCodePath), before + 1);
        const json body = lastBody(sim, kResetCodePath);
        EXPECT_EQ(body.value("accountType", -1), c.accountType) << body.dump();
        EXPECT_EQ(body.value("cloudUserName", ""), c.account);
        EXPECT_EQ(child<QLabel>(page, "stMail")->text(), u(c.notice));
        // example.com has no web-mail page in the table.
        EXPECT_FALSE(child<QPushButton>(page, "btnMail")->isVisible());
        EXPECT_EQ(verify->text(), u("重新获取(60s)"));
        EXPECT_FALSE(verify->isEnabled());
    }
}

TEST_F(PasswordPages, TheGetCodeButtonComesBackOnTheSixtyFirstStep) {
    makeManager(nullptr);
    AccountResetPasswordWidget page(nullptr, u("13800000000"), manager_);
    auto* verify = child<LumLoadingButton>(page, "btnVerify");
    page.slotGetVerifyCode(0);
    for (int step = 1; step <= 60; ++step) {
        page.slotVerifyCodeTimer();
        ASSERT_FALSE(verify->isEnabled()) << step;
        ASSERT_EQ(verify->text(), u("重新获取(%1s)").arg(60 - step)) << step;
    }
    page.slotVerifyCodeTimer();
    EXPECT_TRUE(verify->isEnabled());
    EXPECT_EQ(verify->text(), u("获取验证码"));
}

TEST_F(PasswordPages, AFailedCodeRequestLeavesTheButtonUsable) {
    makeManager(nullptr);
    ToastedResetPage page(nullptr, u("ops@qq.com"), manager_);
    auto* verify = child<LumLoadingButton>(page, "btnVerify");
    page.slotGetVerifyCode(-80100);
    EXPECT_EQ(page.toasts, QStringList{getErrorMessageText(-80100)});
    EXPECT_TRUE(verify->isEnabled());
    EXPECT_EQ(verify->text(), u("获取验证码"));
    EXPECT_TRUE(child<QLabel>(page, "stMail")->isHidden());
    page.slotGetVerifyCode(0);
    // A known provider's mail box is offered.
    EXPECT_FALSE(child<QPushButton>(page, "btnMail")->isHidden());
}

TEST_F(PasswordPages, TheResetPageStartsWithTheGetCodeButtonOffForAnEmptyAccount) {
    makeManager(nullptr);
    AccountResetPasswordWidget page(nullptr, QString(), manager_);
    page.show();
    auto* verify = child<LumLoadingButton>(page, "btnVerify");
    EXPECT_FALSE(verify->isEnabled());
    QTest::keyClicks(child<QLineEdit>(page, "userNameEdit"), QStringLiteral("1"));
    EXPECT_TRUE(verify->isEnabled());
}

TEST_F(PasswordPages, CodeFieldRefusesKeysAndOkNamesTheFirstBadField) {
    struct Case {
        const char* name;
        const char* typed;
        const char* kept;
        bool redWhileTyping;
        const char* afterOk;  // the error line after OK
    };
    const Case cases[] = {
        {"a seventh digit is taken back", "1234567", "123456", true, "请输入密码"},
        {"a letter as the sixth is taken back", "12345a", "12345", true, "请输入正确的验证码"},
        {"a letter among the first five stays", "12a45", "12a45", false, "请输入正确的验证码"},
        {"five digits", "12345", "12345", false, "请输入正确的验证码"},
        {"empty", "", "", false, "请输入验证码"},
        {"six digits: the password is next", "123456", "123456", false, "请输入密码"},
    };
    makeManager(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccountResetPasswordWidget page(nullptr, u("ops@example.com"), manager_);
        page.show();
        QTest::keyClicks(edit(page, "verifyEdit"), u(c.typed));
        EXPECT_EQ(edit(page, "verifyEdit")->text(), u(c.kept));
        EXPECT_EQ(redFrame(page, "verifyEdit"), c.redWhileTyping);
        auto* ok = child<QPushButton>(page, "btnOK");
        QTest::mouseClick(ok, Qt::LeftButton);
        EXPECT_EQ(child<QLabel>(page, "stAccountErrorMsg")->text(), u(c.afterOk));
        EXPECT_TRUE(child<QLabel>(page, "stAccountErrorMsg")->isVisible());
        EXPECT_EQ(ok->text(), u("确定")) << "nothing was sent";
    }
}

TEST_F(PasswordPages, ResetSendsTheFieldsAndEndsWithFour) {
    login::LoginSim sim;
    ASSERT_TRUE(startCloud(sim)) << sim.error();
    struct Case {
        const char* name;
        const char* confirm;
        bool sent;
    };
    const Case cases[] = {
        {"confirmation differs", "new-Secret-0816", false},
        {"all fields pass", kNewPassword, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccountResetPasswordWidget page(nullptr, u("13800000000"), manager_);
        QSignalSpy done(&page, &LumTitleAbstractWidget::signalSimulateDone);
        page.show();
        QTest::keyClicks(edit(page, "verifyEdit"), QStringLiteral("482913"));
        QTest::keyClicks(edit(page, "passwordEdit"), u(kNewPassword));
        QTest::keyClicks(edit(page, "confirmEdit"), u(c.confirm));
        const size_t before = countOf(sim, kResetPath);
        QTest::mouseClick(child<QPushButton>(page, "btnOK"), Qt::LeftButton);
        if (!c.sent) {
            EXPECT_EQ(child<QLabel>(page, "stAccountErrorMsg")->text(), u("两次密码不一致"));
            EXPECT_TRUE(redFrame(page, "confirmEdit"));
            EXPECT_EQ(countOf(sim, kResetPath), before);
            continue;
        }
        EXPECT_EQ(child<QPushButton>(page, "btnOK")->text(), u("重置中......"));
        ASSERT_TRUE(waitUntil([&] { return done.count() == 1; }, 60000));
        EXPECT_EQ(done.at(0).at(0).toInt(), AccountResetPasswordWidget::kResultReset);
        const json body = lastBody(sim, kResetPath);
        EXPECT_EQ(body, json({{"accountType", 1}, {"password", kNewPassword}, {"username", "13800000000"},
                              {"veriCode", "482913"}}));
    }
}

// A reset the cloud refuses: the code's text as a toast, the page open with
// every field as typed and its button ready for another attempt.
TEST_F(PasswordPages, ARefusedResetToastsItsTextAndKeepsTheFields) {
    login::LoginSim sim;
    constexpr int kRefused = -80100;
    const json refuse = json::array(
        {{{"match", {{"path", kResetPath}}}, {"times", 1}, {"reply", {{"error_code", kRefused}}}}});
    ASSERT_TRUE(startCloud(sim, refuse)) << sim.error();
    ToastedResetPage page(nullptr, u("13800000000"), manager_);
    QSignalSpy done(&page, &LumTitleAbstractWidget::signalSimulateDone);
    page.show();
    QTest::keyClicks(edit(page, "verifyEdit"), QStringLiteral("482913"));
    QTest::keyClicks(edit(page, "passwordEdit"), u(kNewPassword));
    QTest::keyClicks(edit(page, "confirmEdit"), u(kNewPassword));
    QTest::mouseClick(child<QPushButton>(page, "btnOK"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !page.toasts.isEmpty(); }, 60000));
    EXPECT_EQ(page.toasts, QStringList{getErrorMessageText(kRefused)});
    EXPECT_EQ(countOf(sim, kResetPath), 1u);
    EXPECT_EQ(done.count(), 0);
    EXPECT_EQ(child<QPushButton>(page, "btnOK")->text(), u("确定"));
    EXPECT_EQ(edit(page, "verifyEdit")->text(), QStringLiteral("482913"));
    EXPECT_EQ(edit(page, "passwordEdit")->text(), u(kNewPassword));
    EXPECT_EQ(edit(page, "confirmEdit")->text(), u(kNewPassword));
}

// The new password of a reset replaces the saved one of that account, which
// would otherwise fail every automatic login (and count towards the cloud's
// lock). Resets with different passwords sent before any reply: which one
// the cloud took is unknown, so the saved password is forgotten instead.
TEST_F(PasswordPages, AResetKeepsTheSavedPasswordOfItsAccountInStep) {
    constexpr const char* kSaved = "13800000000";
    constexpr const char* kOldPassword = "old-Secret-0001";
    struct Case {
        const char* name;
        const char* account;
        std::vector<const char*> passwords;  // one reset each, all sent before any reply
        const char* savedPassword;           // afterwards
        bool autoLogin;
    };
    const Case cases[] = {
        {"its account", kSaved, {kNewPassword}, kNewPassword, true},
        {"two resets that differ", kSaved, {kNewPassword, "new-Secret-0816"}, "", false},
        {"another account", "13900000000", {kNewPassword}, kOldPassword, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        login::LoginSim sim;
        const std::string go = sim.file("release-reset");
        ASSERT_TRUE(startCloud(sim, holdReply(kResetPath, go))) << sim.error();
        AccountRecord record;
        record.account = kSaved;
        record.password = kOldPassword;
        record.savePassword = record.autoLogin = true;
        record.lastLoginTime = now_;
        ASSERT_EQ(manager_->saveAccount(record, true), 0);

        AccountResetPasswordWidget page(nullptr, u(c.account), manager_);
        QSignalSpy done(&page, &LumTitleAbstractWidget::signalSimulateDone);
        page.show();
        QTest::keyClicks(edit(page, "verifyEdit"), QStringLiteral("482913"));
        for (const char* password : c.passwords) {
            for (const char* name : {"passwordEdit", "confirmEdit"}) {
                edit(page, name)->clear();
                QTest::keyClicks(edit(page, name), u(password));
            }
            QTest::mouseClick(child<QPushButton>(page, "btnOK"), Qt::LeftButton);
        }
        ASSERT_TRUE(waitUntil([&] { return countOf(sim, kResetPath) == c.passwords.size(); }, 60000));
        release(go);
        // Each success ends the page; two may come in one pass.
        ASSERT_TRUE(waitUntil([&] { return done.count() >= 1; }, 60000));
        EXPECT_EQ(done.at(0).at(0).toInt(), AccountResetPasswordWidget::kResultReset);

        AccountRecord saved;
        manager_->store().findCloudAccount(kSaved, saved);
        EXPECT_EQ(saved.password, c.savedPassword);
        EXPECT_EQ(saved.savePassword, c.autoLogin);
        EXPECT_EQ(saved.autoLogin, c.autoLogin);
        AccountRecord signedIn;
        manager_->store().findCloudAccount(login::kUser, signedIn);
        EXPECT_EQ(signedIn.password, login::kPassword) << "an account not reset keeps its password";
        manager_.reset();
    }
}

// The user closes the page while its reset runs, opens it again and types
// another password: the first reset's reply is not the new page's.
TEST_F(PasswordPages, AResetReplyGoesOnlyToThePageThatSentIt) {
    login::LoginSim sim;
    const std::string go = sim.file("release-reset");
    ASSERT_TRUE(startCloud(sim, holdReply(kResetPath, go))) << sim.error();
    {
        AccountResetPasswordWidget first(nullptr, u("13800000000"), manager_);
        first.show();
        QTest::keyClicks(edit(first, "verifyEdit"), QStringLiteral("482913"));
        QTest::keyClicks(edit(first, "passwordEdit"), u(kNewPassword));
        QTest::keyClicks(edit(first, "confirmEdit"), u(kNewPassword));
        QTest::mouseClick(child<QPushButton>(first, "btnOK"), Qt::LeftButton);
        ASSERT_EQ(child<QPushButton>(first, "btnOK")->text(), u("重置中......"));
    }
    AccountResetPasswordWidget second(nullptr, u("13800000000"), manager_);
    QSignalSpy done(&second, &LumTitleAbstractWidget::signalSimulateDone);
    second.show();
    bool delivered = false;
    markWhenDelivered(manager_.get(), &HalvoAccountManager::signalResetPassword, &second, &delivered);
    ASSERT_TRUE(waitUntil([&] { return countOf(sim, kResetPath) == 1; }, 60000));
    release(go);
    ASSERT_TRUE(waitUntil([&] { return delivered; }, 60000));
    EXPECT_EQ(done.count(), 0) << "the second page sent nothing and stays open";
    EXPECT_TRUE(second.isVisible());
    EXPECT_EQ(child<QPushButton>(second, "btnOK")->text(), u("确定"));
}

TEST(AccountResetPasswordWidget, WebMailTable) {
    struct Case {
        const char* account;
        int code;
        const char* address;
    };
    const Case cases[] = {
        {"ops@qq.com", 0, "https://mail.qq.com"},
        {"ops@gmail.com", 0, "https://mail.google.com"},
        {"ops@QQ.com", -1, "unchanged"},
        {"ops@example.com", -1, "unchanged"},
        {"13800000000", -1, "unchanged"},
        {"a@b@qq.com", -1, "unchanged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account);
        QString address = QStringLiteral("unchanged");
        EXPECT_EQ(AccountResetPasswordWidget::webMailAddress(u(c.account), &address), c.code);
        EXPECT_EQ(address, u(c.address));
    }
}

// The change page after a management-server login; the reply of the change
// comes from the simulator's rule when one is given.
struct ChangeCase {
    const char* name;
    const char* mode;
    bool remember;
    int replyCode;  // 0: the simulator's own answer
};

json platformOf(const char* mode, int ownPasswordCode = 0) {
    json platform = {{"mode", mode}, {"own_password_code", ownPasswordCode}};
    if (std::string(mode) == "v1") platform["login_versions"] = {1};
    return platform;
}

TEST_F(PasswordPages, ChangeKeepsTheSavedPasswordInStepOnlyWhereItIsSaved) {
    const ChangeCase cases[] = {
        {"v1, remembered", "v1", true, 0},
        {"v1, not remembered", "v1", false, 0},
        {"v2-encrypted, remembered", "v2-encrypted", true, 0},
        {"v2-encrypted, not remembered", "v2-encrypted", false, 0},
        {"v1, log in again: unconfirmed", "v1", true, -82402},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        login::LoginSim sim;
        ASSERT_TRUE(startServer(sim, platformOf(c.mode, c.replyCode), c.remember)) << sim.error();
        const std::string server = std::string(login::kHost) + ":" + std::to_string(sim.port());
        const std::string row = " FROM HalvoUserAccount WHERE Server = '" + server + "';";
        const auto before = sqlcipher("SELECT hex(Password)" + row);
        ASSERT_EQ(before.exitCode, 0) << before.err;

        AccountModifyPasswordWidget page(nullptr, manager_);
        QSignalSpy done(&page, &LumTitleAbstractWidget::signalSimulateDone);
        showActive(page);
        QTest::keyClicks(edit(page, "oldPasswordEdit"), u(login::kPassword));
        QTest::keyClicks(edit(page, "newPasswordEdit"), u(kNewPassword));
        QTest::keyClicks(edit(page, "confirmEdit"), u(kNewPassword));
        QTest::keyClick(edit(page, "confirmEdit"), Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return done.count() == 1; }, 60000))
            << child<QLabel>(page, "labelError")->text().toStdString();
        EXPECT_EQ(done.at(0).at(0).toInt(), AccountModifyPasswordWidget::kResultChanged);
        EXPECT_EQ(countOf(sim, kOwnPasswordPath), 1u);

        AccountRecord saved;
        manager_->store().findServerAccount(server, login::kUser, saved);
        const auto after = sqlcipher("SELECT hex(Password), SavePassword" + row);
        ASSERT_EQ(after.exitCode, 0) << after.err;
        if (!c.remember) {
            EXPECT_EQ(after.out, "|0\n");
            EXPECT_TRUE(saved.password.empty());
        } else if (c.replyCode == -82402) {
            EXPECT_EQ(after.out, "|0\n") << "an unconfirmed change forgets the saved password";
            EXPECT_TRUE(saved.password.empty());
        } else {
            EXPECT_NE(after.out.substr(0, after.out.find('|')) + "\n", before.out);
            EXPECT_EQ(saved.password, kNewPassword);
            EXPECT_TRUE(saved.savePassword);
        }
        const auto dump = sqlcipher(".dump");
        EXPECT_EQ(dump.out.find(kNewPassword), std::string::npos);
        manager_.reset();
    }
}

TEST_F(PasswordPages, AWrongOldPasswordKeepsThePageAndOkInert) {
    for (const char* mode : {"v1", "v2-encrypted"}) {
        SCOPED_TRACE(mode);
        login::LoginSim sim;
        ASSERT_TRUE(startServer(sim, platformOf(mode, AccountModifyPasswordWidget::kWrongOldPassword), true))
            << sim.error();
        AccountModifyPasswordWidget page(nullptr, manager_);
        QSignalSpy done(&page, &LumTitleAbstractWidget::signalSimulateDone);
        showActive(page);
        QTest::keyClicks(edit(page, "oldPasswordEdit"), QStringLiteral("wrong-Old-77"));
        QTest::keyClicks(edit(page, "newPasswordEdit"), u(kNewPassword));
        QTest::keyClicks(edit(page, "confirmEdit"), u(kNewPassword));
        QTest::mouseClick(child<QPushButton>(page, "btnOK"), Qt::LeftButton);
        QLabel* error = child<QLabel>(page, "labelError");
        ASSERT_TRUE(waitUntil([&] { return error->isVisible(); }, 60000));
        EXPECT_EQ(error->text(), u("原密码错误"));
        EXPECT_TRUE(page.isEnabled());
        EXPECT_EQ(done.count(), 0);
        // Return clicks OK without moving the focus. (A click by the pointer
        // takes the focus from a field that has it, and that field's check on
        // losing it clears the refusal; a window activated late puts the focus
        // in its first field.)
        QTest::keyClick(&page, Qt::Key_Return);
        EXPECT_EQ(countOf(sim, kOwnPasswordPath), 1u) << "OK stays inert after a refusal";
        manager_.reset();
    }
}

// The change-password dialog as the account menu opens it, over `page`.
void hostInDialog(LumTitleStyleDialog& dialog, AccountModifyPasswordWidget* page) {
    dialog.setButtonsVisible(false, false, true);
    dialog.setContentWidget(page);
    dialog.open();
    QApplication::setActiveWindow(&dialog);
    ASSERT_TRUE(waitUntil([&] { return dialog.isActiveWindow(); }, 60000));
}

void typeChange(QWidget& page, const char* oldPassword) {
    QTest::keyClicks(edit(page, "oldPasswordEdit"), u(oldPassword));
    QTest::keyClicks(edit(page, "newPasswordEdit"), u(kNewPassword));
    QTest::keyClicks(edit(page, "confirmEdit"), u(kNewPassword));
}

// The user presses OK and then, while the spinner shows, the title bar's X
// and Esc. The server takes the change; the dialog must still get its reply,
// or the saved account keeps the old password and no login follows.
TEST_F(PasswordPages, TheChangeDialogStaysOpenUntilItsRequestIsAnswered) {
    login::LoginSim sim;
    const std::string go = sim.file("release-change");
    ASSERT_TRUE(startServer(sim, platformOf("v1"), true, holdReply(kOwnPasswordPath, go))) << sim.error();
    const std::string server = std::string(login::kHost) + ":" + std::to_string(sim.port());
    LumTitleStyleDialog dialog;
    auto* page = new AccountModifyPasswordWidget(nullptr, manager_);
    QSignalSpy finished(&dialog, &QDialog::finished);
    hostInDialog(dialog, page);
    typeChange(*page, login::kPassword);
    QTest::mouseClick(child<QPushButton>(*page, "btnOK"), Qt::LeftButton);
    QTest::mouseClick(dialog.exitButton(), Qt::LeftButton);
    QTest::keyClick(&dialog, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return countOf(sim, kOwnPasswordPath) == 1; }, 60000));
    EXPECT_EQ(finished.count(), 0);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(page->isLoading()) << "the spinner still covers the page";

    release(go);
    ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }, 60000));
    ASSERT_EQ(finished.count(), 1) << child<QLabel>(*page, "labelError")->text().toStdString();
    EXPECT_EQ(finished.at(0).at(0).toInt(), AccountModifyPasswordWidget::kResultChanged);
    EXPECT_FALSE(dialog.isVisible());
    AccountRecord saved;
    manager_->store().findServerAccount(server, login::kUser, saved);
    EXPECT_EQ(saved.password, kNewPassword);
}

// A page opened after an earlier one went away mid-request: that request's
// reply, success or refusal, is not the new page's.
TEST_F(PasswordPages, AChangeReplyGoesOnlyToThePageThatSentIt) {
    struct Case {
        const char* name;
        int replyCode;
    };
    const Case cases[] = {
        {"changed", 0},
        {"wrong old password", AccountModifyPasswordWidget::kWrongOldPassword},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        login::LoginSim sim;
        const std::string go = sim.file("release-change");
        ASSERT_TRUE(startServer(sim, platformOf("v1", c.replyCode), true, holdReply(kOwnPasswordPath, go)))
            << sim.error();
        {
            AccountModifyPasswordWidget first(nullptr, manager_);
            showActive(first);
            typeChange(first, login::kPassword);
            QTest::mouseClick(child<QPushButton>(first, "btnOK"), Qt::LeftButton);
            ASSERT_TRUE(first.isLoading());
        }
        AccountModifyPasswordWidget second(nullptr, manager_);
        QSignalSpy done(&second, &LumTitleAbstractWidget::signalSimulateDone);
        showActive(second);
        bool delivered = false;
        markWhenDelivered(manager_.get(), &HalvoAccountManager::signalModifyPassword, &second, &delivered);
        ASSERT_TRUE(waitUntil([&] { return countOf(sim, kOwnPasswordPath) == 1; }, 60000));
        release(go);
        ASSERT_TRUE(waitUntil([&] { return delivered; }, 60000));
        EXPECT_EQ(done.count(), 0);
        EXPECT_TRUE(second.isVisible());
        EXPECT_TRUE(second.isEnabled());
        EXPECT_TRUE(child<QLabel>(second, "labelError")->isHidden());
        manager_.reset();
    }
}

// A page that is its own window hides it while being destroyed, and the
// field holding the focus then finishes its editing: that must not reach
// the page's half-destroyed slots (the address checker's pass sees it).
TEST_F(PasswordPages, APageClosedWithTheFocusInAFieldGoesQuietly) {
    makeManager(nullptr);
    {
        auto page = std::make_unique<AccountModifyPasswordWidget>(nullptr, manager_);
        showActive(*page);
        edit(*page, "newPasswordEdit")->setFocus();
        ASSERT_TRUE(waitUntil([&] { return edit(*page, "newPasswordEdit")->hasFocus(); }, 60000));
        QTest::keyClicks(edit(*page, "newPasswordEdit"), QStringLiteral("short"));
        page.reset();
    }
    {
        auto page = std::make_unique<AccountResetPasswordWidget>(nullptr, u("ops@example.com"), manager_);
        showActive(*page);
        QLineEdit* field = page->findChild<QLineEdit*>();
        ASSERT_NE(field, nullptr);
        field->setFocus();
        ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }, 60000));
        page.reset();
    }
}

TEST_F(PasswordPages, APastedTextFarPastItsRuleIsCutLikeAKeyTooMany) {
    // A document pasted from the clipboard: each field keeps what its rule
    // takes, as after a key too many, and the page goes on.
    struct Case {
        const char* field;
        bool checked;  // a LumSanityCheckEdit; else the plain account edit
        QChar pasted;
        int kept;
    };
    const Case resetCases[] = {
        {"userNameEdit", false, QLatin1Char('1'), 64},
        {"verifyEdit", true, QLatin1Char('1'), 6},
        {"passwordEdit", true, QLatin1Char('p'), 64},
        {"confirmEdit", true, QLatin1Char('p'), 64},
    };
    const Case changeCases[] = {
        {"oldPasswordEdit", true, QLatin1Char('p'), 64},
        {"newPasswordEdit", true, QLatin1Char('p'), 64},
        {"confirmEdit", true, QLatin1Char('p'), 64},
    };
    makeManager(nullptr);
    auto paste = [](QWidget& page, const Case& c) {
        SCOPED_TRACE(c.field);
        QLineEdit* field = c.checked ? edit(page, c.field) : child<QLineEdit>(page, c.field);
        field->insert(QString(32767, c.pasted));
        EXPECT_EQ(field->text(), QString(c.kept, c.pasted));
    };
    for (const Case& c : resetCases) {
        AccountResetPasswordWidget page(nullptr, QString(), manager_);
        page.show();
        paste(page, c);
    }
    for (const Case& c : changeCases) {
        AccountModifyPasswordWidget page(nullptr, manager_);
        page.show();
        paste(page, c);
    }
}

TEST_F(PasswordPages, ChangePageFieldRules) {
    struct Case {
        const char* name;
        bool cloud;
        const char* typedNew;
        const char* keptNew;
        int level;  // -1: the indicator hidden
    };
    const Case cases[] = {
        {"server: eight of letters and digits is weak", false, "abcd1234", "abcd1234", LumPasswordLevelWidget::Weak},
        {"server: 65 characters, the last taken back", false,
         "aB1aB1aB1aB1aB1aB1aB1aB1aB1aB1aB1aB1aB1aB1aB1aB1aB1aB1aB1aB1aB1aB",
         "aB1aB1aB1aB1aB1aB1aB1aB1aB1aB1aB1aB1aB1aB1aB1aB1aB1aB1aB1aB1aB1a", LumPasswordLevelWidget::Strong},
        {"server: one kind only", false, "abcdefgh", "abcdefgh", -1},
    };
    makeManager(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccountModifyPasswordWidget page(nullptr, manager_);
        page.show();
        QTest::keyClicks(edit(page, "newPasswordEdit"), u(c.typedNew));
        EXPECT_EQ(edit(page, "newPasswordEdit")->text(), u(c.keptNew));
        auto* level = child<LumPasswordLevelWidget>(page, "passlevelWidget");
        EXPECT_EQ(level->isVisible(), c.level >= 0);
        if (c.level >= 0) {
            EXPECT_EQ(level->level(), c.level);
        }
    }
    // OK with an empty old password: its check fails first.
    AccountModifyPasswordWidget page(nullptr, manager_);
    page.show();
    QTest::keyClicks(edit(page, "newPasswordEdit"), u(kNewPassword));
    QTest::keyClicks(edit(page, "confirmEdit"), QStringLiteral("other-Secret-1"));
    QTest::mouseClick(child<QPushButton>(page, "btnOK"), Qt::LeftButton);
    EXPECT_EQ(child<QLabel>(page, "labelError")->text(), u("请输入密码"));
    EXPECT_TRUE(redFrame(page, "oldPasswordEdit"));
    EXPECT_FALSE(redFrame(page, "confirmEdit"));
}

}  // namespace

namespace {

// After a reset from "忘记密码" the login dialog's password field, filled
// from the saved account, no longer offers the old password.
TEST_F(PasswordPages, AResetFromTheLoginDialogEmptiesItsPasswordField) {
    login::LoginSim sim;
    ASSERT_TRUE(startCloud(sim)) << sim.error();
    AccountRecord record;
    record.account = "13800000000";
    record.password = "old-Secret-0001";
    record.savePassword = record.autoLogin = true;
    record.lastLoginTime = now_ + 100;  // the newest: the dialog shows it
    ASSERT_EQ(manager_->saveAccount(record, true), 0);
    config().setLastLoginCloud(1);
    AccountLoginDialog d(nullptr, 2, manager_);  // nothing logs in by itself
    d.open();
    ASSERT_TRUE(waitUntil([&] { return d.isVisible(); }));
    QLineEdit* password = child<LumSanityCheckEdit>(d, "passwordCheckEidt")->lineEdit();
    ASSERT_EQ(password->text(), u("old-Secret-0001"));
    int pageResult = -1;
    QTimer::singleShot(0, &d, [&] {
        QPointer<LumTitleStyleDialog> dialog = qobject_cast<LumTitleStyleDialog*>(QApplication::activeModalWidget());
        auto* page = dialog ? qobject_cast<AccountResetPasswordWidget*>(dialog->contentWidget()) : nullptr;
        if (!page) return;
        QObject::connect(page, &LumTitleAbstractWidget::signalSimulateDone, &d, [&](int code) { pageResult = code; });
        // Ended by the reply, or by this deadline when none comes.
        QTimer::singleShot(60000, dialog, [dialog] { dialog->reject(); });
        QTest::keyClicks(edit(*page, "verifyEdit"), QStringLiteral("482913"));
        QTest::keyClicks(edit(*page, "passwordEdit"), u(kNewPassword));
        QTest::keyClicks(edit(*page, "confirmEdit"), u(kNewPassword));
        QTest::mouseClick(child<QPushButton>(*page, "btnOK"), Qt::LeftButton);
    });
    QTest::mouseClick(child<QPushButton>(d, "btnForgetPass"), Qt::LeftButton);
    ASSERT_EQ(countOf(sim, kResetPath), 1u);
    ASSERT_EQ(pageResult, AccountResetPasswordWidget::kResultReset);
    EXPECT_TRUE(password->text().isEmpty());
    AccountRecord saved;
    manager_->store().findCloudAccount("13800000000", saved);
    EXPECT_EQ(saved.password, kNewPassword);
    EXPECT_TRUE(d.isVisible());
    EXPECT_TRUE(d.isEnabled());
    d.reject();
}

TEST_F(PasswordPages, ForgotPasswordOnTheCloudPageOpensTheResetPageWithTheAccount) {
    config().setLastLoginCloud(1);
    makeManager(nullptr);
    AccountLoginDialog d(nullptr, 0, manager_);
    d.open();
    ASSERT_TRUE(waitUntil([&] { return d.isVisible(); }));
    ASSERT_EQ(d.loginKind(), 1);
    QTest::keyClicks(child<QComboBox>(d, "comboAccount")->lineEdit(), QStringLiteral("ops@qq.com"));
    QString seenTitle;
    QString seenAccount;
    QTimer::singleShot(0, &d, [&] {
        auto* dialog = qobject_cast<LumTitleStyleDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        seenTitle = dialog->titleLabel()->text();
        if (auto* page = qobject_cast<AccountResetPasswordWidget*>(dialog->contentWidget()))
            seenAccount = child<QLineEdit>(*page, "userNameEdit")->text();
        // Quitting the page ends the dialog.
        QTest::mouseClick(child<QPushButton>(*dialog, "btnQuit"), Qt::LeftButton);
    });
    QTest::mouseClick(child<QPushButton>(d, "btnForgetPass"), Qt::LeftButton);
    EXPECT_EQ(seenTitle, u("忘记密码"));
    EXPECT_EQ(seenAccount, QStringLiteral("ops@qq.com"));
    EXPECT_TRUE(d.isVisible());
    d.reject();
}

}  // namespace
