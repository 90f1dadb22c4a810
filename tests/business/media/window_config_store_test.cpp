// windowConfig.db as the sqlcipher command line sees it: the tables, the rows
// after each kind of write, rows written by hand that the load must read
// leniently, the plaintext migration, a failing transaction, and the
// context's persistence rules over a real file.

#include "business/media/window_config_store.h"

#include <gtest/gtest.h>
#include <cstdio>

#include <functional>
#include <string>
#include <vector>

#include "business/media/window_config_context.h"
#include "tests/business/media/window_notation.h"
#include "tests/support/child_process.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"
#include "util/sql/sqlite_encrypted.h"

namespace {

using kbusiness::media::WindowConfigContext;
using kbusiness::media::WindowConfigRecord;
using kbusiness::media::WindowConfigStore;
using namespace halvo::test::windows;

// Windows 0 and 5 occupied, with quotes in a device and a group id.
WindowConfigRecord sampleRecord() {
    // The notation reads index:device/channel@quality, then # for GroupID, d for DisplayMode, s
    // for VoiceEnable and l for IsLocal. Window 0 therefore becomes the row 0|IT'S|1|7|1|2|4|1.
    // Window 5 names only its device and gets channel 0 and -1 for the three settings.
    WindowConfigRecord record;
    setWindows(record, "0:IT'S/1@2#7d4s1l 5:B");
    record.windows[5].GroupID = "o'clock";
    // These five values are the row 4|4|5|3|30 that HeaderSaveWritesOnlyAChange stores by hand.
    // Its "untouched" case holds only while both places agree, so change them together.
    record.ForeNum = 4;
    record.ForeIndex = 4;
    record.SelectedWindowIndex = 5;
    record.PageLayoutIndex = 3;
    record.TourRoundRate = 30;
    return record;
}

// The expected strings are whole-table dumps, so they depend on the column order of the tables and
// on this sort: Playback, Preview, PreviewVIP, then the window index. An empty GroupID prints as
// nothing between two bars.
constexpr const char* kWindowRows = "SELECT * FROM WindowInfo ORDER BY WindowType, WindowIndex;";
constexpr const char* kHeaderRows = "SELECT * FROM WindowConfig ORDER BY WindowType;";

// Gives each test its own directory, and registers the key for the path before a store opens the
// file. The tests write through the store or context and check through a separate sqlcipher
// process, so a mistake shared by the store's save and load cannot hide itself.
class WindowConfigFile : public testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so no test goes on with an empty
        // path_.
        if (!halvo::test::haveProgram("sqlcipher")) GTEST_SKIP() << "sqlcipher command line not installed";
        path_ = dir_.file("windowConfig.db");
        kutil::sql::SQLiteEncrypted::setKey(path_, key_);
    }

    // What the command line prints for `sql` run on the file with the key.
    std::string cli(const std::string& sql) {
        // The command line is a second connection to the file and sees only committed data. Tests
        // call it while a store or context is still open, so a write must have ended its
        // transaction by the time it returns. A non-zero exit fails the test but does not stop it.
        const auto r = halvo::test::sqlcipher(path_, sql, key_);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    }
    // Opens a store on the file (creating the tables), then runs `sql`.
    void seed(const std::string& sql) {
        {
            // The block ends the store's life before the command line writes. A failed ASSERT here
            // leaves only seed(), not the calling test, which then goes on to its own checks.
            WindowConfigStore store;
            ASSERT_TRUE(store.open(path_, ""));
        }
        cli(sql);
    }

    halvo::test::TempDir dir_;
    std::string path_;
    std::string key_ = halvo::test::makeDatabaseKey(4511);
};

TEST_F(WindowConfigFile, OpenMakesBothTablesEncryptedAndKeepsExistingRows) {
    {
        // The first store is gone before the schema is read, so what the command line finds was
        // really left in the file.
        WindowConfigStore store;
        ASSERT_TRUE(store.open(path_, ""));
        EXPECT_TRUE(store.isOpen());
    }
    const std::string schema = cli(".schema");
    // The space after the table name is part of the match: a table whose name merely starts with
    // WindowConfig does not satisfy it.
    EXPECT_NE(schema.find("CREATE TABLE WindowConfig "), std::string::npos) << schema;
    EXPECT_NE(schema.find("CREATE TABLE WindowInfo "), std::string::npos) << schema;
    // cid|name|type|notnull|default|pk, as the file format is defined.
    EXPECT_EQ(cli("PRAGMA table_info(WindowConfig);"),
              "0|WindowType|TEXT|0||1\n1|ForeNum|INTEGER|0||0\n2|ForeIndex|INTEGER|0||0\n"
              "3|SelectedWindowIndex|INTEGER|0||0\n4|PageLayoutIndex|INTEGER|0||0\n5|TourRoundRate|INTEGER|0||0\n");
    // The last number is the column's place in the primary key: WindowType 1, WindowIndex 2, so a
    // type has one row per window number. No column is NOT NULL, and SQLite accepts NULL even in
    // such a key, which is why the load has to cope with a NULL WindowIndex.
    EXPECT_EQ(cli("PRAGMA table_info(WindowInfo);"),
              "0|WindowType|TEXT|0||1\n1|WindowIndex|INTEGER|0||2\n2|DeviceID|TEXT|0||0\n3|ChannelID|INTEGER|0||0\n"
              "4|GroupID|TEXT|0||0\n5|IsLocal|INTEGER|0||0\n6|Quality|INTEGER|0||0\n7|DisplayMode|INTEGER|0||0\n"
              "8|VoiceEnable|INTEGER|0||0\n");
    // No key is given here. Counting sqlite_master forces a read of the first page, which fails on
    // an encrypted file; merely opening it would not show the difference.
    const auto plain = halvo::test::runCommand({"sqlcipher", path_, "SELECT count(*) FROM sqlite_master;"});
    EXPECT_NE(plain.exitCode, 0) << "readable without the key: " << plain.out;

    // A row added between two opens shows that the second open leaves existing tables alone
    // instead of creating them afresh.
    cli("INSERT INTO WindowInfo VALUES ('Preview', 3, 'A', 0, '', 0, -1, -1, -1);");
    WindowConfigStore again;
    ASSERT_TRUE(again.open(path_, ""));
    EXPECT_EQ(cli(kWindowRows), "Preview|3|A|0||0|-1|-1|-1\n");
}

TEST_F(WindowConfigFile, OpenRefusesWhatItCannotUse) {
    // The same store object goes through three refused opens and then a good one, so a refusal
    // must leave it closed but usable. The prefix becomes part of the table names, as
    // Old_WindowInfo shows, and SQL cannot bind a table name as a parameter, so the prefix is
    // checked instead.
    WindowConfigStore store;
    EXPECT_FALSE(store.open(path_, "x; DROP TABLE y; --")) << "a prefix is a plain name";
    EXPECT_FALSE(store.open("", ""));
    EXPECT_FALSE(store.open(dir_.file("missing/windowConfig.db"), ""));
    EXPECT_FALSE(store.isOpen());
    ASSERT_TRUE(store.open(path_, "Old_"));
    EXPECT_NE(cli(".schema").find("CREATE TABLE Old_WindowInfo "), std::string::npos);
    // Closing makes later writes return false; the store does not reopen the file by itself.
    EXPECT_TRUE(store.close());
    EXPECT_FALSE(store.saveAll("Preview", WindowConfigRecord()));
}

// Rows the writes start from: three windows and a header of "Preview", and a
// window and a header of "Playback" that no "Preview" write may touch.
constexpr const char* kStartRows =
    "INSERT INTO WindowInfo VALUES ('Preview', 1, 'OLD1', 0, 'g', 0, 1, 1, 1);"
    "INSERT INTO WindowInfo VALUES ('Preview', 5, 'OLD5', 0, 'g', 0, 1, 1, 1);"
    "INSERT INTO WindowInfo VALUES ('Preview', 9, 'OLD9', 0, 'g', 0, 1, 1, 1);"
    "INSERT INTO WindowInfo VALUES ('Playback', 2, 'PB', 3, '', 1, 0, 0, 0);"
    "INSERT INTO WindowConfig VALUES ('Preview', 1, 1, 1, 1, 1);"
    "INSERT INTO WindowConfig VALUES ('Playback', 2, 2, 2, 2, 2);";
// The dump of kStartRows, in the order of kWindowRows rather than of insertion. Cases that must
// leave the windows alone compare with it directly.
constexpr const char* kStartWindows =
    "Playback|2|PB|3||1|0|0|0\nPreview|1|OLD1|0|g|0|1|1|1\nPreview|5|OLD5|0|g|0|1|1|1\nPreview|9|OLD9|0|g|0|1|1|1\n";
constexpr const char* kStartHeaders = "Playback|2|2|2|2|2\nPreview|1|1|1|1|1\n";

TEST_F(WindowConfigFile, RowsAfterEachKindOfWrite) {
    const WindowConfigRecord record = sampleRecord();

    // One write and the complete contents of both tables afterwards. Since every row of every type
    // is listed, a write that strays to another window or to "Playback" fails the case too.
    struct Row {
        const char* name;
        std::function<bool(WindowConfigStore&)> write;
        bool result;
        const char* windows;
        const char* headers;
    };
    // In the first case the sample occupies windows 0 and 5, so saveAll adds row 0, replaces OLD5
    // and removes rows 1 and 9, while the header goes from 1|1|1|1|1 to 4|4|5|3|30. Deleting or
    // updating a row that does not exist matches nothing in SQL and counts as success. Window 64
    // is refused because indexes run from 0 to 63, and by name ChannelID is refused where Quality
    // and VoiceEnable are accepted.
    const Row rows[] = {
        {"saveAll: exactly the occupied windows of the type", [&](WindowConfigStore& s) { return s.saveAll("Preview", record); },
         true,
         "Playback|2|PB|3||1|0|0|0\nPreview|0|IT'S|1|7|1|2|4|1\nPreview|5|B|0|o'clock|0|-1|-1|-1\n",
         "Playback|2|2|2|2|2\nPreview|4|4|5|3|30\n"},
        {"saveAll of a new type adds its header", [&](WindowConfigStore& s) { return s.saveAll("PreviewVIP", WindowConfigRecord()); },
         true, kStartWindows, "Playback|2|2|2|2|2\nPreview|1|1|1|1|1\nPreviewVIP|0|0|0|-1|0\n"},
        {"saveWindowConfig: the header row only", [&](WindowConfigStore& s) { return s.saveWindowConfig("Preview", record); },
         true, kStartWindows, "Playback|2|2|2|2|2\nPreview|4|4|5|3|30\n"},
        {"deleteWindowInfo", [](WindowConfigStore& s) { return s.deleteWindowInfo("Preview", 5); }, true,
         "Playback|2|PB|3||1|0|0|0\nPreview|1|OLD1|0|g|0|1|1|1\nPreview|9|OLD9|0|g|0|1|1|1\n", kStartHeaders},
        {"deleteWindowInfo of a missing row succeeds", [](WindowConfigStore& s) { return s.deleteWindowInfo("Preview", 6); },
         true, kStartWindows, kStartHeaders},
        {"update Quality",
         [](WindowConfigStore& s) { return s.updateWindowInfoColumn("Preview", 9, WindowConfigStore::Column::Quality, 4); },
         true,
         "Playback|2|PB|3||1|0|0|0\nPreview|1|OLD1|0|g|0|1|1|1\nPreview|5|OLD5|0|g|0|1|1|1\nPreview|9|OLD9|0|g|0|4|1|1\n",
         kStartHeaders},
        {"update VoiceEnable",
         [](WindowConfigStore& s) { return s.updateWindowInfoColumn("Preview", 1, WindowConfigStore::Column::VoiceEnable, 0); },
         true,
         "Playback|2|PB|3||1|0|0|0\nPreview|1|OLD1|0|g|0|1|1|0\nPreview|5|OLD5|0|g|0|1|1|1\nPreview|9|OLD9|0|g|0|1|1|1\n",
         kStartHeaders},
        {"update of a missing row succeeds",
         [](WindowConfigStore& s) { return s.updateWindowInfoColumn("Preview", 2, WindowConfigStore::Column::Quality, 4); },
         true, kStartWindows, kStartHeaders},
        {"update of window 64 is refused",
         [](WindowConfigStore& s) { return s.updateWindowInfoColumn("Preview", 64, WindowConfigStore::Column::Quality, 4); },
         false, kStartWindows, kStartHeaders},
        {"update Quality by its name", [](WindowConfigStore& s) { return s.updateWindowInfoColumn("Preview", 5, "Quality", 0); },
         true,
         "Playback|2|PB|3||1|0|0|0\nPreview|1|OLD1|0|g|0|1|1|1\nPreview|5|OLD5|0|g|0|0|1|1\nPreview|9|OLD9|0|g|0|1|1|1\n",
         kStartHeaders},
        {"update VoiceEnable by its name",
         [](WindowConfigStore& s) { return s.updateWindowInfoColumn("Preview", 9, "VoiceEnable", 0); }, true,
         "Playback|2|PB|3||1|0|0|0\nPreview|1|OLD1|0|g|0|1|1|1\nPreview|5|OLD5|0|g|0|1|1|1\nPreview|9|OLD9|0|g|0|1|1|0\n",
         kStartHeaders},
        {"update of another column by name is refused",
         [](WindowConfigStore& s) { return s.updateWindowInfoColumn("Preview", 1, "ChannelID", 4); }, false,
         kStartWindows, kStartHeaders},
        {"update by name of window 64 is refused",
         [](WindowConfigStore& s) { return s.updateWindowInfoColumn("Preview", 64, "Quality", 4); }, false,
         kStartWindows, kStartHeaders},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each case starts from a new file, so no case depends on the ones before it. The result
        // is ignored because the first case has no file to remove. The key from SetUp belongs to
        // the path and has to serve every new file.
        std::remove(path_.c_str());
        seed(kStartRows);
        WindowConfigStore store;
        ASSERT_TRUE(store.open(path_, ""));
        EXPECT_EQ(row.write(store), row.result);
        EXPECT_EQ(cli(kWindowRows), row.windows);
        EXPECT_EQ(cli(kHeaderRows), row.headers);
    }
}

// A header save against the row the file holds: only a save that changes
// the row writes the file (each write is a synced transaction, and the page
// sets its stored header back as it restores it).
TEST_F(WindowConfigFile, HeaderSaveWritesOnlyAChange) {
    // Reads the raw file, since a dump of the rows could not tell a skipped write from one that
    // stored the same values again. It looks at the main file only, so a write counts once it has
    // reached that file. A file that cannot be opened gives an empty string.
    const auto fileBytes = [this] {
        std::string bytes;
        if (FILE* f = std::fopen(path_.c_str(), "rb")) {
            char buffer[4096];
            for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
            std::fclose(f);
        }
        return bytes;
    };
    // A null storedRow means that the file has no "Preview" header at all.
    struct Row {
        const char* name;
        const char* storedRow;  // the row before the save
        std::function<void(WindowConfigRecord&)> change;
        bool writes;
        const char* headers;  // after the save
    };
    // The "Playback" row always holds the sample's values. In the last case a comparison that
    // forgot the type would find that row equal and wrongly skip the write. The comparison must
    // also look at what is stored, not at what the load makes of it: '4 windows' stays text in an
    // INTEGER column and loads as 4, yet the save has to replace it, and likewise a NULL.
    const Row rows[] = {
        {"the same values: untouched", "('Preview', 4, 4, 5, 3, 30)", [](WindowConfigRecord&) {}, false,
         "Playback|4|4|5|3|30\nPreview|4|4|5|3|30\n"},
        {"ForeNum", "('Preview', 4, 4, 5, 3, 30)", [](WindowConfigRecord& r) { r.ForeNum = 9; }, true,
         "Playback|4|4|5|3|30\nPreview|9|4|5|3|30\n"},
        {"ForeIndex", "('Preview', 4, 4, 5, 3, 30)", [](WindowConfigRecord& r) { r.ForeIndex = 0; }, true,
         "Playback|4|4|5|3|30\nPreview|4|0|5|3|30\n"},
        {"SelectedWindowIndex", "('Preview', 4, 4, 5, 3, 30)", [](WindowConfigRecord& r) { r.SelectedWindowIndex = -1; },
         true, "Playback|4|4|5|3|30\nPreview|4|4|-1|3|30\n"},
        {"PageLayoutIndex", "('Preview', 4, 4, 5, 3, 30)", [](WindowConfigRecord& r) { r.PageLayoutIndex = 2; }, true,
         "Playback|4|4|5|3|30\nPreview|4|4|5|2|30\n"},
        {"TourRoundRate", "('Preview', 4, 4, 5, 3, 30)", [](WindowConfigRecord& r) { r.TourRoundRate = 0; }, true,
         "Playback|4|4|5|3|30\nPreview|4|4|5|3|0\n"},
        {"a stored NULL is rewritten", "('Preview', 4, 4, 5, NULL, 30)", [](WindowConfigRecord&) {}, true,
         "Playback|4|4|5|3|30\nPreview|4|4|5|3|30\n"},
        {"stored text the load reads as the number is rewritten as the number", "('Preview', '4 windows', 4, 5, 3, 30)",
         [](WindowConfigRecord&) {}, true, "Playback|4|4|5|3|30\nPreview|4|4|5|3|30\n"},
        {"no row of the type: written", nullptr, [](WindowConfigRecord&) {}, true,
         "Playback|4|4|5|3|30\nPreview|4|4|5|3|30\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::remove(path_.c_str());
        std::string rowsSql = "INSERT INTO WindowConfig VALUES ('Playback', 4, 4, 5, 3, 30);";
        if (row.storedRow) rowsSql += std::string("INSERT INTO WindowConfig VALUES ") + row.storedRow + ";";
        seed(rowsSql);
        WindowConfigStore store;
        ASSERT_TRUE(store.open(path_, ""));
        // Taken after the open, so that anything the open itself writes is not counted as the
        // save's work.
        const std::string before = fileBytes();
        // The sample's header is the stored "Preview" row; a header save
        // leaves the windows alone.
        WindowConfigRecord record = sampleRecord();
        row.change(record);
        // True means that the file now holds the record's header, whether or not anything had to
        // be written.
        EXPECT_TRUE(store.saveWindowConfig("Preview", record));
        EXPECT_EQ(fileBytes() != before, row.writes);
        EXPECT_EQ(cli(kHeaderRows), row.headers);
        // The dump does not show a value's type, so this checks that ForeNum is stored as a
        // number, above all after the '4 windows' case.
        EXPECT_EQ(cli("SELECT typeof(ForeNum) FROM WindowConfig WHERE WindowType = 'Preview';"), "integer\n");
    }
}

TEST_F(WindowConfigFile, SavedRecordLoadsBackWithQuotesAndVipMarking) {
    // One record is saved under three types, so differences between the loaded records come from
    // the type alone.
    const WindowConfigRecord record = sampleRecord();
    WindowConfigStore store;
    ASSERT_TRUE(store.open(path_, ""));
    ASSERT_TRUE(store.saveAll("Preview", record));
    ASSERT_TRUE(store.saveAll("PreviewVIP", record));
    ASSERT_TRUE(store.saveAll("Playback", record));

    struct Row {
        const char* type;
        const char* windows;
    };
    // The v mark is not stored, as WindowInfo has no column for it. The load derives it from the
    // type: v0 for "Preview", v1 for "PreviewVIP" and no mark for "Playback".
    const Row rows[] = {
        {"Preview", "0:IT'S/1@2v0#7d4s1l 5:Bv0#0"},
        {"PreviewVIP", "0:IT'S/1@2v1#7d4s1l 5:Bv1#0"},
        {"Playback", "0:IT'S/1@2#7d4s1l 5:B#0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        WindowConfigRecord loaded;
        ASSERT_TRUE(store.load(row.type, loaded));
        EXPECT_EQ(loaded.windows[5].GroupID, "o'clock");
        // The group id with the quote has been checked by itself; a plain one takes its place so
        // that the compact description can be compared, which gives the #0 on window 5.
        loaded.windows[5].GroupID = "0";
        EXPECT_EQ(describeWindows(loaded), row.windows);
        EXPECT_EQ(loaded.SelectedWindowIndex, 5);
        EXPECT_EQ(loaded.TourRoundRate, 30);
    }
}

// Rows written by hand, loaded into a reset "Preview" record.
TEST_F(WindowConfigFile, HandWrittenRowsLoadLeniently) {
    // The five numbers are the header fields after the load, in the column order of WindowConfig.
    struct Row {
        const char* name;
        const char* sql;
        const char* windows;  // after the load
        int foreNum, foreIndex, selected, pageLayout, tourRate;
    };
    // In the text case SQLite turns '7' and ' -2' into integers on insert, while '3 cameras' stays
    // text and is read as 3. '1.9' loads as 1; 'yes' and 'high' leave IsLocal false and Quality
    // -1. 4294967296 is 2^32 and would be cut to 0 in 32 bits, a valid channel, so ChannelID keeps
    // its reset value -1. In the header, ForeIndex 64 falls back to 0 and SelectedWindowIndex 99
    // to -1.
    const Row rows[] = {
        {"no rows: the reset values stay", "", "", 0, 0, -1, 9, 8},
        {"window indexes 64 and -1 are skipped",
         "INSERT INTO WindowInfo VALUES ('Preview', 64, 'X', 0, '', 0, 1, 1, 1);"
         "INSERT INTO WindowInfo VALUES ('Preview', -1, 'Y', 0, '', 0, 1, 1, 1);"
         "INSERT INTO WindowInfo VALUES ('Preview', 63, 'Z', 0, '', 0, 1, 1, 1);",
         "63:Z@1v0d1s1", 0, 0, -1, 9, 8},
        {"a window index that is NULL or no number is skipped",
         "INSERT INTO WindowInfo VALUES ('Preview', NULL, 'X', 0, '', 0, 1, 1, 1);"
         "INSERT INTO WindowInfo VALUES ('Preview', 'first', 'Y', 0, '', 0, 1, 1, 1);",
         "", 0, 0, -1, 9, 8},
        {"text in integer columns: a leading number counts, other text leaves the field",
         "INSERT INTO WindowInfo VALUES ('Preview', '7', 'A', '3 cameras', NULL, 'yes', 'high', ' -2', '1.9');",
         "7:A/3v0d-2s1", 0, 0, -1, 9, 8},
        {"IsLocal of any non-zero number is true", "INSERT INTO WindowInfo VALUES ('Preview', 1, 'A', 0, '', '2', -1, -1, -1);",
         "1:Av0l", 0, 0, -1, 9, 8},
        {"a number past 32 bits leaves the field",
         "INSERT INTO WindowInfo VALUES ('Preview', 1, 'A', 4294967296, '', 0, -1, -1, -1);", "1:A/-1v0", 0, 0, -1, 9, 8},
        {"rows of other types are not read", "INSERT INTO WindowInfo VALUES ('Playback', 1, 'A', 0, '', 0, 1, 1, 1);"
         "INSERT INTO WindowConfig VALUES ('PreviewVIP', 5, 5, 5, 5, 5);",
         "", 0, 0, -1, 9, 8},
        {"the header row", "INSERT INTO WindowConfig VALUES ('Preview', 4, 60, 2, 1, 30);", "", 4, 60, 2, 1, 30},
        {"header indexes outside -1..63 read as their reset values",
         "INSERT INTO WindowConfig VALUES ('Preview', 4, 64, 99, 1, 30);", "", 4, 0, -1, 1, 30},
        {"header text and NULL leave their fields",
         "INSERT INTO WindowConfig VALUES ('Preview', 'many', NULL, '12th', NULL, 'x');", "", 0, 0, 12, 9, 8},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::remove(path_.c_str());
        seed(row.sql);
        WindowConfigContext context(path_, "");
        ASSERT_TRUE(context.IsPersistent());
        WindowConfigRecord& record = *context.GetPreviewConfig(0);
        // The reload must drop this window, because the file has no row for it. The values 9 and 8
        // below survive the reset, so a header field that the load leaves alone can be told from
        // one set to zero.
        setWindows(record, "5:OLD");
        record.PageLayoutIndex = 9;
        record.TourRoundRate = 8;
        // Unusable values are passed over one by one; they do not make the reload fail.
        EXPECT_TRUE(context.ReloadPreviewConfig(0));
        EXPECT_EQ(describeWindows(record), row.windows);
        EXPECT_EQ(record.ForeNum, row.foreNum);
        EXPECT_EQ(record.ForeIndex, row.foreIndex);
        EXPECT_EQ(record.SelectedWindowIndex, row.selected);
        EXPECT_EQ(record.PageLayoutIndex, row.pageLayout);
        EXPECT_EQ(record.TourRoundRate, row.tourRate);
    }
}

TEST_F(WindowConfigFile, PlaintextFileIsMigratedOnOpen) {
    if (!halvo::test::haveProgram("sqlite3")) GTEST_SKIP() << "sqlite3 command line not installed";
    // Without SQL among its arguments sqlite3 reads the statements as input, and it writes an
    // unencrypted file with the same tables that open would create.
    const auto made = halvo::test::runCommand(
        {"sqlite3", path_},
        "CREATE TABLE WindowConfig (WindowType TEXT PRIMARY KEY, ForeNum INTEGER, ForeIndex INTEGER,"
        " SelectedWindowIndex INTEGER, PageLayoutIndex INTEGER, TourRoundRate INTEGER);"
        "CREATE TABLE WindowInfo (WindowType TEXT, WindowIndex INTEGER, DeviceID TEXT, ChannelID INTEGER,"
        " GroupID TEXT, IsLocal INTEGER, Quality INTEGER, DisplayMode INTEGER, VoiceEnable INTEGER,"
        " PRIMARY KEY(WindowType, WindowIndex));"
        "INSERT INTO WindowInfo VALUES ('PreviewVIP', 2, 'PLAIN', 1, '', 0, 0, -1, -1);"
        "INSERT INTO WindowConfig VALUES ('PreviewVIP', 1, 2, 2, 0, 0);\n");
    ASSERT_EQ(made.exitCode, 0) << made.err;

    // The key for this path is already registered, so the open meets a plaintext file where it
    // expects an encrypted one. It has to convert the file and keep its rows.
    WindowConfigContext context(path_, "");
    ASSERT_TRUE(context.IsPersistent());
    ASSERT_TRUE(context.ReloadPreviewConfig(1));
    // Index 1 selects "PreviewVIP", hence v1. Quality 0 is printed as @0, since only -1 is left
    // out.
    EXPECT_EQ(describeWindows(*context.GetPreviewConfig(1)), "2:PLAIN/1@0v1");
    EXPECT_EQ(context.GetPreviewConfig(1)->SelectedWindowIndex, 2);
    // Both directions are checked: plain sqlite3 can no longer read the file, and the command line
    // with the key finds the same row.
    const auto plain = halvo::test::runCommand({"sqlite3", path_, "SELECT count(*) FROM WindowInfo;"});
    EXPECT_NE(plain.exitCode, 0) << "still plaintext: " << plain.out;
    EXPECT_EQ(cli(kWindowRows), "PreviewVIP|2|PLAIN|1||0|0|-1|-1\n");
}

TEST_F(WindowConfigFile, FailingStatementRollsTheWholeSaveBack) {
    WindowConfigContext context(path_, "");
    ASSERT_TRUE(context.IsPersistent());
    WindowConfigRecord& record = *context.GetPreviewConfig(0);
    setWindows(record, "0:OLD0");
    record.SelectedWindowIndex = 0;
    ASSERT_TRUE(context.SwapPreviewWindows(0, 1, 0));  // saves OLD0 in window 1, selected 1
    // RAISE(ABORT) undoes only the failing insert and leaves the transaction open. Rows 0 to 39
    // and the removal of the old row therefore disappear only if the store itself rolls back.
    cli("CREATE TRIGGER refuse40 BEFORE INSERT ON WindowInfo WHEN NEW.WindowIndex = 40"
        " BEGIN SELECT RAISE(ABORT, 'window 40 refused'); END;");
    const std::string windowsBefore = cli(kWindowRows);
    const std::string headersBefore = cli(kHeaderRows);
    ASSERT_EQ(windowsBefore, "Preview|1|OLD0|0||0|-1|-1|-1\n");

    setWindows(record, fullPage());
    // The swap changes the record first and saves afterwards, so false means "not stored", not
    // "not swapped".
    EXPECT_FALSE(context.SwapPreviewWindows(1, 2, 0));
    EXPECT_EQ(cli(kWindowRows), windowsBefore) << "rows 0..39 were rolled back";
    EXPECT_EQ(cli(kHeaderRows), headersBefore);
    // The record keeps the change that could not be saved.
    EXPECT_EQ(record.windows[1].DeviceID, "W2");
    EXPECT_EQ(record.SelectedWindowIndex, 2);
    // A placement does not report its failed write.
    WindowConfigRecord request;
    addEntries(request.requestedWindows, "W40");
    // The page still has a window 40, so this save meets the trigger again; true speaks only for
    // the placement in memory.
    EXPECT_TRUE(context.AddPreviewWindows(0, true, true, 0, request));
    EXPECT_EQ(cli(kWindowRows), windowsBefore);
    // Other writes go on working.
    EXPECT_TRUE(context.SetSelectedIndex(7, 0));
    // The trigger guards WindowInfo only, so a header write gets through. It writes the record as
    // it stands in memory: ForeIndex 2 comes from the swap whose save was rolled back, and 7 from
    // the new selection.
    EXPECT_EQ(headersBefore, "Preview|0|1|1|-1|0\n");
    EXPECT_EQ(cli(kHeaderRows), "Preview|0|2|7|-1|0\n");
}

TEST_F(WindowConfigFile, EmptyPathWorksInMemoryAndLeavesNoFile) {
    {
        WindowConfigContext context("", "");
        EXPECT_FALSE(context.IsPersistent());
        WindowConfigRecord request;
        addEntries(request.requestedWindows, "A B");
        EXPECT_TRUE(context.AddPreviewWindows(0, true, true, 0, request));
        EXPECT_TRUE(context.SetWindowQuality(0, 2, 0));
        EXPECT_TRUE(context.SetSelectedIndex(1, 0));
        EXPECT_TRUE(context.SwapPreviewWindows(0, 1, 0));
        EXPECT_TRUE(context.ClearPreviewWindow(0, 0));
        // After the swap and the clear, A is still in window 1. The reload resets the record and
        // has no file to read from, so the page ends up empty although the call succeeds.
        EXPECT_TRUE(context.ReloadPreviewConfig(0));
        EXPECT_EQ(describeWindows(*context.GetPreviewConfig(0)), "");
    }
    {
        // A file that cannot be opened leaves the context in memory as well.
        WindowConfigContext context(dir_.file("missing/windowConfig.db"), "");
        EXPECT_FALSE(context.IsPersistent());
        EXPECT_TRUE(context.SetPageLayout(2, 0));
    }
    // With -mindepth 1 the directory itself is not listed, so any output is a file that one of the
    // two contexts left behind.
    const auto listing = halvo::test::runCommand({"find", dir_.path(), "-mindepth", "1"});
    EXPECT_EQ(listing.out, "");
}

// Which context operations write which rows.
TEST_F(WindowConfigFile, ContextWritesThroughToTheFile) {
    WindowConfigContext context(path_, "");
    ASSERT_TRUE(context.IsPersistent());
    WindowConfigRecord request;
    addEntries(request.requestedWindows, "A B/1");

    // The second argument carries the placement out and the third saves it. Saving needs both, as
    // the three calls show.
    EXPECT_TRUE(context.AddPreviewWindows(0, false, true, 0, request));
    EXPECT_EQ(cli(kWindowRows), "") << "a dry run writes nothing, even with save";
    EXPECT_TRUE(context.AddPreviewWindows(0, true, false, 0, request));
    EXPECT_EQ(cli(kWindowRows), "") << "without save nothing is written";
    // A and B are already in the record from the call before. Placing them again leaves them in
    // windows 0 and 1 and adds no second copy.
    EXPECT_TRUE(context.AddPreviewWindows(0, true, true, 0, request));
    EXPECT_EQ(cli(kWindowRows), "Preview|0|A|0||0|-1|-1|-1\nPreview|1|B|1||0|-1|-1|-1\n");

    // Each setter changes one column of one row: B gets Quality 3, A gets VoiceEnable 1, and the
    // rest of both rows stays.
    EXPECT_TRUE(context.SetWindowQuality(1, 3, 0));
    EXPECT_TRUE(context.SetWindowVoice(0, 1, 0));
    EXPECT_EQ(cli(kWindowRows), "Preview|0|A|0||0|-1|-1|1\nPreview|1|B|1||0|3|-1|-1\n");
    EXPECT_TRUE(context.SetForegroundRange(4, 0, 0));
    EXPECT_TRUE(context.SetSelectedIndex(1, 0));
    EXPECT_TRUE(context.SetPageLayout(2, 0));
    EXPECT_EQ(cli(kHeaderRows), "Preview|4|0|1|2|0\n");

    // Moving B into window 5: its old row goes at once, even without save,
    // but not in a dry run.
    WindowConfigRecord move;
    addEntries(move.requestedWindows, "B/1");
    EXPECT_TRUE(context.SetPreviewWindow(5, true, false, false, 0, move));
    EXPECT_EQ(cli("SELECT WindowIndex FROM WindowInfo;"), "0\n1\n");
    // From here until the next full save B is in window 5 in memory but has no row in the file.
    EXPECT_TRUE(context.SetPreviewWindow(5, true, true, false, 0, move));
    EXPECT_EQ(cli("SELECT WindowIndex FROM WindowInfo;"), "0\n");
    // The swap saves the whole page, which brings B back as row 6. Quality 3 is still there
    // because it moved along with the window in memory.
    EXPECT_TRUE(context.SwapPreviewWindows(5, 6, 0));
    EXPECT_EQ(cli("SELECT WindowIndex, DeviceID, Quality FROM WindowInfo;"), "0|A|-1\n6|B|3\n");
    EXPECT_TRUE(context.ClearPreviewWindow(0, 0));
    EXPECT_EQ(cli("SELECT WindowIndex FROM WindowInfo;"), "6\n");

    // The playback record goes to its own rows; another context reads them.
    WindowConfigRecord playback;
    addEntries(playback.requestedWindows, "P");
    EXPECT_TRUE(context.AddPlaybackWindows(true, true, playback));
    // The second context opens the file while the first still has it open, and finds what was
    // saved without the first being closed.
    WindowConfigContext other(path_, "");
    ASSERT_TRUE(other.ReloadPreviewConfig(0));
    EXPECT_EQ(describeWindows(*other.GetPreviewConfig(0)), "6:B/1@3v0");
    EXPECT_EQ(cli("SELECT WindowType, WindowIndex, DeviceID FROM WindowInfo WHERE WindowType = 'Playback';"),
              "Playback|0|P\n");
}

}  // namespace
