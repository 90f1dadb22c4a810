// The network layers name a member "signals": they come before any Qt header.
#include "tests/business/halvo/login_sim_fixture.h"
#include "tests/app/account/account_manager_fixture.h"
#include "tests/net/aio/tls_peers.h"

#include "app/account/login/account_login_dialog.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QWindow>
#include <QApplication>

#include "app/account/login/account_form_fields.h"
#include "app/account/login/lum_popup_msg_dialog.h"
#include "net/aio/aio_error.h"
#include "net/gateway/gateway_endpoints.h"
#include "net/statistics/data_statistics_cache_sql.h"
#include "net/statistics/data_statistics_interface.h"
#include "tests/net/statistics/statistics_test_support.h"
#include "tests/support/gui/gui_session.h"
#include "tests/support/gui/image_check.h"
#include "tests/support/log_capture.h"
#include "ui/widgets/lum_password_line_edit.h"
#include "ui/widgets/lum_sanity_check_edit.h"
#include "ui/widgets/lum_toast_dialog.h"
#include "ui/widgets/lum_warning_dialog.h"

// The login dialog over a real account manager talking to the simulated
// management server on 127.0.0.1: keys and clicks as the operator gives them,
// on an X server of the test's own (the suite name asks the kit for one).

namespace {

using halvo::test::accounts::ManagerTest;
using halvo::test::gui::waitUntil;
namespace login = halvo::test::login;
using json = nlohmann::json;

// True when a socket can be bound on ::1.
bool hasIPv6Loopback() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) return false;
    // Zeroed, so the port is 0 and the kernel picks a free one. The answer then depends on whether
    // the loopback address exists, not on whether some fixed port is taken.
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    // Creating the socket is not enough: a kernel with IPv6 support can hand one out while the
    // loopback address is not configured, and then the bind is what fails.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// Shared steps for the dialog tests: finding widgets by object name, typing a login, and running a
// simulated server. A test usually sets config() first, then makes the manager, then the dialog,
// because the dialog picks its page and fields from the stored settings: last login 0 opens the
// server page, 1 the cloud page and -1 the two tiles. The manager is held twice, by the test's own
// m and by the fixture's manager_, so it goes away only after both are let go.
class AccountLoginDialogX11 : public ManagerTest {
protected:
    // A missing widget is recorded as a failure under its name and comes back as null. EXPECT is
    // used because gtest's ASSERT needs a function that returns void.
    template <class T>
    T* child(AccountLoginDialog& d, const char* name) {
        T* w = d.findChild<T*>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QLineEdit* passwordField(AccountLoginDialog& d) {
        // The object name must match the dialog's letter for letter, odd spelling included, as
        // findChild compares it exactly. The text field is an inner part of the checking widget,
        // so it is reached through lineEdit().
        return child<LumSanityCheckEdit>(d, "passwordCheckEidt")->lineEdit();
    }
    QLabel* errorLine(AccountLoginDialog& d) { return child<QLabel>(d, "stAccountErrorMsg"); }
    // Opens the dialog (modal to the application, as exec would) and waits
    // until it shows.
    static bool opened(AccountLoginDialog& d) {
        // open() returns at once, where exec() would stay in its own event loop until the dialog
        // closes, so the test can go on sending keys and clicks.
        d.open();
        return waitUntil([&] { return d.isVisible(); });
    }
    // Types an account and password into a shown dialog and presses Return.
    void typeAndReturn(AccountLoginDialog& d, const QString& account, const QString& password) {
        QTest::keyClicks(child<QComboBox>(d, "comboAccount")->lineEdit(), account);
        QTest::keyClicks(passwordField(d), password);
        // Return goes to the dialog and not to a field or the login button, so the login starts
        // through the dialog's own key handling.
        QTest::keyClick(&d, Qt::Key_Return);
    }
    // `m` logs in to `sim` once with the account saved to log in by itself;
    // the server page is the one used last.
    void saveServerAccount(HalvoAccountManager& m, login::LoginSim& sim) {
        // The last argument marks the account to log in by itself later. A failed ASSERT in here
        // leaves only this helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE;
        // without that they would go on with no account saved.
        m.loginServer(login::kHost, sim.port(), login::kUser, login::kPassword, true);
        ASSERT_TRUE(log_->wait("login"));
        ASSERT_EQ(log_->named("login")[0].code, 0);
        config().setLastLoginCloud(0);
    }
    // Gives false instead of asserting, so that the caller's own ASSERT stops the test and can
    // print sim.error(). Callers read sim.port() after this has succeeded.
    bool startServer(login::LoginSim& sim, const json& platform = {{"mode", "v2"}}) {
        if (!sim.prepare()) return false;
        return sim.start(platform);
    }
    // A server on `host` trusted on first use, then met under another
    // certificate: the error line names it as `shownHost`:port and nothing
    // is sent to it; another failure of it keeps the code's own text.
    void expectNamedAndNothingSent(const std::string& host, const QString& shownHost) {
        login::LoginSim sim;
        ASSERT_TRUE(sim.prepare()) << sim.error();
        ASSERT_TRUE(sim.start({{"mode", "v2"}}, json::object(), json::array(), {"--host", host})) << sim.error();
        const int port = sim.port();
        // The sim forgets what it pinned on its own host only.
        const TrustCleanup cleanup{host, port};
        // The first login below has to meet a server with no pin, or it could be refused before
        // the test proper begins. The cleanup object above is already in place, so the pin and the
        // trust setting are taken back even when an ASSERT returns early.
        knet::aio::SSLManager::instance().pins().unpin(host, port);
        auto m = makeManager(&sim);
        m->loginServer(host, port, login::kUser, login::kPassword, true);
        ASSERT_TRUE(log_->wait("login"));
        ASSERT_EQ(log_->named("login")[0].code, 0);

        // The same server again under another certificate, for a new manager
        // that finds the pin in the configuration store.
        m.reset();
        // Both handles have to go, or the old manager would live on beside the new one.
        manager_.reset();
        ASSERT_TRUE(sim.renewCertificate("second")) << sim.error();
        // Counted after the first login and before the second, so the comparison further down
        // covers just what the dialog's attempt sent. A connection given up in the handshake
        // carries no request, and the count stays as it was.
        const size_t logged = sim.entries().size();
        m = makeManager(&sim);
        config().setServerAddress(host, port);
        config().setLastLoginCloud(0);
        // Mode 2 keeps a saved account from logging in by itself, so the typed login is the one
        // whose result is read.
        AccountLoginDialog d(nullptr, 2, m);
        ASSERT_TRUE(opened(d));
        typeAndReturn(d, QString::fromLatin1(login::kUser), QString::fromLatin1(login::kPassword));
        ASSERT_TRUE(log_->wait("login"));
        // The result reaches the log before the dialog is usable again, so waiting for the log
        // alone would read the error line too early.
        ASSERT_TRUE(waitUntil([&] { return d.isEnabled() && errorLine(d)->isVisible(); }, 60000));
        EXPECT_EQ(errorLine(d)->text().toStdString(),
                  QString::fromUtf8("服务器%1:%2的证书已变更，已拒绝连接").arg(shownHost).arg(port).toStdString());
        EXPECT_EQ(sim.entries().size(), logged);
        d.reject();

        // Another failure of the same server keeps the code's own text.
        sim.stopServer();
        // The pin is still stored, but with no server listening there is no certificate to compare
        // it with. This is the new manager's second login, hence the count of 2 in the wait below.
        AccountLoginDialog again(nullptr, 2, m);
        ASSERT_TRUE(opened(again));
        typeAndReturn(again, QString::fromLatin1(login::kUser), QString::fromLatin1(login::kPassword));
        ASSERT_TRUE(log_->wait("login", 2));
        ASSERT_TRUE(waitUntil([&] { return again.isEnabled() && errorLine(again)->isVisible(); }, 60000));
        // 证书 (certificate) is the word that sets the changed-certificate text apart, so its
        // absence shows that the earlier refusal is not carried over to a plain connection
        // failure.
        EXPECT_FALSE(errorLine(again)->text().contains(QString::fromUtf8("证书")))
            << errorLine(again)->text().toStdString();
        again.reject();
        manager_.reset();
        m.reset();
        sim.stopGateway();
    }
    // A server logged in to once (so pinned) whose port `takePort` then
    // hands to a peer that fails the handshake without showing another
    // certificate: the error line keeps the failure's own text.
    void expectTheFailuresOwnText(const std::function<bool(int port)>& takePort) {
        // Unlike the helper above, this one keeps the same manager from the first login to the
        // second, so both results stand in one log: entry 0 is the accepted login and entry 1 the
        // failed handshake.
        login::LoginSim sim;
        ASSERT_TRUE(sim.prepare()) << sim.error();
        ASSERT_TRUE(sim.start({{"mode", "v2"}})) << sim.error();
        const int port = sim.port();
        const TrustCleanup cleanup{login::kHost, port};
        auto m = makeManager(&sim);
        m->loginServer(login::kHost, port, login::kUser, login::kPassword, true);
        ASSERT_TRUE(log_->wait("login"));
        ASSERT_EQ(log_->named("login")[0].code, 0);
        // Without a pin there would be nothing to mistake the failed handshake for, and the rest
        // of the test would pass without proving its point.
        ASSERT_FALSE(knet::aio::SSLManager::instance().pins().find(login::kHost, port).empty());

        // The simulated server must give up the port before takePort can listen on it. The number
        // has to stay the same, because the pin is looked up by host and port.
        sim.stopServer();
        ASSERT_TRUE(takePort(port));
        config().setServerAddress(login::kHost, port);
        config().setLastLoginCloud(0);
        AccountLoginDialog d(nullptr, 2, m);
        ASSERT_TRUE(opened(d));
        typeAndReturn(d, QString::fromLatin1(login::kUser), QString::fromLatin1(login::kPassword));
        ASSERT_TRUE(log_->wait("login", 2));
        EXPECT_EQ(log_->named("login")[1].code, knet::aio::error::kHandshakeFailed);
        ASSERT_TRUE(waitUntil([&] { return d.isEnabled() && errorLine(d)->isVisible(); }, 60000));
        // Compared with codeText() instead of a literal, so the test follows a change of wording
        // and still fails if the dialog puts the certificate text in its place.
        EXPECT_EQ(errorLine(d)->text().toStdString(),
                  AccountFormFields::codeText(knet::aio::error::kHandshakeFailed).toStdString());
        d.reject();
        manager_.reset();
        m.reset();
        sim.stopGateway();
    }

private:
    // Undoes what a trusted first login leaves in SSLManager. That object is shared by the whole
    // process, so a pin or a trust setting left behind would reach later tests that get the same
    // host and port. A destructor does it because a failed ASSERT returns from the middle of the
    // helper.
    struct TrustCleanup {
        std::string host;
        int port;
        ~TrustCleanup() {
            knet::aio::SSLManager::instance().pins().unpin(host, port);
            knet::aio::SSLManager::instance().setTrustOnFirstUse(host, port, false);
        }
    };
};

TEST_F(AccountLoginDialogX11, FirstUseOffersTheTilesAndThePrivateTileTheServerPage) {
    // With -1 no earlier login is known, so the dialog opens on the small page with the tiles; an
    // empty host and port 0 leave it no server to show.
    config().setLastLoginCloud(-1);
    config().setServerAddress("", 0);
    auto m = makeManager(nullptr);
    AccountLoginDialog d(nullptr, 0, m);
    ASSERT_TRUE(opened(d));
    EXPECT_EQ(d.size(), QSize(490, 334));
    if (halvo::test::gui::onX11()) {
        // Where the X server put it: centred on the screen.
        const QRect screen = d.screen()->geometry();
        // On a 1280 by 1024 screen this gives 395 and 345. An odd difference is cut by the integer
        // division, 437.5 to 437 for a width of 1365, which the tolerance of one pixel below
        // allows for.
        const QPoint centred((screen.width() - 490) / 2, (screen.height() - 334) / 2);
        // Declared outside the polling lambda so that the failure message can print the last
        // position seen.
        halvo::test::gui::ScreenWindow seen;
        ASSERT_TRUE(waitUntil([&] {
            seen = halvo::test::gui::windowOnScreen(d.winId());
            return seen.known && seen.viewable && std::abs(seen.x - centred.x()) <= 1 &&
                   std::abs(seen.y - centred.y()) <= 1;
        })) << seen.x << "," << seen.y << " instead of " << centred.x() << "," << centred.y();
        EXPECT_EQ(seen.width, 490);
        EXPECT_EQ(seen.height, 334);
    }
    QWidget* tile = child<QWidget>(d, "widgetSwitchLoginPage");
    ASSERT_TRUE(tile && tile->isVisible());
    // The tile leads to the server page: the dialog grows to the full size and the login kind is
    // 0. The stored port 0 is shown as the default 8888, while the empty address stays empty and
    // keeps the login button disabled.
    QTest::mouseClick(tile, Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return d.size() == QSize(970, 550); }));
    EXPECT_EQ(d.loginKind(), 0);
    EXPECT_TRUE(child<QLineEdit>(d, "lineEditServerIP")->text().isEmpty());
    EXPECT_EQ(child<QLineEdit>(d, "lineEditServerPort")->text(), QStringLiteral("8888"));
    EXPECT_FALSE(child<QPushButton>(d, "btnLogin")->isEnabled());
}

TEST_F(AccountLoginDialogX11, StoredServerFillsTheFieldsAndReturnLogsInWithResultFour) {
    struct Case {
        const char* mode;
        json platform;
        const char* loginPath;
    };
    // Each row runs the simulated server in one protocol mode and names the login path the client
    // must settle on: the v1 path when the server offers just version 1, the v2 path otherwise,
    // encrypted or not.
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
        // The address and port go into the settings before the dialog exists, as it fills its
        // fields from them when it is made.
        config().setLastLoginCloud(0);
        auto m = makeManager(&sim);
        AccountLoginDialog d(nullptr, 0, m);
        ASSERT_TRUE(opened(d));
        EXPECT_EQ(d.size(), QSize(970, 550));
        EXPECT_EQ(child<QLineEdit>(d, "lineEditServerIP")->text(), QString::fromLatin1(login::kHost));
        EXPECT_EQ(child<QLineEdit>(d, "lineEditServerPort")->text(), QString::number(sim.port()));
        typeAndReturn(d, QString::fromLatin1(login::kUser), QString::fromLatin1(login::kPassword));
        // A hidden dialog is the sign of an accepted login. If it stays up, the error line's text
        // is printed, which tells more than a timeout.
        ASSERT_TRUE(waitUntil([&] { return !d.isVisible(); }, 60000)) << errorLine(d)->text().toStdString();
        EXPECT_EQ(d.result(), AccountLoginDialog::ResultServer);
        const auto paths = login::LoginSim::pathsOf(sim.entries());
        // Guards both paths[0] and the search from begin() + 1 below. The module query has to come
        // first, as its answer is what the choice of login path rests on.
        ASSERT_GE(paths.size(), 2u);
        EXPECT_EQ(paths[0], "/korrin/protocol/v1/getModuleSpec");
        // The encrypted form fetches its key in between.
        EXPECT_NE(std::find(paths.begin() + 1, paths.end(), c.loginPath), paths.end());
    }
}

TEST_F(AccountLoginDialogX11, RefusedLoginsShowTheirTextAndKeepTheDialog) {
    struct Case {
        const char* name;
        int code;  // the server's refusal; 0: no server listens on the port
        const char* toast;
        bool errorLineShown;
        const char* line;
    };
    // The toast and the error line are separate outputs. A wrong password and an unreachable
    // server use both, the locked account the toast alone, so its row expects the line to stay
    // hidden.
    const Case cases[] = {
        {"wrong password", -80100, "登录失败", true, "用户名或密码错误"},
        {"locked account: the toast only", -80112, "用户锁定", false, ""},
        {"server unreachable", 0, "登录失败", true, "网络连接超时，请稍后重试"},
    };
    // One toast object serves the whole program, so it carries its text from one case to the next.
    // That is why the check below waits for visibility and text together.
    LumToastDialog* toast = LumToastDialog::instance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        login::LoginSim sim;
        const json platform = c.code ? json{{"mode", "v2"}, {"refuse_login", c.code}} : json{{"mode", "v2"}};
        ASSERT_TRUE(startServer(sim, platform)) << sim.error();
        // Started first and stopped again, so the port is one that really was assigned and now has
        // no listener.
        if (!c.code) sim.stopServer();
        config().setServerAddress(login::kHost, sim.port());
        config().setLastLoginCloud(0);
        auto m = makeManager(&sim);
        AccountLoginDialog d(nullptr, 0, m);
        ASSERT_TRUE(opened(d));
        typeAndReturn(d, QString::fromLatin1(login::kUser), QString::fromLatin1(login::kPassword));
        ASSERT_TRUE(log_->wait("login"));
        // Entry 0 is this case's own login, since each case makes its own manager. Failures are
        // negative codes, and the unreachable server has no fixed code in the table, so the sign
        // is what all rows share.
        ASSERT_LT(log_->named("login")[0].code, 0);
        // The dialog takes the result once the overlay is gone again.
        ASSERT_TRUE(waitUntil([&] { return d.isEnabled(); }, 60000));
        EXPECT_TRUE(d.isVisible());
        // The toast of an earlier case may still be up: this one follows it.
        const QString toastText = QString::fromUtf8(c.toast);
        EXPECT_TRUE(waitUntil([&] { return toast->isVisible() && toast->currentText() == toastText; }, 60000))
            << toast->currentText().toStdString();
        EXPECT_EQ(errorLine(d)->isVisible(), c.errorLineShown);
        if (c.errorLineShown) {
            EXPECT_EQ(errorLine(d)->text().toStdString(), c.line);
        }
        // The fields stay for a retry.
        EXPECT_EQ(passwordField(d)->text(), QString::fromLatin1(login::kPassword));
        d.reject();
    }
}

TEST_F(AccountLoginDialogX11, FieldRulesShowInTheErrorLine) {
    // No server runs here: the rules in this test are applied by the dialog itself, before a
    // request is made.
    config().setServerAddress("127.0.0.1", 8888);
    config().setLastLoginCloud(0);
    auto m = makeManager(nullptr);
    AccountLoginDialog d(nullptr, 0, m);
    ASSERT_TRUE(opened(d));
    QLineEdit* password = passwordField(d);
    // 64 characters are the longest password accepted, and reaching the limit is not yet an error.
    // The 65th is dropped, the text stays as it was and the error line appears.
    QTest::keyClicks(password, QString(64, QLatin1Char('p')));
    EXPECT_FALSE(errorLine(d)->isVisible());
    QTest::keyClicks(password, QStringLiteral("q"));
    EXPECT_EQ(password->text(), QString(64, QLatin1Char('p')));
    EXPECT_TRUE(errorLine(d)->isVisible());
    EXPECT_EQ(errorLine(d)->text(), QString::fromUtf8("长度超出限制"));
    // A pasted text far past the limit (a document on the clipboard) is cut
    // as a keystroke too many is, without taking the program down.
    password->clear();
    // insert() puts the whole text in as one change, as a paste does, so the limit must hold for a
    // change of any length and not just for one key. 32767 is also the default maximum length of a
    // QLineEdit, so the text arrives in full and it is the dialog's own limit that cuts it to 64.
    password->insert(QString(32767, QLatin1Char('p')));
    EXPECT_EQ(password->text(), QString(64, QLatin1Char('p')));
    EXPECT_EQ(errorLine(d)->text(), QString::fromUtf8("长度超出限制"));

    // A host with a path is refused before anything is sent.
    QLineEdit* host = child<QLineEdit>(d, "lineEditServerIP");
    // The password left from the step above is valid and an account is typed next, so the address
    // is the one field that can be refused.
    host->setText(QStringLiteral("https://127.0.0.1/admin"));
    QTest::keyClicks(child<QComboBox>(d, "comboAccount")->lineEdit(), QStringLiteral("admin"));
    QTest::keyClick(&d, Qt::Key_Return);
    // Checked at once, without waiting: a login under way would have disabled the dialog.
    EXPECT_TRUE(d.isEnabled());
    EXPECT_EQ(errorLine(d)->text(), QString::fromUtf8("请输入正确的服务器地址"));
}

TEST_F(AccountLoginDialogX11, SubAccountWithoutEnterpriseIsRefused) {
    config().setLastLoginCloud(1);
    auto m = makeManager(nullptr);
    AccountLoginDialog d(nullptr, 0, m);
    ASSERT_TRUE(opened(d));
    EXPECT_EQ(d.loginKind(), 1);
    // The cloud page has two kinds of account, and this button picks the sub-account form. There
    // the text must name the enterprise after an @, as in operator@E; a plain "a" has no such part
    // and is refused in the dialog, with the manager given no simulated server at all.
    QTest::mouseClick(child<QRadioButton>(d, "btnAccount"), Qt::LeftButton);
    ASSERT_TRUE(child<QRadioButton>(d, "btnAccount")->isChecked());
    typeAndReturn(d, QStringLiteral("a"), QStringLiteral("secret-1"));
    EXPECT_TRUE(d.isEnabled());
    EXPECT_TRUE(errorLine(d)->isVisible());
    EXPECT_EQ(errorLine(d)->text(), QString::fromUtf8("请输入正确的子账号"));
}

TEST_F(AccountLoginDialogX11, ForgotPasswordBubbleShowsWhileHovered) {
    config().setLastLoginCloud(0);
    auto m = makeManager(nullptr);
    AccountLoginDialog d(nullptr, 0, m);
    ASSERT_TRUE(opened(d));
    QPushButton* forgot = child<QPushButton>(d, "btnForgetPass");
    // The hover events are sent by hand, so this test works wherever the mouse pointer happens to
    // be. The bubble is made on Enter and is gone as soon as Leave has been handled, with
    // hintBubble() back to null.
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(forgot, &enter);
    ASSERT_NE(d.hintBubble(), nullptr);
    EXPECT_TRUE(d.hintBubble()->isVisible());
    EXPECT_EQ(d.hintBubble()->size(), QSize(164, 46));
    // Centred above the button.
    const QPoint top = forgot->mapToGlobal(QPoint(forgot->width() / 2, 0));
    // QRect::center() rounds down: for a width of 164 it is left + 81, while the true middle is at
    // 82. One pixel of difference is therefore no misplacement.
    EXPECT_LE(std::abs(d.hintBubble()->geometry().center().x() - top.x()), 1);
    // QRect::bottom() is the last row inside the rectangle, so a bubble 46 high at y 100 ends at
    // 145, and 146 is where the button has to begin. The two touch without overlapping.
    EXPECT_EQ(d.hintBubble()->geometry().bottom() + 1, top.y());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(forgot, &leave);
    EXPECT_EQ(d.hintBubble(), nullptr);
}

TEST_F(AccountLoginDialogX11, SavedAccountLogsInByItselfOnlyInModeZeroAndOnlyOnItsServer) {
    login::LoginSim sim;
    ASSERT_TRUE(startServer(sim)) << sim.error();
    auto m = makeManager(&sim);
    ASSERT_NO_FATAL_FAILURE(saveServerAccount(*m, sim));
    // The helper's login has sent requests already, so the cases compare with this count and not
    // with zero.
    const size_t sentBefore = sim.entries().size();

    struct Case {
        const char* name;
        int mode;
        int serverPort;  // typed in the fields
        bool logsIn;
        bool passwordFilled;
        const char* title;  // the title's text; null: the plain one
    };
    // The row that logs in stands last because its requests raise the server's count, and a later
    // row would then fail the comparison with sentBefore. The first row changes just the port:
    // saved accounts belong to a host and port together, so port + 1 finds an empty list.
    const Case cases[] = {
        {"another server's list is empty", 0, sim.port() + 1, false, false, nullptr},
        {"after a forced logout nothing starts", 2, sim.port(), false, true, "token过期，请重新登录"},
        {"mode 0 logs in untouched", 0, sim.port(), true, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config().setServerAddress(login::kHost, c.serverPort);
        AccountLoginDialog d(nullptr, c.mode, m);
        ASSERT_TRUE(opened(d));
        // The account page never shows the title, whatever it reads.
        QLabel* title = child<QLabel>(d, "labelTitle");
        EXPECT_FALSE(title->isVisible());
        EXPECT_EQ(title->text(), QString::fromUtf8(c.title ? c.title : "QuorvexHalvo"));
        if (c.logsIn) {
            ASSERT_TRUE(waitUntil([&] { return !d.isVisible(); }, 60000)) << errorLine(d)->text().toStdString();
            EXPECT_EQ(d.result(), AccountLoginDialog::ResultServer);
            continue;
        }
        // Mode 2 still fills in the saved account and its password; what it leaves out is the
        // login. With the other server both the list and the password are empty.
        EXPECT_EQ(passwordField(d)->text().isEmpty(), !c.passwordFilled);
        EXPECT_EQ(child<QComboBox>(d, "comboAccount")->count(), c.passwordFilled ? 1 : 0);
        EXPECT_TRUE(d.isEnabled());
        EXPECT_EQ(sim.entries().size(), sentBefore) << "a request went out without a login";
        d.reject();
    }
}

// What the assistive tools and tool tips offer: never the remembered password.
void expectNoPasswordIn(QWidget* root, const QString& password) {
    // findChildren() leaves out the widget it is called on, so the root is added by hand.
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.append(root);
    for (QWidget* w : widgets) {
        SCOPED_TRACE(w->objectName().toStdString());
        EXPECT_FALSE(w->toolTip().contains(password));
        EXPECT_FALSE(w->accessibleName().contains(password));
        EXPECT_FALSE(w->accessibleDescription().contains(password));
        // A widget without an accessible interface gives null here and is skipped; its plain
        // properties have been checked above.
        if (QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w)) {
            for (QAccessible::Text kind : {QAccessible::Name, QAccessible::Description, QAccessible::Value,
                                           QAccessible::Help})
                EXPECT_FALSE(a->text(kind).contains(password)) << kind;
        }
        if (auto* combo = qobject_cast<QComboBox*>(w)) {
            // A combo box can carry data that is never drawn but can be read through its model.
            // Qt::UserRole is 256, so the inner loop covers the roles 0 to 264 of each row, the
            // standard ones and the first few left to the application.
            for (int row = 0; row < combo->count(); ++row)
                for (int role = 0; role <= Qt::UserRole + 8; ++role)
                    EXPECT_FALSE(combo->itemData(row, role).toString().contains(password)) << role;
        }
    }
}

TEST_F(AccountLoginDialogX11, ARememberedPasswordIsNeverOfferedToAssistiveToolsOrTips) {
    login::LoginSim sim;
    ASSERT_TRUE(startServer(sim)) << sim.error();
    auto m = makeManager(&sim);
    ASSERT_NO_FATAL_FAILURE(saveServerAccount(*m, sim));
    config().setServerAddress(login::kHost, sim.port());
    // Mode 2 fills the password in and then waits, so the dialog can be searched while it holds
    // the secret. In mode 0 it would log in and close.
    AccountLoginDialog d(nullptr, 2, m);
    ASSERT_TRUE(opened(d));
    // The search below can prove something only while the password really is in the field, so an
    // empty field ends the test here.
    ASSERT_EQ(passwordField(d)->text(), QString::fromLatin1(login::kPassword));
    expectNoPasswordIn(&d, QString::fromLatin1(login::kPassword));
    d.reject();
}

TEST_F(AccountLoginDialogX11, LoginButtonAndErrorLineShowTheirColours) {
    config().setLastLoginCloud(0);
    config().setServerAddress(login::kHost, 8888);
    auto m = makeManager(nullptr);
    AccountLoginDialog d(nullptr, 0, m);
    ASSERT_TRUE(opened(d));
    QTest::keyClicks(child<QComboBox>(d, "comboAccount")->lineEdit(), QStringLiteral("admin"));
    QTest::keyClicks(passwordField(d), QStringLiteral("abc"));
    QTest::keyClick(&d, Qt::Key_Return);  // too short: the error line shows
    QPushButton* button = child<QPushButton>(d, "btnLogin");
    ASSERT_TRUE(button->isEnabled());
    ASSERT_TRUE(errorLine(d)->isVisible());
    // grab() paints the dialog into a picture of its own, so the colours do not depend on what
    // covers the window on the screen.
    const QImage picture = d.grab().toImage();
    // Four pixels in from the corner is past the button's edge and clear of its caption, which
    // leaves the plain fill.
    const QPoint fill = button->mapTo(&d, QPoint(4, 4));
    EXPECT_TRUE(halvo::test::gui::colourNear(picture.pixelColor(fill), QColor(0x17, 0x85, 0xE6), 6));
    // The error text's darkest pixel is its colour.
    // Only where the text is drawn: the label's box may reach under its neighbours.
    const QFontMetrics metrics(errorLine(d)->font());
    const QRect box(errorLine(d)->mapTo(&d, QPoint(0, 0)), errorLine(d)->size());
    const QRect line(box.left(), box.center().y() - metrics.height() / 2,
                     std::min(box.width(), metrics.horizontalAdvance(errorLine(d)->text())), metrics.height());
    // Smoothing mixes the edge of each letter with the background, which makes it lighter than the
    // text colour. Searching for the darkest pixel avoids those, and the wider tolerance of 30
    // allows for thin strokes that never reach the full colour.
    QColor darkest = Qt::white;
    for (int y = line.top(); y <= line.bottom(); ++y)
        for (int x = line.left(); x <= line.right(); ++x)
            if (picture.pixelColor(x, y).lightness() < darkest.lightness()) darkest = picture.pixelColor(x, y);
    EXPECT_TRUE(halvo::test::gui::colourNear(darkest, QColor(0xEB, 0x5E, 0x54), 30));
}

// The dialog is the first window of a start, shown while the GL driver
// still loads: its window is a raster one, and the X server shows what it
// draws (the face white, the login button blue, the banner its picture).
TEST_F(AccountLoginDialogX11, ItsWindowIsARasterOneThatTheScreenShows) {
    config().setLastLoginCloud(0);
    config().setServerAddress(login::kHost, 8888);
    auto m = makeManager(nullptr);
    AccountLoginDialog d(nullptr, 0, m);
    ASSERT_TRUE(opened(d));
    ASSERT_NE(d.windowHandle(), nullptr);
    EXPECT_EQ(d.windowHandle()->surfaceType(), QSurface::RasterSurface);
    // The surface type holds on any platform, but the rest reads the screen itself, which needs a
    // real X server.
    if (!halvo::test::gui::onX11()) return;
    QPushButton* button = child<QPushButton>(d, "btnLogin");
    QWidget* banner = child<QWidget>(d, "stackedBackground");
    struct Spot {
        const char* what;
        QPoint global;
        QColor colour;
    };
    // Positions are global because they are looked up in a picture of the whole screen. The button
    // has its disabled colour since no account or password is typed, and the point six pixels
    // above its top lies on the bare face of the dialog.
    const Spot spots[] = {
        {"the login button, disabled", button->mapToGlobal(QPoint(4, 4)), QColor(0x8B, 0xC2, 0xF2)},
        {"the white face", button->mapToGlobal(QPoint(4, -6)), QColor(Qt::white)},
        {"the banner's cloud", banner->mapToGlobal(QPoint(245, 215)), QColor(Qt::white)},
    };
    QImage screen;
    // A new picture is taken on each try, since the window may be shown before its contents are.
    // The last one stays in screen for the failure messages, the kept picture and the check of the
    // sky.
    const auto allSeen = [&] {
        screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        for (const Spot& s : spots)
            if (!halvo::test::gui::colourNear(screen.pixelColor(s.global), s.colour, 6)) return false;
        return true;
    };
    if (!waitUntil(allSeen)) {
        for (const Spot& s : spots)
            ADD_FAILURE() << s.what << ": " << screen.pixelColor(s.global).name().toStdString() << " instead of "
                          << s.colour.name().toStdString();
        halvo::test::gui::keepPicture(screen, "login_dialog_on_screen");
    }
    // The sky around the cloud is drawn too, not left the plain panel colour.
    EXPECT_NE(screen.pixelColor(banner->mapToGlobal(QPoint(20, 20))), QColor(0xEA, 0xF3, 0xFD));
}

TEST_F(AccountLoginDialogX11, DeletingASavedAccountAsksFirst) {
    login::LoginSim sim;
    ASSERT_TRUE(startServer(sim)) << sim.error();
    auto m = makeManager(&sim);
    ASSERT_NO_FATAL_FAILURE(saveServerAccount(*m, sim));
    config().setServerAddress(login::kHost, sim.port());
    struct Case {
        const char* name;
        bool pressDelete;  // else the white "取消"
        int accountsLeft;
    };
    const Case cases[] = {{"kept on 取消", false, 1}, {"gone on 删除", true, 0}};
    // The order matters: the case that keeps the account runs first, because the second one needs
    // it still there to delete.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccountLoginDialog d(nullptr, 2, m);
        ASSERT_TRUE(opened(d));
        QComboBox* combo = child<QComboBox>(d, "comboAccount");
        ASSERT_EQ(combo->count(), 1);
        QString asked;
        // slotAccountDeleteItem() does not return until the question is answered, so the answer
        // has to be queued before the call. The timer then fires inside the question's own event
        // loop.
        QTimer::singleShot(0, &d, [&] {
            // The question is modal: answer it once it shows.
            LumWarningDialog* ask = nullptr;
            ASSERT_TRUE(waitUntil([&] {
                ask = qobject_cast<LumWarningDialog*>(QApplication::activeModalWidget());
                return ask && ask->isVisible();
            }));
            // Mind the names: the button that reads 删除 and deletes is the one cancelButton()
            // returns, and okButton() returns the one that reads 取消 and keeps the account. The
            // text is noted here because the question is gone by the time it is compared.
            QPushButton* button = c.pressDelete ? ask->cancelButton() : ask->okButton();
            asked = button->text();
            QTest::mouseClick(button, Qt::LeftButton);
        });
        d.slotAccountDeleteItem(0);
        EXPECT_EQ(asked, QString::fromUtf8(c.pressDelete ? "删除" : "取消"));
        // The store is asked as well as the list on the screen, since a row could vanish from the
        // combo box while the account stayed saved.
        std::list<AccountRecord> saved;
        m->recentAccounts(saved, 10, false);
        EXPECT_EQ(static_cast<int>(saved.size()), c.accountsLeft);
        EXPECT_EQ(combo->count(), c.accountsLeft);
        EXPECT_EQ(passwordField(d)->text().isEmpty(), c.accountsLeft == 0);
        d.reject();
    }
}

// A server's saved accounts stay in its list however many newer logins went
// to other servers; each list still shows at most ten.
TEST_F(AccountLoginDialogX11, NewerLoginsElsewhereKeepAServersAccountsListed) {
    auto m = makeManager(nullptr);
    const std::string quiet = std::string(login::kHost) + ":8443";
    const std::string busy = std::string(login::kHost) + ":9443";
    AccountRecord old;
    old.server = quiet;
    old.account = "operator-7";
    old.lastLoginTime = 100;
    ASSERT_EQ(m->saveAccount(old, false), 0);
    // The twelve logins get the times 200 to 211, all newer than the quiet server's 100. If the
    // limit of ten were applied before the accounts were split by server, operator-7 would be
    // pushed out.
    for (int i = 0; i < 12; ++i) {
        AccountRecord r;
        r.server = busy;
        r.account = "user-" + std::to_string(i);
        r.lastLoginTime = 200 + i;
        ASSERT_EQ(m->saveAccount(r, false), 0);
    }
    config().setLastLoginCloud(0);
    struct Case {
        const char* name;
        int port;
        int listed;
        const char* newest;
    };
    // The newest account comes first: user-11 with time 211 leads the busy server's list, and the
    // two oldest, user-0 and user-1, fall off the end.
    const Case cases[] = {{"the quiet server", 8443, 1, "operator-7"}, {"the busy server", 9443, 10, "user-11"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config().setServerAddress(login::kHost, c.port);
        AccountLoginDialog d(nullptr, 2, m);
        QComboBox* combo = child<QComboBox>(d, "comboAccount");
        // The dialog is never opened here, so its constructor alone must have filled the list.
        ASSERT_EQ(combo->count(), c.listed);
        EXPECT_EQ(combo->itemText(0), QString::fromUtf8(c.newest));
        EXPECT_EQ(combo->lineEdit()->text(), QString::fromUtf8(c.newest));
    }
}

// Passing through the server fields without changing them keeps what was
// typed below them; a changed server shows that server's saved accounts.
TEST_F(AccountLoginDialogX11, OnlyAChangedServerReplacesTheTypedAccount) {
    auto m = makeManager(nullptr);
    AccountRecord saved;
    saved.server = std::string(login::kHost) + ":8443";
    saved.account = "operator-7";
    saved.lastLoginTime = 100;
    ASSERT_EQ(m->saveAccount(saved, false), 0);
    config().setLastLoginCloud(0);
    // The dialog starts on a port for which nothing is saved, which leaves both fields empty for
    // the typed text.
    config().setServerAddress(login::kHost, 9443);
    AccountLoginDialog d(nullptr, 2, m);
    ASSERT_TRUE(opened(d));
    // Qt gives the keyboard focus to a widget only while its window is the active one, so without
    // this the focus steps below would never report success.
    QApplication::setActiveWindow(&d);
    ASSERT_TRUE(waitUntil([&] { return d.isActiveWindow(); }, 60000));
    QLineEdit* account = child<QComboBox>(d, "comboAccount")->lineEdit();
    QLineEdit* password = passwordField(d);
    // Waits until the focus has really arrived, because it is the field losing the focus that
    // makes the dialog compare the server.
    auto focus = [](QLineEdit* field) {
        field->setFocus(Qt::TabFocusReason);
        return waitUntil([&] { return field->hasFocus(); });
    };
    QTest::keyClicks(account, QStringLiteral("bob"));
    QTest::keyClicks(password, QStringLiteral("secret-1"));
    for (const char* name : {"lineEditServerIP", "lineEditServerPort"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(focus(child<QLineEdit>(d, name)));
        ASSERT_TRUE(focus(password));
        EXPECT_EQ(account->text(), QStringLiteral("bob"));
        EXPECT_EQ(password->text(), QStringLiteral("secret-1"));
    }
    QLineEdit* port = child<QLineEdit>(d, "lineEditServerPort");
    ASSERT_TRUE(focus(port));
    // Setting the text does not bring up the other list yet; that happens when the focus moves on
    // to the password. The typed password is then cleared, as the record saved above holds none,
    // and one typed for another server must not stay beside operator-7.
    port->setText(QStringLiteral("8443"));
    ASSERT_TRUE(focus(password));
    EXPECT_EQ(account->text(), QStringLiteral("operator-7"));
    EXPECT_TRUE(password->text().isEmpty());
}

TEST_F(AccountLoginDialogX11, TheMostVerboseLogNeverHoldsThePassword) {
    login::LoginSim sim;
    ASSERT_TRUE(startServer(sim)) << sim.error();
    config().setServerAddress(login::kHost, sim.port());
    config().setLastLoginCloud(0);
    // Begins before the manager is made, so that whatever it logs while starting is searched as
    // well.
    halvo::test::LogCapture capture;  // every level, to a file
    auto m = makeManager(&sim);
    {
        // Typed and remembered, then filled from the store and sent again.
        AccountLoginDialog d(nullptr, 0, m);
        ASSERT_TRUE(opened(d));
        // Turns on the automatic login, which makes the manager store the password and lets the
        // second dialog send it without a key being pressed.
        QTest::mouseClick(child<QCheckBox>(d, "btnAutoLogin"), Qt::LeftButton);
        typeAndReturn(d, QString::fromLatin1(login::kUser), QString::fromLatin1(login::kPassword));
        ASSERT_TRUE(waitUntil([&] { return !d.isVisible(); }, 60000)) << errorLine(d)->text().toStdString();
    }
    {
        AccountLoginDialog d(nullptr, 0, m);
        ASSERT_TRUE(opened(d));
        ASSERT_TRUE(waitUntil([&] { return !d.isVisible(); }, 60000)) << "the remembered account did not log in";
        EXPECT_EQ(d.result(), AccountLoginDialog::ResultServer);
    }
    // Taken after both dialogs are gone, so that lines written while they close are included.
    const std::string lines = capture.take();
    EXPECT_NE(lines.find("login"), std::string::npos) << "nothing was logged: the check proves nothing";
    EXPECT_EQ(lines.find(login::kPassword), std::string::npos);
}

TEST_F(AccountLoginDialogX11, CloudLoginsEndWithFiveAndSendTheEnterpriseCode) {
    struct Case {
        const char* name;
        bool subAccount;
        const char* typed;
        const char* account;     // the login body's account
        const char* enterprise;  // null: no member
    };
    const Case cases[] = {
        {"Quorvex ID", false, login::kUser, login::kUser, nullptr},
        {"sub-account a@E", true, "operator@E", login::kUser, "E"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        login::LoginSim sim;
        ASSERT_TRUE(sim.prepare()) << sim.error();
        // Has to come between prepare() and start(), so that the server already shows this
        // certificate when the first connection arrives.
        ASSERT_TRUE(sim.useCloudCertificate()) << sim.error();
        ASSERT_TRUE(sim.start({{"mode", "cloud"}})) << sim.error();
        config().setLastLoginCloud(1);
        // Each case gets a data folder of its own, so an account from the first one cannot turn up
        // in the second. It is declared before m and is therefore removed after m has let go of
        // the manager.
        halvo::test::TempDir dataRoot;
        auto m = makeManager(&sim, dataRoot.path());
        AccountLoginDialog d(nullptr, 0, m);
        ASSERT_TRUE(opened(d));
        ASSERT_EQ(d.loginKind(), 1);
        if (c.subAccount) QTest::mouseClick(child<QRadioButton>(d, "btnAccount"), Qt::LeftButton);
        typeAndReturn(d, QString::fromUtf8(c.typed), QString::fromLatin1(login::kPassword));
        ASSERT_TRUE(waitUntil([&] { return !d.isVisible(); }, 60000)) << errorLine(d)->text().toStdString();
        EXPECT_EQ(d.result(), AccountLoginDialog::ResultCloud);
        json body;
        // The last request with /login in its path wins. Parsing is told not to throw, so a body
        // that is not JSON comes out as a discarded value, which the is_object() check below
        // catches.
        for (const json& e : sim.entries())
            if (e.value("path", "").find("/login") != std::string::npos)
                body = json::parse(e.value("body", ""), nullptr, false);
        ASSERT_TRUE(body.is_object()) << "no login request";
        std::string sent;
        // The account's member may have one of several names, and the test accepts whichever is
        // present. What counts is the value: for the sub-account it must be the part before the @
        // alone, with E sent separately.
        for (const char* key : {"username", "account", "accountId", "userName"})
            if (body.contains(key) && body[key].is_string()) sent = body[key].get<std::string>();
        EXPECT_EQ(sent, c.account) << body.dump();
        if (c.enterprise) {
            EXPECT_EQ(body.value("enterpriseCode", ""), c.enterprise) << body.dump();
        } else {
            // A missing member reads as "" here, so leaving it out and sending it empty both count
            // as no enterprise.
            EXPECT_EQ(body.value("enterpriseCode", ""), "") << body.dump();
        }
        // manager_ belongs to the fixture and would otherwise keep the manager alive after this
        // case's server and data folder are gone.
        manager_.reset();
    }
}

// A successful login records its usage event, named after where the
// operator logged in, before the dialog closes.
TEST_F(AccountLoginDialogX11, SuccessfulLoginsRecordTheirUsageEvent) {
    // The statistics object is shared by the whole process, so it is pointed at a temporary cache
    // folder. Both cases write to that one cache.
    auto& statistics = knet::statistics::DataStatisticsInterface::instance();
    halvo::test::statistics::CacheFolder cache;
    statistics.initialize({}, "guid", cache.path(), "", true, false, "", "");
    const struct {
        bool cloud;
        const char* event;
    } cases[] = {{false, "AccountLogin.PrivateCloud.LoginSuccess"}, {true, "AccountLogin.PublicCloud.LoginSuccess"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        login::LoginSim sim;
        ASSERT_TRUE(sim.prepare()) << sim.error();
        if (c.cloud) { ASSERT_TRUE(sim.useCloudCertificate()) << sim.error(); }
        ASSERT_TRUE(sim.start(c.cloud ? json{{"mode", "cloud"}} : json{{"mode", "v2"}})) << sim.error();
        if (!c.cloud) config().setServerAddress(login::kHost, sim.port());
        config().setLastLoginCloud(c.cloud ? 1 : 0);
        halvo::test::TempDir dataRoot;
        auto m = makeManager(&sim, dataRoot.path());
        AccountLoginDialog d(nullptr, 0, m);
        ASSERT_TRUE(opened(d));
        // -1 cannot be a number of records, so it would show that finished was never emitted.
        int closedWithRecords = -1;
        // Runs at the moment the dialog closes. Counting the records here is what proves the
        // order: had the event been written afterwards, this number would be one lower than the
        // final one.
        QObject::connect(&d, &QDialog::finished, [&] {
            knet::statistics::DataStatisticsCache::Records records;
            statistics.cache()->fetchAllRecords(records);
            closedWithRecords = static_cast<int>(records.size());
        });
        knet::statistics::DataStatisticsCache::Records before;
        // The cloud case finds the first case's record already in the cache, so the check is for
        // one more than before and not for exactly one.
        statistics.cache()->fetchAllRecords(before);
        typeAndReturn(d, QString::fromLatin1(login::kUser), QString::fromLatin1(login::kPassword));
        ASSERT_TRUE(waitUntil([&] { return !d.isVisible(); }, 60000)) << errorLine(d)->text().toStdString();
        knet::statistics::DataStatisticsCache::Records records;
        statistics.cache()->fetchAllRecords(records);
        ASSERT_EQ(records.size(), before.size() + 1);
        EXPECT_EQ(closedWithRecords, static_cast<int>(records.size())) << "recorded before the dialog closed";
        EXPECT_EQ(records.back().name, c.event);
        EXPECT_EQ(records.back().path, "HalvoClient/AccountLoginDialog");
        EXPECT_EQ(records.back().category, "common");
        EXPECT_TRUE(records.back().params.empty());
        manager_.reset();
    }
}

TEST_F(AccountLoginDialogX11, TheRealPointerOverForgotPasswordShowsTheBubble) {
    // Moves the real pointer of the X server, which shows that the hover reaches the button
    // through the window system; the earlier bubble test hands the events over directly.
    HALVO_REQUIRE_X11();
    config().setLastLoginCloud(0);
    auto m = makeManager(nullptr);
    AccountLoginDialog d(nullptr, 0, m);
    ASSERT_TRUE(opened(d));
    QPushButton* forgot = child<QPushButton>(d, "btnForgetPass");
    // The pointer enters the button only if the server has already mapped the window, and
    // isVisible() turns true on Qt's side before that.
    ASSERT_TRUE(waitUntil([&] { return halvo::test::gui::windowOnScreen(d.winId()).viewable; }));
    const QPoint over = forgot->mapToGlobal(forgot->rect().center());
    ASSERT_TRUE(halvo::test::gui::xdotool({"mousemove", std::to_string(over.x()), std::to_string(over.y())}));
    ASSERT_TRUE(waitUntil([&] { return d.hintBubble() && d.hintBubble()->isVisible(); }));
    LumPopupMsgDialog* bubble = d.hintBubble();
    EXPECT_EQ(bubble->size(), QSize(164, 46));
    EXPECT_LE(bubble->geometry().bottom(), forgot->mapToGlobal(QPoint(0, 0)).y());
    // The words are drawn in the bubble's blue.
    const QImage picture = bubble->grab().toImage();
    // Smoothed letters have few pixels of the pure colour, hence the wide tolerance of 40 and a
    // count instead of a fixed spot. An empty bubble would fail to reach 20.
    int blue = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            blue += halvo::test::gui::colourNear(picture.pixelColor(x, y), QColor(0x17, 0x85, 0xE6), 40) ? 1 : 0;
    EXPECT_GT(blue, 20) << "no text drawn in the bubble";
    const QPoint away = d.mapToGlobal(QPoint(20, 20));
    ASSERT_TRUE(halvo::test::gui::xdotool({"mousemove", std::to_string(away.x()), std::to_string(away.y())}));
    EXPECT_TRUE(waitUntil([&] { return d.hintBubble() == nullptr; }));
}

}  // namespace

namespace {

TEST_F(AccountLoginDialogX11, TheRowsLineUpAndTheBannerShowsItsPicture) {
    config().setServerAddress("127.0.0.1", 8888);
    // kind is both the stored last login and the index of the page: 0 for the server page, 1 for
    // the cloud page. The rows are the widgets whose left edges must agree with the login
    // button's.
    struct Case {
        const char* name;
        int kind;
        std::vector<const char*> rows;
        const char* otherPageLink;
    };
    const Case cases[] = {
        {"server page",
         0,
         {"lineEditServerIP", "lineEditServerPort", "comboAccount", "passwordCheckEidt", "btnLogin"},
         "btnToPublic"},
        {"cloud page", 1, {"btnQUORVEXID", "comboAccount", "passwordCheckEidt", "btnLogin"}, "btnToPrivate"},
    };
    // The banner: a white cloud in the middle of a pale sky.
    const auto expectBannerPicture = [this](AccountLoginDialog& d) {
        const QImage banner = child<QWidget>(d, "stackedBackground")->grab().toImage();
        // One point lies on the white cloud and one in the sky. The sky must differ from white and
        // also from the plain panel colour, so neither a blank banner nor a missing picture can
        // pass.
        EXPECT_EQ(banner.pixelColor(245, 215), QColor(Qt::white));
        EXPECT_NE(banner.pixelColor(20, 20), QColor(Qt::white));
        EXPECT_NE(banner.pixelColor(20, 20), QColor(0xEA, 0xF3, 0xFD)) << "only the plain panel colour";
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config().setLastLoginCloud(c.kind);
        auto m = makeManager(nullptr);
        AccountLoginDialog d(nullptr, 0, m);
        d.show();
        ASSERT_TRUE(waitUntil([&] { return d.isVisible(); }));
        // Positions are mapped to the dialog because the rows may sit in different containers,
        // where their own x values could not be compared.
        const int left = child<QWidget>(d, "btnLogin")->mapTo(&d, QPoint(0, 0)).x();
        for (const char* row : c.rows)
            EXPECT_EQ(child<QWidget>(d, row)->mapTo(&d, QPoint(0, 0)).x(), left) << row;
        expectBannerPicture(d);
        // The other page's banner, first shown while the dialog is up.
        QTest::mouseClick(child<QPushButton>(d, c.otherPageLink), Qt::LeftButton);
        SCOPED_TRACE("after the link to the other page");
        // The link must land on the opposite page: 1 - 0 is 1 and 1 - 1 is 0. The same widget name
        // then yields the other banner.
        ASSERT_EQ(child<QStackedWidget>(d, "stackedBackground")->currentIndex(), 1 - c.kind);
        expectBannerPicture(d);
    }
}

}  // namespace

namespace {

TEST_F(AccountLoginDialogX11, AChangedServerCertificateIsNamedAndNothingIsSent) {
    expectNamedAndNothingSent(login::kHost, QString::fromLatin1(login::kHost));
}

// An IPv6 server is stored bare ("::1"); the text writes it as an address
// is written, or its colons would run into the port's.
TEST_F(AccountLoginDialogX11, AnIPv6ServerIsNamedInBrackets) {
    // Skipped instead of failed where the address cannot be used, as the simulated server could
    // not listen there.
    if (!hasIPv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
    expectNamedAndNothingSent("::1", QStringLiteral("[::1]"));
}

// Only a refused certificate is a changed one: a pinned server's port that
// now fails the handshake in another way gets the failure's own text.
TEST_F(AccountLoginDialogX11, AHandshakeFailedOtherwiseIsNoChangedCertificate) {
    halvo::test::TestCA ca("Other Server CA");
    ASSERT_TRUE(ca.ok()) << ca.error();
    // Used by the TLS peer, which needs a certificate to start even though the handshake ends
    // before it is shown.
    const halvo::test::TestCertificate cert = ca.issue(login::kHost, {{}, {login::kHost}});
    ASSERT_TRUE(cert.ok);
    struct Case {
        const char* name;
        std::function<bool(int port)> takePort;
    };
    // The peers live outside the table since its lambdas refer to them, and a peer has to hold the
    // port for as long as the dialog tries to connect.
    halvo::test::NginxPeer http;
    halvo::test::SServerPeer tls;
    const Case cases[] = {
        // nginx answers the client's hello with a plain HTTP error page.
        {"plain HTTP",
         [&](int port) {
             // Starting nginx does not mean that it is listening yet. Without the wait the login
             // could be turned away at the port, which is a different failure from a broken
             // handshake.
             return http.start({std::string(login::kHost) + ":" + std::to_string(port)}) &&
                    halvo::test::waitListening(port);
         }},
        // The server offers only a cipher the client never proposes and ends
        // the handshake with an alert before any certificate is shown.
        {"TLS with no cipher in common",
         [&](int port) {
             // The version is held at TLS 1.2 because OpenSSL's -cipher does not govern the TLS
             // 1.3 suites, with which the handshake could still succeed. Security level 0 is
             // needed for OpenSSL to offer a cipher without encryption at all.
             return tls.start(cert, port, {"-www", "-tls1_2", "-cipher", "NULL-SHA256:@SECLEVEL=0"});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectTheFailuresOwnText(c.takePort);
    }
}

TEST_F(AccountLoginDialogX11, AnExpiredSessionForgetsThePasswordAndModeTwoWaits) {
    login::LoginSim sim;
    ASSERT_TRUE(sim.prepare()) << sim.error();
    // A scripted answer for one path: asking for the current user returns the code that counts as
    // an expired session, while the login itself works as usual.
    const json expired = json::array(
        {{{"match", {{"path", "/korrin/account/v1/getCurrentUser"}}}, {"reply", {{"error_code", -82402}}}}});
    ASSERT_TRUE(sim.start({{"mode", "v2"}}, json::object(), expired)) << sim.error();
    auto m = makeManager(&sim);
    m->loginServer(login::kHost, sim.port(), login::kUser, login::kPassword, true);
    ASSERT_TRUE(log_->wait("login"));
    ASSERT_EQ(log_->named("login")[0].code, 0);
    config().setServerAddress(login::kHost, sim.port());
    config().setLastLoginCloud(0);
    {
        // Mode 0 with a saved account logs in untouched, which shows that the password was stored
        // before the expiry and would have been used again.
        AccountLoginDialog d(nullptr, 0, m);
        ASSERT_TRUE(opened(d));
        ASSERT_TRUE(waitUntil([&] { return !d.isVisible(); }, 60000)) << errorLine(d)->text().toStdString();
        EXPECT_EQ(d.result(), AccountLoginDialog::ResultServer);
    }
    // The reply's code is turned into a broadcast, and the stored password is dropped along the
    // way. The wait makes sure of that before the next dialog reads the store.
    m->reqGetCurrentUser("");
    ASSERT_TRUE(log_->wait("broadcast"));
    EXPECT_EQ(log_->named("broadcast")[0].code, -82402);

    const size_t sentBefore = sim.entries().size();
    AccountLoginDialog d(nullptr, 2, m);
    ASSERT_TRUE(opened(d));
    // The expiry text is the title's, which the account page hides.
    QLabel* title = child<QLabel>(d, "labelTitle");
    EXPECT_FALSE(title->isVisible());
    EXPECT_EQ(title->text(), QString::fromUtf8("token过期，请重新登录"));
    // The password is forgotten and the account name stays, so the operator has just the password
    // to type. After a plain forced logout, as tested further up, mode 2 still fills the password
    // in.
    EXPECT_TRUE(passwordField(d)->text().isEmpty());
    EXPECT_EQ(child<QComboBox>(d, "comboAccount")->lineEdit()->text(), QString::fromLatin1(login::kUser));
    EXPECT_TRUE(d.isEnabled());
    // With the password gone and mode 2 set, opening the dialog must not contact the server by
    // itself.
    EXPECT_EQ(sim.entries().size(), sentBefore) << "a request went out without a login";
    d.reject();

    // Where the tiles are offered the expiry text shows, until a tile is chosen.
    config().setLastLoginCloud(-1);
    // A last login of -1 brings the tiles back, the page on which the title is visible. Choosing a
    // tile switches to the account page and hides it again.
    AccountLoginDialog first(nullptr, 2, m);
    ASSERT_TRUE(opened(first));
    QLabel* firstTitle = child<QLabel>(first, "labelTitle");
    EXPECT_TRUE(firstTitle->isVisible());
    EXPECT_EQ(firstTitle->text(), QString::fromUtf8("token过期，请重新登录"));
    QTest::mouseClick(child<QWidget>(first, "widgetSwitchLoginPage"), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return first.size() == QSize(970, 550); }));
    EXPECT_FALSE(firstTitle->isVisible());
    first.reject();
}

// Records the addresses the desktop is asked to open under one scheme. The
// desktop calls the browser's setSource(QUrl) slot, which this overrides, so
// the catcher needs no meta-object of its own.
class UrlCatcher : public QTextBrowser {
public:
    explicit UrlCatcher(const char* scheme) : scheme_(QLatin1String(scheme)) {
        // The slot is called by its name, so the text must stay equal to the method's; the
        // compiler does not check it.
        QDesktopServices::setUrlHandler(scheme_, this, "setSource");
    }
    // The handler table is global and refers to this object, so the entry is removed before the
    // object is gone.
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(scheme_); }
    void setSource(const QUrl& url) override { urls.push_back(url.toString().toStdString()); }
    std::vector<std::string> urls;

private:
    const QString scheme_;
};

TEST_F(AccountLoginDialogX11, TheRegisterButtonOpensThePagesPortal) {
    // Read from the gateway's endpoints instead of being written out, so the test keeps up with a
    // changed address. It must begin with https, because the cases expect to find it in the https
    // catcher.
    const std::string platformSite = kbusiness::gateway::gatewayEndpoints().platformWebUrl;
    ASSERT_EQ(platformSite.rfind("https://", 0), 0u) << platformSite;
    struct Case {
        const char* name;
        int lastLoginCloud;
        bool subAccount;
        const char* portal;                 // the stored setting
        std::vector<std::string> opened;   // https addresses, in order
        const char* host = "127.0.0.1";     // the stored server
        const char* toast = "";             // the toast the click shows
    };
    // The portal setting matters only on the Quorvex ID page. An empty one falls back to the
    // platform site, while one with http or without a host opens nothing and does not fall back.
    // The server page ignores it and builds https, address, port and /login from its own fields.
    // Rows that leave out host and toast take the defaults given in the struct.
    const Case cases[] = {
        {"Quorvex ID opens the configured portal", 1, false, "https://portal.test.example/register",
         {"https://portal.test.example/register"}},
        {"without a setting the platform site stands in", 1, false, "", {platformSite}},
        {"a portal that is not https is not opened", 1, false, "http://portal.test.example/register", {}},
        {"a portal without a host is not opened", 1, false, "https:///register", {}},
        {"the sub-account page opens nothing", 1, true, "https://portal.test.example/register", {}},
        {"the server page opens the server's login page", 0, false, "https://portal.test.example/register",
         {"https://127.0.0.1:8443/login"}},
        {"the server page without an address asks for it", 0, false, "https://portal.test.example/register", {},
         "", "请先输入服务器地址和端口号"},
    };
    auto m = makeManager(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config().setLastLoginCloud(c.lastLoginCloud);
        config().setServerAddress(c.host, 8443);
        // Storing succeeds for the unusable portals as well, so it is the click on the button that
        // has to turn them down.
        ASSERT_EQ(config().setCloudPortalUrl(c.portal), 0);
        // Both schemes are caught, so no browser is started, and an http address that did get
        // opened would be seen in the second list instead of going unnoticed.
        UrlCatcher secure("https");
        UrlCatcher plain("http");
        AccountLoginDialog d(nullptr, 0, m);
        ASSERT_TRUE(opened(d));
        if (c.subAccount) child<QRadioButton>(d, "btnAccount")->setChecked(true);
        auto* registerButton = child<QPushButton>(d, "btnRegister");
        EXPECT_EQ(registerButton->isVisible(), !c.subAccount);
        // A hidden button still takes click(): what its slot does there counts too.
        registerButton->click();
        // The whole list is compared, so opening the right page twice fails as well.
        EXPECT_EQ(secure.urls, c.opened);
        EXPECT_EQ(plain.urls, std::vector<std::string>{});
        if (*c.toast) {
            LumToastDialog* toast = LumToastDialog::instance();
            const QString toastText = QString::fromUtf8(c.toast);
            EXPECT_TRUE(waitUntil([&] { return toast->isVisible() && toast->currentText() == toastText; }, 60000))
                << toast->currentText().toStdString();
        }
        d.reject();
    }
}

}  // namespace

namespace {

// A press on "公有云服务" first takes the focus from the port field: the
// changed server's saved account starts its automatic login, and the same
// press then reaches the switch. The login under way is a server one and
// ends as one; the page stays until it is answered.
TEST_F(AccountLoginDialogX11, APageSwitchPressedAsAServerLoginStartsWaitsAndTheResultIsTheServers) {
    login::LoginSim sim;
    ASSERT_TRUE(startServer(sim)) << sim.error();
    auto m = makeManager(&sim);
    ASSERT_NO_FATAL_FAILURE(saveServerAccount(*m, sim));
    // The saved account belongs to the real port. One port further there is nothing saved, so mode
    // 0 has no login to start while the dialog opens.
    config().setServerAddress(login::kHost, sim.port() + 1);
    AccountLoginDialog d(nullptr, 0, m);
    ASSERT_TRUE(opened(d));
    QApplication::setActiveWindow(&d);
    ASSERT_TRUE(waitUntil([&] { return d.isActiveWindow(); }, 60000));
    ASSERT_FALSE(d.loginPending()) << "another server's list is empty";

    QLineEdit* port = child<QLineEdit>(d, "lineEditServerPort");
    port->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return port->hasFocus(); }));
    // The real port is now in the field, but the dialog acts on it only when the field loses the
    // focus, which the next step brings about.
    port->setText(QString::number(sim.port()));
    // What the press does before any filter sees it.
    auto* toPublic = child<QPushButton>(d, "btnToPublic");
    toPublic->setFocus(Qt::MouseFocusReason);
    // Checked without waiting, because the login has to be under way already when the press
    // arrives; otherwise the press would be an ordinary page switch and the test would miss its
    // case.
    ASSERT_TRUE(d.loginPending()) << "leaving the port field started the saved account's login";
    QTest::mousePress(toPublic, Qt::LeftButton);
    // The press must not change the page while the login is pending. Otherwise the answer would
    // arrive on the cloud page, and the dialog could end with the cloud result for a login to a
    // server.
    EXPECT_EQ(d.loginKind(), 0);
    EXPECT_EQ(child<QStackedWidget>(d, "stackedAccountWidget")->currentIndex(), 0);
    ASSERT_TRUE(waitUntil([&] { return !d.isVisible(); }, 60000)) << errorLine(d)->text().toStdString();
    EXPECT_EQ(d.result(), AccountLoginDialog::ResultServer);
}

// The server typed is stored for the next start, also when it refuses the login.
TEST_F(AccountLoginDialogX11, ALoginToAnotherServerStoresItForTheNextStart) {
    struct Case {
        const char* name;
        int refusal;  // the server's refusal code; 0 accepts
    };
    const Case cases[] = {{"accepted", 0}, {"refused", -80100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        login::LoginSim sim;
        const json platform = c.refusal ? json{{"mode", "v2"}, {"refuse_login", c.refusal}} : json{{"mode", "v2"}};
        ASSERT_TRUE(startServer(sim, platform)) << sim.error();
        // A different server is stored first, so finding the typed one afterwards proves that it
        // was written and not merely left there.
        config().setServerAddress("192.0.2.7", 8888);
        config().setLastLoginCloud(0);
        auto m = makeManager(&sim);
        AccountLoginDialog d(nullptr, 0, m);
        ASSERT_TRUE(opened(d));
        // Both fields are replaced before the login is typed, since a changed server can bring its
        // own saved account into the fields below.
        child<QLineEdit>(d, "lineEditServerIP")->setText(QString::fromLatin1(login::kHost));
        child<QLineEdit>(d, "lineEditServerPort")->setText(QString::number(sim.port()));
        typeAndReturn(d, QString::fromLatin1(login::kUser), QString::fromLatin1(login::kPassword));
        if (c.refusal) {
            // A refused login leaves the dialog open, so there is no closing to wait for. Being
            // enabled again is the sign that the answer has been dealt with and the settings can
            // be read.
            ASSERT_TRUE(log_->wait("login"));
            ASSERT_TRUE(waitUntil([&] { return d.isEnabled(); }, 60000));
            EXPECT_TRUE(d.isVisible());
        } else {
            ASSERT_TRUE(waitUntil([&] { return !d.isVisible(); }, 60000)) << errorLine(d)->text().toStdString();
            EXPECT_EQ(d.result(), AccountLoginDialog::ResultServer);
        }
        std::string host;
        int port = 0;
        // Read back from the settings and not from the fields, since the settings are what the
        // next start fills its fields from.
        config().serverAddress(&host, &port);
        EXPECT_EQ(host, login::kHost);
        EXPECT_EQ(port, sim.port());
        d.reject();
    }
}

}  // namespace
