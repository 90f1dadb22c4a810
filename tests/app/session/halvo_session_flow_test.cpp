#include "app/session/halvo_session_flow.h"
#include "app/registry/service_registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "app/account/check_authority_manager.h"
#include "app/account/user_data_folder_manager.h"
#include "app/customgroup/halvo_custom_group_manager.h"
#include "app/halvo_app_config_manager.h"
#include "platform/secret_store/secret_store.h"
#include "tests/app/account/account_manager_fixture.h"
#include "app/play/play_extended_info_sqlite.h"
#include "business/media/window_config_context.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"

namespace {

// A session over stores of the test's own data root, the window's part
// recorded as the names of the calls.
class SessionFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SecretStore::setBackend(platform::SecretStore::Backend::KeyFile);
        // One user key for the whole process, as in the program: some stores
        // keep the key they were first given.
        platform::SecretStore::setKeyFolder(halvo::test::accounts::keyFolder());
        key_ = platform::SecretStore::secret(platform::SecretStore::kDatabaseKey);
        ASSERT_EQ(key_.size(), 32u);
        HalvoAppConfigManager::instance().openDatabases(root_.path());
        HalvoAppConfigManager::instance().setDataRootPath(root_.path() + "/");
    }
    void TearDown() override {
        UserDataFolderManager::instance().close();
        HalvoAppConfigManager::instance().closeDatabases();
        HalvoAppConfigManager::instance().setDataRootPath({});
    }
    HalvoSessionFlow::Environment environment() {
        HalvoSessionFlow::Environment env;
        env.rights = CheckAuthorityManager::create();
        HalvoCustomGroupManager::Environment groups = HalvoCustomGroupManager::Environment::process();
        groups.dataRoot = [this] { return root_.path(); };
        env.groups = HalvoCustomGroupManager::create(groups);
        env.dataRoot = [this] { return root_.path(); };
        env.serverAddress = [this] { return server_; };
        env.loginOf = [](bool cloud) { return cloud ? SessionLogin::cloud() : SessionLogin::server(2, true); };
        env.window.show = [this] { calls_.push_back("show"); };
        env.window.hide = [this] { calls_.push_back("hide"); };
        env.window.close = [this] { calls_.push_back("close"); };
        env.window.closeAndQuit = [this] { calls_.push_back("quit"); };
        env.window.selectPreview = [this] { calls_.push_back("preview"); };
        env.window.setTrayVisible = [this](bool on) { calls_.push_back(on ? "tray on" : "tray off"); };
        env.window.setCloudLogin = [this](bool cloud) { calls_.push_back(cloud ? "cloud" : "server"); };
        // As a play page opens its window configuration.
        env.openWindowConfigs = [this](const std::string& folder) {
            windowConfig_ = std::make_unique<kbusiness::media::WindowConfigContext>(
                folder + "/" + HalvoSessionFlow::kWindowConfigName, "");
        };
        return env;
    }
    // The file opens with the user's key and holds tables; it refuses to
    // open without it.
    void expectKeyed(const std::string& path) {
        SCOPED_TRACE(path);
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        const auto keyed = halvo::test::sqlcipher(path, "SELECT count(*) > 0 FROM sqlite_master;", key_);
        EXPECT_EQ(keyed.exitCode, 0) << keyed.err;
        EXPECT_EQ(keyed.out, "1\n");
        const auto plain = halvo::test::sqlcipher(path, "SELECT count(*) FROM sqlite_master;");
        EXPECT_FALSE(plain.exitCode == 0 && plain.err.empty()) << plain.out;
    }
    halvo::test::TempDir root_;
    std::string key_;
    std::string server_ = "127.0.0.1";
    std::vector<std::string> calls_;
    std::unique_ptr<kbusiness::media::WindowConfigContext> windowConfig_;
};

TEST_F(SessionFlowTest, StartOpensTheUsersStoresKeyedInItsFolder) {
    HalvoSessionFlow flow(environment());
    ASSERT_EQ(flow.startSession(SessionLogin::server(2, true), "alice"), 0);
    EXPECT_TRUE(flow.hasSession());
    EXPECT_EQ(flow.userFolder(), UserDataFolderManager::instance().currentFolder());
    EXPECT_EQ(flow.userFolder().rfind(root_.path() + "/", 0), 0u) << flow.userFolder();
    EXPECT_TRUE(flow.playSettings().isOpen());
    // The pages read the registry's store: that is the one the login opened.
    EXPECT_TRUE(ServiceRegistry::instance().playExtendedInfo()->isOpen());
    for (const char* name :
         {"dev.db", "deviceInfo.db", "customGroup.db", "playExtendedInfo.db", "windowConfig.db", "authority.db"}) {
        expectKeyed(flow.userFolder() + "/" + name);
    }
    EXPECT_EQ(calls_, (std::vector<std::string>{"show", "tray on", "server"}));
}

TEST_F(SessionFlowTest, EachLoginKindAndServerHasItsOwnFolder) {
    HalvoSessionFlow flow(environment());
    ASSERT_EQ(flow.startSession(SessionLogin::cloud(), "alice"), 0);
    const std::string cloud = flow.userFolder();
    ASSERT_EQ(flow.startSession(SessionLogin::server(2, true), "alice"), 0);
    const std::string first = flow.userFolder();
    server_ = "127.0.0.2";
    ASSERT_EQ(flow.startSession(SessionLogin::server(1, false), "alice"), 0);
    const std::string second = flow.userFolder();
    EXPECT_NE(cloud, first);
    EXPECT_NE(first, second);
    EXPECT_NE(cloud, second);
    for (const std::string& folder : {cloud, first, second}) expectKeyed(folder + "/dev.db");
}

}  // namespace
