/*
 * Exercises the folder-name encoding on its own, then the folder list and its clean-up against
 * real directories under a temporary root. The fixture points the secret store at one key folder
 * shared by the whole process, while each test works on a fresh root that a manager opens before
 * rows go in. The tests compare what the manager returns and lists with what is really on disk.
 */
#include "app/account/user_data_folder_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <list>
#include <string>

#include "platform/secret_store/secret_store.h"
#include "tests/support/log_capture.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"

namespace {

using Manager = UserDataFolderManager;
using platform::SecretStore;

// Static, so the folder outlives the single fixtures and the secret store is pointed at the same
// place for each test.
const std::string& keyFolder() {
    static halvo::test::TempDir folder;
    return folder.path();
}

class FolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        SecretStore::setBackend(SecretStore::Backend::KeyFile);
        SecretStore::setKeyFolder(keyFolder());
        root_ = top_.file("data");
    }
    // Answers 0 for a missing path, which can't be mistaken for the 0700 the tests expect. lstat
    // judges a link by itself, not by its target.
    static unsigned modeOf(const std::string& path) {
        struct stat st {};
        return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
    }
    // With lstat a dangling link still counts as existing, so a removed link can be told from one
    // that merely lost its target.
    static bool exists(const std::string& path) {
        struct stat st {};
        return lstat(path.c_str(), &st) == 0;
    }
    // `count` rows with folders, the oldest first at time 1000.
    void fill(Manager& m, int count) {
        // Login times rise by one a row, so user0 is the oldest and the first the clean-up takes.
        // A failed ASSERT here only leaves this helper; the calling test goes on.
        for (int i = 0; i < count; ++i) {
            const std::string name = "user" + std::to_string(i) + ".pub";
            ASSERT_EQ(m.registerFolder(name, 1000 + i, false), 0);
            // A file inside means that removing the folder has to delete its content too.
            std::ofstream(m.currentFolder() + "/dev.db") << "x";
        }
    }
    halvo::test::TempDir top_;
    std::string root_;
};

TEST(FolderNames, EncodingTable) {
    const struct {
        const char* key;
        // With this set, the key with a capital comes out in lower case behind a plus sign, while
        // the key already in lower case gets no plus.
        bool upper;
        const char* name;
    } kRows[] = {
        {"Admin@10.0.0.5.priv", true, "+admin@10.0.0.5.priv"},
        {"Admin.pub", false, "Admin.pub"},
        {"op@fe80::1.priv", true, "op@fe80%c%c1.priv"},
        {"a\\b/c:d*e?f\"g<h>i|j%k+l", false, "a%bb%fc%cd%se%qf%dg%lh%gi%vj%pk%al"},
        {"..", false, ".."},
    };
    // Characters with a meaning in paths or patterns turn into a percent sign and a letter, so the
    // two colons in fe80::1 give fe80%c%c1. The percent sign is itself replaced by %p, which keeps
    // a literal one apart from these escapes.
    for (const auto& row : kRows) EXPECT_EQ(Manager::encodeFolderName(row.key, row.upper), row.name) << row.key;
    const std::string longKey(300, 'k');
    const std::string longName = Manager::encodeFolderName(longKey, false);
    // A 300-character key is cut to its first 150 characters, a tilde and 16 more characters: 150
    // + 1 + 16 = 167. A key of 200 is still kept whole.
    EXPECT_EQ(longName.size(), 167u);
    EXPECT_EQ(longName.substr(0, 151), std::string(150, 'k') + "~");
    // Both keys have 300 characters and differ only in the last, far behind the cut, so only the
    // part after the tilde can keep their folders apart.
    EXPECT_NE(Manager::encodeFolderName(std::string(299, 'k') + "j", false), longName);
    EXPECT_EQ(Manager::encodeFolderName(std::string(200, 'k'), false).size(), 200u);
}

TEST_F(FolderTest, RegisterMakesAPrivateFolderAndUpdatesItsRow) {
    Manager m;
    ASSERT_EQ(m.open(root_), 0);
    EXPECT_EQ(modeOf(root_), 0700u);
    ASSERT_EQ(m.registerFolder("Admin@10.0.0.5.priv", 50, true), 0);
    EXPECT_EQ(m.currentFolder(), root_ + "/+admin@10.0.0.5.priv");
    EXPECT_EQ(modeOf(m.currentFolder()), 0700u);
    // The same key with a later time must update its row: the list below holds one row, with 70 in
    // place of 50.
    ASSERT_EQ(m.registerFolder("Admin@10.0.0.5.priv", 70, true), 0);
    std::list<UserDataFolderRecord> rows;
    ASSERT_EQ(m.oldestFolders(10, rows), 0);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front().loginTime, 70);
    // The list is keyed with the user's key.
    auto r = halvo::test::sqlcipher(root_ + "/userFolderInfo.db", "SELECT FolderName FROM UserDataFolderInfo;",
                                    SecretStore::secret(SecretStore::kDatabaseKey));
    EXPECT_EQ(r.out, "+admin@10.0.0.5.priv\n") << r.err;
    // A key of dots would name the root's parent: refused.
    EXPECT_EQ(m.registerFolder("..", 80, false), Manager::kFailed);
    EXPECT_EQ(m.open(""), Manager::kFailed);
}

TEST_F(FolderTest, CleaningStartsAtTwoHundredRows) {
    // With 199 rows nothing goes. With 200 the 20 oldest go and 180 stay, so user0 and user19 mark
    // both ends of the removed range and user20 is the first survivor.
    for (const auto& [rows, left] : {std::pair<int, int64_t>{199, 199}, {200, 180}}) {
        SCOPED_TRACE(rows);
        // Each round has its own root; in a shared one the second round would start with the rows
        // of the first.
        halvo::test::TempDir top;
        Manager m;
        ASSERT_EQ(m.open(top.file("data")), 0);
        fill(m, rows);
        EXPECT_EQ(m.removeOldFolders(), rows == 200 ? 20 : 0);
        int64_t count = 0;
        ASSERT_EQ(m.folderCount(&count), 0);
        EXPECT_EQ(count, left);
        EXPECT_EQ(exists(top.file("data/user0.pub")), rows < 200);
        EXPECT_EQ(exists(top.file("data/user19.pub")), rows < 200);
        EXPECT_TRUE(exists(top.file("data/user20.pub")));
    }
}

// A run without a login never opens the folder list: the clean-up at exit
// has nothing to look at and must not run statements on the closed store.
TEST_F(FolderTest, CleaningWithoutALoginTouchesNoStore) {
    halvo::test::LogCapture log;
    Manager m;
    EXPECT_EQ(m.removeOldFolders(), 0);
    EXPECT_EQ(m.open(""), Manager::kFailed);
    EXPECT_EQ(m.removeOldFolders(), 0);
    // A result of zero says only that nothing was removed, so the log is searched for a statement
    // that failed along the way.
    EXPECT_EQ(log.take().find("database error"), std::string::npos);
}

TEST_F(FolderTest, RefusedNamesAndLinksTouchNothingOutside) {
    Manager m;
    ASSERT_EQ(m.open(root_), 0);
    // Sentinels where a careless removal would reach.
    ASSERT_EQ(mkdir(top_.file("x").c_str(), 0700), 0);
    std::ofstream(top_.file("x/keep")) << "sentinel";
    ASSERT_EQ(mkdir(top_.file("outside").c_str(), 0700), 0);
    std::ofstream(top_.file("outside/keep")) << "sentinel";
    const std::string before = halvo::test::fileSha256(top_.file("x/keep"));
    // registerFolder refuses a key such as "..", so these rows go in through insertFolder. Times 1
    // and 2 make them older than the rows of fill, which start at 1000, and so put them first in
    // line for the clean-up.
    for (const char* name : {"../x", ".", "..", "a/b"}) ASSERT_EQ(m.insertFolder({name, 1}), 0);
    // A folder that is a link to outside the root: the link goes, not its target.
    ASSERT_EQ(symlink(top_.file("outside").c_str(), (root_ + "/linked").c_str()), 0);
    ASSERT_EQ(m.insertFolder({"linked", 2}), 0);
    fill(m, 200);
    m.removeOldFolders();
    EXPECT_EQ(halvo::test::fileSha256(top_.file("x/keep")), before);
    EXPECT_TRUE(exists(top_.file("outside/keep")));
    EXPECT_TRUE(exists(root_ + "/userFolderInfo.db"));
    EXPECT_FALSE(exists(root_ + "/linked"));
    // A name that was refused keeps its row, since nothing was removed for it; the link was
    // removed, so its row goes as well.
    for (const char* name : {"../x", ".", "..", "a/b"}) EXPECT_TRUE(m.hasFolder(name)) << name;
    EXPECT_FALSE(m.hasFolder("linked"));
}

TEST_F(FolderTest, FolderThatCannotBeRemovedKeepsItsRow) {
    Manager m;
    ASSERT_EQ(m.open(root_), 0);
    fill(m, 200);
    // The inner manager opens the same root below, so this one lets go of it first.
    m.close();
    const std::string locked = root_ + "/user0.pub";
    const auto run = halvo::test::runInMountNamespace([&] {
        // The read-only mount makes the removal of user0.pub fail. Results 90 to 95 name the step
        // that went wrong, and 0 means all held.
        if (!halvo::test::bindReadOnly(locked)) return 90;
        Manager inner;
        if (inner.open(root_) != 0) return 91;
        // Twenty rows are due, but the oldest can't go, so 19 are counted. That user1.pub is gone
        // shows that the clean-up carried on past the failure.
        if (inner.removeOldFolders() != 19) return 92;
        if (!inner.hasFolder("user0.pub")) return 93;
        if (inner.hasFolder("user1.pub")) return 94;
        return access(locked.c_str(), F_OK) == 0 ? 0 : 95;
    });
    if (!run.available) GTEST_SKIP() << run.why;
    EXPECT_EQ(run.result, 0);
}

}  // namespace
