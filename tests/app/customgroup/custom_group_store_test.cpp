/*
 * Drives CustomGroupStore against real database files and checks the result both through the
 * store's reads and through outside tools. The plain cases save, read, delete and upgrade groups
 * with their member devices. The failure cases hand the store an unreadable file, kill a process
 * inside a save or fill the disk, and then expect the earlier content to be there still. Where a
 * tool or a second store reads the same file, the tests mostly close the first store beforehand.
 */
#include "app/customgroup/custom_group_store.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "tests/app/customgroup/custom_group_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/mount_namespace.h"

namespace {

using halvo::test::CustomGroupFixture;
using halvo::test::runCommand;
using Strings = std::vector<std::string>;

class StoreTest : public CustomGroupFixture {};

TEST_F(StoreTest, NumbersGroupsAndMembersByPositionAndKeepsQuotedNames) {
    CustomGroupStore store;
    ASSERT_EQ(store.open(folder()), 0);
    // Names that would break statement text pasted together.
    std::vector<CustomGroup> groups = {group("g1", "it's", "p1", {"d1", "d2"}, 9),
                                       group("g2", "say \"hi\"", "p1", {"d3"}, 5),
                                       group("g3", "a; DROP TABLE CustomGroupTable; --", "p1", {"d1", "d4", "d5"}, 7)};
    groups[0].devices[1].DeviceName = "cam 'x\"; y";
    ASSERT_EQ(store.save("p1", groups), 0);
    store.close();

    // The groups went in with order numbers 9, 5 and 7, but the file holds 1, 2 and 3: the place
    // in the saved list decides, not the field.
    EXPECT_EQ(query("SELECT GroupID, GroupName, OrderNumber, ProjectID FROM CustomGroupTable ORDER BY rowid;"),
              "g1|it's|1|p1\ng2|say \"hi\"|2|p1\ng3|a; DROP TABLE CustomGroupTable; --|3|p1\n");
    // d1 is a member of both g1 and g3, so a device may sit in several groups; the numbering
    // starts again at 1 in each of them.
    EXPECT_EQ(query("SELECT ParentGroupID, DeviceID, OrderNumber FROM CustomGroupDeviceTable ORDER BY rowid;"),
              "g1|d1|1\ng1|d2|2\ng2|d3|1\ng3|d1|1\ng3|d4|2\ng3|d5|3\n");
    EXPECT_EQ(query("SELECT DeviceName FROM CustomGroupDeviceTable WHERE DeviceID = 'd2';"), "cam 'x\"; y\n");

    ASSERT_EQ(store.open(folder()), 0);
    std::vector<CustomGroup> read;
    ASSERT_EQ(store.readGroups("p1", read), 0);
    EXPECT_EQ(ids(read), (Strings{"g1", "g2", "g3"}));
    EXPECT_EQ(read[0].GroupName, "it's");
    EXPECT_EQ(read[2].OrderNumber, 3);
    std::vector<CustomGroupDevice> devices;
    ASSERT_EQ(store.readGroupDevices("g3", devices), 0);
    EXPECT_EQ(ids(devices), (Strings{"d1", "d4", "d5"}));
    EXPECT_EQ(devices[2].OrderNumber, 3);
}

TEST_F(StoreTest, AnEmptyFolderIsRefusedAndTheOpenStoreStays) {
    CustomGroupStore store;
    ASSERT_EQ(store.open(folder()), 0);
    ASSERT_EQ(store.save("p1", {group("g1", "Gate", "p1", {"d1"}, 1)}), 0);
    // The folder has to be refused before the open file is given up, or the read below would no
    // longer find g1.
    EXPECT_EQ(store.open(""), CustomGroupStore::kNoFolder);
    std::vector<CustomGroup> read;
    ASSERT_EQ(store.readGroups("p1", read), 0);
    EXPECT_EQ(ids(read), Strings{"g1"});
}

// Another login opens the next user's folder on the same store: the file
// before is let go, and nothing of it is read or written any more.
TEST_F(StoreTest, OpeningAnotherFolderLetsTheFileBeforeGo) {
    halvo::test::TempDir other;
    CustomGroupStore store;
    ASSERT_EQ(store.open(folder()), 0);
    ASSERT_EQ(store.save("p1", {group("g1", "Gate", "p1", {"d1"}, 1)}), 0);
    ASSERT_EQ(store.open(other.path()), 0);
    std::vector<CustomGroup> read;
    // An empty project id reads the groups of all projects, so an empty result here rules out
    // leftovers of any project, not only of p1.
    ASSERT_EQ(store.readGroups("", read), 0);
    EXPECT_TRUE(read.empty());
    ASSERT_EQ(store.save("p1", {group("g2", "Yard", "p1", {"d2"}, 1)}), 0);
    store.close();
    // The first file still holds g1 and d1 alone: the save of g2 under the same project id went to
    // the other file.
    EXPECT_EQ(query("SELECT GroupID FROM CustomGroupTable;"), "g1\n");
    EXPECT_EQ(query("SELECT DeviceID FROM CustomGroupDeviceTable;"), "d1\n");
    const halvo::test::CommandResult moved = halvo::test::sqlcipher(other.file("customGroup.db"), "SELECT GroupID FROM CustomGroupTable;", key_);
    EXPECT_EQ(moved.exitCode, 0) << moved.err;
    EXPECT_EQ(moved.out, "g2\n");

    // Back to the first folder: its tables are there already and stay as they are.
    ASSERT_EQ(store.open(folder()), 0);
    ASSERT_EQ(store.readGroups("p1", read), 0);
    EXPECT_EQ(ids(read), Strings{"g1"});
}

TEST_F(StoreTest, FileIsKeyedAndPrivate) {
    CustomGroupStore store;
    ASSERT_EQ(store.open(folder()), 0);
    store.close();
    struct stat st {};
    ASSERT_EQ(stat(dbPath().c_str(), &st), 0);
    // The mask drops the file type bits; 0600 leaves reading and writing to the owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Plain sqlite3 has no key and must fail on the file, while the keyed query after it lists
    // both tables.
    EXPECT_NE(runCommand({"sqlite3", dbPath(), ".tables"}).exitCode, 0);
    EXPECT_EQ(query(".tables"), "CustomGroupDeviceTable  CustomGroupTable      \n");
}

TEST_F(StoreTest, SecondMemberOfOneDeviceFailsAndTheFirstStays) {
    CustomGroupStore store;
    ASSERT_EQ(store.open(folder()), 0);
    CustomGroup g = group("g1", "one", "p1", {"d1", "d1", "d2"});
    g.devices[1].DeviceName = "second";
    // A repeated device makes save report an error, yet the rows that fit are stored. A nonzero
    // result therefore does not by itself mean that nothing was written.
    EXPECT_NE(store.save("p1", {g}), 0);
    std::vector<CustomGroupDevice> devices;
    ASSERT_EQ(store.readGroupDevices("g1", devices), 0);
    ASSERT_EQ(ids(devices), (Strings{"d1", "d2"}));
    EXPECT_EQ(devices[0].DeviceName, "name of d1");
    // The loop went on: d2 is numbered by its place in the list.
    EXPECT_EQ(devices[1].OrderNumber, 3);
}

TEST_F(StoreTest, DeleteTouchesOnlyItsProject) {
    CustomGroupStore store;
    ASSERT_EQ(store.open(folder()), 0);
    ASSERT_EQ(store.save("p1", {group("a", "A", "p1", {"d1"})}), 0);
    ASSERT_EQ(store.save("p2", {group("b", "B", "p2", {"d1", "d2"})}), 0);
    // Saving an empty list clears the project. Group b of p2 also holds d1, so members have to be
    // removed by their group and not by device id alone.
    ASSERT_EQ(store.save("p1", {}), 0);
    std::vector<CustomGroup> all;
    ASSERT_EQ(store.readGroups("", all), 0);
    EXPECT_EQ(ids(all), (Strings{"b"}));
    EXPECT_EQ(query("SELECT ParentGroupID, DeviceID FROM CustomGroupDeviceTable ORDER BY rowid;"), "b|d1\nb|d2\n");
    // With an empty project id the delete covers every project, and the members go along with
    // their groups.
    ASSERT_EQ(store.deleteGroups(""), 0);
    EXPECT_EQ(query("SELECT count(*) FROM CustomGroupTable; SELECT count(*) FROM CustomGroupDeviceTable;"), "0\n0\n");
}

TEST_F(StoreTest, OlderTableGainsProjectColumnAndIsMigratedToTheKey) {
    // An unencrypted file with four columns, no ProjectID and no device table. The rows are
    // inserted as 2, 1, so the order old1, old2 read below cannot be plain insertion order.
    const auto made = runCommand(
        {"sqlite3", dbPath(),
         "CREATE TABLE CustomGroupTable (EnterpriseID TEXT, GroupID TEXT, GroupName TEXT, OrderNumber INTEGER, "
         "PRIMARY KEY(GroupID)); INSERT INTO CustomGroupTable VALUES ('e', 'old2', 'Two', 2), ('e', 'old1', 'One', 1);"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    {
        CustomGroupStore store;
        ASSERT_EQ(store.open(folder()), 0);
        std::vector<CustomGroup> all;
        ASSERT_EQ(store.readGroups("", all), 0);
        EXPECT_EQ(ids(all), (Strings{"old1", "old2"}));
        // Rows from the older table get an empty project: the read of all projects finds them, the
        // read of p1 does not.
        EXPECT_EQ(all[0].ProjectID, "");
        EXPECT_EQ(all[0].GroupName, "One");
        std::vector<CustomGroup> project;
        ASSERT_EQ(store.readGroups("p1", project), 0);
        EXPECT_TRUE(project.empty());
    }
    // The block above has closed the store. That plain sqlite3 now fails shows that opening turned
    // the unencrypted file into a keyed one.
    EXPECT_NE(runCommand({"sqlite3", dbPath(), ".tables"}).exitCode, 0);
    const std::string columns = query("PRAGMA table_info(CustomGroupTable);");
    // table_info counts columns from 0, so 4 is the fifth column, added behind the four old ones.
    // The leading line break ties the match to the start of a line.
    EXPECT_NE(columns.find("\n4|ProjectID|TEXT|"), std::string::npos) << columns;
    // A second open finds the column and changes nothing.
    CustomGroupStore again;
    ASSERT_EQ(again.open(folder()), 0);
    EXPECT_EQ(query("PRAGMA table_info(CustomGroupTable);"), columns);
}

TEST_F(StoreTest, UnreadableFileIsNeverWrittenOver) {
    const struct {
        const char* name;
        bool garbage;
    } kRows[] = {{"garbage", true}, {"another key", false}};
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.name);
        // Both rows use the same path, so the file of the row before has to go first.
        std::remove(dbPath().c_str());
        if (row.garbage) {
            std::ofstream(dbPath(), std::ios::binary) << std::string(4096, '\x5a') << "not a database";
        } else {
            // A sound database under a different key. To the store it is as unreadable as garbage,
            // but it may hold someone's groups and must not be replaced by a new file.
            const auto made = halvo::test::sqlcipher(dbPath(), "CREATE TABLE CustomGroupTable (GroupID TEXT);",
                                                     halvo::test::makeDatabaseKey(991));
            ASSERT_EQ(made.exitCode, 0) << made.err;
        }
        const std::string before = md5(dbPath());
        halvo::test::LogCapture log;
        CustomGroupStore store;
        const int rc = store.open(folder());
        EXPECT_NE(rc, 0);
        EXPECT_NE(log.take().find("customGroup.db cannot be opened: " + std::to_string(rc)), std::string::npos);
        std::vector<CustomGroup> read;
        // After a failed open, reads and saves must report an error too; a save that quietly
        // created a file would destroy the old content.
        EXPECT_NE(store.readGroups("", read), 0);
        EXPECT_TRUE(read.empty());
        EXPECT_NE(store.save("", {group("g", "G", "", {"d"})}), 0);
        // An equal digest covers the open, the read and the save together: none of them changed a
        // byte.
        EXPECT_EQ(md5(dbPath()), before);
    }
}

// A save stopped dead between its delete and its inserts.
TEST_F(StoreTest, KilledSaveKeepsThePreviousGroups) {
    {
        // This store is closed before the fork, since an SQLite connection must not be carried
        // into a child process.
        CustomGroupStore store;
        ASSERT_EQ(store.open(folder()), 0);
        ASSERT_EQ(store.save("p1", {group("a", "A", "p1", {"d1", "d2"}), group("b", "B", "p1", {"d3"})}), 0);
    }
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        CustomGroupStore store;
        if (store.open(folder()) != 0) _exit(2);
        // The hook runs once the old groups are deleted and before the new ones are inserted. The
        // child sends one byte from there and then waits, so the parent's kill lands at exactly
        // this point and not after some guessed delay.
        store.setAfterDeleteHook([&] {
            const char byte = 1;
            if (write(ready[1], &byte, 1) != 1) _exit(3);
            for (;;) pause();
        });
        store.save("p1", {group("x", "X", "p1", {"d7"}), group("y", "Y", "p1", {}), group("z", "Z", "p1", {"d8"})});
        _exit(4);
    }
    // The parent gives up its copy of the write end. Otherwise the read below would block forever
    // if the child exited early; now it returns 0 in that case.
    close(ready[1]);
    char byte = 0;
    const ssize_t got = read(ready[0], &byte, 1);
    close(ready[0]);
    // SIGKILL cannot be handled, so the child runs no rollback and no destructor. What it left on
    // disk is for the next open to sort out.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(got, 1) << "the child never reached the inserts";
    // Confirms death by signal; the child's own exits with 2, 3 or 4 would mean that a step went
    // wrong before the kill.
    ASSERT_TRUE(WIFSIGNALED(status));

    CustomGroupStore store;
    ASSERT_EQ(store.open(folder()), 0);
    std::vector<CustomGroup> read;
    ASSERT_EQ(store.readGroups("p1", read), 0);
    EXPECT_EQ(ids(read), (Strings{"a", "b"}));
    std::vector<CustomGroupDevice> devices;
    ASSERT_EQ(store.readGroupDevices("a", devices), 0);
    EXPECT_EQ(ids(devices), (Strings{"d1", "d2"}));
}

TEST_F(StoreTest, FullDiskDuringSaveKeepsThePreviousGroups) {
    const std::string mountPoint = dir_.file("small");
    ASSERT_EQ(mkdir(mountPoint.c_str(), 0700), 0);
    // The steps report by number: 10 to 16 name the one that failed, 0 means that all passed.
    const auto run = halvo::test::runInMountNamespace([&] {
        if (!halvo::test::mountTmpfs(mountPoint, 256 * 1024)) return 10;
        CustomGroupStore store;
        if (store.open(mountPoint) != 0) return 11;
        if (store.save("p1", {group("a", "A", "p1", {"d1", "d2"}), group("b", "B", "p1", {"d3"})}) != 0) return 12;
        // Far more than the tmpfs holds.
        std::vector<CustomGroup> big;
        // Ten groups of 500 members with names of 300 bytes make 1,500,000 bytes of names alone,
        // against the 262,144 bytes of the mount.
        for (int g = 0; g < 10; ++g) {
            CustomGroup one = group("big" + std::to_string(g), "Big", "p1", {});
            for (int d = 0; d < 500; ++d)
                one.devices.push_back({"dev" + std::to_string(d), std::string(300, 'n'), one.GroupID, 0});
            big.push_back(std::move(one));
        }
        if (store.save("p1", big) == 0) return 13;
        store.close();
        // A new store reads from the file, so the check does not depend on anything the failed
        // store still held in memory.
        CustomGroupStore reopened;
        if (reopened.open(mountPoint) != 0) return 14;
        std::vector<CustomGroup> read;
        if (reopened.readGroups("p1", read) != 0 || ids(read) != Strings{"a", "b"}) return 15;
        std::vector<CustomGroupDevice> devices;
        if (reopened.readGroupDevices("a", devices) != 0 || ids(devices) != Strings{"d1", "d2"}) return 16;
        return 0;
    });
    // Where the system does not allow a mount namespace, the test is skipped with the reason and
    // not failed.
    if (!run.available) GTEST_SKIP() << run.why;
    EXPECT_EQ(run.result, 0);
}

}  // namespace
