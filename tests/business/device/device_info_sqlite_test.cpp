#include "business/device/device_info_sqlite.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "business/device/channel_info.h"
#include "business/device/device_info.h"
#include "business/device/substitute_device_id.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"
#include "util/sql/sqlite_encrypted.h"
#include "util/string/directories.h"

namespace {

using namespace kbusiness::device;
using halvo::test::sqlcipher;
using halvo::test::TempDir;
using kutil::sql::SQLiteEncrypted;

// A store open in a fresh folder under a registered key.
class DeviceInfoSQLiteTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!halvo::test::haveProgram("sqlcipher")) GTEST_SKIP() << "sqlcipher command line not installed";
        folder_ = dir_.file("user/a");
        SQLiteEncrypted::setKey(DeviceInfoSQLite::databasePath(folder_), key_);
        ASSERT_EQ(store_.open(folder_), 0);
    }
    std::string db() const { return DeviceInfoSQLite::databasePath(folder_); }
    std::string query(const std::string& sql) {
        auto r = sqlcipher(db(), ".nullvalue NULL\n" + sql, key_);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    }

    TempDir dir_;
    std::string folder_;
    std::string key_ = halvo::test::makeDatabaseKey(24);
    DeviceInfoSQLite store_;
};

TEST(SubstituteDeviceId, KeysAreCaseFreeAndKeepTheirLength) {
    EXPECT_EQ(substituteDeviceId(""), "");
    EXPECT_EQ(substituteDeviceId("ab12-Cd_\xC3\xA4"), "AB12-CD_\xC3\xA4");
    EXPECT_EQ(substituteDeviceId("dev1"), substituteDeviceId("DEV1"));
}

TEST_F(DeviceInfoSQLiteTest, OpenMakesTheTablesUnderTheKey) {
    EXPECT_EQ(query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name;"),
              "ChannelInfoTable\nDeviceInfoTable\n");
    EXPECT_NE(sqlcipher(db(), "SELECT count(*) FROM DeviceInfoTable;").exitCode, 0)
        << "the file is not readable without the key";
    EXPECT_EQ(store_.open(dir_.file("elsewhere")), 0) << "a second open keeps the first file";
    EXPECT_TRUE(store_.updateBasicInfo("d", "{}"));
    EXPECT_EQ(query("SELECT DeviceID FROM DeviceInfoTable;"), "D\n");
    EXPECT_EQ(store_.close(), 0);
    EXPECT_EQ(store_.close(), 0);
    EXPECT_FALSE(store_.updateBasicInfo("d", "{}")) << "a closed store fails";
}

TEST_F(DeviceInfoSQLiteTest, ColumnUpdatesAndReads) {
    const std::string motor = R"({"quote":"it's \"x\"; DROP TABLE DeviceInfoTable;--"})";
    ASSERT_TRUE(store_.updateColumns("Dev1", {{DeviceColumn::MotorCap, &motor}}));
    EXPECT_EQ(query("SELECT DeviceID, BasicInfo, MotorCap FROM DeviceInfoTable;"), "DEV1|NULL|" + motor + "\n");
    EXPECT_FALSE(store_.updateColumns("dev2", {})) << "an empty list creates the row and fails";
    EXPECT_EQ(query("SELECT count(*) FROM DeviceInfoTable;"), "2\n");

    DeviceInfoRow row;
    row.basicInfo = "kept";
    std::vector<ChannelInfoRow> channels;
    ASSERT_TRUE(store_.readDevice("dev1", true, row, channels));
    EXPECT_EQ(row.basicInfo, "kept") << "a NULL cell leaves the field";
    EXPECT_EQ(row.capabilities.motorCap, motor) << "texts with quotes and SQL come back unchanged";

    DeviceInfoRow none;
    none.basicInfo = "untouched";
    EXPECT_TRUE(store_.readDevice("missing", true, none, channels));
    EXPECT_EQ(none.basicInfo, "untouched");
    EXPECT_TRUE(channels.empty());

    auto alarm = std::make_shared<AlarmAudioTypeCapability>();
    alarm->alarmAudioTypes = {1, 2};
    ASSERT_TRUE(store_.updateCapability("dev1", alarm));
    ASSERT_TRUE(store_.updateCapability("dev1", std::shared_ptr<IPCAudioCapability>()));
    EXPECT_EQ(query("SELECT AudioAlarmCap, AudioCap FROM DeviceInfoTable WHERE DeviceID = 'DEV1';"),
              R"({"alarmAudioTypeNum":0,"alarmAudioTypes":[1,2],"supportEventSeparateAudioAlarm":false,)"
              R"("supportUserCustomAudioAlarm":false,"userCustomAudioAlarmMaxNum":0}|NULL)" "\n");
    std::string extra;
    ASSERT_TRUE(store_.readExtraCapability("dev1", extra));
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
    ChannelInfoRow again;
    again.channelId = 1;
    again.channelBaseInfo = "new";
    ASSERT_TRUE(store_.saveDevice("NVR", row, {again}));
    EXPECT_EQ(query("SELECT ChannelID, ChannelBaseInfo, ModuleSpec FROM ChannelInfoTable ORDER BY ChannelID;"),
              "0|c0|\n1|new|\n2|c2|\n");
    // Rows the store does not write: a NULL and a negative channel number.
    query("INSERT INTO ChannelInfoTable (DeviceID, ChannelID) VALUES ('NVR', NULL), ('NVR', -4);");
    std::vector<ChannelInfoRow> read;
    ASSERT_TRUE(store_.readChannels("nvr", read));
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0].channelId, 0);

    auto batch = std::make_shared<DeviceSaveRecord>();
    batch->deviceId = "cam";
    batch->row.basicInfo = "x";
    ASSERT_TRUE(store_.saveDevices({batch}));
    EXPECT_EQ(query("SELECT BasicInfo, ExtraValue FROM DeviceInfoTable WHERE DeviceID = 'CAM';"), "x|\n");

    EXPECT_FALSE(store_.deleteDevices({}));
    ASSERT_TRUE(store_.deleteDevices({"nvr", "missing"}));
    EXPECT_EQ(query("SELECT count(*) FROM ChannelInfoTable; SELECT DeviceID FROM DeviceInfoTable;"), "0\nCAM\n");
}

TEST_F(DeviceInfoSQLiteTest, WrongKeyOrNotADatabaseLeavesTheFile) {
    ASSERT_TRUE(store_.updateBasicInfo("d", "{}"));
    ASSERT_EQ(store_.close(), 0);
    const std::string before = halvo::test::fileSha256(db());

    SQLiteEncrypted::setKey(db(), halvo::test::makeDatabaseKey(25));
    DeviceInfoSQLite wrong;
    EXPECT_EQ(wrong.open(folder_), kutil::sql::SQLite::kKeyRefused);
    EXPECT_FALSE(wrong.isOpen());
    EXPECT_EQ(halvo::test::fileSha256(db()), before);

    const std::string other = dir_.file("junk");
    ASSERT_EQ(kutil::string::ensureDirectories(other), 0);
    {
        std::ofstream out(DeviceInfoSQLite::databasePath(other));
        out << std::string(5000, 'j');
    }
    const std::string junkBefore = halvo::test::fileSha256(DeviceInfoSQLite::databasePath(other));
    SQLiteEncrypted::setKey(DeviceInfoSQLite::databasePath(other), key_);
    EXPECT_EQ(wrong.open(other), kutil::sql::SQLite::kKeyRefused);
    EXPECT_FALSE(wrong.isOpen());
    EXPECT_EQ(halvo::test::fileSha256(DeviceInfoSQLite::databasePath(other)), junkBefore);

    std::ofstream(dir_.file("plainfile")) << "x";
    EXPECT_EQ(wrong.open(dir_.file("plainfile") + "/sub"), DeviceInfoSQLite::kFolderFailed);
}

TEST(DeviceCapabilityCells, DamagedCellsLeaveTheirRecords) {
    auto device = std::make_shared<DeviceInfo>("d");
    auto ptz = std::make_shared<PTZCapability>();
    device->getCapabilityCache().ptzCapability.store(ptz);
    DeviceCapabilityCells cells;
    cells.ptzCap = R"({"pfPositionPanRange":[1]})";
    cells.motorCap = "not json";
    cells.audioCap = "{}";
    cells.scaleCap = R"({"numerator":2})";
    cells.smartDetCap = R"({"supportId":true})";
    DeviceInfoSQLite::applyDeviceCapabilityCells(device, cells);
    auto& cache = device->getCapabilityCache();
    EXPECT_EQ(cache.ptzCapability.load(), ptz) << "a refused value leaves the held record";
    EXPECT_FALSE(cache.motorCapability.load());
    ASSERT_TRUE(cache.audioCapability.load());
    EXPECT_EQ(cache.audioCapability.load()->nvrAudioCapabilityValue, 15);
    EXPECT_FALSE(cache.speedScales.load());
    ASSERT_TRUE(cache.smartDetectionCapability.load());
    EXPECT_TRUE(cache.smartDetectionCapability.load()->supportId);
    DeviceInfoSQLite::applyDeviceCapabilityCells(nullptr, cells);

    auto channel = std::make_shared<ChannelInfo>();
    ChannelInfoRow row;
    row.fishEyeCap = R"({"radius":0.25})";
    row.moduleSpec = R"({"maxChannelNum":4})";
    DeviceInfoSQLite::applyChannelCapabilityCells(channel, row);
    ASSERT_TRUE(channel->getFishEyeCapability());
    EXPECT_EQ(channel->getFishEyeCapability()->radius, 0.25f);
    EXPECT_EQ(channel->getModuleSpecSlot().copyValue().maxChannelNum, 4);
}

}  // namespace
