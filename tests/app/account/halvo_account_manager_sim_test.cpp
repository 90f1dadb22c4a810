// The account manager against the simulated business cloud and management
// server: what each login saves and reports, remembered passwords at rest,
// the server pin across managers, and the account events of replies.

#include <gtest/gtest.h>

#include <fstream>
#include <list>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "net/aio/aio_error.h"
#include "net/aio/ssl_manager.h"
#include "net/gateway/base_response_interceptor.h"
#include "net/gateway/http_request.h"
#include "net/gateway/http_response.h"
#include "net/gateway/service.h"
#include "net/gateway/smb_service_gate_way_context.h"
#include "tests/app/account/account_manager_fixture.h"
#include "tests/support/log_capture.h"
#include "util/log/log.h"

namespace {

using halvo::test::accounts::heldFirstReply;
using halvo::test::accounts::ManagerTest;
using halvo::test::accounts::ReplyWatch;
using halvo::test::accounts::Signal;
using halvo::test::accounts::SignalLog;
using halvo::test::login::LoginSim;
using nlohmann::json;
namespace login = halvo::test::login;

// Rules that match this path replace the answer to the v2 login alone; the v1 and cloud rows never
// use it.
constexpr const char* kLoginV2 = "/korrin/account/v2/app/login";
constexpr const char* kCloudService = kbusiness::gateway::SMBServiceGateWayContext::kSMBCloudService;

// One case of the login table: what the simulator and the manager are given, then what must hold
// afterwards. The rows are filled by position, so a new field has to be added to every row at the
// same place.
struct LoginRow {
    const char* name;
    json platform;
    // Handed to the simulator at start to override chosen replies; an empty array overrides none.
    json rules;
    std::vector<std::string> args;
    bool cloud;
    // Used by cloud logins only. With "E" the account is saved, and becomes current, as the user
    // name followed by "@E".
    std::string enterpriseCode;
    int code;                   // of the one signalLogin
    std::string savedAs;        // the saved account's name; empty: nothing saved
    bool cloudLoginAfter;       // isCloudLogin after the login (starts false)
    std::string currentUser;    // currentUserName after the login
};

// The reported code and the saved account vary independently, which is why both are columns. The
// failing token row reports -82402 yet has a saved account and a current user, while the last row
// reports 0 and has neither.
std::vector<LoginRow> loginRows() {
    const json none = json::array();
    // Answers the v2 login with a bare success body: error_code 0 makes the login count as
    // accepted, but no session cookie comes with it.
    const json noCookie =
        json::array({{{"match", {{"path", kLoginV2}}}, {"reply", {{"error_code", 0}}}}});
    // The values follow the fields of LoginRow: name, platform, rules, args, cloud, enterprise
    // code, reported code, saved name, isCloudLogin, current user.
    return {
        {"cloud personal", {{"mode", "cloud"}}, none, {}, true, "", 0, login::kUser, true, login::kUser},
        {"cloud sub-account", {{"mode", "cloud"}}, none, {}, true, "E", 0, std::string(login::kUser) + "@E", true,
         std::string(login::kUser) + "@E"},
        {"server v1", {{"mode", "v1"}, {"login_versions", {1}}}, none, {}, false, "", 0, login::kUser, false,
         login::kUser},
        {"server v2", {{"mode", "v2"}}, none, {}, false, "", 0, login::kUser, false, login::kUser},
        {"server v2 encrypted", {{"mode", "v2-encrypted"}}, none, {}, false, "", 0, login::kUser, false,
         login::kUser},
        {"cloud refused -80100", {{"mode", "cloud"}, {"refuse_login", -80100}}, none, {}, true, "", -80100, "",
         false, ""},
        {"server refused -80112", {{"mode", "v2"}, {"refuse_login", -80112}}, none, {}, false, "", -80112, "", false,
         ""},
        // The account stays saved with what stage 1 gave; the login is not complete.
        {"cloud token failing after stage 1", {{"mode", "cloud"}}, none, {"--cookie-lifetime", "0"}, true, "", -82402,
         login::kUser, false, login::kUser},
        {"server reply without Set-Cookie", {{"mode", "v2"}}, noCookie, {}, false, "", 0, "", false, ""},
    };
}

// Runs every row against a simulator and a manager of its own, then checks the signal log, the
// manager's state, the saved accounts of both kinds and the server details handed out.
TEST_F(ManagerTest, EachLoginReportsOnceAndKeepsItsFacts) {
    for (const LoginRow& row : loginRows()) {
        SCOPED_TRACE(row.name);
        LoginSim sim;
        ASSERT_TRUE(sim.prepare()) << sim.error();
        // The certificate for the cloud has to be in place before the simulator starts.
        if (row.cloud) {
            ASSERT_TRUE(sim.useCloudCertificate()) << sim.error();
        }
        ASSERT_TRUE(sim.start(row.platform, json::object(), row.rules, row.args)) << sim.error();
        // A data directory per row keeps the accounts saved by earlier rows out of the counts
        // below, which expect exactly one account or none.
        halvo::test::TempDir dataRoot;
        auto m = makeManagerForNewServer(sim, dataRoot.path());
        // Starts from the opposite of what the row should leave: a cloud row begins with 0 and
        // must end with 1, a server row begins with 1 and must end with 0. A login that never
        // wrote the setting would therefore be noticed.
        config().setLastLoginCloud(row.cloud ? 0 : 1);
        if (row.cloud) {
            m->loginCloud(login::kUser, login::kPassword, row.enterpriseCode, false);
        } else {
            m->loginServer(login::kHost, sim.port(), login::kUser, login::kPassword, false);
        }
        ASSERT_TRUE(log_->wait("login"));
        sim.stopGateway();
        // Compares the whole log and not just the login signals, so a second report or a signal of
        // another kind fails the row too.
        EXPECT_EQ(log_->all(), (std::vector<Signal>{{"login", row.code, 0}}));
        EXPECT_EQ(m->isCloudLogin(), row.cloudLoginAfter);
        EXPECT_EQ(m->currentUserName(), row.currentUser);

        std::list<AccountRecord> saved;
        // The last argument picks cloud or server accounts. The call returns 0 even when there is
        // nothing to list, so an empty result is told by the list and not by the code.
        ASSERT_EQ(m->recentAccounts(saved, 10, row.cloud), 0);
        std::list<AccountRecord> other;
        ASSERT_EQ(m->recentAccounts(other, 10, !row.cloud), 0);
        // An account must be filed under its own kind only; a cloud login may not turn up among
        // the server accounts, nor the reverse.
        EXPECT_TRUE(other.empty());
        // Without a saved account there must be no session either. This branch also takes the row
        // that reported 0 but got no cookie.
        if (row.savedAs.empty()) {
            EXPECT_TRUE(saved.empty());
            EXPECT_TRUE(m->sessionToken().empty());
        } else {
            ASSERT_EQ(saved.size(), 1u);
            const AccountRecord& r = saved.front();
            EXPECT_EQ(r.account, row.savedAs);
            EXPECT_EQ(r.enterpriseCode, row.enterpriseCode);
            // Exact equality works because the login time is taken from the fixture's clock, which
            // moves only when a test moves it.
            EXPECT_EQ(r.lastLoginTime, now_.load());
            // Every row logs in with remember set to false, so the record exists but carries no
            // password.
            EXPECT_EQ(r.password, "");
            EXPECT_FALSE(r.savePassword);
            EXPECT_EQ(r.server, row.cloud ? "" : "127.0.0.1:" + std::to_string(sim.port()));
            // rfind with position 0 is a prefix test. It also holds for the failing token row,
            // whose first stage already gave a session.
            EXPECT_EQ(m->sessionToken().rfind("SIMSESSION=", 0), 0u) << m->sessionToken();
        }
        // Only a complete login moves the setting. The failing token row has a saved account but a
        // code other than 0, and the row without a cookie has code 0 but no account, so neither is
        // checked here.
        if (row.code == 0 && !row.savedAs.empty()) {
            EXPECT_EQ(config().lastLoginCloud(), row.cloud ? 1 : 0);
        }
        const auto infos = serverInfos();
        // Server details are expected once for each server login that got a session, and not at
        // all for cloud logins or refused ones.
        if (!row.cloud && !row.savedAs.empty()) {
            ASSERT_EQ(infos.size(), 1u);
            EXPECT_EQ(infos[0].cloudService, "service.smbCloud");
            EXPECT_EQ(infos[0].deviceService, "service.smbDevice");
            EXPECT_EQ(infos[0].serverUrl, "https://127.0.0.1:" + std::to_string(sim.port()));
            EXPECT_EQ(infos[0].stunPort, -1);
            EXPECT_TRUE(infos[0].token.empty());
        } else {
            EXPECT_TRUE(infos.empty());
        }
        // The manager goes while this row's simulator and data directory still exist, and the
        // collected details are emptied so that the next row's count of one covers its own login
        // only.
        manager_.reset();
        serverInfos_.clear();
    }
}

// A login that succeeds without a session cookie, after another user's
// login, leaves nothing of that user as the current one.
TEST_F(ManagerTest, ALoginWithoutASessionKeepsNothingOfTheUserBefore) {
    LoginSim sim;
    ASSERT_TRUE(sim.prepare()) << sim.error();
    // The skip of 1 lets the first login get its normal reply with a cookie; the rule takes hold
    // from the second login on.
    const json secondWithoutCookie =
        json::array({{{"match", {{"path", kLoginV2}}}, {"skip", 1}, {"reply", {{"error_code", 0}}}}});
    ASSERT_TRUE(sim.start({{"mode", "v2"}}, json::object(), secondWithoutCookie)) << sim.error();
    auto m = makeManager(&sim);
    m->loginServer(login::kHost, sim.port(), login::kUser, login::kPassword, false);
    ASSERT_TRUE(log_->wait("login"));
    // The first user must really be current and hold a session, or the empty values expected at
    // the end would prove nothing.
    ASSERT_EQ(m->currentUserName(), login::kUser);
    ASSERT_FALSE(m->sessionToken().empty());
    m->loginServer(login::kHost, sim.port(), "other", login::kPassword, false);
    // The number is a total for this log and not a count of further signals: the first login is
    // already in it, so 2 means the second one has reported.
    ASSERT_TRUE(log_->wait("login", 2));
    sim.stopGateway();
    // Both logins report 0, so the code alone doesn't show that the second one brought no session;
    // the name and the token do.
    EXPECT_EQ(log_->all(), (std::vector<Signal>{{"login", 0, 0}, {"login", 0, 0}}));
    EXPECT_EQ(m->currentUserName(), "");
    EXPECT_TRUE(m->sessionToken().empty());
}

// Logs in once without and once with remembering, then reads the account table directly through
// sqlcipher as well as through the manager, to compare what is stored with what is given back.
TEST_F(ManagerTest, RememberedServerPasswordIsSealedAtRest) {
    for (bool remember : {false, true}) {
        SCOPED_TRACE(remember);
        LoginSim sim;
        ASSERT_TRUE(sim.prepare()) << sim.error();
        ASSERT_TRUE(sim.start({{"mode", "v2"}})) << sim.error();
        auto m = makeManagerForNewServer(sim);
        m->loginServer(login::kHost, sim.port(), login::kUser, login::kPassword, remember);
        ASSERT_TRUE(log_->wait("login"));
        sim.stopGateway();
        const std::string server = "127.0.0.1:" + std::to_string(sim.port());
        // Asks only whether the password cell is filled, since its stored form is not the password
        // itself. The expected line is server, account, 0 or 1, and an empty token, so it ends
        // with a separator: the session is not stored in either round.
        auto cells = sqlcipher("SELECT Server,Account,length(Password)>0,Token FROM HalvoUserAccount;");
        ASSERT_EQ(cells.exitCode, 0) << cells.err;
        EXPECT_EQ(cells.out, server + "|" + login::kUser + "|" + (remember ? "1" : "0") + "|\n");
        // The dump shows the contents after the file's own encryption has been undone. The
        // password must still not appear in it, so it has to be sealed inside its cell as well.
        auto dump = sqlcipher(".dump");
        EXPECT_EQ(dump.out.find(login::kPassword), std::string::npos);
        EXPECT_EQ(dump.out.find("SIMSESSION"), std::string::npos);
        std::list<AccountRecord> saved;
        ASSERT_EQ(m->recentAccounts(saved, 1, false), 0);
        ASSERT_EQ(saved.size(), 1u);
        // Read through the manager, the remembered password comes back in plain form. The single
        // remember flag of the login also decides autoLogin.
        EXPECT_EQ(saved.front().password, remember ? login::kPassword : "");
        EXPECT_EQ(saved.front().autoLogin, remember);
        // Both rounds share one account database and the query above has no filter, so the account
        // has to go or the second round would print two lines.
        ASSERT_EQ(m->deleteAccount(server, login::kUser, false), 0);
        manager_.reset();
    }
}

// Follows one pin through its life: made by the first login, stored, loaded by a second manager,
// enforced against a changed certificate, and dropped with the last account of that server.
TEST_F(ManagerTest, ServerPinOutlivesTheManagerUntilItsLastAccountGoes) {
    // The pins belong to the process-wide SSLManager and not to an account manager, so they stay
    // in memory when a manager goes and have to be emptied by hand below.
    auto& pins = knet::aio::SSLManager::instance().pins();
    LoginSim sim;
    ASSERT_TRUE(sim.prepare()) << sim.error();
    ASSERT_TRUE(sim.start({{"mode", "v2"}})) << sim.error();
    const int port = sim.port();
    const std::string server = "127.0.0.1:" + std::to_string(port);
    // The stored copy of a pin is found under the prefix followed by host and port, the same text
    // that names the server in the account records.
    const std::string pinKey = std::string(HalvoAccountManager::kPinKeyPrefix) + server;
    {
        auto m = makeManager(&sim);
        m->loginServer(login::kHost, port, login::kUser, login::kPassword, true);
        ASSERT_TRUE(log_->wait("login"));
        ASSERT_EQ(log_->named("login").front().code, 0);
    }
    const std::string pinned = pins.find(login::kHost, port);
    ASSERT_EQ(pinned.size(), 64u);
    std::string stored;
    // getString returns 0 when the key exists and another value when it doesn't; the check after
    // the deletion relies on that.
    ASSERT_EQ(config().appConfigDatabase().getString(pinKey, &stored), 0);
    EXPECT_EQ(stored, pinned);

    // A new process: nothing pinned in memory until a manager loads it.
    manager_.reset();
    pins.load({});
    sim.stopGateway();
    // The server takes a new certificate but keeps its port, so the stored pin still applies to it
    // and no longer matches.
    ASSERT_TRUE(sim.renewCertificate("renewed")) << sim.error();
    // The number of requests the server has seen so far, for showing later that the refused login
    // never got as far as sending one.
    const size_t logged = sim.entries().size();
    auto m = makeManager(&sim);
    // Checked before any login: making the manager is enough to bring the stored pin back into
    // memory.
    EXPECT_EQ(pins.find(login::kHost, port), pinned);
    m->loginServer(login::kHost, port, login::kUser, login::kPassword, true);
    ASSERT_TRUE(log_->wait("login"));
    // The second manager has a fresh log, so front is its own first login and not the successful
    // one from before.
    EXPECT_EQ(log_->named("login").front().code, knet::aio::error::kHandshakeFailed);
    // The handshake failed before any request was sent, so neither the user name nor the password
    // reached the server with the changed certificate.
    EXPECT_EQ(sim.entries().size(), logged);

    // Deleting the server's last account lets a renewed certificate in.
    ASSERT_EQ(m->deleteAccount(server, login::kUser, false), 0);
    // The deletion has to clear both copies. A pin left in memory would keep refusing this server
    // until the process ends, and one left in the database would return with the next manager.
    EXPECT_EQ(pins.find(login::kHost, port), "");
    EXPECT_NE(config().appConfigDatabase().getString(pinKey, &stored), 0);
    m->loginServer(login::kHost, port, login::kUser, login::kPassword, true);
    // The refused login was this log's first signal, so the accepted one is its second.
    ASSERT_TRUE(log_->wait("login", 2));
    EXPECT_EQ(log_->named("login").back().code, 0);
    sim.stopGateway();
}

// A reply with an account event on a call after the login: the interceptor
// on the cloud service reports it and forgets the current account only.
TEST_F(ManagerTest, AccountEventOfAReplyForgetsTheCurrentAccount) {
    LoginSim sim;
    ASSERT_TRUE(sim.prepare()) << sim.error();
    // The login itself goes through normally; only the later current-user request is answered with
    // the account event -82402.
    const json expired = json::array(
        {{{"match", {{"path", "/korrin/account/v1/getCurrentUser"}}}, {"reply", {{"error_code", -82402}}}}});
    ASSERT_TRUE(sim.start({{"mode", "v2"}}, json::object(), expired)) << sim.error();
    auto m = makeManager(&sim);
    const std::string server = "127.0.0.1:" + std::to_string(sim.port());
    // A second saved account on the same server, with a later login time than the current one.
    // Code that forgot the most recent account instead of the current one would strip this record
    // and fail the last checks.
    AccountRecord other;
    other.server = server;
    other.account = "other";
    other.password = "other-pw";
    other.savePassword = other.autoLogin = true;
    other.lastLoginTime = now_.load() + 100;  // newer than the login below
    ASSERT_EQ(m->saveAccount(other, false), 0);
    m->loginServer(login::kHost, sim.port(), login::kUser, login::kPassword, true);
    ASSERT_TRUE(log_->wait("login"));
    // The login doesn't install the interceptor, so it has to be put in place before the request
    // whose reply it should see.
    m->installResponseInterceptor();
    m->reqGetCurrentUser("");
    // The one reply leads to two signals, the interceptor's broadcast and the request's own
    // report. Both are awaited before the gateway stops.
    ASSERT_TRUE(log_->wait("broadcast"));
    ASSERT_TRUE(log_->wait("currentUser"));
    sim.stopGateway();
    EXPECT_EQ(log_->named("broadcast"), (std::vector<Signal>{{"broadcast", -82402, 0}}));
    EXPECT_EQ(m->currentUserName(), "");
    AccountRecord r;
    // The record itself stays in the store; only its password and its two flags are cleared.
    ASSERT_EQ(m->store().findServerAccount(server, login::kUser, r), 0);
    EXPECT_EQ(r.password, "");
    EXPECT_FALSE(r.savePassword);
    EXPECT_FALSE(r.autoLogin);
    ASSERT_EQ(m->store().findServerAccount(server, "other", r), 0);
    EXPECT_EQ(r.password, "other-pw");
    EXPECT_TRUE(r.autoLogin);
}

// Answers every request at once with `body` and then runs its response
// interceptors, as the HTTP services of the business gateway do.
class AnsweringService : public knet::gateway::Service {
public:
    explicit AnsweringService(std::string body) : body_(std::move(body)) {}
    // Each request is completed inside handleRequest, so there is never a deadline to report.
    int64_t nextTimeout() override { return INT64_MAX; }
    // The sender's callback is completed first and the interceptors run after it. A caller that
    // has its answer can't assume that the interceptors are done, so the test below waits for the
    // broadcast separately.
    void handleRequest(knet::gateway::QueuedRequest& queued) override {
        auto response = std::make_shared<knet::gateway::HTTPResponse>(200, std::unordered_map<std::string, std::string>{});
        // The callback and the interceptors share this one copy for the request, while body_ stays
        // unchanged for the next one.
        auto body = std::make_shared<std::string>(body_);
        queued.delegate.complete(queued.id, knet::gateway::Error(0), response, body);
        runResponseInterceptors(queued.request, response, body);
    }

private:
    const std::string body_;
};

// The account interceptor watches the replies of every service of the
// business gateway, not only the business cloud's: an expired login told
// by the consumer cloud or the message services is reported as well.
TEST_F(ManagerTest, AccountEventsOfEveryServiceOfTheGatewayAreReported) {
    LoginSim sim;
    ASSERT_TRUE(sim.prepare()) << sim.error();
    ASSERT_TRUE(sim.start({{"mode", "v2"}})) << sim.error();
    auto m = makeManager(&sim);
    using Context = kbusiness::gateway::SMBServiceGateWayContext;
    // All four services give the same expired answer, so a service that the interceptor doesn't
    // watch shows up as a missing broadcast under its name.
    const char* const kServices[] = {Context::kSMBCloudService, Context::kCloudService, Context::kSMBBasicCloudService,
                                     Context::kDeviceService};
    auto gateway = sim.platform().context->gateway();
    for (const char* name : kServices)
        gateway->registerService(name, std::make_shared<AnsweringService>(R"({"error_code":-82402})"));
    // Installed after the services are registered, because each service runs the interceptors
    // attached to it. No login happens in this test; the events are reported without one.
    m->installResponseInterceptor();
    // The log is not emptied between services, so the awaited number grows by one for each service
    // and ends at 4.
    size_t expected = 0;
    for (const char* name : kServices) {
        SCOPED_TRACE(name);
        login::Awaited<bool> answered;
        gateway->sendRequest(name, std::make_shared<knet::gateway::HTTPRequest>(),
                             [&answered](uint32_t, knet::gateway::Error, std::shared_ptr<knet::gateway::Response>,
                                         std::shared_ptr<std::string>) { answered.set(true); });
        // The callback refers to a local of this iteration, so it must have run before the
        // iteration ends.
        ASSERT_TRUE(answered.wait());
        ASSERT_TRUE(log_->wait("broadcast", ++expected));
        // Without this step the same code from the next service would fall within the quiet time
        // and not be broadcast, and the wait for the next count would fail.
        now_ += 61;  // past the quiet time between two broadcasts
    }
    sim.stopGateway();
    // The waits show that enough broadcasts came; this shows that no service caused two.
    EXPECT_EQ(log_->named("broadcast").size(), expected);
}

// Holds the first current-user reply until the file `go` exists. Callers that give no reply choose
// its contents through the simulator's current_user setting instead.
json heldCurrentUser(const std::string& go, json reply = json::object()) {
    return heldFirstReply("/korrin/account/v1/getCurrentUser", go, std::move(reply));
}

// The next user ("other" unless told) logs in while the first user's reply
// to `path` is held; then the reply goes, and this returns once the service
// has handled it, with the gateway stopped.
void releaseAfterNextLogin(login::LoginSim& sim, HalvoAccountManager& m, SignalLog& log, const std::string& path,
                           const std::string& go, bool remember, const std::string& user = "other",
                           const std::string& password = "other-pw") {
    // The watch is attached before the reply is let go, so the reply can't pass unseen.
    auto watch = std::make_shared<ReplyWatch>(path);
    sim.platform().context->gateway()->addInterceptor(kCloudService, ReplyWatch::kName, watch);
    m.loginServer(login::kHost, sim.port(), user, password, remember);
    // Counts on exactly one earlier login in the caller's log; the next user's login is the
    // second.
    ASSERT_TRUE(log.wait("login", 2));
    ASSERT_EQ(log.named("login").back().code, 0);
    // Creating the file is the sign the simulator waits for. The temporary stream closes at the
    // end of the statement, so the file is complete by then.
    std::ofstream(go) << "go";
    // The callers check mostly that something did not happen. Such checks mean something only once
    // the late reply has really been handled, hence this wait before the gateway is stopped.
    ASSERT_TRUE(watch->seen.wait());
    sim.stopGateway();
}

// A request of the session that ended, answered "expired" only after the
// next user has logged in: it speaks of the old session, so the new one
// keeps its login and its remembered password.
TEST_F(ManagerTest, AnExpiredReplyToTheLastSessionsRequestLeavesTheNextLoginAlone) {
    LoginSim sim;
    ASSERT_TRUE(sim.prepare()) << sim.error();
    // Only the path is chosen here. The file must not exist yet, or the reply would not be held.
    const std::string go = sim.file("go");
    const json held = heldCurrentUser(go, {{"error_code", -82402}});
    ASSERT_TRUE(sim.start({{"mode", "v2"}}, json::object(), held)) << sim.error();
    auto m = makeManager(&sim);
    const std::string server = "127.0.0.1:" + std::to_string(sim.port());
    m->loginServer(login::kHost, sim.port(), login::kUser, login::kPassword, true);
    ASSERT_TRUE(log_->wait("login"));
    ASSERT_EQ(log_->named("login").front().code, 0);
    m->installResponseInterceptor();
    m->reqGetCurrentUser("");
    // Waits until the server has the request. If the next login began earlier, the request might
    // not belong to the first session at all.
    ASSERT_EQ(sim.entries(3).size(), 3u) << "the first user's request has reached the server";

    // The interceptor of the first login still watches, as it does until
    // the dialog installs the next one.
    ASSERT_NO_FATAL_FAILURE(
        releaseAfterNextLogin(sim, *m, *log_, "/korrin/account/v1/getCurrentUser", go, true));

    EXPECT_TRUE(log_->named("broadcast").empty());
    EXPECT_EQ(m->currentUserName(), "other");
    AccountRecord r;
    // The next user logged in with remember set, so a stale event charged to the wrong session
    // would show here as an emptied password and a cleared autoLogin.
    ASSERT_EQ(m->store().findServerAccount(server, "other", r), 0);
    EXPECT_EQ(r.password, "other-pw");
    EXPECT_TRUE(r.autoLogin);
}

// The first user's current-user reply, answered only after the next user
// has logged in, is not the next user's: his rights version and preview
// time stay his own, and his session hears nothing of it.
TEST_F(ManagerTest, ACurrentUserReplyOfTheLastSessionIsNotTheNextUsers) {
    LoginSim sim;
    ASSERT_TRUE(sim.prepare()) << sim.error();
    const std::string go = sim.file("go");
    const json held = heldCurrentUser(go);
    // Both values differ from what an untouched session shows, which is -1 for the preview time
    // and 0 for the rights version, so a leak of either one is visible.
    const json firstUsers = {{"previewAllowTime", 30}, {"authorityUpdateTime", "900"}};
    ASSERT_TRUE(sim.start({{"mode", "v2"}, {"current_user", firstUsers}}, json::object(), held)) << sim.error();
    auto m = makeManager(&sim);
    const std::string server = "127.0.0.1:" + std::to_string(sim.port());
    m->loginServer(login::kHost, sim.port(), login::kUser, login::kPassword, false);
    ASSERT_TRUE(log_->wait("login"));
    ASSERT_EQ(log_->named("login").front().code, 0);
    m->reqGetCurrentUser("");
    ASSERT_EQ(sim.entries(3).size(), 3u) << "the first user's request has reached the server";

    ASSERT_NO_FATAL_FAILURE(
        releaseAfterNextLogin(sim, *m, *log_, "/korrin/account/v1/getCurrentUser", go, false));

    // The first user's request ends without any report, not even a failed one.
    EXPECT_TRUE(log_->named("currentUser").empty());
    EXPECT_EQ(m->storedAuthorityUpdateTime(server, "other"), 0);
    EXPECT_EQ(m->previewAllowTime(), -1);
}

// The first user's web-page list, answered only after the next user has
// logged in, names the pages of the first user's server: the next session
// hears none of them.
TEST_F(ManagerTest, AWebPageListOfTheLastSessionIsNotTheNextUsers) {
    constexpr const char* kPages = "/korrin/protocol/v1/getUtilityBrowserPage";
    LoginSim sim;
    ASSERT_TRUE(sim.prepare()) << sim.error();
    const std::string go = sim.file("go");
    ASSERT_TRUE(sim.start({{"mode", "v1"}, {"login_versions", {1}}}, json::object(), heldFirstReply(kPages, go)))
        << sim.error();
    auto m = makeManager(&sim);
    m->loginServer(login::kHost, sim.port(), login::kUser, login::kPassword, false);
    ASSERT_TRUE(log_->wait("login"));
    ASSERT_EQ(log_->named("login").front().code, 0);
    // Counting from here avoids relying on how many requests a v1 login makes.
    const size_t before = sim.entries().size();
    m->getPrivateWebPages();
    const auto sent = sim.entries(before + 1);
    ASSERT_EQ(sent.size(), before + 1);
    ASSERT_EQ(sent.back().value("path", ""), kPages) << "the first user's request has reached the server";

    ASSERT_NO_FATAL_FAILURE(releaseAfterNextLogin(sim, *m, *log_, kPages, go, false));

    // No signal at all is accepted, and so is one with code 0; any other code means that pages
    // were delivered.
    for (const Signal& pages : log_->named("pages")) {
        EXPECT_EQ(pages.code, 0) << "the first user's server's pages reached the next session";
    }
}

// Saves an account with a known rights version, logs in, asks for the current user and checks
// three things: the reported result, the stored version and the preview limit.
TEST_F(ManagerTest, CurrentUserRowsCompareTheRightsVersion) {
    const struct {
        const char* name;
        json currentUser;
        int64_t saved;
        // Reported as code 1 for true and 0 for false. It is false only when the reply is newer
        // than the saved version: 60 against 50 gives false and stores 60, while 40 against 50
        // gives true and keeps 50.
        bool result;
        int64_t after;
        int preview;
        // The default lets the ordinary rows leave this out. The refused row carries 7 and 70 in
        // the platform and 30 and 60 in the refusing reply, so a value taken from either place
        // would differ from the expected -1 and 50.
        json rules = json::array();
    } kRows[] = {
        {"equal", {{"previewAllowTime", 30}, {"authorityUpdateTime", "50"}}, 50, true, 50, 30},
        {"newer", {{"previewAllowTime", 5}, {"authorityUpdateTime", "60"}}, 50, false, 60, 5},
        {"older", {{"authorityUpdateTime", "40"}}, 50, true, 40, -1},
        {"zero", {{"authorityUpdateTime", "0"}}, 50, true, 50, -1},
        {"missing", json::object(), 50, true, 50, -1},
        // A refused reply counts as no limit and no rights time, whatever it carries.
        {"refused", {{"previewAllowTime", 7}, {"authorityUpdateTime", "70"}}, 50, true, 50, -1,
         json::array({{{"match", {{"path", "/korrin/account/v1/getCurrentUser"}}},
                       {"times", 1},
                       {"reply",
                        {{"error_code", -30001},
                         {"result", {{"previewAllowTime", 30}, {"authorityUpdateTime", "60"}}}}}}})},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.name);
        LoginSim sim;
        ASSERT_TRUE(sim.prepare()) << sim.error();
        ASSERT_TRUE(sim.start({{"mode", "v2"}, {"current_user", row.currentUser}}, json::object(), row.rules))
            << sim.error();
        auto m = makeManagerForNewServer(sim);
        const std::string server = "127.0.0.1:" + std::to_string(sim.port());
        // The record is saved before the login, so the login meets an account that already has a
        // rights version.
        AccountRecord seed;
        seed.server = server;
        seed.account = login::kUser;
        seed.authorityUpdateTime = row.saved;
        ASSERT_EQ(m->saveAccount(seed, false), 0);
        m->loginServer(login::kHost, sim.port(), login::kUser, login::kPassword, false);
        ASSERT_TRUE(log_->wait("login"));
        // The login updates the same record and must not reset its rights version, or the
        // comparison that follows would start from the wrong number.
        EXPECT_EQ(m->storedAuthorityUpdateTime(server, login::kUser), row.saved);
        m->reqGetCurrentUser("");
        ASSERT_TRUE(log_->wait("currentUser"));
        sim.stopGateway();
        EXPECT_EQ(log_->named("currentUser").front().code, row.result ? 1 : 0);
        EXPECT_EQ(m->storedAuthorityUpdateTime(server, login::kUser), row.after);
        EXPECT_EQ(m->previewAllowTime(), row.preview);
        manager_.reset();
    }
}

// One user's preview limit is not the next one's: a logout and the next
// login (a stored project's cloud session never asks for the current user)
// leave no limit until that user's own reply.
TEST_F(ManagerTest, APreviewLimitEndsWithItsUsersSession) {
    // How the session ends: a logout, the next login (of the same kind), or
    // the session dropped on this side alone.
    enum class End { Logout, NextLogin, Cleared };
    // Each way of ending a session is tried for both kinds of login, since each kind has its own
    // login call.
    const struct {
        const char* name;
        bool cloud;
        End end;
    } kRows[] = {
        {"server logout", false, End::Logout},
        {"server next login", false, End::NextLogin},
        {"server session cleared", false, End::Cleared},
        {"cloud logout", true, End::Logout},
        {"cloud next login", true, End::NextLogin},
        {"cloud session cleared", true, End::Cleared},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.name);
        LoginSim sim;
        ASSERT_TRUE(sim.prepare()) << sim.error();
        if (row.cloud) {
            ASSERT_TRUE(sim.useCloudCertificate()) << sim.error();
        }
        const json platform = {{"mode", row.cloud ? "cloud" : "v2"}, {"current_user", {{"previewAllowTime", 30}}}};
        ASSERT_TRUE(sim.start(platform)) << sim.error();
        auto m = makeManagerForNewServer(sim);
        // Always uses the row's own kind, so the next login is made the same way as the first.
        const auto logIn = [&](const std::string& user) {
            if (row.cloud) {
                m->loginCloud(user, login::kPassword, "", false);
            } else {
                m->loginServer(login::kHost, sim.port(), user, login::kPassword, false);
            }
        };
        logIn(login::kUser);
        ASSERT_TRUE(log_->wait("login"));
        ASSERT_EQ(log_->named("login").front().code, 0);
        m->reqGetCurrentUser("");
        ASSERT_TRUE(log_->wait("currentUser"));
        // The limit must really be 30 before the session ends; otherwise the -1 expected
        // afterwards could simply be the initial value.
        ASSERT_EQ(m->previewAllowTime(), 30);

        if (row.end == End::Logout) {
            m->logout(true);
            // Checked before waiting for the answer: the limit goes within the call itself and
            // doesn't depend on the server replying.
            EXPECT_EQ(m->previewAllowTime(), -1) << "as the logout is sent";
            ASSERT_TRUE(log_->wait("logout"));
        } else if (row.end == End::Cleared) {
            ASSERT_FALSE(m->sessionToken().empty());
            // There is no signal to wait for here, so the limit and the token are checked directly
            // after the call.
            m->clearSession();
            EXPECT_EQ(m->previewAllowTime(), -1);
            EXPECT_TRUE(m->sessionToken().empty());
        } else {
            logIn("other");
            // The old limit must be gone while the new login is still under way, not only once it
            // has succeeded.
            EXPECT_EQ(m->previewAllowTime(), -1) << "as the login is sent";
            ASSERT_TRUE(log_->wait("login", 2));
            EXPECT_EQ(log_->named("login").back().code, 0);
        }
        sim.stopGateway();
        // Checked again with the gateway stopped, so that no answer to the logout or to the next
        // login has brought the old limit back.
        EXPECT_EQ(m->previewAllowTime(), -1);
        manager_.reset();
    }
}

// Compares the two forms of logout on one remembered cloud account: logout(false) only sends the
// request, while logout(true) also reports the answer and clears the remembered password.
TEST_F(ManagerTest, LogoutForgetsThePasswordOnlyWhenItReports) {
    LoginSim sim;
    ASSERT_TRUE(sim.prepare()) << sim.error();
    ASSERT_TRUE(sim.useCloudCertificate()) << sim.error();
    ASSERT_TRUE(sim.start({{"mode", "cloud"}})) << sim.error();
    auto m = makeManager(&sim);
    m->loginCloud(login::kUser, login::kPassword, "E", true);
    ASSERT_TRUE(log_->wait("login"));
    ASSERT_EQ(log_->named("login").front().code, 0);
    // Sub-accounts are stored under the full name, so a lookup by the plain user name would not
    // find this record.
    const std::string name = std::string(login::kUser) + "@E";
    AccountRecord r;
    ASSERT_EQ(m->store().findCloudAccount(name, r), 0);
    EXPECT_EQ(r.password, login::kPassword);

    // Shutdown's logout: sent, nothing changes here.
    m->logout(false);
    // Waits for the server's fourth request, which must be the logout. Only then does the
    // unchanged record show that sending it altered nothing.
    const auto entries = sim.entries(4);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries.back().value("path", ""), "/korrin/account/v1/logout");
    ASSERT_EQ(m->store().findCloudAccount(name, r), 0);
    EXPECT_EQ(r.password, login::kPassword);
    EXPECT_TRUE(r.autoLogin);

    m->logout(true);
    // The record is read only after the signal, because the password is cleared when the answer
    // arrives and not when the request is sent.
    ASSERT_TRUE(log_->wait("logout"));
    sim.stopGateway();
    ASSERT_EQ(m->store().findCloudAccount(name, r), 0);
    EXPECT_EQ(r.password, "");
    EXPECT_FALSE(r.savePassword);
    EXPECT_FALSE(r.autoLogin);
    EXPECT_EQ(r.enterpriseCode, "E");
    // Unlike an account event, which empties the current user name, a reported logout leaves the
    // name and the kind of login as they were.
    EXPECT_EQ(m->currentUserName(), name);
    EXPECT_TRUE(m->isCloudLogin());
}

// The server holds the answer to a logout while the next login remembers
// its password. The late answer speaks of the session before: the next
// login keeps its remembered password and automatic login, and nobody hears
// of a logout.
TEST_F(ManagerTest, ALateLogoutAnswerLeavesTheNextLoginAlone) {
    constexpr const char* kLogoutPath = "/korrin/account/v1/logout";
    const struct {
        const char* name;
        // Such an event clears the current account while the logout is still unanswered, so the
        // late answer finds a session that had already ended before the next login.
        bool forcedLogout;  // an account event ends the session first
        // The row with the same account matters most: comparing names can't tell the old session
        // from the new one there, so the late answer has to be matched to its session.
        const char* nextUser;
        const char* nextPassword;
    } kRows[] = {
        {"another account", false, "other", "other-pw"},
        {"the same account", false, login::kUser, login::kPassword},
        {"another account after a forced logout", true, "other", "other-pw"},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.name);
        LoginSim sim;
        ASSERT_TRUE(sim.prepare()) << sim.error();
        const std::string go = sim.file("go");
        ASSERT_TRUE(sim.start({{"mode", "v2"}}, json::object(), heldFirstReply(kLogoutPath, go))) << sim.error();
        // Each row gets its own store, so a record remembered by an earlier row can't satisfy the
        // checks at the end.
        halvo::test::TempDir dataRoot;
        auto m = makeManagerForNewServer(sim, dataRoot.path());
        const std::string server = "127.0.0.1:" + std::to_string(sim.port());
        m->loginServer(login::kHost, sim.port(), login::kUser, login::kPassword, true);
        ASSERT_TRUE(log_->wait("login"));
        ASSERT_EQ(log_->named("login").front().code, 0);
        const size_t before = sim.entries().size();
        m->logout(true);
        const auto sent = sim.entries(before + 1);
        ASSERT_EQ(sent.size(), before + 1);
        ASSERT_EQ(sent.back().value("path", ""), kLogoutPath) << "the logout has reached the server";
        // Calls the handler directly, since the only reply being held is the logout's own.
        if (row.forcedLogout) m->handleBroadcast(-82402, 0);

        ASSERT_NO_FATAL_FAILURE(
            releaseAfterNextLogin(sim, *m, *log_, kLogoutPath, go, true, row.nextUser, row.nextPassword));

        // The late answer is dropped without a report, although the logout was sent with reporting
        // on.
        EXPECT_TRUE(log_->named("logout").empty());
        EXPECT_EQ(m->currentUserName(), row.nextUser);
        AccountRecord r;
        ASSERT_EQ(m->store().findServerAccount(server, row.nextUser, r), 0);
        EXPECT_EQ(r.password, row.nextPassword);
        EXPECT_TRUE(r.savePassword);
        EXPECT_TRUE(r.autoLogin);
        manager_.reset();
    }
}

TEST_F(ManagerTest, UnreadableAccountFileLeavesLoginsWorkingAndTheFileAlone) {
    const std::string path = root_.file("account.db");
    // Filler bytes and a word are no database the store can open, so the manager has to cope with
    // a file that exists but can't be used.
    std::ofstream(path, std::ios::binary) << std::string(8192, '\x3c') << "garbage";
    const std::string before = halvo::test::fileSha256(path);
    // The capture starts before the manager is made, because the message is logged while the store
    // is being opened.
    halvo::test::LogCapture capture;
    LoginSim sim;
    ASSERT_TRUE(sim.prepare()) << sim.error();
    ASSERT_TRUE(sim.start({{"mode", "v2"}})) << sim.error();
    auto m = makeManager(&sim);
    EXPECT_NE(m->storeOpenResult(), 0);
    EXPECT_NE(capture.take().find("account store cannot be opened"), std::string::npos);
    m->loginServer(login::kHost, sim.port(), login::kUser, login::kPassword, true);
    ASSERT_TRUE(log_->wait("login"));
    sim.stopGateway();
    EXPECT_EQ(log_->named("login").front().code, 0);
    // The current user is known from the running session and doesn't need the account store.
    EXPECT_EQ(m->currentUserName(), login::kUser);
    std::list<AccountRecord> saved;
    // A store that can't be opened gives an error here. Returning 0 with an empty list would look
    // like a user without saved accounts.
    EXPECT_NE(m->recentAccounts(saved, 10, false), 0);
    // The manager is dropped before the file is hashed again, so that anything written while
    // closing would be noticed as well.
    manager_.reset();
    EXPECT_EQ(halvo::test::fileSha256(path), before);
}

TEST_F(ManagerTest, VerboseLogHoldsNoSecret) {
    halvo::test::LogCapture capture;
    // The level applies to the whole process, so it is set back at the end for the tests that
    // follow.
    kutil::Log::setLevel(kutil::Log::Verbose);
    std::vector<std::string> cookies;
    // One server and one cloud login, so that the messages of both ways of logging in are
    // searched.
    for (const char* mode : {"v2-encrypted", "cloud"}) {
        SCOPED_TRACE(mode);
        const bool cloud = std::string(mode) == "cloud";
        LoginSim sim;
        ASSERT_TRUE(sim.prepare()) << sim.error();
        if (cloud) {
            ASSERT_TRUE(sim.useCloudCertificate()) << sim.error();
        }
        ASSERT_TRUE(sim.start({{"mode", mode}})) << sim.error();
        halvo::test::TempDir dataRoot;
        auto m = makeManagerForNewServer(sim, dataRoot.path());
        if (cloud) {
            m->loginCloud(login::kUser, login::kPassword, "E", true);
        } else {
            m->loginServer(login::kHost, sim.port(), login::kUser, login::kPassword, true);
        }
        ASSERT_TRUE(log_->wait("login"));
        // Taken while the session is still live; the event and the logout below may end it, and
        // the search afterwards needs the real value.
        cookies.push_back(m->sessionToken());
        // The event and the logout add their own messages to the captured log, so the search
        // covers more than the login.
        m->handleBroadcast(-82402, 0);
        m->logout(true);
        ASSERT_TRUE(log_->wait("logout"));
        sim.stopGateway();
        manager_.reset();
    }
    kutil::Log::setLevel(kutil::Log::Info);
    const std::string lines = capture.take();
    // An empty capture would pass every search below without proving anything.
    EXPECT_FALSE(lines.empty());
    EXPECT_EQ(lines.find(login::kPassword), std::string::npos);
    EXPECT_EQ(lines.find("sim-biz-token"), std::string::npos);
    for (const std::string& cookie : cookies) {
        // An empty string is found at position 0 of any text, so a missing cookie would otherwise
        // look like a leak; this names the real cause.
        ASSERT_FALSE(cookie.empty());
        EXPECT_EQ(lines.find(cookie), std::string::npos);
    }
}

}  // namespace
