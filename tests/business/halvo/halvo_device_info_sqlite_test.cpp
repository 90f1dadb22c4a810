/*
 * Checks the encrypted device store against rows that the sqlcipher program writes and reads by
 * itself, so a mistake shared by the store's own reader and writer would still show. The helpers
 * turn JSON fixtures into seed SQL, the test class runs that SQL on a database in a temporary
 * folder, and the tests then open the folder with the store, load a cache or a single device, and
 * save back. The key for a database path is registered before the store opens it. The cell tests
 * at the end work on text and records in memory and open no database.
 */
#include "business/halvo/halvo_device_info_sqlite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/device/channel_info.h"
#include "business/device/device_store_cells.h"
#include "business/halvo/halvo_device_info_json.h"
#include "business/halvo/halvo_store_cells.h"
#include "tests/support/log_capture.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"
#include "util/log/log.h"
#include "util/sql/sqlite_encrypted.h"
#include "util/string/directories.h"

namespace {

using namespace kbusiness::HalvoBusiness;
using kbusiness::device::ChannelInfoRow;
using kbusiness::device::DeviceInfo;
using kbusiness::device::DeviceInfoRow;
using kbusiness::device::DeviceInfoSQLite;
using kutil::sql::SQLiteEncrypted;
using Json = nlohmann::json;

// A new record's stored text, as the record tables give it.
Json fixture(const std::string& form) {
    // A fixture file that is missing gives an empty text, on which Json::parse throws, so the test
    // fails instead of running on an empty record.
    std::ifstream in(halvo::test::sourceDir() + "/tests/business/device/fixtures/stored/" + form + ".default.json");
    std::stringstream text;
    text << in.rdbuf();
    return Json::parse(text.str());
}

// nlohmann's default object keeps its keys sorted, so equal records give equal text whatever order
// the keys were set in. The comparisons of whole cells rest on this.
std::string dump(const Json& j) { return j.dump(); }

// SQL text literal.
std::string lit(const std::string& text) {
    std::string out = "'";
    // A quote inside the text is doubled, as SQL asks: it's becomes 'it''s'.
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// The one type argument sets both type and subType; the seeds pass 1 for a recorder and 0 for a
// camera. Alias and password contain the id, so a cell loaded into the wrong device would be
// noticed, and the alias also carries text outside ASCII.
std::string basicInfo(const std::string& id, const std::string& parent, int channel, int type) {
    Json base = fixture("DeviceBaseInfo");
    base["type"] = type;
    base["subType"] = type;
    base["alias"] = "前门 " + id;
    base["password"] = "secret-" + id;
    return dump(Json{{"channelID", channel}, {"parentID", parent}, {"cloudDevID", id}, {"devInfo", base}});
}

// The seed inserts below give their values by position, without column names, so a change to the
// column order here has to be made in them too.
const char kCreate[] =
    "CREATE TABLE IF NOT EXISTS DeviceInfoTable (DeviceID TEXT PRIMARY KEY, BasicInfo TEXT,ModuleSpec TEXT,"
    "MotorCap TEXT,AudioCap TEXT,PTZCap TEXT,ImageCap TEXT,FishEyeCap TEXT,SmartDetCap TEXT,ScaleCap TEXT,"
    "AudioAlarmCap TEXT,ExtraCapability TEXT,ExtraValue TEXT);\n"
    "CREATE TABLE IF NOT EXISTS ChannelInfoTable ( DeviceID TEXT, ChannelID INTEGER,ChannelBaseInfo TEXT,"
    "ModuleSpec TEXT,MotorCap TEXT,PTZCap TEXT,ImageCap TEXT,FishEyeCap TEXT,SmartDetCap TEXT,AudioAlarmCap TEXT,"
    "ExtraValue TEXT,PRIMARY KEY(DeviceID, ChannelID));\n";

// The seed: a recorder of `channels` channels (0 included) and `cameras`
// cameras, as sqlcipher statements.
std::string seedSql(const std::string& recorderId, int channels, int cameras) {
    std::string sql = "BEGIN;\n";
    Json spec = fixture("DeviceModuleSpec");
    spec["maxChannelNum"] = channels;
    Json ids = Json::array();
    // Pairs of channel number and child id, such as [0,"nvr-a-cam0"]. A channel row whose number
    // is not in this list is passed over on load, so each seeded channel needs its pair.
    for (int i = 0; i < channels; ++i) ids.push_back(Json::array({i, recorderId + "-cam" + std::to_string(i)}));
    Json disk = fixture("HarddiskCapabilityInfo");
    disk["supportHDExtend"] = true;
    Json fish = fixture("FishEyeCapability");
    // This is 0.1f widened to a double. The value survives the trip through the float field, so
    // the saved text can match the seeded one digit for digit.
    fish["radius"] = 0.10000000149011612;
    const std::string& key = recorderId;
    // A capability the device lacks is seeded as an empty string, which is also what a save writes
    // for it. A NULL here would make the seed and its saved copy differ, since the dump prints the
    // two differently.
    sql += "INSERT INTO DeviceInfoTable VALUES (" + lit(key) + "," + lit(basicInfo(recorderId, "", -1, 1)) + "," +
           lit(dump(spec)) + ",''," + lit(dump(fixture("IPCAudioCapability"))) + ",'','',''," +
           "'','[{\"denominator\":2,\"numerator\":1},{\"denominator\":1,\"numerator\":1}]','',"
           + lit(dump(Json{{"harddiskCap", disk}})) + "," + lit(dump(Json{{"ids", ids}})) + ");\n";
    for (int i = 0; i < channels; ++i) {
        Json base = fixture("ChannelBaseInfo");
        base["index"] = i;
        // Names count from one while the index counts from zero, so channel 0 is named with a 1.
        base["name"] = "通道 " + std::to_string(i + 1);
        base["isActive"] = true;
        // Needs more than 32 bits, so a field that narrowed it on the way would change the saved
        // row.
        base["mac"] = 207060403200000LL + i;
        sql += "INSERT INTO ChannelInfoTable VALUES (" + lit(key) + "," + std::to_string(i) + "," + lit(dump(base)) +
               "," + lit(dump(fixture("DeviceModuleSpec"))) + ",'','',''," + lit(dump(fish)) + ",'','','');\n";
    }
    for (int c = 0; c < cameras; ++c) {
        // These ids end in -ipcN and have no parent, so the cameras stand alone. They are not the
        // -camN children listed in the recorder's table.
        const std::string id = recorderId + "-ipc" + std::to_string(c);
        const std::string& camKey = id;
        Json motor = fixture("MotorCapability");
        // Differs from camera to camera, so a test can tell whose cell was loaded: camera 2 has
        // 12.
        motor["maxXSpeed"] = 10 + c;
        sql += "INSERT INTO DeviceInfoTable VALUES (" + lit(camKey) + "," + lit(basicInfo(id, "", -1, 0)) + "," +
               lit(dump(fixture("DeviceModuleSpec"))) + "," + lit(dump(motor)) + ",''," +
               lit(dump(fixture("PTZCapability"))) + "," + lit(dump(fixture("ImageCapability"))) + ",''," +
               lit(dump(fixture("SmartDetectionCapability"))) + ",'','','','');\n";
    }
    // COMMIT stays the last statement, because the bad-cell test looks for it from the end and
    // puts its own statements in front of it.
    return sql + "COMMIT;\n";
}

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip raised in SetUp keeps the test body from running. The StoreCells tests use no
        // fixture class and so run without the program.
        if (!halvo::test::haveProgram("sqlcipher")) GTEST_SKIP() << "sqlcipher command line not installed";
    }
    // A folder whose deviceInfo.db was written by sqlcipher under the key.
    std::string seeded(const std::string& name, const std::string& sql) {
        const std::string folder = dir_.file(name);
        // SQLite creates a missing file but not a missing folder, so the folder has to exist
        // before sqlcipher runs.
        EXPECT_EQ(kutil::string::ensureDirectories(folder), 0);
        const std::string db = DeviceInfoSQLite::databasePath(folder);
        SQLiteEncrypted::setKey(db, key_);
        auto r = halvo::test::sqlcipher(db, std::string(kCreate) + sql, key_);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return folder;
    }
    // Registers the key and writes no database, so the store's own open or reopen starts from
    // nothing there.
    std::string keyed(const std::string& name) {
        const std::string folder = dir_.file(name);
        SQLiteEncrypted::setKey(DeviceInfoSQLite::databasePath(folder), key_);
        return folder;
    }
    std::string rows(const std::string& folder) {
        // The ordering makes the dump independent of the order in which rows were written, which a
        // save through the cache does not keep. Printing NULL as a word keeps it apart from an
        // empty string. Each row takes one line, with its cells parted by a bar.
        auto r = halvo::test::sqlcipher(DeviceInfoSQLite::databasePath(folder),
                                        ".nullvalue NULL\nSELECT * FROM DeviceInfoTable ORDER BY DeviceID;\n"
                                        "SELECT * FROM ChannelInfoTable ORDER BY DeviceID, ChannelID;",
                                        key_);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    }

    halvo::test::TempDir dir_;
    // One key serves seeding, the store and the dump. A folder made with another key could not be
    // read back by rows().
    std::string key_ = halvo::test::makeDatabaseKey(17);
};

TEST_F(StoreTest, SeededStoreLoadsAndSavesBackTheSameRows) {
    const std::string seed = seeded("seed", seedSql("nvr-a", 64, 3));
    HalvoDeviceInfoSQLite store;
    ASSERT_EQ(store.open(seed), 0);
    DeviceCache cache;
    cache.reset(256);
    ASSERT_TRUE(store.loadAllDevices(cache));
    // One recorder and three cameras; the 64 channels are part of the recorder and take no cache
    // entries of their own.
    EXPECT_EQ(cache.size(), 4u);
    {
        // The inner scope ends the iterator before the cache is used again.
        auto first = cache.iterator();
        ASSERT_TRUE(first.hasNext());
        EXPECT_EQ(first.next()->getDeviceId(), "nvr-a-ipc2") << "the last row read stands first";
    }

    // Asked for in capitals on purpose: the cache finds an id whatever its case, while the store's
    // rows do not, as the getDevice test shows.
    auto recorder = std::dynamic_pointer_cast<HalvoDeviceInfo>(cache.get("NVR-A"));
    ASSERT_TRUE(recorder);
    EXPECT_EQ(recorder->getPassword(), "secret-nvr-a");
    EXPECT_EQ(recorder->getChannelTable().size(), 64);
    for (int i : {0, 1, 63}) {
        SCOPED_TRACE(i);
        auto channel = recorder->getChannelTable().findChannel(i);
        ASSERT_TRUE(channel);
        EXPECT_EQ(channel->getName(), "通道 " + std::to_string(i + 1));
        EXPECT_TRUE(channel->isActive());
        ASSERT_TRUE(channel->getFishEyeCapability());
        EXPECT_EQ(channel->getFishEyeCapability()->radius, 0.1f);
        EXPECT_EQ(recorder->getChannelChildId(i), "nvr-a-cam" + std::to_string(i));
    }
    ASSERT_TRUE(recorder->getHarddiskCapability());
    // The cell holds true and the field an integer. A save turns it back into true, or the row
    // comparison below would fail.
    EXPECT_EQ(recorder->getHarddiskCapability()->supportHDExtend, 1);
    ASSERT_TRUE(recorder->getSpeedScaleList());
    EXPECT_EQ(recorder->getSpeedScaleList()->size(), 2u);
    auto camera = cache.get("nvr-a-ipc2");
    ASSERT_TRUE(camera);
    ASSERT_TRUE(camera->getCapabilityCache().motorCapability.load());
    EXPECT_EQ(camera->getCapabilityCache().motorCapability.load()->maxXSpeed, 12);

    // Saved into an empty store through the update path, sqlcipher reads back
    // the rows and cells of the seed.
    const std::string copy = keyed("copy");
    // The same store object moves to the new folder while the cache keeps the seed's devices, so
    // whatever reaches the copy has passed through the loaded objects. A cell that was dropped or
    // altered on load shows up as a difference in the dump.
    ASSERT_TRUE(store.reopen(copy));
    ASSERT_TRUE(store.updateAllDevices(cache));
    const std::string seedRows = rows(seed);
    EXPECT_EQ(rows(copy), seedRows);
    EXPECT_NE(seedRows.find("nvr-a|0|"), std::string::npos) << "channel 0 is stored";
    // Every cached device was saved, with all its channels.
    EXPECT_EQ(std::count(seedRows.begin(), seedRows.end(), '\n'), 4 + 64);
}

TEST_F(StoreTest, BadCellsAreSkippedAndTheRestLoads) {
    std::string sql = seedSql("nvr-b", 2, 2);
    // Put before the closing COMMIT, so the damage belongs to the same transaction as the seed.
    // The later checks depend on each kind of fault: text that is no JSON, an empty cell, a value
    // of the wrong type under one key, and an object where a list belongs.
    sql.insert(sql.rfind("COMMIT"),
               "INSERT INTO DeviceInfoTable (DeviceID, BasicInfo) VALUES ('JUNK', 'garbage'), ('EMPTY', '');\n"
               "UPDATE DeviceInfoTable SET MotorCap = '{\"maxXSpeed\":\"fast\"}', "
               "ScaleCap = '{\"numerator\":1}' WHERE DeviceID = 'nvr-b-ipc0';\n"
               "UPDATE ChannelInfoTable SET ChannelBaseInfo = '{\"isActive\":1}' WHERE ChannelID = 1;\n"
               // Channel rows the recorder cannot take: 7 is not in its
               // channel-to-child table, 5 is in it but beyond its channels.
               "UPDATE DeviceInfoTable SET ExtraValue = '{\"ids\":[[0,\"c0\"],[1,\"c1\"],[5,\"c5\"]]}' "
               "WHERE DeviceID = 'nvr-b';\n"
               "INSERT INTO ChannelInfoTable (DeviceID, ChannelID, ChannelBaseInfo) VALUES "
               "('nvr-b', 7, '{\"name\":\"stray seven\",\"isActive\":true}'), "
               "('nvr-b', 5, '{\"name\":\"stray five\",\"isActive\":true}');\n");
    const std::string folder = seeded("bad", sql);
    HalvoDeviceInfoSQLite store;
    ASSERT_EQ(store.open(folder), 0);
    DeviceCache cache;
    // Starts before the load, so that the lines the load writes are caught.
    halvo::test::LogCapture log;
    ASSERT_TRUE(store.loadAllDevices(cache));
    const std::string lines = log.take();
    // Five device rows are stored, but JUNK and EMPTY have no BasicInfo that reads, and a row
    // without it gives no device. The recorder and the two cameras remain.
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_NE(lines.find("BasicInfo cell does not read"), std::string::npos) << lines;
    EXPECT_NE(lines.find("unreadable keys in MotorCap cell of [nvr-b-ipc0]"), std::string::npos) << lines;
    EXPECT_NE(lines.find("unreadable ScaleCap cell of [nvr-b-ipc0]"), std::string::npos) << lines;
    EXPECT_NE(lines.find("unreadable ChannelBaseInfo cell of [nvr-b] channel 1"), std::string::npos) << lines;
    auto camera = cache.get("nvr-b-ipc0");
    ASSERT_TRUE(camera);
    ASSERT_TRUE(camera->getCapabilityCache().motorCapability.load()) << "a refused key counts as missing";
    // "fast" is no number, so that key falls back to its default of 0 while the record itself is
    // still made.
    EXPECT_EQ(camera->getCapabilityCache().motorCapability.load()->maxXSpeed, 0);
    EXPECT_TRUE(camera->getCapabilityCache().ptzCapability.load()) << "the row's other cells load";
    auto recorder = cache.get("nvr-b");
    ASSERT_TRUE(recorder);
    EXPECT_TRUE(recorder->getChannelTable().findChannel(0)->isActive());
    // The cell gives isActive as the number 1 instead of true, so it is refused and the channel
    // keeps its default.
    EXPECT_FALSE(recorder->getChannelTable().channelAt(1)->isActive());
    // Rows for channels the recorder does not hold are passed over quietly.
    EXPECT_EQ(recorder->getChannelTable().size(), 2);
    EXPECT_FALSE(recorder->getChannelTable().findChannel(5));
    EXPECT_FALSE(recorder->getChannelTable().findChannel(7));
    // The captured log must not mention the stray rows, neither by channel number nor by the names
    // in their cells.
    for (const char* quiet : {"channel 5", "channel 7", "channelIndex[5]", "channelIndex[7]", "stray"})
        EXPECT_EQ(lines.find(quiet), std::string::npos) << quiet << " in\n" << lines;
}

TEST_F(StoreTest, GetDeviceChecksIdentityAndFillsARecorderOnFirstLoad) {
    const std::string folder = seeded("get", seedSql("nvr-c", 4, 1));
    HalvoDeviceInfoSQLite store;
    ASSERT_EQ(store.open(folder), 0);

    // The stored row has no parent and channel -1. This device claims parent nvr-x and channel 2,
    // so the row is not applied to it, and the empty alias shows that nothing was filled in before
    // the refusal.
    auto moved = std::make_shared<HalvoDeviceInfo>("nvr-c-ipc0", "nvr-x", 2, 0);
    EXPECT_FALSE(store.getDevice("log", false, moved)) << "another parent: nothing changes";
    EXPECT_EQ(moved->getAlias(), "");
    // A plain DeviceInfo is refused although its id has a row, because the store fills
    // HalvoDeviceInfo objects.
    EXPECT_FALSE(store.getDevice("log", false, std::make_shared<DeviceInfo>("nvr-c")));
    EXPECT_FALSE(store.getDevice("log", true, std::make_shared<HalvoDeviceInfo>("unknown")));

    // Built from the id alone, the device has no parent and channel -1, which agrees with the
    // stored row, so the identity check passes.
    auto plain = std::make_shared<HalvoDeviceInfo>("nvr-c");
    ASSERT_TRUE(store.getDevice("log", false, plain));
    EXPECT_FALSE(plain->getChannelChildren()) << "without channels the table is not read";
    EXPECT_EQ(plain->getChannelTable().size(), 0);

    EXPECT_FALSE(store.getDevice("log", true, std::make_shared<HalvoDeviceInfo>("NVR-C")))
        << "rows are keyed by the id as it is";
    auto recorder = std::make_shared<HalvoDeviceInfo>("nvr-c");
    ASSERT_TRUE(store.getDevice("log", true, recorder));
    ASSERT_TRUE(recorder->getChannelChildren());
    EXPECT_EQ(recorder->getChannelChildren()->size(), 4u);
    // The object had no channels before the call. The count of 4 matches maxChannelNum in the
    // seeded module spec, and the child table comes from the ids in ExtraValue.
    ASSERT_EQ(recorder->getChannelTable().size(), 4);
    EXPECT_TRUE(recorder->getChannelTable().findChannel(0)->isActive()) << "the first load fills the channels";
    EXPECT_EQ(recorder->getAlias(), "前门 nvr-c");
}

// Cells a save writes for devices of each shape.
TEST_F(StoreTest, SavedCellsFollowWhatTheDeviceHolds) {
    HalvoDeviceInfoSQLite store;
    ASSERT_EQ(store.open(keyed("save")), 0);
    // Reads the row and its channels back from the database, so the checks see what was written
    // and not what the device object holds.
    auto cells = [&](const std::string& id) {
        DeviceInfoRow row;
        std::vector<ChannelInfoRow> channels;
        EXPECT_TRUE(store.readDevice(id, true, row, channels));
        return std::make_pair(row, channels);
    };
    // Has three channels but no child table yet; each case below adds the table it needs.
    auto recorder = [](const std::string& id) {
        auto d = std::make_shared<HalvoDeviceInfo>(id, "", -1, 1);
        d->ensureChannelCount(3);
        return d;
    };

    auto camera = std::make_shared<HalvoDeviceInfo>("cam", "", -1, 0);
    {
        // Each write is told even in a log that keeps errors only.
        halvo::test::LogCapture log;
        kutil::Log::setLevel(kutil::Log::Error);
        ASSERT_TRUE(store.updateDeviceInfo(camera));
        EXPECT_NE(log.take().find("updateDeviceInfo [cam] \n"), std::string::npos);
    }
    auto [camRow, camChannels] = cells("cam");
    EXPECT_EQ(camRow.extraValue, "");
    EXPECT_EQ(camRow.capabilities.extraCapability, "");
    EXPECT_EQ(camRow.capabilities.motorCap, "") << "a record the device lacks is an empty cell";
    EXPECT_TRUE(camChannels.empty());
    EXPECT_EQ(Json::parse(camRow.basicInfo)["channelID"], -1);

    // For a recorder the ExtraValue cell tells three states apart: "null" without a child table,
    // an empty ids list for an empty table, and pairs for a filled one. Channel rows are written
    // for channels in the table, so r1 and r2 write none although both have three channels.
    auto noMap = recorder("r1");
    ASSERT_TRUE(store.updateDeviceInfo(noMap));
    EXPECT_EQ(cells("r1").first.extraValue, "null");
    EXPECT_EQ(cells("r1").first.capabilities.extraCapability, "");
    EXPECT_TRUE(cells("r1").second.empty());

    auto emptyMap = recorder("r2");
    emptyMap->setChannelChildren(std::make_shared<HalvoDeviceInfo::ChannelChildren>());
    ASSERT_TRUE(store.updateDeviceInfo(emptyMap));
    EXPECT_EQ(cells("r2").first.extraValue, R"({"ids":[]})");
    EXPECT_TRUE(cells("r2").second.empty());

    auto mapped = recorder("r3");
    mapped->setChannelChildId(0, "c0");
    mapped->setChannelChildId(2, "c2");
    ASSERT_TRUE(store.updateDeviceInfo(mapped));
    auto [row3, channels3] = cells("r3");
    EXPECT_EQ(row3.extraValue, R"({"ids":[[0,"c0"],[2,"c2"]]})");
    // Compare r1, which has no child table and leaves this cell empty.
    EXPECT_EQ(row3.capabilities.extraCapability, "null") << "a recorder without a disk capability";
    ASSERT_EQ(channels3.size(), 2u) << "channel 1 is not in the table";
    EXPECT_EQ(channels3[0].channelId, 0);
    EXPECT_EQ(channels3[1].channelId, 2);
    EXPECT_EQ(channels3[1].extraValue, "");
    const std::string first = row3.basicInfo;
    ASSERT_TRUE(store.updateDeviceInfo(mapped));
    EXPECT_EQ(cells("r3").first.basicInfo, first) << "an unchanged device writes the same texts";

    // Column groups write what the device holds and leave the other cells.
    kbusiness::device::HarddiskCapabilityInfo disk;
    disk.supportDiskArea = 1;
    mapped->setHarddiskCapability(disk);
    // One default SpeedScale, which the check below reads back as 1 over 1.
    mapped->setSpeedScaleList(std::make_shared<std::vector<kbusiness::device::SpeedScale>>(1));
    ASSERT_TRUE(store.updateSupplementCapabilities("r3", mapped));
    auto [row3b, unused] = cells("r3");
    EXPECT_EQ(row3b.capabilities.scaleCap, R"([{"denominator":1,"numerator":1}])");
    EXPECT_EQ(row3b.capabilities.extraCapability,
              R"({"harddiskCap":{"supportDiskArea":true,"supportHDExtend":false,"supportModuleVersion":0,)"
              R"("supportSearchLogSubType":false}})");
    EXPECT_EQ(row3b.basicInfo, first);
    ASSERT_TRUE(store.updateCoreCapabilities("r3", mapped)) << "nothing held: nothing written";
    EXPECT_EQ(cells("r3").first.capabilities.scaleCap, row3b.capabilities.scaleCap);
    // Channel 5 lies beyond the recorder's three channels, yet the table takes it and the cell
    // lists it: the child table is not cut to the channel count.
    mapped->setChannelChildId(5, "c5");
    ASSERT_TRUE(store.updateExtraValue("r3", mapped));
    EXPECT_EQ(cells("r3").first.extraValue, R"({"ids":[[0,"c0"],[2,"c2"],[5,"c5"]]})");
    // No device means nothing to save, and that counts as success.
    EXPECT_TRUE(store.updateDeviceInfo(nullptr));
}

TEST_F(StoreTest, EmptyTableLoadsNothing) {
    HalvoDeviceInfoSQLite store;
    ASSERT_EQ(store.open(keyed("empty")), 0);
    DeviceCache cache;
    auto held = std::make_shared<HalvoDeviceInfo>("held");
    cache.put("held", held);
    // False here means that no row was there, not that reading failed, and the device already in
    // the cache stays. A store without a database also returns false, so the result alone does not
    // tell the two apart.
    EXPECT_FALSE(store.loadAllDevices(cache));
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.get("held"), held);
}

// Moving the store to a folder whose database does not open reports it,
// and the store then holds no database until it is moved again.
TEST_F(StoreTest, ReopenIsFalseWhenTheNewDatabaseDoesNotOpen) {
    HalvoDeviceInfoSQLite store;
    const std::string good = seeded("good", seedSql("nvr-r", 1, 0));
    ASSERT_EQ(store.open(good), 0);
    const std::string junk = dir_.file("junk");
    ASSERT_EQ(kutil::string::ensureDirectories(junk), 0);
    {
        // The inner scope closes the stream, so the bytes are in the file before the store tries
        // to open it.
        std::ofstream out(DeviceInfoSQLite::databasePath(junk), std::ios::binary);
        out << std::string(4096, 'x');
    }
    // With a key registered for this path, it is the file's content that makes the open fail and
    // not a missing key.
    SQLiteEncrypted::setKey(DeviceInfoSQLite::databasePath(junk), key_);
    EXPECT_FALSE(store.reopen(junk));
    DeviceCache cache;
    // The database opened before is gone as well: its recorder must not turn up in the cache after
    // the failed move.
    EXPECT_FALSE(store.loadAllDevices(cache));
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_TRUE(store.reopen(good));
    EXPECT_TRUE(store.loadAllDevices(cache));
    EXPECT_TRUE(cache.get("nvr-r"));
}

TEST(StoreCells, BasicInfoForm) {
    std::vector<std::string> names;
    // The fold runs through the fields in their declared order, so the comparison with the names
    // file covers order as well as spelling.
    kbusiness::device::json::applyFields([&](const auto&... f) { (names.emplace_back(f.name), ...); },
               kbusiness::device::json::RecordFields<HalvoDeviceInfoJson>::fields);
    std::ifstream in(halvo::test::sourceDir() + "/tests/business/device/fixtures/stored/HalvoDeviceInfoJson.names");
    std::vector<std::string> table;
    for (std::string line; std::getline(in, line);) table.push_back(line);
    EXPECT_EQ(names, table);

    HalvoDeviceInfoJson read;
    // A null devInfo counts as missing and leaves the nested record at its defaults, such as video
    // port 8080. The absent cloudDevID stays empty in the same way.
    ASSERT_TRUE(kbusiness::device::readCell(R"({"channelID": 2, "devInfo": null})", read));
    EXPECT_EQ(read.channelID, 2);
    EXPECT_EQ(read.cloudDevID, "");
    EXPECT_EQ(read.devInfo.videoPort, 8080u);

    auto own = std::make_shared<HalvoDeviceInfo>("own");
    const std::string text = HalvoDeviceInfoSQLite::buildSaveRecord(*own).row.basicInfo;
    // rfind with position 0 can match at the very start alone, so this asks whether the text
    // begins with the prefix. The tail is checked separately to leave the long middle open.
    EXPECT_EQ(text.rfind(R"({"channelID":-1,"cloudDevID":"own","devInfo":{"activateStatus":0,)", 0), 0u) << text;
    const std::string tail = R"(},"parentID":""})";
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST(StoreCells, ChannelIdsAndExtraCapability) {
    auto recorder = std::make_shared<HalvoDeviceInfo>("r", "", -1, 1);
    // An entry from before, to show that a readable list replaces the table instead of adding to
    // it: channel 7 is gone after the first parse.
    recorder->setChannelChildId(7, "old");
    HalvoDeviceInfoSQLite store;
    halvo::test::LogCapture log;
    // Of the four pairs two are kept. Channel 2 has an empty child id and -1 is no channel, which
    // leaves 0 with A and 3 with B.
    store.parseExtraInfo(R"({"ids":[[0,"A"],[2,""],[3,"B"],[-1,"C"]]})", recorder);
    EXPECT_EQ(*recorder->getChannelChildren(), (HalvoDeviceInfo::ChannelChildren{{0, "A"}, {3, "B"}}));
    const std::string lines = log.take();
    EXPECT_NE(lines.find("channel[0] ->cloudID[A]"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("cloudID[]"), std::string::npos) << lines;
    // The first of these is well formed but has no usable pair, and it too leaves the table alone
    // instead of clearing it. The two entries parsed above remain each time.
    for (const char* unusable : {R"({"ids":[[2,""]]})", R"({"ids":{"a":1}})", "null", "", "not json"}) {
        store.parseExtraInfo(unusable, recorder);
        EXPECT_EQ(recorder->getChannelChildren()->size(), 2u) << unusable << ": the table stays";
    }
    auto camera = std::make_shared<HalvoDeviceInfo>("c", "", -1, 0);
    // Type 0 is no recorder, so even a good list gives it no table.
    store.parseExtraInfo(R"({"ids":[[1,"A"]]})", camera);
    EXPECT_FALSE(camera->getChannelChildren());

    HalvoDeviceExtraCapabilityJson extra;
    EXPECT_EQ(writeExtraCapability(extra), "null");
    // In the last text chmCap is a list where a record belongs, so it is left unset, just as if
    // the cell were empty.
    for (const char* nothing : {"null", "", R"({"chmCap":[1]})"}) {
        readExtraCapability(nothing, extra);
        EXPECT_FALSE(extra.chmCap || extra.systemCap || extra.harddiskCap) << nothing;
    }
    readExtraCapability(R"({"chmCap":{"supportNewPwdRule":true},"systemCap":{"supportActivate":true}})", extra);
    ASSERT_TRUE(extra.chmCap && extra.systemCap);
    EXPECT_TRUE(extra.chmCap->supportNewPwdRule);
    // A record that is present is written with its fields at their defaults too, hence
    // supportChannelActivation as false. The absent harddiskCap is left out altogether, not
    // written as null.
    EXPECT_EQ(writeExtraCapability(extra),
              R"({"chmCap":{"supportChannelActivation":false,"supportNewPwdRule":true},)"
              R"("systemCap":{"supportActivate":true}})");
}

}  // namespace
