/*
 * Checks what SessionLogin answers for each kind of login, then how it registers a user's data
 * folder. The first two tests ask the login object alone, through tables. The folder tests pass a
 * UserDataFolderManager to registerUserFolder and read the result back from the manager: its
 * current folder, the number of folders and the stored login times.
 */
#include "app/session/session_login.h"

#include <gtest/gtest.h>

#include <list>
#include <set>
#include <string>

#include "app/account/user_data_folder_manager.h"
#include "platform/secret_store/secret_store.h"
#include "tests/app/account/account_manager_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using Load = SessionLogin::ProjectLoad;

// One kind of login with the answers expected of it; `right` is compared as text, not by pointer.
struct LoginCase {
    const char* name;
    SessionLogin login;
    bool v2;
    bool scopes;
    bool waits;
    bool push;
    const char* right;
};

// Server versions 0 and 1 give the same answers, so an unknown version is handled like version 1.
// The second argument of server() changes only the push answer here.
TEST(SessionLoginRules, KindsTable) {
    const LoginCase kRows[] = {
        {"cloud", SessionLogin::cloud(), false, true, false, true, "halvoDeviceAlarmLog"},
        {"server v1", SessionLogin::server(1, false), false, false, false, false, "queryAlarmLog"},
        {"server v1 push", SessionLogin::server(1, true), false, false, false, true, "queryAlarmLog"},
        {"server v2", SessionLogin::server(2, false), true, true, true, false, "queryAlarmLog"},
        {"server v2 push", SessionLogin::server(2, true), true, true, true, true, "queryAlarmLog"},
        {"server of unknown version", SessionLogin::server(0, false), false, false, false, false, "queryAlarmLog"},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.login.isServerV2Login(), row.v2);
        EXPECT_EQ(row.login.scopesByProject(), row.scopes);
        EXPECT_EQ(row.login.projectLoadWaitsForCurrentUser(), row.waits);
        EXPECT_EQ(row.login.usesMessagePush(), row.push);
        EXPECT_STREQ(row.login.alarmRight(), row.right);
        // Requests and groups carry the stored ids only where the login scopes by
        // them.
        EXPECT_EQ(row.login.requestEnterpriseId("e1"), row.scopes ? "e1" : "");
        EXPECT_EQ(row.login.customGroupProjectId("p1"), row.scopes ? "p1" : "");
    }
}

// The cloud key leaves out the server address even though one is passed, giving "Alice.pub"; a
// server key joins name and address. Versions 1 and 2 give the same key for the same user and
// address.
TEST(SessionLoginRules, FolderKeysAndProjectLoad) {
    const struct {
        const char* name;
        SessionLogin login;
        const char* key;
        bool caseSensitive;
        Load withoutProject;
    } kRows[] = {
        {"cloud", SessionLogin::cloud(), "Alice.pub", false, Load::kEnterpriseList},
        {"server v1", SessionLogin::server(1, false), "Alice@10.0.0.5.priv", true, Load::kProjectList},
        {"server v2", SessionLogin::server(2, true), "Alice@10.0.0.5.priv", true, Load::kProjectList},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.login.folderKey("Alice", "10.0.0.5"), row.key);
        EXPECT_EQ(row.login.folderKeyCaseSensitive(), row.caseSensitive);
        // The kind of login matters only while no project is stored; with "p1" each kind loads the
        // stored project.
        EXPECT_EQ(row.login.projectLoad(""), row.withoutProject);
        EXPECT_EQ(row.login.projectLoad("p1"), Load::kStoredProject);
    }
}

class SessionFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The secret store's settings are static and shared by the whole process, so they are set
        // again before each open.
        platform::SecretStore::setBackend(platform::SecretStore::Backend::KeyFile);
        platform::SecretStore::setKeyFolder(halvo::test::accounts::keyFolder());
        ASSERT_EQ(folders_.open(data_.path()), 0);
    }
    // Returns the folder that is current after the registration. A failed registration is reported
    // but does not stop the caller, which then gets whatever folder was current.
    std::string registerAt(const SessionLogin& login, const std::string& server, int64_t time) {
        EXPECT_EQ(login.registerUserFolder(folders_, "alice", server, time), 0);
        return folders_.currentFolder();
    }
    // Finds the row by its full path, since currentFolder() gives a path while a row holds only
    // the folder's name. It looks at no more than 100 rows; -1 means the folder was not among them
    // and has also been reported as a failure or left to the caller's comparison.
    int64_t loginTimeOf(const std::string& folder) {
        std::list<UserDataFolderRecord> rows;
        EXPECT_EQ(folders_.oldestFolders(100, rows), 0);
        for (const auto& row : rows) {
            if (data_.path() + "/" + row.folderName == folder) return row.loginTime;
        }
        return -1;
    }
    halvo::test::TempDir data_;
    UserDataFolderManager folders_;
};

TEST_F(SessionFolderTest, OneUserGetsAFolderPerCloudAndServer) {
    const std::string cloud = registerAt(SessionLogin::cloud(), "", 1000);
    const std::string serverA = registerAt(SessionLogin::server(2, true), "10.0.0.5", 1001);
    const std::string serverB = registerAt(SessionLogin::server(1, false), "10.0.0.6", 1002);
    // The set merges equal paths, so a size of 3 shows that no two logins share a folder.
    EXPECT_EQ(std::set<std::string>({cloud, serverA, serverB}).size(), 3u);
    int64_t count = 0;
    ASSERT_EQ(folders_.folderCount(&count), 0);
    EXPECT_EQ(count, 3);

    // Logging in again the same way reuses the folder and only moves its time.
    EXPECT_EQ(registerAt(SessionLogin::server(2, true), "10.0.0.5", 2000), serverA);
    ASSERT_EQ(folders_.folderCount(&count), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(loginTimeOf(serverA), 2000);
    // The cloud row keeps its first time, so the second login moved only the row of its own key.
    EXPECT_EQ(loginTimeOf(cloud), 1000);
}

// The two names differ only in case, which a server key must keep apart; the address is the same
// in both calls.
TEST_F(SessionFolderTest, ServerUsersDifferingInCaseKeepApart) {
    const SessionLogin server = SessionLogin::server(2, true);
    ASSERT_EQ(server.registerUserFolder(folders_, "alice", "10.0.0.5", 1), 0);
    const std::string lower = folders_.currentFolder();
    ASSERT_EQ(server.registerUserFolder(folders_, "Alice", "10.0.0.5", 2), 0);
    EXPECT_NE(folders_.currentFolder(), lower);
}

}  // namespace
