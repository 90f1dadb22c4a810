// A session after a real login to the simulated management server: what the
// session asks of the server, and in which order.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/account/user_data_folder_manager.h"
#include "app/session/halvo_session_flow.h"
#include "tests/app/account/account_manager_fixture.h"

namespace {

using halvo::test::accounts::ManagerTest;
namespace login = halvo::test::login;

constexpr const char* kModuleSpecPath = "/korrin/protocol/v1/getModuleSpec";
constexpr const char* kLoginPath = "/korrin/account/v2/app/login";
constexpr const char* kCurrentUserPath = "/korrin/account/v1/getCurrentUser";
constexpr const char* kPagesPath = "/korrin/protocol/v1/getUtilityBrowserPage";

size_t indexOf(const std::vector<std::string>& paths, const std::string& path) {
    return static_cast<size_t>(std::find(paths.begin(), paths.end(), path) - paths.begin());
}

TEST_F(ManagerTest, ServerSessionAsksForTheUserThenItsPagesAfterTheLogin) {
    login::LoginSim sim;
    ASSERT_TRUE(sim.prepare()) << sim.error();
    ASSERT_TRUE(sim.start({{"mode", "v2"}})) << sim.error();
    auto m = makeManager(&sim);
    m->loginServer(login::kHost, sim.port(), login::kUser, login::kPassword, false);
    ASSERT_TRUE(log_->wait("login"));
    ASSERT_EQ(log_->named("login").front().code, 0);

    HalvoSessionFlow::Environment env;
    env.accounts = m;
    env.dataRoot = [this] { return root_.path(); };
    env.serverAddress = [] { return std::string(login::kHost); };
    HalvoSessionFlow flow(env);
    ASSERT_EQ(flow.startSession(SessionLogin::server(sim.spec().version(), sim.spec().isMsgPushEnabled()),
                                m->currentUserName()),
              0);
    ASSERT_TRUE(log_->wait("currentUser"));
    ASSERT_TRUE(log_->wait("pages"));
    sim.stopGateway();

    const std::vector<std::string> paths = login::LoginSim::pathsOf(sim.entries());
    std::string all;
    for (const std::string& p : paths) all += p + " ";
    const size_t specAt = indexOf(paths, kModuleSpecPath);
    const size_t loginAt = indexOf(paths, kLoginPath);
    const size_t userAt = indexOf(paths, kCurrentUserPath);
    ASSERT_LT(userAt, paths.size()) << all;
    EXPECT_LT(specAt, loginAt) << all;
    EXPECT_LT(loginAt, userAt) << all;
    // The page list is asked of the server only after the current user
    // (whether the account layer asks it at all depends on the module spec).
    const size_t pagesAt = indexOf(paths, kPagesPath);
    if (pagesAt < paths.size()) {
        EXPECT_LT(userAt, pagesAt) << all;
    }
    // The user's folder is the server login's own.
    EXPECT_NE(flow.userFolder().find(".priv"), std::string::npos) << flow.userFolder();
    UserDataFolderManager::instance().close();
}

}  // namespace
