/*
 * Checks how groups from an older plain SQLite file reach the keyed store in the user folder, and
 * which older files are passed over. Each test builds its older file under a temporary root with
 * the sqlite3 tool, points a manager's Environment at that root and at a separate user folder,
 * then calls importLegacyStore directly or lets open() do the import. Results are read back
 * through the manager or by querying the store with its key. The older file has to be in place
 * before the manager opens, because a folder that already holds a store is not imported into.
 */
#include "app/customgroup/legacy_custom_group_import.h"

#include <sys/stat.h>
#include <unistd.h>

#include "app/customgroup/custom_group_store.h"
#include "app/customgroup/halvo_custom_group_manager.h"
#include "tests/app/customgroup/custom_group_fixture.h"

namespace {

using halvo::test::runCommand;
using Strings = std::vector<std::string>;

// An older per-account file as earlier versions wrote it: groups stored
// with OrderNumber 7, 2 and 9, five members spread over them.
constexpr const char* kLegacySql =
    "CREATE TABLE HALVO_CUSTOM_GROUP_TABLE (EntrepriseID TEXT, GroupID TEXT, GroupName TEXT, OrderNumber INTEGER, "
    "Extra TEXT);"
    "CREATE TABLE HALVO_CUSTOM_GROUP_DEVICE_TABLE (DeviceID TEXT, DeviceName TEXT, ParentGroupID TEXT, "
    "OrderNumber INTEGER);"
    "INSERT INTO HALVO_CUSTOM_GROUP_TABLE VALUES ('e1', 'g7', 'Seven', 7, 'x'), ('e1', 'g2', 'Two''s', 2, 'y'),"
    " ('e1', 'g9', 'Nine', 9, NULL);"
    "INSERT INTO HALVO_CUSTOM_GROUP_DEVICE_TABLE VALUES ('m1', 'M1', 'g2', 1), ('m3', 'M3', 'g7', 2),"
    " ('m4', 'M4', 'g9', 3), ('m2', 'M2', 'g2', 4), ('m5', 'M5', 'g9', 5);";

class LegacyImportTest : public halvo::test::CustomGroupFixture {
protected:
    void SetUp() override {
        CustomGroupFixture::SetUp();
        root_ = dir_.file("root") + "/";
        user_ = dir_.file("user");
        ASSERT_EQ(mkdir(root_.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(user_.c_str(), 0700), 0);
    }
    // An older file at root + relative (folders made on the way).
    std::string makeLegacy(const std::string& relative) {
        // The root ends in a slash, so the relative path is appended as it is. Failures here use
        // EXPECT because gtest's ASSERT macros only work in functions returning void.
        const std::string path = root_ + relative;
        EXPECT_EQ(runCommand({"mkdir", "-p", path.substr(0, path.rfind('/'))}).exitCode, 0);
        const auto made = runCommand({"sqlite3", path, kLegacySql});
        EXPECT_EQ(made.exitCode, 0) << made.err;
        return path;
    }
    std::string userDb() const { return user_ + "/customGroup.db"; }
    std::string userQuery(const std::string& sql) const {
        const auto r = halvo::test::sqlcipher(userDb(), sql, key_);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    }
    // The two folder callbacks capture the fixture itself, so a manager made from this environment
    // must not outlive the test; the login values are captured by copy.
    HalvoCustomGroupManager::Environment env(bool cloud, const std::string& server, const std::string& name) {
        HalvoCustomGroupManager::Environment e;
        e.userFolder = [this] { return user_; };
        e.dataRoot = [this] { return root_; };
        e.isCloudLogin = [cloud] { return cloud; };
        e.serverAddress = [server] { return server; };
        e.userName = [name] { return name; };
        return e;
    }
    // The groups the manager shows for every project after its open.
    Strings openAndLoad(const HalvoCustomGroupManager::Environment& e) {
        auto manager = HalvoCustomGroupManager::create(e);
        manager->open();
        EXPECT_EQ(manager->load(), 0);
        return ids(manager->groups());
    }
    std::string root_;
    std::string user_;
};

TEST_F(LegacyImportTest, ImportsInStoredOrderAndLeavesTheOldFileAsItWas) {
    const std::string legacy = makeLegacy("database/10.0.0.5/admin/customgroup.db");
    const std::string before = md5(legacy);
    HalvoCustomGroupManager::create(env(false, "10.0.0.5", "admin"))->importLegacyStore(user_);
    // Groups are renumbered from 1 in their stored order: 2, 7 and 9 become 1, 2 and 3. The
    // quote() call shows the project as '' and so tells an empty string from NULL.
    EXPECT_EQ(userQuery("SELECT GroupID, GroupName, OrderNumber, quote(ProjectID), EnterpriseID FROM CustomGroupTable "
                        "ORDER BY OrderNumber;"),
              "g2|Two's|1|''|e1\ng7|Seven|2|''|e1\ng9|Nine|3|''|e1\n");
    EXPECT_EQ(userQuery("SELECT DeviceID, ParentGroupID, OrderNumber FROM CustomGroupDeviceTable ORDER BY OrderNumber;"),
              "m1|g2|1\nm3|g7|2\nm4|g9|3\nm2|g2|4\nm5|g9|5\n");
    EXPECT_EQ(md5(legacy), before);
    EXPECT_EQ(runCommand({"sqlite3", legacy, "SELECT count(*) FROM HALVO_CUSTOM_GROUP_TABLE;"}).out, "3\n");

    // The manager's own member order within each group survives.
    auto manager = HalvoCustomGroupManager::create(env(false, "10.0.0.5", "admin"));
    manager->open();
    ASSERT_EQ(manager->load(), 0);
    ASSERT_EQ(manager->groupCount(), 3);
    // The members of a group are not adjacent in the old table: g2 holds numbers 1 and 4, g9 holds
    // 3 and 5.
    EXPECT_EQ(ids(manager->groups()[0].devices), (Strings{"m1", "m2"}));
    EXPECT_EQ(ids(manager->groups()[2].devices), (Strings{"m4", "m5"}));
    // Imported groups carry an empty project, so they disappear once the manager is bound to a
    // project.
    manager->setProjectId("p1");
    ASSERT_EQ(manager->load(), 0);
    EXPECT_EQ(manager->groupCount(), 0);
}

TEST_F(LegacyImportTest, CloudLoginHasNoServerFolder) {
    makeLegacy("database/someone/customgroup.db");
    EXPECT_EQ(openAndLoad(env(true, "ignored", "someone")), (Strings{"g2", "g7", "g9"}));
}

TEST_F(LegacyImportTest, FolderWithAStoreIsNeverImportedInto) {
    makeLegacy("database/10.0.0.5/admin/customgroup.db");
    {
        // The block destroys this store before the manager opens the same folder.
        CustomGroupStore store;
        ASSERT_EQ(store.open(user_), 0);
        ASSERT_EQ(store.save("", {group("mine", "Mine", "", {"d"})}), 0);
    }
    EXPECT_EQ(openAndLoad(env(false, "10.0.0.5", "admin")), (Strings{"mine"}));
}

TEST_F(LegacyImportTest, OutsideTextNeverLeavesTheDatabaseFolder) {
    // Files where the raw names would lead.
    makeLegacy("x/customgroup.db");
    makeLegacy("database/b/u/customgroup.db");
    makeLegacy("customgroup.db");
    // The link needs the database folder, which the second makeLegacy call has already created.
    ASSERT_EQ(symlink((root_ + "x").c_str(), (root_ + "database/link").c_str()), 0);
    // Taken raw, "../x" would reach the file under x, ".." the one at the root, and "link" the one
    // under x through the symlink.
    const struct {
        bool cloud;
        const char* server;
        const char* user;
    } kRows[] = {
        {true, "", "../x"}, {false, "a/../b", "u"}, {false, "..", "u"}, {true, "", ".."},
        {true, "", "."},    {true, "", ""},         {true, "", "link"}, {false, "a\\..\\b", "u"},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(std::string(row.server) + " / " + row.user);
        // A store left by the previous row would block the import by itself, and the row would
        // then pass without testing its names.
        std::remove(userDb().c_str());
        EXPECT_EQ(openAndLoad(env(row.cloud, row.server, row.user)), Strings{});
    }
    // Separators turn into underscores, so the remaining dots are only part of a longer folder
    // name and no longer climb.
    EXPECT_EQ(legacyCustomGroupPath(root_, false, "a/../b", "../x"), root_ + "database/a_.._b/.._x/customgroup.db");
    // A name made only of dots yields no path at all.
    EXPECT_EQ(legacyCustomGroupPath(root_, true, "", "..."), "");
}

TEST_F(LegacyImportTest, UnreadableOldFileStillCreatesAnEmptyStore) {
    const std::string legacy = root_ + "database/u/customgroup.db";
    ASSERT_EQ(runCommand({"mkdir", "-p", root_ + "database/u"}).exitCode, 0);
    ASSERT_EQ(runCommand({"sqlite3", legacy, "CREATE TABLE Other (a TEXT);"}).exitCode, 0);
    EXPECT_EQ(openAndLoad(env(true, "", "u")), Strings{});
    // A count of 0, rather than a query error, proves that the table was created although nothing
    // could be imported.
    EXPECT_EQ(userQuery("SELECT count(*) FROM CustomGroupTable;"), "0\n");
}

}  // namespace
