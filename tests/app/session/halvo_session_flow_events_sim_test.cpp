// A session after a real login to the simulated management server: when
// the project load starts, the server's web pages with the login's own
// session, and the account events that end the session.

// The network layers name a member "signals": they come before any Qt header.
#include "tests/business/halvo/login_sim_fixture.h"
#include "business/halvo/enterprise.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/account/login/account_login_dialog.h"
#include "app/account/login/account_modify_password_widget.h"
#include "app/account/user_data_folder_manager.h"
#include "app/devicetree/halvo_enterprise_loader.h"
#include "app/session/halvo_session_flow.h"
#include "tests/app/account/account_manager_fixture.h"
#include "tests/support/gui/modal_dialog.h"
#include "tests/support/log_capture.h"
#include "ui/widgets/lum_password_line_edit.h"
#include "ui/widgets/lum_sanity_check_edit.h"
#include "ui/widgets/lum_title_style_dialog.h"
#include "ui/widgets/lum_toast_dialog.h"

namespace {

using halvo::test::accounts::ManagerTest;
using kbusiness::HalvoBusiness::enterprise::Enterprise;
namespace login = halvo::test::login;
using Log = std::vector<std::string>;

constexpr int kDeadlineMs = 60000;

// Runs the GUI thread's events until `done` holds or the deadline passes.
bool runUntil(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > kDeadlineMs) return false;
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

bool has(const Log& log, const std::string& entry) {
    for (const std::string& e : log) {
        if (e == entry) return true;
    }
    return false;
}

class SessionEvents : public ManagerTest {
protected:
    // A session on a `mode` login to the simulator, which follows `rules`;
    // its steps land in `steps_`.
    void startSession(const std::string& mode, const nlohmann::json& rules = nlohmann::json::array()) {
        ASSERT_TRUE(sim_.prepare()) << sim_.error();
        ASSERT_TRUE(sim_.start({{"mode", mode}}, nlohmann::json::object(), rules)) << sim_.error();
        makeManager(&sim_);
        manager_->loginServer(login::kHost, sim_.port(), login::kUser, login::kPassword, remember_);
        ASSERT_TRUE(log_->wait("login"));
        ASSERT_EQ(log_->named("login").front().code, 0);
        // As the login dialog does once the login has succeeded.
        manager_->installResponseInterceptor();

        HalvoSessionFlow::Environment env;
        env.accounts = manager_;
        dataRoot_ = root_.path();
        env.dataRoot = [this] { return dataRoot_; };
        env.serverAddress = [] { return std::string(login::kHost); };
        env.serverPort = [this] { return sim_.port(); };
        env.loadProjects = [this] {
            steps_.push_back("projects");
            if (onLoadProjects_) onLoadProjects_();
        };
        env.setDeviceTreeUseCache = [this](bool on) { steps_.push_back(on ? "tree cache on" : "tree cache off"); };
        env.loginOf = [this](bool cloud) {
            return cloud ? SessionLogin::cloud()
                         : SessionLogin::server(sim_.spec().version(), sim_.spec().isMsgPushEnabled());
        };
        env.runDialog = [this](AccountLoginDialog&) {
            steps_.push_back("dialog mode " + std::to_string(flow_->dialogMode()));
            if (duringDialog_) duringDialog_();
            return dialogResult_;
        };
        env.window.close = [this] { steps_.push_back("close"); };
        env.window.hide = [this] { steps_.push_back("hide"); };
        env.window.selectPreview = [this] { steps_.push_back("preview"); };
        env.window.setTrayVisible = [this](bool on) { steps_.push_back(on ? "tray on" : "tray off"); };
        env.window.closeAndQuit = [this] { steps_.push_back("quit"); };
        env.window.showLimitTip = [this](const QString& text) {
            steps_.push_back("tip " + text.toStdString());
            if (duringLimitTip_) duringLimitTip_();
        };
        env.window.setUserName = [this](const QString& name) { shownUser_ = name.toStdString(); };
        env.window.currentPage = [this] { return page_; };
        env.window.isHidden = [this] { return window_.isHidden(); };
        // As the program does: the toast over the window's page.
        env.window.showPageToast = [this](const QString& text, int ms) {
            steps_.push_back("toast " + text.toStdString() + " " + std::to_string(ms));
            LumToastDialog::instance()->showPlainToast(&window_, text, ms);
        };
        env.window.closeSessionDialogs = [this] { steps_.push_back("dialogs closed"); };
        env.window.showFirstSettingsTab = [this] { steps_.push_back("settings first tab"); };
        env.window.showWebPages = [this](const std::string& host, int port, const std::string& token,
                                         const std::vector<ServerWebPages::Page>& pages) {
            std::string entry = "pages " + host + " " + std::to_string(port) + (token == manager_->sessionToken() ? " own" : " other");
            for (const auto& p : pages) entry += " " + std::to_string(p.pageId) + "=" + p.url.toStdString();
            steps_.push_back(entry);
        };
        flow_ = std::make_unique<HalvoSessionFlow>(env);
        ASSERT_EQ(flow_->startSession(SessionLogin::server(sim_.spec().version(), sim_.spec().isMsgPushEnabled()),
                                      manager_->currentUserName()),
                  0);
    }
    void TearDown() override {
        flow_.reset();
        sim_.stopGateway();
        UserDataFolderManager::instance().close();
        ManagerTest::TearDown();
    }

    // With a version-2 session whose projects have loaded, opens the
    // change-password dialog from the account menu and runs `act` on it;
    // false when no dialog showed. The simulator follows `rules`.
    bool withPasswordDialog(const std::function<void(LumTitleStyleDialog*)>& act,
                            const nlohmann::json& rules = nlohmann::json::array());

    login::LoginSim sim_;
    std::unique_ptr<HalvoSessionFlow> flow_;
    Log steps_;
    int page_ = 0;  // the stack page in front
    std::string shownUser_;
    QWidget window_;  // stands for the main window: shown or hidden to the tray
    int dialogResult_ = AccountLoginDialog::ResultRejected;  // how the login dialog ends
    std::string dataRoot_;
    bool remember_ = false;  // the session's login remembers its password
    std::function<void()> duringLimitTip_;  // runs while the limit tip waits for the user
    std::function<void()> onLoadProjects_;  // runs as the session starts its project load
    std::function<void()> duringDialog_;    // runs while the login dialog waits for the user
};

// Ends whatever toast is on screen or waiting.
void clearToasts() {
    LumToastDialog* toast = LumToastDialog::instance();
    while (toast->isVisible() || toast->timer()->isActive()) toast->slotTimeOut();
}

TEST_F(SessionEvents, AVersion1ServerLoadsProjectsAtOnce) {
    ASSERT_NO_FATAL_FAILURE(startSession("v1"));
    ASSERT_EQ(sim_.spec().version(), 1);
    EXPECT_EQ(steps_, (Log{"projects", "tray on"}));
    // The current user's reply changes nothing after a version-1 login.
    flow_->slotGetCurrentUserFinish(false);
    EXPECT_EQ(steps_, (Log{"projects", "tray on"}));
    // The title bar names the user who logged in.
    EXPECT_EQ(shownUser_, login::kUser);
}

TEST_F(SessionEvents, AVersion2ServerLoadsProjectsOnlyAfterTheCurrentUser) {
    ASSERT_NO_FATAL_FAILURE(startSession("v2"));
    ASSERT_EQ(sim_.spec().version(), 2);
    EXPECT_EQ(steps_, Log{"tray on"}) << "no project load before the current user";
    ASSERT_TRUE(runUntil([&] { return has(steps_, "projects"); }));
    EXPECT_GE(log_->named("currentUser").size(), 1u);
    // The server's rights version is newer than none saved: the tree's
    // cache may hold what the user can no longer see.
    EXPECT_EQ(steps_, (Log{"tray on", "tree cache off", "projects"}));
    // Asked again, the rights are those saved by the first reply.
    manager_->reqGetCurrentUser(std::string());
    ASSERT_TRUE(runUntil([&] { return steps_.size() == 5; }));
    EXPECT_EQ(steps_, (Log{"tray on", "tree cache off", "projects", "tree cache on", "projects"}));
}

TEST_F(SessionEvents, TheTvWallTabTakesTheServersAddressAndThisLoginsSession) {
    ASSERT_NO_FATAL_FAILURE(startSession("v2"));
    ASSERT_FALSE(manager_->sessionToken().empty());
    Q_EMIT manager_->signalGetPrivateWebPagesDone({"tvWall", "report"});
    const std::string port = std::to_string(sim_.port());
    const std::string expected = "pages 127.0.0.1 " + port + " own 100=https://127.0.0.1:" + port + "/#/utilityTvWall";
    ASSERT_TRUE(runUntil([&] { return has(steps_, expected); }));
}

TEST_F(SessionEvents, ClientLimitShowsTheLimitThenTheLoginInMode2AndOtherCodesChangeNothing) {
    ASSERT_NO_FATAL_FAILURE(startSession("v2"));
    ASSERT_TRUE(runUntil([&] { return has(steps_, "projects"); }));
    steps_.clear();
    // -80120 comes first and is handled first: by the limit's end it has done nothing.
    Q_EMIT manager_->signalBroadCastRequest(-80120, 0);
    Q_EMIT manager_->signalBroadCastRequest(-80125, 3);
    ASSERT_TRUE(runUntil([&] { return has(steps_, "close"); }));
    // The window stays as it was (no preview, the tray kept) until the dialog hides it.
    EXPECT_EQ(steps_, (Log{"dialogs closed", "tip 您已被自动登出。因为当前同时登录用户数已达上限，同个账号允许在3台电脑客户端上同时登录。",
                           "settings first tab", "hide", "dialog mode 2", "close"}));
    EXPECT_FALSE(flow_->hasSession());
}

// The tip waits for the user; the answer to a logout picked just before
// ends the session under it and the user logs in again. Closing the tip
// then leaves that new session.
TEST_F(SessionEvents, ALogoutAnsweredUnderTheLimitTipLeavesTheNextSession) {
    ASSERT_NO_FATAL_FAILURE(startSession("v2"));
    ASSERT_TRUE(runUntil([&] { return has(steps_, "projects"); }));
    steps_.clear();
    dialogResult_ = AccountLoginDialog::ResultServer;  // the login after the logout succeeds
    bool nextSession = false;
    duringLimitTip_ = [&] { nextSession = runUntil([&] { return has(steps_, "dialog mode 0") && flow_->hasSession(); }); };
    flow_->slotLogoutAction();
    Q_EMIT manager_->signalBroadCastRequest(-80125, 3);
    // Checked once the broadcast's handler, tip and all, has returned.
    ASSERT_TRUE(runUntil([&] { return has(steps_, "dialog mode 0"); }));
    ASSERT_TRUE(nextSession);
    EXPECT_FALSE(has(steps_, "dialog mode 2"));
    EXPECT_TRUE(flow_->hasSession());
}

struct ToastCase {
    const char* name;
    int code;
    int page;
    Log expected;
    bool hidden = false;  // the window hidden to the tray
};

class SessionEndToasts : public SessionEvents, public testing::WithParamInterface<ToastCase> {};

// What the page in front says before the session's dialogs close and the
// login comes back in mode 2.
TEST_P(SessionEndToasts, ThePageInFrontTellsWhyThenTheSessionsDialogsClose) {
    ASSERT_NO_FATAL_FAILURE(startSession("v2"));
    ASSERT_TRUE(runUntil([&] { return has(steps_, "projects"); }));
    steps_.clear();
    page_ = GetParam().page;
    if (!GetParam().hidden) window_.show();
    clearToasts();
    Q_EMIT manager_->signalBroadCastRequest(GetParam().code, 3);
    ASSERT_TRUE(runUntil([&] { return has(steps_, "close"); }));
    Log expected = GetParam().expected;
    for (const char* step : {"settings first tab", "hide", "dialog mode 2", "close"}) expected.push_back(step);
    EXPECT_EQ(steps_, expected);
    // No toast stands alone on the desktop while the window is hidden.
    if (GetParam().hidden) {
        EXPECT_FALSE(LumToastDialog::instance()->isVisible());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Events, SessionEndToasts,
    testing::Values(
        ToastCase{"ExpiredOnPreview", -82402, 0, {"toast token过期，请重新登录 2000", "dialogs closed"}},
        ToastCase{"RightsOnPlayback", -80144, 1, {"toast 您的权限已更新，请重新登录 2000", "dialogs closed"}},
        ToastCase{"RightsOnTour", -80144, 2, {"toast token过期，请重新登录 2000", "dialogs closed"}},
        ToastCase{"AccountOnSettings", -80113, 3, {"dialogs closed"}},
        ToastCase{"ExpiredOnPreviewHidden", -82402, 0, {"dialogs closed"}, true},
        ToastCase{"RightsOnPlaybackHidden", -80144, 1, {"dialogs closed"}, true},
        ToastCase{"LimitOnTour", -80125, 2,
                  {"toast token过期，请重新登录 2000", "dialogs closed",
                   "tip 您已被自动登出。因为当前同时登录用户数已达上限，同个账号允许在3台电脑客户端上同时登录。"}}),
    [](const testing::TestParamInfo<ToastCase>& info) { return std::string(info.param.name); });

TEST_F(SessionEvents, LogoutSelectsPreviewHidesTheTrayAndRunsTheLoginInMode0) {
    ASSERT_NO_FATAL_FAILURE(startSession("v2"));
    ASSERT_TRUE(runUntil([&] { return has(steps_, "projects"); }));
    steps_.clear();
    // As "退出登录" in the account menu does.
    flow_->slotLogoutAction();
    ASSERT_TRUE(runUntil([&] { return has(steps_, "close"); }));
    EXPECT_EQ(steps_, (Log{"hide", "preview", "tray off", "settings first tab", "hide", "dialog mode 0", "close"}));
    EXPECT_FALSE(flow_->hasSession());
}

constexpr const char* kLogoutPath = "/korrin/account/v1/logout";

long logoutsAsked(login::LoginSim& sim) {
    const std::vector<std::string> paths = login::LoginSim::pathsOf(sim.entries());
    return std::count(paths.begin(), paths.end(), kLogoutPath);
}

// What comes while the server holds the answer to the first "退出登录".
enum class Meanwhile {
    kPickedAgain,           // "退出登录" picked again
    kForcedLogoutAndLogin,  // the token expired, and the login that follows
};

struct LogoutCase {
    const char* name;
    Meanwhile meanwhile;
    long logoutDialogs;  // login dialogs in mode 0 the held answer leads to
};

class HeldLogout : public SessionEvents, public testing::WithParamInterface<LogoutCase> {};

// A slow server holds the answer to "退出登录" while the session goes on.
// Whatever comes meanwhile, only the logout asked ends the session that
// asked it: no answer ends the session of the login that follows.
TEST_P(HeldLogout, OnlyTheLogoutAskedEndsOnlyTheSessionThatAskedIt) {
    const std::string go = root_.file("release-logout");
    const nlohmann::json hold = nlohmann::json::array(
        {{{"match", {{"path", kLogoutPath}, {"auth_ok", {true, false}}}}, {"hold_until", go}}});
    ASSERT_NO_FATAL_FAILURE(startSession("v2", hold));
    ASSERT_TRUE(runUntil([&] { return has(steps_, "projects"); }));
    steps_.clear();
    dialogResult_ = AccountLoginDialog::ResultServer;  // the next login succeeds
    // Queued after the flow's own handler: the flow has acted on the answer.
    int answered = 0;
    QObject::connect(manager_.get(), &HalvoAccountManager::signalLogout, &window_, [&](int) { answered++; },
                     Qt::QueuedConnection);

    flow_->slotLogoutAction();
    ASSERT_TRUE(runUntil([&] { return logoutsAsked(sim_) == 1; }));
    switch (GetParam().meanwhile) {
        case Meanwhile::kPickedAgain:
            flow_->slotLogoutAction();
            break;
        case Meanwhile::kForcedLogoutAndLogin:
            Q_EMIT manager_->signalBroadCastRequest(-82402, 0);
            ASSERT_TRUE(runUntil([&] { return has(steps_, "dialog mode 2") && flow_->hasSession(); }));
            break;
    }
    // A request sent after all of them has come back: the server has seen
    // every logout the client asked by then.
    login::Awaited<int> after;
    login::account::getCurrentUser(
        std::string(), [&](int code, const login::account::CurrentUserInfo&) { after.set(code); }, sim_.platform());
    ASSERT_TRUE(after.wait());
    EXPECT_EQ(logoutsAsked(sim_), 1) << "a logout was asked again while the first was on its way";

    std::ofstream(go).put('1');
    ASSERT_TRUE(runUntil([&] { return answered == logoutsAsked(sim_); }));
    EXPECT_EQ(std::count(steps_.begin(), steps_.end(), "dialog mode 0"), GetParam().logoutDialogs);
    EXPECT_TRUE(flow_->hasSession()) << "a late answer ended the session of the login that followed";
}

INSTANTIATE_TEST_SUITE_P(Events, HeldLogout,
                         testing::Values(LogoutCase{"PickedAgain", Meanwhile::kPickedAgain, 1},
                                         LogoutCase{"ForcedLogoutAndLogin", Meanwhile::kForcedLogoutAndLogin, 0}),
                         [](const testing::TestParamInfo<LogoutCase>& info) { return std::string(info.param.name); });

TEST_F(SessionEvents, ALaterLoginWhoseFolderCannotBeMadeEndsTheProgram) {
    ASSERT_NO_FATAL_FAILURE(startSession("v2"));
    ASSERT_TRUE(runUntil([&] { return has(steps_, "projects"); }));
    // A login through the dialog: the program has had its first session.
    dialogResult_ = AccountLoginDialog::ResultServer;
    ASSERT_TRUE(flow_->loginAndInit(2));
    // A plain file where the data root should be a folder.
    const std::string blocker = root_.path() + "/blocker";
    std::ofstream(blocker) << "not a folder";
    dataRoot_ = blocker + "/data";
    steps_.clear();
    EXPECT_FALSE(flow_->loginAndInit(2));
    EXPECT_EQ(steps_, (Log{"hide", "dialog mode 2", "quit"}));
}

// The change-password dialog as a person sees it: its title, the page as its
// body and none of the dialog's own buttons.
void expectPasswordDialog(LumTitleStyleDialog* dialog) {
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->titleLabel()->isVisible());
    EXPECT_EQ(dialog->titleLabel()->text(), QString::fromUtf8("修改密码"));
    auto* page = qobject_cast<AccountModifyPasswordWidget*>(dialog->contentWidget());
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->isVisible());
    EXPECT_FALSE(dialog->okButton()->isVisible());
    EXPECT_FALSE(dialog->cancelButton()->isVisible());
}

long passwordChanges(login::LoginSim& sim) {
    const std::vector<std::string> paths = login::LoginSim::pathsOf(sim.entries());
    return std::count(paths.begin(), paths.end(), "/korrin/account/v1/setOwnPassword");
}

bool SessionEvents::withPasswordDialog(const std::function<void(LumTitleStyleDialog*)>& act,
                                       const nlohmann::json& rules) {
    startSession("v2", rules);
    if (testing::Test::HasFatalFailure() || !runUntil([&] { return has(steps_, "projects"); })) return false;
    steps_.clear();
    return halvo::test::gui::withModal<LumTitleStyleDialog>([&] { flow_->slotModifyPasswordAction(); },
                                                            [&](LumTitleStyleDialog* dialog) {
                                                                expectPasswordDialog(dialog);
                                                                act(dialog);
                                                            });
}

QLineEdit* passwordField(QWidget* page, const char* name) {
    auto* field = page->findChild<LumSanityCheckEdit*>(QLatin1String(name));
    return field ? static_cast<QLineEdit*>(field->lineEdit()) : nullptr;
}

// Types the old password and a new one into the change-password page and
// confirms; false when a field is missing.
bool changePassword(LumTitleStyleDialog* dialog) {
    QWidget* page = dialog->contentWidget();
    QLineEdit* fields[] = {passwordField(page, "oldPasswordEdit"), passwordField(page, "newPasswordEdit"),
                           passwordField(page, "confirmEdit")};
    for (QLineEdit* field : fields) {
        if (!field) return false;
    }
    const QString next = QStringLiteral("new-Secret-0815");
    QTest::keyClicks(fields[0], QString::fromUtf8(login::kPassword));
    QTest::keyClicks(fields[1], next);
    QTest::keyClicks(fields[2], next);
    QTest::keyClick(fields[2], Qt::Key_Return);
    return true;
}

TEST_F(SessionEvents, AChangedPasswordEndsTheSessionAndRunsTheLoginInMode2) {
    const bool shown = withPasswordDialog([&](LumTitleStyleDialog* dialog) {
        if (!changePassword(dialog)) {
            ADD_FAILURE() << "a password field is missing";
            dialog->reject();
        }
    });
    ASSERT_TRUE(shown);
    // The server took the change before the session ended.
    EXPECT_EQ(passwordChanges(sim_), 1);
    EXPECT_EQ(steps_, (Log{"settings first tab", "hide", "dialog mode 2", "close"}));
    EXPECT_FALSE(flow_->hasSession());
}

// The dialog's change and a session-ending event come in one pass: the
// event ends the session and the user logs in again while the dialog's
// loop is still unwinding; its change belongs to the session already over
// and must not end the new one.
TEST_F(SessionEvents, AChangeAnsweredAfterTheSessionEndedLeavesTheNextSession) {
    dialogResult_ = AccountLoginDialog::ResultServer;  // the login after the event succeeds
    const bool shown = withPasswordDialog([&](LumTitleStyleDialog* dialog) {
        QMetaObject::invokeMethod(
            dialog, [dialog] { dialog->done(AccountModifyPasswordWidget::kResultChanged); }, Qt::QueuedConnection);
        Q_EMIT manager_->signalBroadCastRequest(-82402, 0);
    });
    ASSERT_TRUE(shown);
    EXPECT_EQ(std::count(steps_.begin(), steps_.end(), "dialog mode 2"), 1);
    EXPECT_TRUE(flow_->hasSession());
}

// A changed password ends the session without a logout, and the next login
// is another user's, which the server refuses with an account event: that
// refusal is his, so the user before keeps the new password he had the
// program remember.
TEST_F(SessionEvents, AnotherUsersLoginRefusedAfterAPasswordChangeLeavesTheRememberedPassword) {
    const nlohmann::json refuseSecond = nlohmann::json::array(
        {{{"match", {{"path", "/korrin/account/v2/app/login"}}}, {"skip", 1}, {"reply", {{"error_code", -80113}}}}});
    remember_ = true;
    bool refused = false;
    duringDialog_ = [&] {
        manager_->loginServer(login::kHost, sim_.port(), "other", login::kPassword, false);
        refused = log_->wait("login", 2) && log_->named("login").back().code == -80113;
    };
    const bool shown = withPasswordDialog(
        [&](LumTitleStyleDialog* dialog) {
            if (!changePassword(dialog)) {
                ADD_FAILURE() << "a password field is missing";
                dialog->reject();
            }
        },
        refuseSecond);
    ASSERT_TRUE(shown);
    ASSERT_TRUE(has(steps_, "dialog mode 2"));
    ASSERT_TRUE(refused);
    const std::string server = "127.0.0.1:" + std::to_string(sim_.port());
    AccountRecord saved;
    ASSERT_EQ(manager_->store().findServerAccount(server, login::kUser, saved), 0);
    EXPECT_EQ(saved.password, "new-Secret-0815");
    EXPECT_TRUE(saved.savePassword);
    EXPECT_TRUE(saved.autoLogin);
}

constexpr const char* kEnterpriseListPath = "/korrin/resource/v1/getEnterpriseList";
// What the loader logs as it drops an answer that is not the session's.
constexpr const char* kEnterpriseListDropped = "enterprise list of an earlier load or session dropped";

long enterpriseListsAsked(login::LoginSim& sim) {
    const std::vector<std::string> paths = login::LoginSim::pathsOf(sim.entries());
    return std::count(paths.begin(), paths.end(), kEnterpriseListPath);
}

// How a session ends with no logout asked.
enum class Ending {
    kAccountEvent,     // the server's account event, as the interceptor hands it over
    kPasswordChanged,  // the user changed the password
};

struct EndingCase {
    const char* name;
    Ending ending;
    int code = 0;    // the account event's
    int second = 0;  // and its second value (the client limit)
};

class EndedWithoutLogout : public SessionEvents, public testing::WithParamInterface<EndingCase> {};

// The session's project load asks for the enterprise list, and the server
// holds the answer while the session ends without a logout and the login
// dialog runs again. The answer comes inside the dialog's loop: it is the
// ended session's, so the project side never hears of it (it would reset
// the device trees, open the cloud chooser over the login dialog, or ask
// for the ended session's current user and projects).
TEST_P(EndedWithoutLogout, TheEndedSessionsEnterpriseListReachesNothingWhileTheLoginRunsAgain) {
    const std::string go = root_.file("release-enterprises");
    const nlohmann::json hold =
        nlohmann::json::array({{{"match", {{"path", kEnterpriseListPath}}}, {"hold_until", go}}});
    halvo::test::LogCapture log;
    std::shared_ptr<HalvoEnterpriseLoader> enterprises;
    int answered = 0;
    // As the project side's loader: its answers count for the session whose
    // token they were asked under.
    onLoadProjects_ = [&] {
        if (enterprises) return;
        enterprises = HalvoEnterpriseLoader::create(sim_.platform().context->gateway(),
                                                    [this] { return manager_->sessionToken(); });
        QObject::connect(enterprises.get(), &HalvoEnterpriseLoader::signalGetEnterprises, &window_,
                         [&](int, const std::vector<Enterprise>&) { answered++; });
        enterprises->load();
    };
    bool arrived = false;
    duringDialog_ = [&] {
        std::ofstream(go).put('1');
        std::string lines;
        arrived = runUntil([&] {
            lines += log.take();
            return answered > 0 || lines.find(kEnterpriseListDropped) != std::string::npos;
        });
    };
    const auto asked = [&] { return runUntil([&] { return enterpriseListsAsked(sim_) == 1; }); };

    switch (GetParam().ending) {
        case Ending::kAccountEvent:
            ASSERT_NO_FATAL_FAILURE(startSession("v2", hold));
            ASSERT_TRUE(runUntil([&] { return has(steps_, "projects"); }));
            ASSERT_TRUE(asked());
            manager_->handleBroadcast(GetParam().code, GetParam().second);
            ASSERT_TRUE(runUntil([&] { return has(steps_, "close"); }));
            break;
        case Ending::kPasswordChanged:
            ASSERT_TRUE(withPasswordDialog(
                [&](LumTitleStyleDialog* dialog) {
                    if (!asked() || !changePassword(dialog)) {
                        ADD_FAILURE() << "no enterprise list asked, or a password field is missing";
                        dialog->reject();
                    }
                },
                hold));
            ASSERT_EQ(passwordChanges(sim_), 1);
            break;
    }
    EXPECT_TRUE(has(steps_, "dialog mode 2"));
    EXPECT_FALSE(flow_->hasSession());
    ASSERT_TRUE(arrived) << "the held enterprise list never came";
    EXPECT_EQ(answered, 0) << "the ended session's enterprise list reached the project side";
    EXPECT_EQ(enterpriseListsAsked(sim_), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Events, EndedWithoutLogout,
    testing::Values(EndingCase{"TokenExpired", Ending::kAccountEvent, -82402},
                    EndingCase{"RightsUpdated", Ending::kAccountEvent, -80144},
                    EndingCase{"AccountExpired", Ending::kAccountEvent, -80113},
                    EndingCase{"ClientLimit", Ending::kAccountEvent, -80125, 3},
                    EndingCase{"PasswordChanged", Ending::kPasswordChanged}),
    [](const testing::TestParamInfo<EndingCase>& info) { return std::string(info.param.name); });

// A second login asked while the login dialog is open only hides the window
// again: no second dialog, and the open one keeps its mode.
TEST_F(SessionEvents, ALoginAskedWhileTheLoginDialogIsOpenOnlyHidesTheWindow) {
    ASSERT_NO_FATAL_FAILURE(startSession("v2"));
    ASSERT_TRUE(runUntil([&] { return has(steps_, "projects"); }));
    steps_.clear();
    bool second = true;
    int modeAfterSecond = -1;
    duringDialog_ = [&] {
        second = flow_->loginAndInit(0);
        modeAfterSecond = flow_->dialogMode();
    };
    EXPECT_FALSE(flow_->loginAndInit(2));
    EXPECT_FALSE(second);
    EXPECT_EQ(modeAfterSecond, 2);
    EXPECT_EQ(steps_, (Log{"hide", "dialog mode 2", "hide", "close"}));
}

TEST_F(SessionEvents, LeavingThePasswordDialogKeepsTheSession) {
    const bool shown = withPasswordDialog([&](LumTitleStyleDialog* dialog) {
        auto* leave = dialog->contentWidget()->findChild<QPushButton*>(QStringLiteral("btnExit"));
        if (!leave) {
            ADD_FAILURE() << "no 退出 button";
            dialog->reject();
            return;
        }
        QTest::mouseClick(leave, Qt::LeftButton);
    });
    ASSERT_TRUE(shown);
    EXPECT_EQ(steps_, Log{});
    EXPECT_TRUE(flow_->hasSession());
    EXPECT_EQ(passwordChanges(sim_), 0);
}

}  // namespace
