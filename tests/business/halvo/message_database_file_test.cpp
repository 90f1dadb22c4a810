// message.db as a file: encrypted with the registered key (sqlcipher reads
// it, sqlite3 cannot), 0600, a plain file of an earlier run taken over, and
// a file that is not ours or has another key refused and left byte for byte.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "business/halvo/message_database.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"
#include "util/sql/sqlite_encrypted.h"

namespace {

using kbusiness::HalvoBusiness::message::AlertMessage;
using kbusiness::HalvoBusiness::message::MessageDatabase;
using kbusiness::HalvoBusiness::message::MessageFilter;

// Checks message.db from outside: MessageDatabase opens the file, and the sqlcipher and sqlite3
// programs, the file mode and a hash of the bytes show what became of it. The fixture registers
// the key under the file's path before a test opens anything, because open takes only the folder
// and is given no key. The tests then differ in what lies at that path: nothing, a plain database,
// bytes that are no database, or a database under another key.
class MessageFile : public testing::Test {
protected:
    void SetUp() override {
        if (!halvo::test::haveProgram("sqlcipher")) GTEST_SKIP() << "sqlcipher command line not installed";
        if (!halvo::test::haveProgram("sqlite3")) GTEST_SKIP() << "sqlite3 not installed";
        path_ = dir_.file(MessageDatabase::kFileName);
        kutil::sql::SQLiteEncrypted::setKey(path_, key_);
    }
    halvo::test::TempDir dir_;
    std::string path_;
    std::string key_ = halvo::test::makeDatabaseKey(1031);
};

TEST_F(MessageFile, RowsAreStoredEncryptedWithTheKey) {
    MessageDatabase db;
    ASSERT_EQ(db.open(dir_.path()), 0);
    std::vector<AlertMessage> rows(250);
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i].logId = int64_t(i) + 1;
        rows[i].logTime = int64_t(i) * 1000;
        rows[i].projectId = "p1";
    }
    ASSERT_EQ(db.insertMessages(rows), 0);
    const auto r = halvo::test::sqlcipher(
        path_, "SELECT count(*) FROM AlertMessage; SELECT ExtendedData FROM AlertMessage WHERE LogID = 1;", key_);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Compared as exact text: the count, then the JSON of a message whose extended fields were
    // left unset, with its keys in alphabetical order. Empty and zero values are written out, not
    // left out.
    EXPECT_EQ(r.out, "250\n{\"baseUrl\":\"\",\"cloudStorageStatus\":0,\"names\":[]}\n");
    const auto plain = halvo::test::runCommand({"sqlite3", path_, ".tables"});
    EXPECT_NE(plain.exitCode, 0) << plain.out;
    struct stat st {};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(MessageFile, APlainFileIsEncryptedOnOpenAndStillRead) {
    // The plain file is made with the class's own table statement. The row leaves several columns
    // out and has no names in its ExtendedData; reading it has to cope with both.
    const auto made = halvo::test::runCommand(
        {"sqlite3", path_},
        std::string(MessageDatabase::kCreateTableSql) +
            "INSERT INTO AlertMessage (LogID, LogTime, ProjectID, DeviceName, ReadMark, Resources, ExtendedData)"
            " VALUES (11, 500, 'p1', 'gate', 0, 'a.jpg,b.jpg', '{\"baseUrl\":\"u\",\"cloudStorageStatus\":2}');");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    MessageDatabase db;
    ASSERT_EQ(db.open(dir_.path()), 0);
    AlertMessage back;
    ASSERT_TRUE(db.getMessageByLogId(11, back));
    EXPECT_EQ(back.deviceName, "gate");
    EXPECT_EQ(back.resources, (std::vector<std::string>{"a.jpg", "b.jpg"}));
    EXPECT_EQ(back.baseUrl, "u");
    EXPECT_EQ(back.cloudStorageStatus, 2);
    EXPECT_EQ(db.getUnreadCount("p1", ""), 1);
    // The sqlite3 program made this file a moment ago and can no longer read it; sqlcipher finds
    // the one row under the key, so the row was carried over.
    EXPECT_NE(halvo::test::runCommand({"sqlite3", path_, ".tables"}).exitCode, 0);
    EXPECT_EQ(halvo::test::sqlcipher(path_, "SELECT count(*) FROM AlertMessage;", key_).out, "1\n");
    struct stat st {};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(MessageFile, AFileThatIsNotOursIsRefusedAndLeftAsItWas) {
    const std::string otherKey = halvo::test::makeDatabaseKey(77);
    struct Case {
        const char* name;
        bool garbage;
    } cases[] = {{"garbage", true}, {"another key", false}};
    for (const Case& c : cases) {
        // Clears the file of the case before; in the first case there is none, and the result is
        // ignored.
        std::remove(path_.c_str());
        if (c.garbage) {
            std::ofstream(path_, std::ios::binary) << std::string(8192, '\x5a') << "not a database";
        } else {
            const auto r = halvo::test::sqlcipher(path_, std::string(MessageDatabase::kCreateTableSql) +
                                                             "INSERT INTO AlertMessage (LogID) VALUES (1);",
                                                  otherKey);
            ASSERT_EQ(r.exitCode, 0) << r.err;
        }
        // Compared again after the refused open, the query and the insert, so none of the three
        // may write.
        const std::string before = halvo::test::fileSha256(path_);
        halvo::test::LogCapture log;
        MessageDatabase db;
        const int rc = db.open(dir_.path());
        EXPECT_NE(rc, 0) << c.name;
        EXPECT_FALSE(db.isOpen()) << c.name;
        EXPECT_NE(log.take().find("open message.db failed: " + std::to_string(rc)), std::string::npos) << c.name;
        std::vector<AlertMessage> rows;
        int64_t count = 0;
        EXPECT_NE(db.queryMessages("p1", {}, MessageFilter(), rows, count), 0) << c.name;
        EXPECT_NE(db.insertMessages({AlertMessage()}), 0) << c.name;
        EXPECT_EQ(halvo::test::fileSha256(path_), before) << c.name;
        // No helper file with tmp added to the name is left beside it; ls fails when the name is
        // missing.
        EXPECT_FALSE(halvo::test::runCommand({"ls", path_ + "tmp"}).exitCode == 0) << c.name;
    }
}

}  // namespace
