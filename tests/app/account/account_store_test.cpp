#include "app/account/account_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <list>
#include <string>

#include "platform/secret_store/secret_store.h"
#include "tests/support/child_process.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::SecretStore;

// The user's keys live in key files of this test process.
const std::string& keyFolder() {
    static halvo::test::TempDir folder;
    return folder.path();
}

class AccountStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        SecretStore::setBackend(SecretStore::Backend::KeyFile);
        SecretStore::setKeyFolder(keyFolder());
    }
    std::string dbPath() const { return root_.file("account.db"); }
    std::string key() const { return SecretStore::secret(SecretStore::kDatabaseKey); }
    halvo::test::CommandResult sqlcipher(const std::string& sql) const {
        return halvo::test::sqlcipher(dbPath(), sql, key());
    }
    static AccountRecord server(const std::string& name, const std::string& password, bool remember,
                                int64_t time = 100) {
        AccountRecord r;
        r.server = "127.0.0.1:5000";
        r.account = name;
        r.password = password;
        r.token = "SIMSESSION=tok";
        r.savePassword = r.autoLogin = remember;
        r.lastLoginTime = time;
        return r;
    }
    halvo::test::TempDir root_;
};

TEST_F(AccountStoreTest, WithoutRememberNoPasswordOrTokenReachesTheFile) {
    AccountStore store;
    ASSERT_EQ(store.open(root_.path()), 0);
    ASSERT_EQ(store.saveServerAccount(server("u1", "p1secret", false)), 0);
    auto r = sqlcipher("SELECT Server,Account,length(Password),Token FROM HalvoUserAccount;");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "127.0.0.1:5000|u1|0|\n");
    AccountRecord back;
    ASSERT_EQ(store.findServerAccount("127.0.0.1:5000", "u1", back), 0);
    EXPECT_EQ(back.password, "");
    EXPECT_EQ(back.token, "");
    struct stat st {};
    ASSERT_EQ(stat(dbPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AccountStoreTest, RememberedPasswordIsSealedAndComesBack) {
    AccountStore store;
    ASSERT_EQ(store.open(root_.path()), 0);
    const std::string longPassword(300, 'q');
    ASSERT_EQ(store.saveServerAccount(server("u1", "p1secret", true)), 0);
    ASSERT_EQ(store.saveServerAccount(server("u2", longPassword, true)), 0);
    AccountRecord back;
    ASSERT_EQ(store.findServerAccount("127.0.0.1:5000", "u1", back), 0);
    EXPECT_EQ(back.password, "p1secret");
    EXPECT_TRUE(back.savePassword);
    EXPECT_TRUE(back.autoLogin);
    ASSERT_EQ(store.findServerAccount("127.0.0.1:5000", "u2", back), 0);
    EXPECT_EQ(back.password, longPassword);

    auto dump = sqlcipher(".dump");
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    EXPECT_NE(dump.out.find("HalvoUserAccount"), std::string::npos);
    EXPECT_EQ(dump.out.find("p1secret"), std::string::npos);
    EXPECT_EQ(dump.out.find("SIMSESSION"), std::string::npos);
    // Without the key the file is not a database.
    auto plain = halvo::test::runCommand({"sqlite3", dbPath(), ".tables"});
    EXPECT_NE(plain.exitCode, 0) << plain.out;

    // A sealed cell moved to another row opens as nothing there.
    auto moved = sqlcipher(
        "UPDATE HalvoUserAccount SET Password=(SELECT Password FROM HalvoUserAccount WHERE Account='u1') "
        "WHERE Account='u2';");
    ASSERT_EQ(moved.exitCode, 0) << moved.err;
    ASSERT_EQ(store.findServerAccount("127.0.0.1:5000", "u2", back), 0);
    EXPECT_EQ(back.password, "");
}

TEST_F(AccountStoreTest, ServerAccountsAreKeyedByServerAndName) {
    AccountStore store;
    ASSERT_EQ(store.open(root_.path()), 0);
    AccountRecord a = server("admin", "pa", true, 10);
    AccountRecord b = a;
    b.server = "10.0.0.9:443";
    b.password = "pb";
    b.lastLoginTime = 20;
    ASSERT_EQ(store.saveServerAccount(a), 0);
    ASSERT_EQ(store.saveServerAccount(b), 0);
    AccountRecord back;
    ASSERT_EQ(store.findServerAccount(a.server, "admin", back), 0);
    EXPECT_EQ(back.password, "pa");
    ASSERT_EQ(store.findServerAccount(b.server, "admin", back), 0);
    EXPECT_EQ(back.password, "pb");

    EXPECT_EQ(store.setAuthorityUpdateTime(b.server, "admin", 77), 0);
    EXPECT_EQ(store.setAuthorityUpdateTime(b.server, "nobody", 78), 0);
    ASSERT_EQ(store.findServerAccount(a.server, "admin", back), 0);
    EXPECT_EQ(back.authorityUpdateTime, 0);
    ASSERT_EQ(store.findServerAccount(b.server, "admin", back), 0);
    EXPECT_EQ(back.authorityUpdateTime, 77);
    ASSERT_EQ(store.findServerAccount(b.server, "nobody", back), 0);
    EXPECT_EQ(back, AccountRecord());

    EXPECT_EQ(store.serverAccountCount(b.server), 1);
    ASSERT_EQ(store.deleteServerAccount(b.server, "admin"), 0);
    EXPECT_EQ(store.serverAccountCount(b.server), 0);
    EXPECT_EQ(store.serverAccountCount(a.server), 1);
}

TEST_F(AccountStoreTest, SavingReplacesTheWholeRowAndNamesAreBound) {
    AccountStore store;
    ASSERT_EQ(store.open(root_.path()), 0);
    AccountRecord r = server("o'brien\"; DROP TABLE HalvoUserAccount;--", "pw", true);
    r.accountAlias = "alias";
    r.accountIndex = 4;
    ASSERT_EQ(store.saveServerAccount(r), 0);
    r.accountAlias.clear();
    r.accountIndex = 0;
    r.savePassword = r.autoLogin = false;
    ASSERT_EQ(store.saveServerAccount(r), 0);
    AccountRecord back;
    ASSERT_EQ(store.findServerAccount(r.server, r.account, back), 0);
    AccountRecord expected = r;
    expected.password.clear();
    expected.token.clear();
    EXPECT_EQ(back, expected);
}

TEST_F(AccountStoreTest, CloudListsAreNewestFirstAndSplitByEnterprise) {
    AccountStore store;
    ASSERT_EQ(store.open(root_.path()), 0);
    const struct {
        const char* account;
        const char* enterprise;
        int64_t time;
    } kRows[] = {{"p1", "", 5}, {"A@E", "E", 9}, {"p2", "", 7}, {"B@F", "F", 1}};
    for (const auto& row : kRows) {
        AccountRecord r;
        r.account = row.account;
        r.enterpriseCode = row.enterprise;
        r.lastLoginTime = row.time;
        r.password = "x";
        r.savePassword = true;
        ASSERT_EQ(store.saveCloudAccount(r), 0);
    }
    auto names = [](const std::list<AccountRecord>& list) {
        std::string out;
        for (const auto& r : list) out += r.account + ",";
        return out;
    };
    std::list<AccountRecord> list;
    ASSERT_EQ(store.recentCloudAccounts(list, 10), 0);
    EXPECT_EQ(names(list), "A@E,p2,p1,B@F,");
    EXPECT_EQ(list.front().password, "x");
    EXPECT_EQ(list.front().enterpriseCode, "E");
    ASSERT_EQ(store.recentCloudAccounts(list, 1), 0);
    EXPECT_EQ(names(list), "A@E,");
    ASSERT_EQ(store.recentPersonalCloudAccounts(list, 10), 0);
    EXPECT_EQ(names(list), "p2,p1,");
    ASSERT_EQ(store.recentEnterpriseCloudAccounts(list, 10), 0);
    EXPECT_EQ(names(list), "A@E,B@F,");
    ASSERT_EQ(store.recentCloudAccounts(list, -3), 0);
    EXPECT_TRUE(list.empty());
    ASSERT_EQ(store.deleteCloudAccount("A@E"), 0);
    ASSERT_EQ(store.recentEnterpriseCloudAccounts(list, 10), 0);
    EXPECT_EQ(names(list), "B@F,");
    // Server lists are a table of their own.
    ASSERT_EQ(store.recentServerAccounts(list, 10), 0);
    EXPECT_TRUE(list.empty());
}

TEST_F(AccountStoreTest, UnreadableFileStaysAsItWasAndNothingIsSaved) {
    const struct {
        const char* name;
        std::string setup;  // "garbage" or "other key"
    } kCases[] = {{"garbage", "garbage"}, {"another key", "other key"}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        halvo::test::TempDir root;
        const std::string path = root.file("account.db");
        if (c.setup == "garbage") {
            std::ofstream(path, std::ios::binary) << std::string(4096, '\x5a') << "not a database";
        } else {
            auto made = halvo::test::sqlcipher(path, "CREATE TABLE t(x); INSERT INTO t VALUES (1);",
                                               halvo::test::makeDatabaseKey(91));
            ASSERT_EQ(made.exitCode, 0) << made.err;
        }
        const std::string before = halvo::test::fileSha256(path);
        AccountStore store;
        EXPECT_NE(store.open(root.path()), 0);
        EXPECT_FALSE(store.isOpen());
        EXPECT_NE(store.saveServerAccount(server("u1", "p1secret", true)), 0);
        std::list<AccountRecord> list;
        EXPECT_NE(store.recentServerAccounts(list, 1), 0);
        EXPECT_TRUE(list.empty());
        store.close();
        EXPECT_EQ(halvo::test::fileSha256(path), before);
    }
}

TEST_F(AccountStoreTest, PlainStoreIsMigratedOnOpen) {
    auto made = halvo::test::runCommand(
        {"sqlite3", dbPath(),
         "CREATE TABLE HalvoCloudUserAccount (Account TEXT PRIMARY KEY, EnterpriseCode TEXT, Password TEXT, "
         "Token TEXT, State INTEGER, LastLoginTime INTEGER, AccountIndex INTEGER, AccountAlias TEXT, "
         "SavePassword INTEGER, AutoLogin INTEGER); INSERT INTO HalvoCloudUserAccount VALUES "
         "('old','', '', '', 0, 3, 0, '', 0, 0);"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    AccountStore store;
    ASSERT_EQ(store.open(root_.path()), 0);
    std::list<AccountRecord> list;
    ASSERT_EQ(store.recentCloudAccounts(list, 10), 0);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.front().account, "old");
    EXPECT_NE(halvo::test::runCommand({"sqlite3", dbPath(), ".tables"}).exitCode, 0);
}

// A file of the older client: one server table keyed by name alone, with no
// Server column. Its rows cannot be tied to a server, so they come over
// without one and without their saved password, and every operation works.
TEST_F(AccountStoreTest, OlderServerTableIsConvertedOnOpen) {
    const std::string kCloudDdl =
        "CREATE TABLE HalvoCloudUserAccount (Account TEXT PRIMARY KEY, EnterpriseCode TEXT, Password TEXT, "
        "Token TEXT, State INTEGER, LastLoginTime INTEGER, AccountIndex INTEGER, AccountAlias TEXT, "
        "SavePassword INTEGER, AutoLogin INTEGER); INSERT INTO HalvoCloudUserAccount VALUES "
        "('cloudy','', '', '', 0, 3, 0, '', 0, 0);";
    const std::string kOldCell(172, 'R');
    const struct {
        const char* name;
        std::string sql;
        // The old rows afterwards: Server|Account|Password|Token|SavePassword|AutoLogin|LastLoginTime|
        // AccountAlias|AuthorityUpdateTime.
        std::string rows;
        size_t cloudRows;  // after one more is saved
    } kCases[] = {
        {"both tables with rows",
         kCloudDdl +
             "CREATE TABLE HalvoUserAccount (Account TEXT PRIMARY KEY, Password TEXT, Token TEXT, State INTEGER, "
             "LastLoginTime INTEGER, AccountIndex INTEGER, AccountAlias TEXT, SavePassword INTEGER, "
             "AutoLogin INTEGER, AuthorityUpdateTime BIGINT); INSERT INTO HalvoUserAccount VALUES "
             "('admin','" + kOldCell + "','" + kOldCell + "', 0, 50, 2, 'boss', 1, 1, 42);",
         "|admin|||0|0|50|boss|42\n", 2},
        {"server table without rows",
         "CREATE TABLE HalvoUserAccount (Account TEXT PRIMARY KEY, Password TEXT, Token TEXT, State INTEGER, "
         "LastLoginTime INTEGER, AccountIndex INTEGER, AccountAlias TEXT, SavePassword INTEGER, "
         "AutoLogin INTEGER, AuthorityUpdateTime BIGINT);",
         "", 1},
        {"server table without a rights time",
         "CREATE TABLE HalvoUserAccount (Account TEXT PRIMARY KEY, Password TEXT, Token TEXT, State INTEGER, "
         "LastLoginTime INTEGER, AccountIndex INTEGER, AccountAlias TEXT, SavePassword INTEGER, "
         "AutoLogin INTEGER); INSERT INTO HalvoUserAccount VALUES ('op','" + kOldCell + "','', 0, 8, 0, '', 1, 0);",
         "|op|||0|0|8||\n", 1},
    };
    const std::string kOldRowsSql =
        "SELECT Server,Account,Password,Token,SavePassword,AutoLogin,LastLoginTime,AccountAlias,AuthorityUpdateTime "
        "FROM HalvoUserAccount WHERE Server = '' ORDER BY Account;";
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        halvo::test::TempDir root;
        const std::string path = root.file("account.db");
        auto made = halvo::test::runCommand({"sqlite3", path, c.sql});
        ASSERT_EQ(made.exitCode, 0) << made.err;

        AccountStore store;
        ASSERT_EQ(store.open(root.path()), 0);
        const AccountRecord saved = server("u1", "p", true);
        ASSERT_EQ(store.saveServerAccount(saved), 0);
        AccountRecord back;
        ASSERT_EQ(store.findServerAccount(saved.server, "u1", back), 0);
        EXPECT_EQ(back.account, "u1");
        EXPECT_EQ(back.password, "p");
        std::list<AccountRecord> list;
        ASSERT_EQ(store.recentServerAccounts(list, 10), 0);
        ASSERT_FALSE(list.empty());
        EXPECT_EQ(list.front().server, saved.server);
        EXPECT_EQ(list.front().account, "u1");
        // No old row is offered for a server it may not belong to.
        for (const char* name : {"admin", "op"}) {
            ASSERT_EQ(store.findServerAccount(saved.server, name, back), 0);
            EXPECT_EQ(back, AccountRecord()) << name;
        }
        EXPECT_EQ(store.setAuthorityUpdateTime(saved.server, "u1", 9), 0);
        ASSERT_EQ(store.findServerAccount(saved.server, "u1", back), 0);
        EXPECT_EQ(back.authorityUpdateTime, 9);
        EXPECT_EQ(store.serverAccountCount(saved.server), 1);
        ASSERT_EQ(store.deleteServerAccount(saved.server, "u1"), 0);
        EXPECT_EQ(store.serverAccountCount(saved.server), 0);
        AccountRecord cloud;
        cloud.account = "c2";
        ASSERT_EQ(store.saveCloudAccount(cloud), 0);
        ASSERT_EQ(store.findCloudAccount("c2", back), 0);
        EXPECT_EQ(back.account, "c2");
        auto old = halvo::test::sqlcipher(path, kOldRowsSql, key());
        ASSERT_EQ(old.exitCode, 0) << old.err;
        EXPECT_EQ(old.out, c.rows);
        auto dump = halvo::test::sqlcipher(path, ".dump", key());
        ASSERT_EQ(dump.exitCode, 0) << dump.err;
        EXPECT_EQ(dump.out.find(kOldCell), std::string::npos);

        // Once converted, a later open leaves the rows as they are.
        store.close();
        ASSERT_EQ(store.open(root.path()), 0);
        old = halvo::test::sqlcipher(path, kOldRowsSql, key());
        ASSERT_EQ(old.exitCode, 0) << old.err;
        EXPECT_EQ(old.out, c.rows);
        ASSERT_EQ(store.recentCloudAccounts(list, 10), 0);
        EXPECT_EQ(list.size(), c.cloudRows);
    }
}

TEST_F(AccountStoreTest, EmptyFolderOpensNothing) {
    AccountStore store;
    EXPECT_EQ(store.open(""), AccountStore::kNoFolder);
    EXPECT_FALSE(store.isOpen());
}

}  // namespace
