/*
 * Checks an encrypted device store against a real file: it writes through the store's methods,
 * then looks at the result by the store's own reads, by the sqlcipher command line opening the
 * same file with the same key, or both. The fixture registers the key for the file's path before
 * it opens the store. Its query helper serves to inspect rows and also to plant rows and a trigger
 * that the store itself would not write. Other tests cover closed stores, saves that fail
 * half-way, refused keys, and the step that turns stored capability texts into the records a
 * device or channel holds in memory.
 */
#include "business/device/device_info_sqlite.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "business/device/alarm_audio_type_capability.h"
#include "business/device/channel_info.h"
#include "business/device/device_module_capabilities.h"
#include "business/device/fish_eye_capability.h"
#include "business/device/image_capability.h"
#include "business/device/ipc_audio_capability.h"
#include "business/device/motor_capability.h"
#include "business/device/ptz_capability.h"
#include "business/device/smart_detection_capability.h"
#include "business/device/speed_scale.h"
#include "business/device/device_info.h"
#include "business/device/substitute_device_id.h"
#include "business/device/json/record_io.h"
#include "tests/support/log_capture.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"
#include "util/sql/sqlite_encrypted.h"
#include "util/string/directories.h"

namespace {

using namespace kbusiness::device;
namespace json = kbusiness::device::json;
using halvo::test::sqlcipher;
using halvo::test::TempDir;
using kutil::sql::SQLiteEncrypted;

// A store open in a fresh folder under a registered key.
class DeviceInfoSQLiteTest : public ::testing::Test {
protected:
    // Skipping in SetUp keeps the test body from running, so a machine without the program reports
    // a skip and not a row of failures from query().
    void SetUp() override {
        if (!halvo::test::haveProgram("sqlcipher")) GTEST_SKIP() << "sqlcipher command line not installed";
        folder_ = dir_.file("user/a");
        // The key is registered for a path, not handed to open(), so this must come first and must
        // use the same databasePath() that open() arrives at for the folder.
        SQLiteEncrypted::setKey(DeviceInfoSQLite::databasePath(folder_), key_);
        ASSERT_EQ(store_.open(folder_), 0);
    }
    std::string db() const { return DeviceInfoSQLite::databasePath(folder_); }
    // Runs SQL in a separate sqlcipher process on the store's file. The .nullvalue setting prints
    // a NULL cell as NULL, which sets it apart from an empty text. Columns come back joined by '|'
    // and each row ends in a newline. A failing statement marks the test as failed but does not
    // stop it.
    std::string query(const std::string& sql) {
        auto r = sqlcipher(db(), ".nullvalue NULL\n" + sql, key_);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    }

    // Members are destroyed in reverse order, so the store goes before the folder object that its
    // file lives in. Keep this one above store_.
    TempDir dir_;
    std::string folder_;
    std::string key_ = halvo::test::makeDatabaseKey(24);
    DeviceInfoSQLite store_;
};

// The substitution table is empty for good: rows stored under a key are
// found again only through the same key, so every byte stays as it is and
// ids that differ in case keep rows of their own.
TEST(SubstituteDeviceId, EveryIdIsItsOwnKey) {
    EXPECT_EQ(substituteDeviceId(""), "");
    // Bytes from 128 up are not valid UTF-8 when they stand alone, so the loop also shows that an
    // id is handled as plain bytes. Byte 0 is not covered.
    for (int b = 1; b < 256; ++b) {
        const std::string id = "x" + std::string(1, static_cast<char>(b)) + "y";
        EXPECT_EQ(substituteDeviceId(id), id) << "byte " << b;
    }
    EXPECT_EQ(substituteDeviceId("ab12-Cd_\xC3\xA4"), "ab12-Cd_\xC3\xA4");
    EXPECT_NE(substituteDeviceId("dev1"), substituteDeviceId("DEV1"));
}

TEST_F(DeviceInfoSQLiteTest, OpenMakesTheTablesUnderTheKey) {
    EXPECT_EQ(query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name;"),
              "ChannelInfoTable\nDeviceInfoTable\n");
    EXPECT_NE(sqlcipher(db(), "SELECT count(*) FROM DeviceInfoTable;").exitCode, 0)
        << "the file is not readable without the key";
    // The row written next is looked up in the file under folder_, which shows that the second
    // path was ignored although open() answered 0.
    EXPECT_EQ(store_.open(dir_.file("elsewhere")), 0) << "a second open keeps the first file";
    EXPECT_TRUE(store_.updateBasicInfo("d", "{}"));
    EXPECT_EQ(query("SELECT DeviceID FROM DeviceInfoTable;"), "d\n");
    EXPECT_EQ(store_.close(), 0);
    // Closing a store that is already closed also answers 0, so a caller need not track whether it
    // has closed it.
    EXPECT_EQ(store_.close(), 0);
    EXPECT_FALSE(store_.updateBasicInfo("d", "{}")) << "a closed store fails";
}

// Every operation of a store that is not open fails and touches neither the
// caller's outputs nor the file it had open.
TEST_F(DeviceInfoSQLiteTest, EveryOperationOfAClosedStoreFails) {
    // Gives the file a row for "d", so that an update or delete of "d" that wrongly went through
    // would show in the comparison at the end.
    ASSERT_TRUE(store_.updateBasicInfo("d", "{\"kept\":1}"));
    ASSERT_EQ(store_.close(), 0);
    const std::string rowsBefore = query("SELECT * FROM DeviceInfoTable; SELECT * FROM ChannelInfoTable;");
    const std::string text = "{}";
    DeviceInfoRow row;
    row.basicInfo = "{}";
    ChannelInfoRow channel;
    channel.channelId = 0;
    channel.channelBaseInfo = "{}";
    struct Case {
        const char* name;
        std::function<bool()> call;
    };
    // Each entry yields true when something went wrong. A read does so if it reports success or if
    // its output differs from the value planted beforehand: readAllDevices starts with one row, so
    // a list cleared to size 0 counts as wrong even when the call returned false. The writes are
    // judged by their return value here and by the file's rows after the loop. The lambdas refer
    // to the locals above, so they must run within this test.
    const Case cases[] = {
        {"readAllDevices",
         [&] {
             std::vector<DeviceInfoRow> rows(1);
             return store_.readAllDevices(rows) || rows.size() != 1;
         }},
        {"readBasicInfoList",
         [&] {
             std::vector<std::string> texts{"x"};
             return store_.readBasicInfoList(texts) || texts != std::vector<std::string>{"x"};
         }},
        {"readDevice",
         [&] {
             DeviceInfoRow out;
             out.basicInfo = "x";
             std::vector<ChannelInfoRow> channels;
             return store_.readDevice("d", true, out, channels) || out.basicInfo != "x" || !channels.empty();
         }},
        {"readChannels",
         [&] {
             std::vector<ChannelInfoRow> channels;
             return store_.readChannels("d", channels) || !channels.empty();
         }},
        {"readBasicInfo",
         [&] {
             std::string out = "x";
             return store_.readBasicInfo("d", out) || out != "x";
         }},
        {"readExtraCapability",
         [&] {
             std::string out = "x";
             return store_.readExtraCapability("d", out) || out != "x";
         }},
        {"readCapabilities",
         [&] {
             DeviceCapabilityCells cells;
             cells.motorCap = "x";
             return store_.readCapabilities("d", cells) || cells.motorCap != "x";
         }},
        {"updateColumns", [&] { return store_.updateColumns("d", {{DeviceColumn::MotorCap, &text}}); }},
        {"updateBasicInfo", [&] { return store_.updateBasicInfo("e", text); }},
        {"saveDevice", [&] { return store_.saveDevice("e", row, {channel}); }},
        {"saveDevices",
         [&] {
             auto record = std::make_shared<DeviceSaveRecord>();
             record->deviceId = "e";
             record->row = row;
             return store_.saveDevices({record});
         }},
        {"deleteDevices", [&] { return store_.deleteDevices({"d"}); }},
        {"updateCapability", [&] { return store_.updateCapability("d", std::make_shared<MotorCapability>()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.call());
    }
    EXPECT_FALSE(store_.isOpen());
    // The rows are read by the other process, which opens the file itself, so the check works
    // while the store is closed.
    EXPECT_EQ(query("SELECT * FROM DeviceInfoTable; SELECT * FROM ChannelInfoTable;"), rowsBefore);
}

TEST_F(DeviceInfoSQLiteTest, ColumnUpdatesAndReads) {
    // Single quotes, escaped double quotes and a DROP TABLE in one text: pasted into a statement
    // it would end the literal early, so the text only survives if it is bound as a value.
    const std::string motor = R"({"quote":"it's \"x\"; DROP TABLE DeviceInfoTable;--"})";
    ASSERT_TRUE(store_.updateColumns("Dev1", {{DeviceColumn::MotorCap, &motor}}));
    // Updating a column of an unknown device creates its row first. The columns not named stay
    // NULL, not empty.
    EXPECT_EQ(query("SELECT DeviceID, BasicInfo, MotorCap FROM DeviceInfoTable;"), "Dev1|NULL|" + motor + "\n");
    EXPECT_FALSE(store_.updateColumns("dev2", {})) << "an empty list creates the row and fails";
    EXPECT_EQ(query("SELECT count(*) FROM DeviceInfoTable;"), "2\n");

    // Columns named by their texts: set in list order in one update; a name
    // outside the table's text columns refuses the update and creates no row.
    const std::string ptz = R"({"supportPark":true})";
    const std::string motorAgain = R"({"m":2})";
    ASSERT_TRUE(store_.updateColumns("Dev1", {{"PTZCap", &ptz}, {"MotorCap", &motorAgain}}));
    EXPECT_EQ(query("SELECT PTZCap, MotorCap FROM DeviceInfoTable WHERE DeviceID = 'Dev1';"),
              ptz + "|" + motorAgain + "\n");
    // The names are the key column, a wrong case, a column of the other table, and a piece of SQL.
    // Each list begins with the valid ModuleSpec, so the whole list has to be checked before
    // anything is written: a row for dev3 would raise the count from 2 to 3.
    for (const char* name : {"DeviceID", "motorcap", "ChannelBaseInfo", "MotorCap = 'x', BasicInfo"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(store_.updateColumns("dev3", {{"ModuleSpec", &ptz}, {name, &ptz}}));
    }
    EXPECT_EQ(query("SELECT count(*) FROM DeviceInfoTable;"), "2\n");
    EXPECT_EQ(query("SELECT ModuleSpec FROM DeviceInfoTable WHERE DeviceID = 'Dev1';"), "NULL\n");
    // MotorCap holds the second text by now; the first is put back because the reads below compare
    // against it.
    ASSERT_TRUE(store_.updateColumns("Dev1", {{DeviceColumn::MotorCap, &motor}}));

    DeviceInfoRow row;
    row.basicInfo = "kept";
    std::vector<ChannelInfoRow> channels;
    ASSERT_TRUE(store_.readDevice("Dev1", true, row, channels));
    EXPECT_EQ(row.basicInfo, "kept") << "a NULL cell leaves the field";
    EXPECT_EQ(row.capabilities.motorCap, motor) << "texts with quotes and SQL come back unchanged";

    // A device without a row is not an error: the read returns true and leaves the row as it was.
    // A caller who must tell "not found" from "found" has to compare with the value it started
    // from.
    DeviceInfoRow none;
    none.basicInfo = "untouched";
    EXPECT_TRUE(store_.readDevice("missing", true, none, channels));
    EXPECT_EQ(none.basicInfo, "untouched");
    EXPECT_TRUE(channels.empty());

    auto alarm = std::make_shared<AlarmAudioTypeCapability>();
    alarm->alarmAudioTypes = {1, 2};
    ASSERT_TRUE(store_.updateCapability("Dev1", alarm));
    // A null record is reported as a success and leaves the column NULL, as the AudioCap cell
    // below shows.
    ASSERT_TRUE(store_.updateCapability("Dev1", std::shared_ptr<IPCAudioCapability>()));
    // The record is written as it stands: alarmAudioTypeNum stays at 0 beside two listed types,
    // because the number is a field of its own and is not counted from the list.
    EXPECT_EQ(query("SELECT AudioAlarmCap, AudioCap FROM DeviceInfoTable WHERE DeviceID = 'Dev1';"),
              R"({"alarmAudioTypeNum":0,"alarmAudioTypes":[1,2],"supportEventSeparateAudioAlarm":false,)"
              R"("supportUserCustomAudioAlarm":false,"userCustomAudioAlarmMaxNum":0}|NULL)" "\n");
    std::string extra;
    ASSERT_TRUE(store_.readExtraCapability("Dev1", extra));
    EXPECT_EQ(extra, "");
}

TEST_F(DeviceInfoSQLiteTest, SavesReplaceChannelRowsGivenAndKeepTheOthers) {
    DeviceInfoRow row;
    row.basicInfo = "b";
    row.extraValue = "e";
    std::vector<ChannelInfoRow> three(3);
    for (int i = 0; i < 3; ++i) {
        three[i].channelId = i;
        three[i].channelBaseInfo = "c" + std::to_string(i);
    }
    ASSERT_TRUE(store_.saveDevice("nvr", row, three));
    // Saves the same device again with channel 1 alone. Row 1 changes from "c1" to "new", while
    // rows 0 and 2 stay although this list does not name them.
    ChannelInfoRow again;
    again.channelId = 1;
    again.channelBaseInfo = "new";
    ASSERT_TRUE(store_.saveDevice("nvr", row, {again}));
    // ModuleSpec prints as nothing and not as NULL: a save writes an empty field as an empty text,
    // unlike a column update, which leaves the columns it does not name at NULL.
    EXPECT_EQ(query("SELECT ChannelID, ChannelBaseInfo, ModuleSpec FROM ChannelInfoTable ORDER BY ChannelID;"),
              "0|c0|\n1|new|\n2|c2|\n");
    // Rows the store does not write: a NULL and a negative channel number.
    query("INSERT INTO ChannelInfoTable (DeviceID, ChannelID) VALUES ('nvr', NULL), ('nvr', -4);");
    std::vector<ChannelInfoRow> read;
    ASSERT_TRUE(store_.readChannels("nvr", read));
    // The table holds five rows for this device by now, and the two planted by hand are left out
    // of the result.
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0].channelId, 0);

    auto batch = std::make_shared<DeviceSaveRecord>();
    batch->deviceId = "cam";
    batch->row.basicInfo = "x";
    ASSERT_TRUE(store_.saveDevices({batch}));
    EXPECT_EQ(query("SELECT BasicInfo, ExtraValue FROM DeviceInfoTable WHERE DeviceID = 'cam';"), "x|\n");

    // An empty list makes a delete fail, whereas saveDevices accepts one and returns true.
    EXPECT_FALSE(store_.deleteDevices({}));
    // An id without a row does not make the call fail. The channel count of 0 below includes the
    // planted NULL and -4 rows, so channel rows are removed by device id, whatever their number.
    ASSERT_TRUE(store_.deleteDevices({"nvr", "missing"}));
    EXPECT_EQ(query("SELECT count(*) FROM ChannelInfoTable; SELECT DeviceID FROM DeviceInfoTable;"), "0\ncam\n");
}

// More ids than one statement may bind (999 on Debian's engine): every
// listed device and its channels go, the one left out stays.
TEST_F(DeviceInfoSQLiteTest, DeletingMoreDevicesThanOneStatementBindsRemovesThemAll) {
    // With 999 values to a statement, the 2499 ids to delete need three statements.
    const int total = 2500;
    std::vector<std::shared_ptr<DeviceSaveRecord>> records;
    std::vector<std::string> ids;
    for (int i = 0; i < total; ++i) {
        auto r = std::make_shared<DeviceSaveRecord>();
        r->deviceId = "dev" + std::to_string(i);
        r->row.basicInfo = "b";
        ChannelInfoRow channel;
        channel.channelId = 0;
        r->channels = {channel};
        records.push_back(r);
        // Device 1700 stays out of the list. Cut into runs of 999, its place would fall in the
        // second run, so a delete that covered a range of ids instead of the listed ones would
        // take it too.
        if (i != 1700) ids.push_back(r->deviceId);
    }
    ASSERT_TRUE(store_.saveDevices(records));
    ASSERT_TRUE(store_.deleteDevices(ids));
    // Two selects, one line each: the first dev1700 is the device row, the second its channel row.
    EXPECT_EQ(query("SELECT DeviceID FROM DeviceInfoTable; SELECT DeviceID FROM ChannelInfoTable;"),
              "dev1700\ndev1700\n");
}

TEST_F(DeviceInfoSQLiteTest, SchemaIsTheTwoCreateStatements) {
    // SQLite keeps the text of a CREATE statement, so spacing inside the brackets counts in this
    // comparison. The column order matters as well, since SavedRowsReadBackCellForCell compares
    // the output of SELECT * with cellsOf().
    EXPECT_EQ(query(".schema"),
              "CREATE TABLE DeviceInfoTable (DeviceID TEXT PRIMARY KEY, BasicInfo TEXT,ModuleSpec TEXT,MotorCap TEXT,"
              "AudioCap TEXT,PTZCap TEXT,ImageCap TEXT,FishEyeCap TEXT,SmartDetCap TEXT,ScaleCap TEXT,"
              "AudioAlarmCap TEXT,ExtraCapability TEXT,ExtraValue TEXT);\n"
              "CREATE TABLE ChannelInfoTable ( DeviceID TEXT, ChannelID INTEGER,ChannelBaseInfo TEXT,ModuleSpec TEXT,"
              "MotorCap TEXT,PTZCap TEXT,ImageCap TEXT,FishEyeCap TEXT,SmartDetCap TEXT,AudioAlarmCap TEXT,"
              "ExtraValue TEXT,PRIMARY KEY(DeviceID, ChannelID));\n");
}

// Every cell of a row and of its channels a text of its own, with quotes,
// SQL and non-ASCII text in it.
DeviceSaveRecord fullRecord(const std::string& id, int channels) {
    int n = 0;
    // The counter runs on through the whole record, so two cells that were swapped on the way can
    // be told apart. For id "cam" the first text is {"v":"cam it's \"0\"; --é"}. The device row
    // uses numbers 0 to 11 and channel 0 goes on with 12 to 20.
    auto text = [&] { return "{\"v\":\"" + id + " it's \\\"" + std::to_string(n++) + "\\\"; --\xC3\xA9\"}"; };
    DeviceSaveRecord r;
    r.deviceId = id;
    r.row.basicInfo = text();
    DeviceCapabilityCells& c = r.row.capabilities;
    for (std::string* cell : {&c.moduleSpec, &c.motorCap, &c.audioCap, &c.ptzCap, &c.imageCap, &c.fishEyeCap,
                              &c.smartDetCap, &c.scaleCap, &c.audioAlarmCap, &c.extraCapability})
        *cell = text();
    r.row.extraValue = text();
    for (int i = 0; i < channels; ++i) {
        ChannelInfoRow ch;
        ch.channelId = i;
        for (std::string* cell : {&ch.channelBaseInfo, &ch.extraValue, &ch.moduleSpec, &ch.motorCap, &ch.ptzCap,
                                  &ch.imageCap, &ch.fishEyeCap, &ch.smartDetCap, &ch.audioAlarmCap})
            *cell = text();
        r.channels.push_back(ch);
    }
    return r;
}

// The order must follow the columns of DeviceInfoTable after DeviceID, because a test joins these
// cells with '|' and expects the line that SELECT * prints. A new column needs its place here too.
std::vector<std::string> cellsOf(const DeviceInfoRow& r) {
    const DeviceCapabilityCells& c = r.capabilities;
    return {r.basicInfo, c.moduleSpec,  c.motorCap, c.audioCap,      c.ptzCap,          c.imageCap,
            c.fishEyeCap, c.smartDetCap, c.scaleCap, c.audioAlarmCap, c.extraCapability, r.extraValue};
}

// Puts the channel number in front as text, so that one comparison of two lists covers the number
// and the texts.
std::vector<std::string> cellsOf(const ChannelInfoRow& r) {
    return {std::to_string(r.channelId), r.channelBaseInfo, r.moduleSpec,  r.motorCap,      r.ptzCap,
            r.imageCap,                  r.fishEyeCap,      r.smartDetCap, r.audioAlarmCap, r.extraValue};
}

TEST_F(DeviceInfoSQLiteTest, SavedRowsReadBackCellForCell) {
    const DeviceSaveRecord nvr = fullRecord("Nvr-1", 3);
    ASSERT_TRUE(store_.saveDevice(nvr.deviceId, nvr.row, nvr.channels));
    const auto rowCells = cellsOf(nvr.row);
    // The file as sqlcipher reads it, column by column in table order.
    std::string expected = nvr.deviceId;
    // The line starts with the device id, which cellsOf() leaves out, and each cell follows behind
    // its separator, as in "Nvr-1|{...}|{...}".
    for (const auto& cell : rowCells) expected += "|" + cell;
    EXPECT_EQ(query("SELECT * FROM DeviceInfoTable;"), expected + "\n");
    EXPECT_EQ(query("SELECT ChannelBaseInfo FROM ChannelInfoTable WHERE ChannelID = 2;"),
              nvr.channels[2].channelBaseInfo + "\n");

    DeviceInfoRow row;
    std::vector<ChannelInfoRow> channels;
    ASSERT_TRUE(store_.readDevice("Nvr-1", true, row, channels));
    EXPECT_EQ(cellsOf(row), rowCells);
    ASSERT_EQ(channels.size(), 3u);
    // Pairs by position, so this also expects the channels to come back in the order 0, 1, 2 in
    // which they were saved.
    for (size_t i = 0; i < channels.size(); ++i) EXPECT_EQ(cellsOf(channels[i]), cellsOf(nvr.channels[i]));

    std::vector<DeviceInfoRow> all;
    ASSERT_TRUE(store_.readAllDevices(all));
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(cellsOf(all[0]), rowCells);
    DeviceCapabilityCells caps;
    ASSERT_TRUE(store_.readCapabilities("Nvr-1", caps));
    EXPECT_EQ(caps.extraCapability, nvr.row.capabilities.extraCapability);
    EXPECT_EQ(caps.scaleCap, nvr.row.capabilities.scaleCap);
    std::string basic;
    ASSERT_TRUE(store_.readBasicInfo("Nvr-1", basic));
    EXPECT_EQ(basic, nvr.row.basicInfo);
    // The variable still holds the text of the read before, and the next line relies on that: a
    // read that finds no row must not clear it.
    EXPECT_TRUE(store_.readBasicInfo("nvr-1", basic)) << "another case is another device";
    EXPECT_EQ(basic, nvr.row.basicInfo) << "no row: the output stays";
}

// Rows the store did not write itself: NULL cells, NULL and negative
// channel numbers, quotes in the texts.
TEST_F(DeviceInfoSQLiteTest, SeededRowsLoadAsStored) {
    query("INSERT INTO DeviceInfoTable (DeviceID, BasicInfo, ModuleSpec) VALUES "
          "('a', NULL, '{\"q\":\"it''s\"}'), ('b', '', NULL), ('c', '{\"x\":\"\"\"\"}', NULL);"
          "INSERT INTO ChannelInfoTable (DeviceID, ChannelID, ChannelBaseInfo, MotorCap) VALUES "
          "('a', NULL, 'n', 'm'), ('a', -1, 'neg', NULL), ('a', 0, NULL, 'it''s'), ('a', 7, 'seven', NULL);");
    std::vector<DeviceInfoRow> all;
    ASSERT_TRUE(store_.readAllDevices(all));
    ASSERT_EQ(all.size(), 3u) << "every row, also those without a BasicInfo";
    std::vector<std::string> basics;
    ASSERT_TRUE(store_.readBasicInfoList(basics));
    // Only device c is listed: the NULL of a and the empty text of b are both passed over. The
    // text of c is not valid JSON and still comes back unchanged, so this read does not parse what
    // it returns.
    EXPECT_EQ(basics, std::vector<std::string>{"{\"x\":\"\"\"\"}"});

    DeviceInfoRow row;
    row.basicInfo = "before";
    row.capabilities.motorCap = "kept";
    std::vector<ChannelInfoRow> channels;
    ASSERT_TRUE(store_.readDevice("a", true, row, channels));
    EXPECT_EQ(row.basicInfo, "before") << "NULL leaves the field";
    EXPECT_EQ(row.capabilities.moduleSpec, "{\"q\":\"it's\"}");
    EXPECT_EQ(row.capabilities.motorCap, "kept");
    ASSERT_EQ(channels.size(), 2u) << "channels numbered NULL or below 0 are not returned";
    EXPECT_EQ(channels[0].channelId, 0);
    // The cell is NULL in the file. The row was newly made for the result, so leaving the field
    // alone gives an empty text, and NULL and empty look the same here.
    EXPECT_EQ(channels[0].channelBaseInfo, "");
    EXPECT_EQ(channels[0].motorCap, "it's");
    EXPECT_EQ(channels[1].channelId, 7);
    EXPECT_EQ(channels[1].channelBaseInfo, "seven");
}

// A save is one transaction: a statement that fails part-way (here a
// trigger on the third channel row) leaves nothing of that save, and a
// batch with such a save keeps none of its devices.
TEST_F(DeviceInfoSQLiteTest, AFailingStatementLeavesNoRowOfTheSave) {
    const DeviceSaveRecord before = fullRecord("nvr", 1);
    ASSERT_TRUE(store_.saveDevice(before.deviceId, before.row, before.channels));
    // RAISE(ABORT) undoes just the statement that failed and leaves the transaction open with its
    // earlier changes, so it takes a rollback by the store to clear them. The trigger goes by
    // channel number alone, so it also refuses the third channel of nvr2 further down, while cam,
    // which has no channels, never meets it.
    query("CREATE TRIGGER refuse BEFORE INSERT ON ChannelInfoTable WHEN NEW.ChannelID = 2 "
          "BEGIN SELECT RAISE(ABORT, 'third channel refused'); END;");
    const DeviceSaveRecord fresh = fullRecord("nvr", 3);
    EXPECT_FALSE(store_.saveDevice(fresh.deviceId, fresh.row, fresh.channels));
    EXPECT_EQ(query("SELECT BasicInfo FROM DeviceInfoTable;"), before.row.basicInfo + "\n");
    // Channel 1 comes before the refused one in the list and would show as a second line if any
    // part of the save had been kept.
    EXPECT_EQ(query("SELECT ChannelID, ChannelBaseInfo FROM ChannelInfoTable;"),
              "0|" + before.channels[0].channelBaseInfo + "\n");

    auto good = std::make_shared<DeviceSaveRecord>(fullRecord("cam", 0));
    auto bad = std::make_shared<DeviceSaveRecord>(fullRecord("nvr2", 3));
    // The valid device stands first, so its row has to be taken back when the last record fails.
    // The null entry is not the cause: the same list without the bad record succeeds two lines
    // below, so null entries are skipped.
    EXPECT_FALSE(store_.saveDevices({good, nullptr, bad}));
    EXPECT_EQ(query("SELECT DeviceID FROM DeviceInfoTable;"), "nvr\n");
    EXPECT_TRUE(store_.saveDevices({good, nullptr}));
    // With nothing to save the call still counts as a success.
    EXPECT_TRUE(store_.saveDevices({}));
    EXPECT_EQ(query("SELECT DeviceID FROM DeviceInfoTable ORDER BY DeviceID;"), "cam\nnvr\n");
}

// The general case answers false. The specialization below is chosen only when
// CapabilityColumn<T>::value exists; for other types that expression is ill-formed and drops out
// quietly, so the question can be asked of a type without a compile error.
template <class T, class = void>
constexpr bool hasCapabilityColumn = false;
template <class T>
constexpr bool hasCapabilityColumn<T, std::void_t<decltype(CapabilityColumn<T>::value)>> = true;

// Only the nine capability types have a column: updateCapability of any
// other type does not compile.
static_assert(hasCapabilityColumn<AlarmAudioTypeCapability> && hasCapabilityColumn<std::vector<SpeedScale>>);
// A single SpeedScale has no column although a vector of them has one: the list is stored as a
// whole.
static_assert(!hasCapabilityColumn<SpeedScale> && !hasCapabilityColumn<std::string> &&
              !hasCapabilityColumn<ChannelInfo>);
// The two audio types have similar names and columns, so their mapping is pinned at compile time,
// where a swap stops the build.
static_assert(capabilityColumn<IPCAudioCapability> == DeviceColumn::AudioCap &&
              capabilityColumn<AlarmAudioTypeCapability> == DeviceColumn::AudioAlarmCap);

TEST_F(DeviceInfoSQLiteTest, EachCapabilityTypeWritesItsColumn) {
    struct Case {
        const char* column;
        std::function<bool()> write;
    };
    const std::string id = "cam";
    // The generic lambda keeps the static type of each record, and updateCapability picks the
    // column from that type. The inner lambda holds its own copies of the id and the pointer and
    // gives the differing types one signature, so they fit in one table.
    auto with = [&](auto record) { return [this, id, record] { return store_.updateCapability(id, record); }; };
    const std::vector<Case> cases = {
        {"ModuleSpec", with(std::make_shared<DeviceModuleSpec>())},
        {"MotorCap", with(std::make_shared<MotorCapability>())},
        {"AudioCap", with(std::make_shared<IPCAudioCapability>())},
        {"PTZCap", with(std::make_shared<PTZCapability>())},
        {"ImageCap", with(std::make_shared<ImageCapability>())},
        {"FishEyeCap", with(std::make_shared<FishEyeCapability>())},
        {"SmartDetCap", with(std::make_shared<SmartDetectionCapability>())},
        {"ScaleCap", with(std::make_shared<std::vector<SpeedScale>>(1))},
        {"AudioAlarmCap", with(std::make_shared<AlarmAudioTypeCapability>())},
    };
    std::string written;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column);
        ASSERT_TRUE(c.write());
        // Adds one test per column to a single SQL expression, "(ModuleSpec IS NOT NULL) || ',' ||
        // (MotorCap IS NOT NULL)" and so on, which yields a 1 for each column that was filled.
        written += std::string(written.empty() ? "" : " || ',' || ") + "(" + c.column + " IS NOT NULL)";
    }
    // One line of output means the nine writes shared one row. The three NULLs show that a
    // capability write leaves the remaining columns alone.
    EXPECT_EQ(query("SELECT " + written + ", BasicInfo, ExtraCapability, ExtraValue FROM DeviceInfoTable;"),
              "1,1,1,1,1,1,1,1,1|NULL|NULL|NULL\n");
    // The vector was made with one default element, so the cell is an array with the ratio 1 to 1.
    EXPECT_EQ(query("SELECT ScaleCap FROM DeviceInfoTable;"), "[{\"denominator\":1,\"numerator\":1}]\n");
}

TEST_F(DeviceInfoSQLiteTest, WrongKeyOrNotADatabaseLeavesTheFile) {
    ASSERT_TRUE(store_.updateBasicInfo("d", "{}"));
    ASSERT_EQ(store_.close(), 0);
    // Taken after close(), so the store has finished with the file. Comparing hashes catches a
    // change to a single byte by an open that was refused.
    const std::string before = halvo::test::fileSha256(db());

    // Registers a different key for the same path; the file itself is still encrypted under key_.
    SQLiteEncrypted::setKey(db(), halvo::test::makeDatabaseKey(25));
    DeviceInfoSQLite wrong;
    EXPECT_EQ(wrong.open(folder_), kutil::sql::SQLite::kKeyRefused);
    EXPECT_FALSE(wrong.isOpen());
    EXPECT_EQ(halvo::test::fileSha256(db()), before);

    const std::string other = dir_.file("junk");
    ASSERT_EQ(kutil::string::ensureDirectories(other), 0);
    {
        // The inner block closes the stream, so all 5000 bytes are in the file before it is
        // hashed.
        std::ofstream out(DeviceInfoSQLite::databasePath(other));
        out << std::string(5000, 'j');
    }
    const std::string junkBefore = halvo::test::fileSha256(DeviceInfoSQLite::databasePath(other));
    SQLiteEncrypted::setKey(DeviceInfoSQLite::databasePath(other), key_);
    // A file that is no database gives the same code as a wrong key, so a caller cannot tell the
    // two apart by it. The store object is the one that was refused before, which shows that it
    // can be tried again on another folder.
    EXPECT_EQ(wrong.open(other), kutil::sql::SQLite::kKeyRefused);
    EXPECT_FALSE(wrong.isOpen());
    EXPECT_EQ(halvo::test::fileSha256(DeviceInfoSQLite::databasePath(other)), junkBefore);

    // The temporary stream closes at the end of the statement and leaves a regular file. No folder
    // can be made below a file, so open() fails before there is a database to look at.
    std::ofstream(dir_.file("plainfile")) << "x";
    EXPECT_EQ(wrong.open(dir_.file("plainfile") + "/sub"), DeviceInfoSQLite::kFolderFailed);
}

TEST(DeviceCapabilityCells, DamagedCellsGiveStartingValuesOrCountAsEmpty) {
    auto device = std::make_shared<DeviceInfo>("d");
    auto ptz = std::make_shared<PTZCapability>();
    // Gives the device a record and a speed list beforehand, so the checks can tell a replaced
    // member from one that was kept.
    ptz->presetNumberMax = 9;
    auto& cache = device->getCapabilityCache();
    cache.ptzCapability.store(ptz);
    auto speeds = std::make_shared<std::vector<SpeedScale>>(2);
    cache.speedScales.store(speeds);
    DeviceCapabilityCells cells;
    // Two of the three keys are refused: the range has one element where more are needed, and
    // supportPark is a number and not a boolean. Only presetNumberMax is taken, hence the count of
    // 2 in the log line below.
    cells.ptzCap = R"({"pfPositionPanRange":[1],"presetNumberMax":4,"supportPark":1})";
    cells.motorCap = "not json";
    cells.audioCap = "{}";
    cells.scaleCap = R"({"numerator":2})";
    cells.smartDetCap = R"({"supportId":true})";
    // Must exist before the call below, since the tests read the messages written in between.
    halvo::test::LogCapture log;
    DeviceInfoSQLite::applyDeviceCapabilityCells(device, cells);
    const std::string lines = log.take();
    ASSERT_NE(cache.ptzCapability.load(), ptz) << "the cell's record replaces the held one";
    EXPECT_EQ(cache.ptzCapability.load()->presetNumberMax, 4);
    EXPECT_EQ(cache.ptzCapability.load()->pfPositionPanRange[1], 0.0f) << "a refused key counts as missing";
    EXPECT_FALSE(cache.ptzCapability.load()->supportPark);
    EXPECT_NE(lines.find("unreadable keys in PTZCap cell of [d] taken as missing: 2, first \"pfPositionPanRange\""),
              std::string::npos)
        << lines;
    ASSERT_TRUE(cache.motorCapability.load()) << "text that is not JSON gives the starting values";
    EXPECT_TRUE(json::equalValues(*cache.motorCapability.load(), MotorCapability()));
    EXPECT_NE(lines.find("unreadable MotorCap cell of [d]: not a JSON object"), std::string::npos) << lines;
    ASSERT_TRUE(cache.audioCapability.load());
    // The cell was "{}", so 15 is the value this field starts with when its key is missing.
    EXPECT_EQ(cache.audioCapability.load()->nvrAudioCapabilityValue, 15);
    // The pointer is unchanged: a damaged speed list keeps the old one, whereas a damaged object
    // cell such as MotorCap's replaces the member with starting values.
    EXPECT_EQ(cache.speedScales.load(), speeds) << "a speed cell that is not an array counts as empty";
    EXPECT_NE(lines.find("unreadable ScaleCap cell of [d]: not a JSON array, taken as empty"), std::string::npos)
        << lines;
    ASSERT_TRUE(cache.smartDetectionCapability.load());
    EXPECT_TRUE(cache.smartDetectionCapability.load()->supportId);
    EXPECT_FALSE(cache.alarmAudioTypeCapability.load()) << "an empty cell leaves the member";
    // A null device must be tolerated and has nothing to apply the cells to; the channel variant
    // is tried the same way at the end.
    DeviceInfoSQLite::applyDeviceCapabilityCells(nullptr, cells);

    auto channel = std::make_shared<ChannelInfo>();
    ChannelInfoRow row;
    row.fishEyeCap = R"({"radius":0.25})";
    row.moduleSpec = R"({"maxChannelNum":4})";
    DeviceInfoSQLite::applyChannelCapabilityCells(channel, row);
    ASSERT_TRUE(channel->getFishEyeCapability());
    // 0.25 has an exact binary form, so comparing for equality is sound.
    EXPECT_EQ(channel->getFishEyeCapability()->radius, 0.25f);
    EXPECT_EQ(channel->getModuleSpecSlot().copyValue().maxChannelNum, 4);
    DeviceInfoSQLite::applyChannelCapabilityCells(nullptr, row);
}

}  // namespace
