// The network layers name a member "signals": they come before any Qt header.
#include "tests/business/halvo/login_sim_fixture.h"
#include "tests/app/account/account_manager_fixture.h"

#include "app/account/login/account_login_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "app/account/login/lum_popup_msg_dialog.h"
#include "tests/support/gui/gui_session.h"
#include "ui/widgets/lum_password_line_edit.h"
#include "ui/widgets/lum_sanity_check_edit.h"

// The login dialog over a real account manager talking to the simulated
// management server on 127.0.0.1: keys and clicks as the operator gives them.

namespace {

using halvo::test::accounts::ManagerTest;
using halvo::test::gui::waitUntil;
namespace login = halvo::test::login;
using json = nlohmann::json;

class AccountLoginDialogTest : public ManagerTest {
protected:
    template <class T>
    T* child(AccountLoginDialog& d, const char* name) {
        T* w = d.findChild<T*>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QLineEdit* passwordField(AccountLoginDialog& d) {
        return child<LumSanityCheckEdit>(d, "passwordCheckEidt")->lineEdit();
    }
    QLabel* errorLine(AccountLoginDialog& d) { return child<QLabel>(d, "stAccountErrorMsg"); }
    // Opens the dialog (modal to the application, as exec would) and waits
    // until it shows.
    static bool opened(AccountLoginDialog& d) {
        d.open();
        return waitUntil([&] { return d.isVisible(); });
    }
    // Types an account and password into a shown dialog and presses Return.
    void typeAndReturn(AccountLoginDialog& d, const QString& account, const QString& password) {
        QTest::keyClicks(child<QComboBox>(d, "comboAccount")->lineEdit(), account);
        QTest::keyClicks(passwordField(d), password);
        QTest::keyClick(&d, Qt::Key_Return);
    }
    bool startServer(login::LoginSim& sim, const json& platform = {{"mode", "v2"}}) {
        if (!sim.prepare()) return false;
        return sim.start(platform);
    }
};

TEST_F(AccountLoginDialogTest, FirstUseOffersTheTilesAndThePrivateTileTheServerPage) {
    config().setLastLoginCloud(-1);
    config().setServerAddress("", 0);
    auto m = makeManager(nullptr);
    AccountLoginDialog d(nullptr, 0, m);
    ASSERT_TRUE(opened(d));
    EXPECT_EQ(d.size(), QSize(490, 334));
    QWidget* tile = child<QWidget>(d, "widgetSwitchLoginPage");
    ASSERT_TRUE(tile && tile->isVisible());
    QTest::mouseClick(tile, Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return d.size() == QSize(970, 550); }));
    EXPECT_EQ(d.loginKind(), 0);
    EXPECT_TRUE(child<QLineEdit>(d, "lineEditServerIP")->text().isEmpty());
    EXPECT_EQ(child<QLineEdit>(d, "lineEditServerPort")->text(), QStringLiteral("8888"));
    EXPECT_FALSE(child<QPushButton>(d, "btnLogin")->isEnabled());
}

TEST_F(AccountLoginDialogTest, StoredServerFillsTheFieldsAndReturnLogsInWithResultFour) {
    struct Case {
        const char* mode;
        json platform;
        const char* loginPath;
    };
    const Case cases[] = {
        {"v1", {{"mode", "v1"}, {"login_versions", {1}}}, "/korrin/account/v1/app/login"},
        {"v2", {{"mode", "v2"}}, "/korrin/account/v2/app/login"},
        {"v2-encrypted", {{"mode", "v2-encrypted"}}, "/korrin/account/v2/app/login"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        login::LoginSim sim;
        ASSERT_TRUE(startServer(sim, c.platform)) << sim.error();
        config().setServerAddress(login::kHost, sim.port());
        config().setLastLoginCloud(0);
        auto m = makeManager(&sim);
        AccountLoginDialog d(nullptr, 0, m);
        ASSERT_TRUE(opened(d));
        EXPECT_EQ(d.size(), QSize(970, 550));
        EXPECT_EQ(child<QLineEdit>(d, "lineEditServerIP")->text(), QString::fromLatin1(login::kHost));
        EXPECT_EQ(child<QLineEdit>(d, "lineEditServerPort")->text(), QString::number(sim.port()));
        typeAndReturn(d, QString::fromLatin1(login::kUser), QString::fromLatin1(login::kPassword));
        ASSERT_TRUE(waitUntil([&] { return !d.isVisible(); }, 60000)) << errorLine(d)->text().toStdString();
        EXPECT_EQ(d.result(), AccountLoginDialog::ResultServer);
        const auto paths = login::LoginSim::pathsOf(sim.entries());
        ASSERT_GE(paths.size(), 2u);
        EXPECT_EQ(paths[0], "/korrin/protocol/v1/getModuleSpec");
        // The encrypted form fetches its key in between.
        EXPECT_NE(std::find(paths.begin() + 1, paths.end(), c.loginPath), paths.end());
    }
}

TEST_F(AccountLoginDialogTest, RefusedLoginsShowTheirTextAndKeepTheDialog) {
    struct Case {
        const char* name;
        int code;
        bool errorLineShown;
        const char* line;
    };
    const Case cases[] = {
        {"wrong password", -80100, true, "用户名或密码错误"},
        {"locked account: the toast only", -80112, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        login::LoginSim sim;
        ASSERT_TRUE(startServer(sim, {{"mode", "v2"}, {"refuse_login", c.code}})) << sim.error();
        config().setServerAddress(login::kHost, sim.port());
        config().setLastLoginCloud(0);
        auto m = makeManager(&sim);
        AccountLoginDialog d(nullptr, 0, m);
        ASSERT_TRUE(opened(d));
        typeAndReturn(d, QString::fromLatin1(login::kUser), QString::fromLatin1(login::kPassword));
        ASSERT_TRUE(log_->wait("login"));
        // The dialog takes the result once the overlay is gone again.
        ASSERT_TRUE(waitUntil([&] { return d.isEnabled(); }, 60000));
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(errorLine(d)->isVisible(), c.errorLineShown);
        if (c.errorLineShown) {
            EXPECT_EQ(errorLine(d)->text(), QString::fromUtf8(c.line));
        }
        // The fields stay for a retry.
        EXPECT_EQ(passwordField(d)->text(), QString::fromLatin1(login::kPassword));
        d.reject();
    }
}

TEST_F(AccountLoginDialogTest, FieldRulesShowInTheErrorLine) {
    config().setServerAddress("127.0.0.1", 8888);
    config().setLastLoginCloud(0);
    auto m = makeManager(nullptr);
    AccountLoginDialog d(nullptr, 0, m);
    ASSERT_TRUE(opened(d));
    QLineEdit* password = passwordField(d);
    QTest::keyClicks(password, QString(64, QLatin1Char('p')));
    EXPECT_FALSE(errorLine(d)->isVisible());
    QTest::keyClicks(password, QStringLiteral("q"));
    EXPECT_EQ(password->text(), QString(64, QLatin1Char('p')));
    EXPECT_TRUE(errorLine(d)->isVisible());
    EXPECT_EQ(errorLine(d)->text(), QString::fromUtf8("长度超出限制"));

    // A host with a path is refused before anything is sent.
    QLineEdit* host = child<QLineEdit>(d, "lineEditServerIP");
    host->setText(QStringLiteral("https://127.0.0.1/admin"));
    QTest::keyClicks(child<QComboBox>(d, "comboAccount")->lineEdit(), QStringLiteral("admin"));
    QTest::keyClick(&d, Qt::Key_Return);
    EXPECT_TRUE(d.isEnabled());
    EXPECT_EQ(errorLine(d)->text(), QString::fromUtf8("请输入正确的服务器地址"));
}

TEST_F(AccountLoginDialogTest, SubAccountWithoutEnterpriseIsRefused) {
    config().setLastLoginCloud(1);
    auto m = makeManager(nullptr);
    AccountLoginDialog d(nullptr, 0, m);
    ASSERT_TRUE(opened(d));
    EXPECT_EQ(d.loginKind(), 1);
    QTest::mouseClick(child<QRadioButton>(d, "btnAccount"), Qt::LeftButton);
    ASSERT_TRUE(child<QRadioButton>(d, "btnAccount")->isChecked());
    typeAndReturn(d, QStringLiteral("a"), QStringLiteral("secret-1"));
    EXPECT_TRUE(d.isEnabled());
    EXPECT_TRUE(errorLine(d)->isVisible());
    EXPECT_EQ(errorLine(d)->text(), QString::fromUtf8("请输入正确的子账号"));
}

TEST_F(AccountLoginDialogTest, ForgotPasswordBubbleShowsWhileHovered) {
    config().setLastLoginCloud(0);
    auto m = makeManager(nullptr);
    AccountLoginDialog d(nullptr, 0, m);
    ASSERT_TRUE(opened(d));
    QPushButton* forgot = child<QPushButton>(d, "btnForgetPass");
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(forgot, &enter);
    ASSERT_NE(d.hintBubble(), nullptr);
    EXPECT_TRUE(d.hintBubble()->isVisible());
    EXPECT_EQ(d.hintBubble()->size(), QSize(164, 46));
    // Centred above the button.
    const QPoint top = forgot->mapToGlobal(QPoint(forgot->width() / 2, 0));
    EXPECT_LE(std::abs(d.hintBubble()->geometry().center().x() - top.x()), 1);
    EXPECT_EQ(d.hintBubble()->geometry().bottom() + 1, top.y());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(forgot, &leave);
    EXPECT_EQ(d.hintBubble(), nullptr);
}

}  // namespace
