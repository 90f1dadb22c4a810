// Logins, account events from several network runners at once and reads of
// the login facts from the GUI side, for the thread checker.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <list>
#include <string>

#include "net/gateway/smb_service_gate_way_context.h"
#include "tests/app/account/account_manager_fixture.h"
#include "tests/support/run_together.h"

namespace {

using halvo::test::accounts::heldFirstReply;
using halvo::test::accounts::ManagerTest;
using halvo::test::accounts::ReplyWatch;
using halvo::test::login::LoginSim;
using nlohmann::json;
namespace login = halvo::test::login;

TEST_F(ManagerTest, EventsFromFourRunnersGiveOneBroadcastBesideGuiReads) {
    LoginSim sim;
    ASSERT_TRUE(sim.prepare()) << sim.error();
    ASSERT_TRUE(sim.start({{"mode", "v2"}})) << sim.error();
    auto m = makeManager(&sim);
    m->loginServer(login::kHost, sim.port(), login::kUser, login::kPassword, true);
    // The GUI side reads while the login reply is handled.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The zero timeout makes this wait a mere poll, so the reads go on without pause until the
    // login is logged. The deadline bounds the loop, and the assertion after it reports a login
    // that never came.
    while (!log_->wait("login", 1, 0) && std::chrono::steady_clock::now() < deadline) {
        (void)m->isCloudLogin();
        (void)m->currentUserName();
        std::list<AccountRecord> list;
        m->recentAccounts(list, 10, false);
    }
    ASSERT_TRUE(log_->wait("login"));
    ASSERT_EQ(log_->named("login").front().code, 0);
    // One interceptor and one reply body are shared by the four network runners, so their calls
    // meet in the same object.
    auto interceptor = std::make_shared<HalvoCloudResponseInterceptor>(m, [this] { return now_.load(); });
    const auto expired = std::make_shared<std::string>(R"({"error_code":-82402})");
    halvo::test::runTogether(6, [&](int t) {
        for (int i = 0; i < 50; ++i) {
            // Runners 0 to 3 pass in 50 expired replies each, 200 in all; runner 4 reads the login
            // facts, and runner 5 reads and saves accounts.
            if (t < 4) {
                interceptor->intercept(expired);
            } else if (t == 4) {
                (void)m->currentUserName();
                (void)m->sessionToken();
                (void)m->previewAllowTime();
            } else {
                std::list<AccountRecord> list;
                m->recentAccounts(list, 1, false);
                AccountRecord r;
                r.server = "other:1";
                // A different name each round, so no save replaces an earlier record.
                r.account = "u" + std::to_string(i);
                m->saveAccount(r, false);
            }
        }
    });
    sim.stopGateway();
    // The first expired reply ends the login and is broadcast; the other 199 find it ended and add
    // nothing. The user name is empty for the same reason.
    EXPECT_EQ(log_->named("broadcast").size(), 1u);
    EXPECT_EQ(m->currentUserName(), "");
    std::list<AccountRecord> list;
    ASSERT_EQ(m->recentAccounts(list, 100, false), 0);
    // The 50 accounts saved by runner 5, u0 to u49, and the one of the login itself.
    EXPECT_EQ(list.size(), 51u);
}

// The manager is dropped while its current-user query is on its way: the
// answer, handled on the gateway's thread after it is gone, reaches nothing
// of it.
TEST_F(ManagerTest, AnAnswerForADroppedManagerReachesNothing) {
    constexpr const char* kPath = "/korrin/account/v1/getCurrentUser";
    LoginSim sim;
    ASSERT_TRUE(sim.prepare()) << sim.error();
    const std::string go = sim.file("go");
    ASSERT_TRUE(sim.start({{"mode", "v2"}}, json::object(), heldFirstReply(kPath, go))) << sim.error();
    auto m = makeManager(&sim);
    m->loginServer(login::kHost, sim.port(), login::kUser, login::kPassword, false);
    ASSERT_TRUE(log_->wait("login"));
    ASSERT_EQ(log_->named("login").front().code, 0);
    // The watch sits on the gateway, apart from the manager, and so can still report the reply's
    // arrival when the manager is gone.
    auto watch = std::make_shared<ReplyWatch>(kPath);
    sim.platform().context->gateway()->addInterceptor(kbusiness::gateway::SMBServiceGateWayContext::kSMBCloudService,
                                                      ReplyWatch::kName, watch);
    // Counted after the login, so that one entry more is the query sent next.
    const size_t before = sim.entries().size();
    m->reqGetCurrentUser("");
    ASSERT_EQ(sim.entries(before + 1).size(), before + 1) << "the query has reached the server";
    // The test and the fixture each hold a reference. Both must go while the reply is held, or the
    // manager would live on to receive it.
    m.reset();
    manager_.reset();

    std::ofstream(go) << "go";
    // Without this wait an empty log would prove nothing, since the answer might not have come
    // yet. Stopping the gateway then comes before the log is read.
    ASSERT_TRUE(watch->seen.wait());
    sim.stopGateway();
    EXPECT_TRUE(log_->named("currentUser").empty());
}

}  // namespace
