/*
 * Checks the play settings store from two sides: values go in and out through the store, while the
 * sqlcipher command line reads or plants the same rows directly in the keyed file. The fixture
 * tests share that pair, so a wrong value can be told apart from a wrong stored text. A separate
 * test starts from an unkeyed file, which has to exist before the store opens it. The last two
 * tests need no file and exercise only the conversion between a record and its Data text.
 */
#include "app/play/play_extended_info_sqlite.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <random>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/fixed_seed.h"
#include "tests/support/keyed_database_file.h"
#include "tests/support/temp_dir.h"
#include "util/sql/key_registry.h"
#include "util/sql/sqlite.h"

// playExtendedInfo.db written by the store and read back with the sqlcipher
// command line under the test's key.

namespace {

using halvo::test::KeyedDatabaseFile;

class PlayExtendedInfoFile : public testing::Test {
protected:
    // A skip or a failed open here also keeps the test body from running, so the tests can take an
    // open store for granted.
    void SetUp() override {
        if (!halvo::test::haveProgram("sqlcipher")) GTEST_SKIP() << "sqlcipher command line not installed";
        ASSERT_EQ(store_.open(file_.folder()), 0);
    }
    // Reads the row without going through the store. The tool ends its output with a newline,
    // hence the "\n" in the expected texts. The id is pasted into the statement, so it must not
    // contain a single quote.
    std::string rowOf(const std::string& deviceId) {
        return file_.cli("SELECT Data FROM PlayExtendedInfo WHERE DeviceID = '" + deviceId + "';");
    }

    // Declared before the store so that it is destroyed after it: the connection goes first, then
    // the file helper.
    KeyedDatabaseFile file_{PlayExtendedInfoSqlite::kFileName, 8511};
    PlayExtendedInfoSqlite store_;
};

TEST_F(PlayExtendedInfoFile, NewDeviceRowHoldsAllMembersSortedAndCompact) {
    EXPECT_EQ(store_.previewScaleMode("dev-1"), 0);
    ASSERT_EQ(store_.setPreviewScaleMode("dev-1", 1), 0);
    EXPECT_EQ(rowOf("dev-1"), "{\"fishEyeDisplayMode\":-1,\"fishEyeInstallStyle\":-1,\"previewScaleMode\":1}\n");
    EXPECT_EQ(store_.previewScaleMode("dev-1"), 1);
    // A device without a row reads 0, even though another device has one by now.
    EXPECT_EQ(store_.previewScaleMode("dev-2"), 0);
    // Without the key the file does not read.
    EXPECT_NE(halvo::test::runCommand({"sqlite3", file_.path(), "SELECT * FROM PlayExtendedInfo;"}).exitCode, 0);
    struct stat st {};
    ASSERT_EQ(stat(file_.path().c_str(), &st), 0);
    // The mask drops the file type bits; what remains must be read and write for the owner and
    // nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A write of one setting must keep the other two: with 2, 0 and 7 stored, setting the scale mode
// to 3 leaves 0 and 7 in place. The members are planted in another order to show that the write
// sorts them.
TEST_F(PlayExtendedInfoFile, StoredFishEyeMembersAreCarriedAlong) {
    file_.cli("INSERT INTO PlayExtendedInfo VALUES ('fe', "
              "'{\"previewScaleMode\":2,\"fishEyeInstallStyle\":0,\"fishEyeDisplayMode\":7}');");
    EXPECT_EQ(store_.previewScaleMode("fe"), 2);
    ASSERT_EQ(store_.setPreviewScaleMode("fe", 3), 0);
    EXPECT_EQ(rowOf("fe"), "{\"fishEyeDisplayMode\":7,\"fishEyeInstallStyle\":0,\"previewScaleMode\":3}\n");
}

// Data texts a damaged or older file may hold: each reads as the record given.
TEST_F(PlayExtendedInfoFile, DataTextsReadAsTheirRecords) {
    struct Case {
        const char* name;
        // Carries its own quotes, so that NULL can be passed as SQL NULL and '' as an empty text.
        const char* data;  // SQL literal
        PlayExtendedInfo expected;
    };
    // Expected records list scale mode, install style, display mode. One member of the wrong type
    // discards the whole record: with "1" as a string, the valid display mode 3 is lost too. A
    // fraction is cut, not rounded, so 1.9 reads as 1.
    const Case cases[] = {
        {"not JSON", "'previewScaleMode=1'", {}},
        {"empty text", "''", {}},
        {"NULL", "NULL", {}},
        {"an array", "'[1,2]'", {}},
        {"null members", "'{\"previewScaleMode\":null,\"fishEyeDisplayMode\":null}'", {}},
        {"only the scale mode", "'{\"previewScaleMode\":4}'", {4, -1, -1}},
        {"a wrong-typed member", "'{\"previewScaleMode\":\"1\",\"fishEyeDisplayMode\":3}'", {}},
        {"a fraction", "'{\"previewScaleMode\":1.9}'", {1, -1, -1}},
        {"extra members", "'{\"previewScaleMode\":1,\"other\":{\"x\":[1]}}'", {1, -1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        file_.cli(std::string("REPLACE INTO PlayExtendedInfo VALUES ('d', ") + c.data + ");");
        EXPECT_EQ(store_.read("d"), c.expected);
    }
}

// An unreadable text must not block later writes: the new row starts from the defaults, so both
// fish-eye members become -1.
TEST_F(PlayExtendedInfoFile, NonJsonRowReadsDefaultsAndIsReplacedByTheNextWrite) {
    file_.cli("INSERT INTO PlayExtendedInfo VALUES ('bad', '{not json');");
    EXPECT_EQ(store_.previewScaleMode("bad"), 0);
    ASSERT_EQ(store_.setPreviewScaleMode("bad", 2), 0);
    EXPECT_EQ(rowOf("bad"), "{\"fishEyeDisplayMode\":-1,\"fishEyeInstallStyle\":-1,\"previewScaleMode\":2}\n");
}

TEST_F(PlayExtendedInfoFile, DeviceIdsAreBoundNotPasted) {
    // Pasted into a statement, this id would end the literal and drop the table. The row count of
    // 1 shows that the table survived and the id was stored as plain data.
    const std::string id = "x'); DROP TABLE PlayExtendedInfo; --";
    ASSERT_EQ(store_.setPreviewScaleMode(id, 5), 0);
    EXPECT_EQ(store_.previewScaleMode(id), 5);
    EXPECT_EQ(file_.cli("SELECT count(*) FROM PlayExtendedInfo;"), "1\n");
}

TEST_F(PlayExtendedInfoFile, EmptyFolderReturnsMinusOneAndKeepsTheConnection) {
    // Stores 1 rather than the default 0, so the last read proves that the earlier connection
    // still answers.
    ASSERT_EQ(store_.setPreviewScaleMode("kept", 1), 0);
    EXPECT_EQ(store_.open(""), PlayExtendedInfoSqlite::kNoFolder);
    EXPECT_TRUE(store_.isOpen());
    EXPECT_EQ(store_.previewScaleMode("kept"), 1);
}

// Another connection holding the file in a write transaction: the read
// gives the defaults, the refused write leaves the stored row as it was.
TEST_F(PlayExtendedInfoFile, ALockedFileReadsDefaultsAndKeepsTheOldRow) {
    // The stored 2 differs from the default, so the 0 read under the lock can only come from the
    // failed read.
    ASSERT_EQ(store_.setPreviewScaleMode("d", 2), 0);
    kutil::sql::SQLite other;
    const std::string spec = kutil::sql::KeyRegistry::keySpec(file_.key());
    ASSERT_EQ(other.openWithKey(file_.path().c_str(), spec.data(), int(spec.size())), 0);
    // EXCLUSIVE takes the lock at once; a plain BEGIN would wait for the first statement that
    // needs it.
    ASSERT_EQ(other.execDb("BEGIN EXCLUSIVE;", nullptr, nullptr), 0);
    EXPECT_EQ(store_.previewScaleMode("d"), 0);
    EXPECT_NE(store_.setPreviewScaleMode("d", 3), 0);
    ASSERT_EQ(other.execDb("COMMIT;", nullptr, nullptr), 0);
    EXPECT_EQ(store_.previewScaleMode("d"), 2);
    EXPECT_EQ(rowOf("d"), "{\"fishEyeDisplayMode\":-1,\"fishEyeInstallStyle\":-1,\"previewScaleMode\":2}\n");
}

TEST_F(PlayExtendedInfoFile, ReopeningReadsWhatWasStored) {
    ASSERT_EQ(store_.setPreviewScaleMode("d", 2), 0);
    // Opens a store that is already open, and the trailing slash must still lead to the same file.
    ASSERT_EQ(store_.open(file_.folder() + "/"), 0);
    EXPECT_EQ(store_.previewScaleMode("d"), 2);
}

TEST(PlayExtendedInfoPlainFile, PlainFileIsMigratedToTheKey) {
    if (!halvo::test::haveProgram("sqlcipher") || !halvo::test::haveProgram("sqlite3")) GTEST_SKIP();
    KeyedDatabaseFile file(PlayExtendedInfoSqlite::kFileName, 8512);
    const auto made = halvo::test::runCommand(
        {"sqlite3", file.path(),
         "CREATE TABLE PlayExtendedInfo (DeviceID TEXT, Data TEXT, PRIMARY KEY(DeviceID));"
         "INSERT INTO PlayExtendedInfo VALUES ('old', '{\"previewScaleMode\":3}');"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    PlayExtendedInfoSqlite store;
    ASSERT_EQ(store.open(file.folder()), 0);
    EXPECT_EQ(store.previewScaleMode("old"), 3);
    // After the close, the keyed tool finds the old row and plain sqlite3 fails, so the file
    // itself was converted.
    store.close();
    EXPECT_EQ(file.cli("SELECT DeviceID FROM PlayExtendedInfo;"), "old\n");
    EXPECT_NE(halvo::test::runCommand({"sqlite3", file.path(), "SELECT * FROM PlayExtendedInfo;"}).exitCode, 0);
}

// Mutated texts of a valid row: reading never throws and always gives a
// record (the fields of a readable text, or the defaults).
TEST(PlayExtendedInfoData, RandomlyMutatedTextsThrowNothing) {
    const uint32_t seed = halvo::test::testSeed();
    // Prints the seed with a failure, so that the same mutations can be run again.
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const std::string base = PlayExtendedInfoSqlite::toData({1, 0, 2});
    // JSON punctuation, number characters and the letters of true, false and null, plus a control
    // byte and two bytes that are not valid UTF-8 on their own.
    const std::string alphabet = "{}[]\":,-0123456789.eE+ntrufals\\\x01\xff\xc3";
    for (int round = 0; round < 20000; ++round) {
        std::string text = base;
        const int edits = 1 + static_cast<int>(rng() % 6);
        for (int e = 0; e < edits; ++e) {
            // The empty check avoids a modulo by zero.
            const size_t at = text.empty() ? 0 : rng() % text.size();
            const char ch = alphabet[rng() % alphabet.size()];
            switch (rng() % 4) {
                case 0: if (!text.empty()) text[at] = ch; break;
                case 1: text.insert(text.begin() + static_cast<long>(at), ch); break;
                case 2: if (!text.empty()) text.erase(at, 1); break;
                default: text.insert(at, std::string(1 + rng() % 40, '['));
            }
        }
        PlayExtendedInfo info;
        EXPECT_NO_THROW(info = PlayExtendedInfoSqlite::fromData(text)) << text;
        // What a readable text gives is written back whole.
        EXPECT_NO_THROW(PlayExtendedInfoSqlite::fromData(PlayExtendedInfoSqlite::toData(info)));
    }
    // Numbers past int32 and deep nesting are read without failing.
    EXPECT_NO_THROW(PlayExtendedInfoSqlite::fromData("{\"previewScaleMode\":1e400}"));
    // A parser recursing once per bracket could exhaust the stack here, which would end the test
    // process instead of throwing.
    EXPECT_NO_THROW(PlayExtendedInfoSqlite::fromData(std::string(100000, '[')));
    EXPECT_EQ(PlayExtendedInfoSqlite::fromData(PlayExtendedInfoSqlite::toData({1, 0, 2})), (PlayExtendedInfo{1, 0, 2}));
}

// The object of a record holds exactly its three members as signed
// integers, and its compact print is the stored Data text.
TEST(PlayExtendedInfoData, ObjectHoldsTheThreeMembersAsSignedIntegers) {
    struct Case {
        PlayExtendedInfo info;
        const char* text;
    };
    // The initialisers follow the struct's order while the text is alphabetical, so {3, 2, 7}
    // prints 7, 2, 3. The last case covers both ends of int; the lowest is written as a
    // subtraction because 2147483648 does not fit an int literal.
    const Case cases[] = {
        {{0, -1, -1}, "{\"fishEyeDisplayMode\":-1,\"fishEyeInstallStyle\":-1,\"previewScaleMode\":0}"},
        {{3, 2, 7}, "{\"fishEyeDisplayMode\":7,\"fishEyeInstallStyle\":2,\"previewScaleMode\":3}"},
        {{-2147483647 - 1, 2147483647, -5},
         "{\"fishEyeDisplayMode\":-5,\"fishEyeInstallStyle\":2147483647,\"previewScaleMode\":-2147483648}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const nlohmann::json object = toJson(c.info);
        ASSERT_TRUE(object.is_object());
        // Together with the lookups below, a size of three rules out any further member.
        EXPECT_EQ(object.size(), 3u);
        for (const char* key : {"previewScaleMode", "fishEyeInstallStyle", "fishEyeDisplayMode"})
            EXPECT_TRUE(object.at(key).is_number_integer()) << key;
        EXPECT_EQ(object.dump(), c.text);
        EXPECT_EQ(PlayExtendedInfoSqlite::toData(c.info), c.text);
    }
}

}  // namespace
