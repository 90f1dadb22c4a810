// Applying the cloud's device details to a device record.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "business/device/channel_info.h"
#include "business/device/json/record_io.h"
#include "business/halvo/halvo_device_info_manager.h"
#include "business/halvo/load_halvo_device_info_task.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"
#include "util/sql/sqlite_encrypted.h"

namespace {

using kbusiness::HalvoBusiness::HalvoDeviceDetail;
using kbusiness::HalvoBusiness::HalvoDeviceInfo;
using kbusiness::HalvoBusiness::HalvoDeviceInfoManager;
using kbusiness::HalvoBusiness::HalvoDeviceInfoSQLite;
using kbusiness::HalvoBusiness::LoadHalvoDeviceInfoTask;

class ApplyDeviceDetailTest : public ::testing::Test {
protected:
    // Reads the store generation at each call, so a test that opens a store first passes the
    // generation the manager has after that.
    void apply(const std::shared_ptr<HalvoDeviceInfo>& device, const HalvoDeviceDetail& detail) {
        LoadHalvoDeviceInfoTask::applyDeviceDetail(device, detail, manager_, manager_.storeGeneration());
    }
    // The versions equal those of camera(), so a test that edits another field does not also bring
    // in a version change, which clears the loaded flags.
    static HalvoDeviceDetail detail() {
        HalvoDeviceDetail d;
        d.firmwareVersion = "1.0";
        d.hardwareVersion = "A";
        return d;
    }
    // The third argument is the channel id and the last one the device type. Both are set so that
    // rows expecting an unchanged value can check for 5 and 0.
    static std::shared_ptr<HalvoDeviceInfo> camera() {
        auto d = std::make_shared<HalvoDeviceInfo>("CAM", "", 5, 0);
        d->setFirmwareVersion("1.0");
        d->setHardwareVersion("A");
        return d;
    }
    HalvoDeviceInfoManager manager_;
};

TEST(HalvoDeviceDetailTest, ClearGivesBackAFreshRecord) {
    HalvoDeviceDetail d;
    d.mac = "m";
    d.ip = "i";
    d.password = "p";
    d.protocol = "pr";
    d.deviceName = "n";
    d.firmwareVersion = "f";
    d.hardwareVersion = "h";
    d.deviceModel = "dm";
    d.parentId = "pa";
    d.deviceType = "t";
    d.ipcList.push_back({"CAM", 2});
    d.channelInfos.push_back({"lens", 1, "wide", "1"});
    d.channel = 4;
    d.deviceStatus = 0;
    d.ipcNum = 8;
    d.clear();
    // Compared through the JSON form, so one check covers whatever toJson writes, lists included.
    EXPECT_EQ(kbusiness::device::json::toJson(d), kbusiness::device::json::toJson(HalvoDeviceDetail{}));
    // Pins the default itself: the comparison above would also pass if both records started from
    // some other status. A fresh detail therefore counts as online.
    EXPECT_EQ(d.deviceStatus, 1);
}

TEST_F(ApplyDeviceDetailTest, FieldsOfTheDetail) {
    struct Row {
        const char* name;
        void (*edit)(HalvoDeviceDetail&);
        void (*check)(HalvoDeviceInfo&);
    };
    // The detail counts channels from 1 and the record from 0, so 3 becomes 2, while 0 means no
    // channel was given and leaves the 5 from camera(). In the model text, "%20" turns into a
    // space, "+" stays a plus as it would not in form decoding, and the cut-off "%2" at the end is
    // kept as it stands. The protocol must match in full and in case. The lambdas capture nothing,
    // which lets them convert to the function pointers in Row.
    const std::vector<Row> rows = {
        {"channel 3 becomes 2", [](HalvoDeviceDetail& d) { d.channel = 3; },
         [](HalvoDeviceInfo& i) { EXPECT_EQ(i.getChannelId(), 2); }},
        {"channel 0 keeps the channel", [](HalvoDeviceDetail& d) { d.channel = 0; },
         [](HalvoDeviceInfo& i) { EXPECT_EQ(i.getChannelId(), 5); }},
        {"SIP DEV", [](HalvoDeviceDetail& d) { d.protocol = "SIP DEV"; },
         [](HalvoDeviceInfo& i) { EXPECT_TRUE(i.isSipDevice()); }},
        {"SIP PLATFORM", [](HalvoDeviceDetail& d) { d.protocol = "SIP PLATFORM"; },
         [](HalvoDeviceInfo& i) { EXPECT_TRUE(i.isSipDevice()); }},
        {"sip dev in lower case", [](HalvoDeviceDetail& d) { d.protocol = "sip dev"; },
         [](HalvoDeviceInfo& i) { EXPECT_FALSE(i.isSipDevice()); }},
        {"SIP DEV with more after it", [](HalvoDeviceDetail& d) { d.protocol = "SIP DEV2"; },
         [](HalvoDeviceInfo& i) { EXPECT_FALSE(i.isSipDevice()); }},
        {"model by percent escapes only", [](HalvoDeviceDetail& d) { d.deviceModel = "C%20200+Pro%2"; },
         [](HalvoDeviceInfo& i) { EXPECT_EQ(i.getDeviceModel(), "C 200+Pro%2"); }},
        {"known kind kept", [](HalvoDeviceDetail& d) { d.deviceType = "SMART.NVR"; },
         [](HalvoDeviceInfo& i) { EXPECT_EQ(i.getDeviceType(), 0); }},
        {"base record", [](HalvoDeviceDetail& d) { d.mac = "m"; d.ip = "1.2.3.4"; d.password = "p"; d.deviceName = "n"; },
         [](HalvoDeviceInfo& i) {
             EXPECT_EQ(i.getMac(), "m");
             EXPECT_EQ(i.getAddress(), "1.2.3.4");
             EXPECT_EQ(i.getPassword(), "p");
             EXPECT_EQ(i.getAlias(), "n");
             // The row sets no user name, yet the record is expected to have this one.
             EXPECT_EQ(i.getUsername(), "admin");
         }},
        {"offline", [](HalvoDeviceDetail& d) { d.deviceStatus = 0; },
         [](HalvoDeviceInfo& i) { EXPECT_EQ(i.getStatusFlag(0), 0); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new record for each row, so an edit made by one row cannot satisfy the check of
        // another.
        auto device = camera();
        HalvoDeviceDetail d = detail();
        row.edit(d);
        apply(device, d);
        row.check(*device);
    }
}

// The detail's deviceStatus sets the online state for 0 and 1, clears it
// for -1, and leaves it for any other value.
TEST_F(ApplyDeviceDetailTest, OnlineStateFromTheDeviceStatus) {
    const struct {
        int before;  // online state set before (-1: none)
        int status;
        // The rows for 0, 1 and -1 start from a state other than the expected one, so a status
        // that was ignored would fail them. The rows for 2, 3 and -2 expect the starting state
        // back.
        int after;
    } rows[] = {{0, 1, 1}, {1, 0, 0}, {1, -1, -1}, {0, 2, 0}, {1, 3, 1}, {1, -2, 1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.before) + " then " + std::to_string(row.status));
        auto device = camera();
        device->setStatusFlag(row.before, 0);
        // Without this, a setter that had no effect could make the rows that expect no change pass
        // or fail for the wrong reason.
        ASSERT_EQ(device->getStatusFlag(0), row.before);
        HalvoDeviceDetail d = detail();
        d.deviceStatus = row.status;
        apply(device, d);
        EXPECT_EQ(device->getStatusFlag(0), row.after);
    }
}

TEST_F(ApplyDeviceDetailTest, NewFirmwareClearsEveryLoadedFlag) {
    struct Row {
        const char* name;
        const char* firmware;
        const char* hardware;
        // One differing version is enough to drop the flags, and the hardware version counts as
        // much as the firmware.
        bool kept;
    };
    const std::vector<Row> rows = {
        {"same versions", "1.0", "A", true}, {"new firmware", "1.1", "A", false}, {"new hardware", "1.0", "B", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto device = camera();
        for (int purpose : {0, 1, 2}) device->setLoadedFor(purpose, true);
        HalvoDeviceDetail d = detail();
        d.firmwareVersion = row.firmware;
        d.hardwareVersion = row.hardware;
        apply(device, d);
        // All three purposes are checked, since a change that cleared just the flag of the current
        // load would leave stale data marked as loaded.
        for (int purpose : {0, 1, 2}) EXPECT_EQ(device->isLoadedFor(purpose), row.kept) << purpose;
        EXPECT_EQ(device->getFirmwareVersion(), row.firmware);
    }
}

TEST_F(ApplyDeviceDetailTest, RecorderIpcListWritesExtraValue) {
    halvo::test::TempDir dir;
    const std::string folder = dir.file("user");
    const std::string key = halvo::test::makeDatabaseKey(47);
    // The key is registered for the database path before openStore, and the same key is given to
    // sqlcipher below to read the file from outside.
    kutil::sql::SQLiteEncrypted::setKey(HalvoDeviceInfoSQLite::databasePath(folder), key);
    ASSERT_TRUE(manager_.openStore(folder));
    auto recorder = manager_.createNewDevice("NVR", "", -1, 1);
    // The last explicit save in this test. The camera ids found in ExtraValue further down must
    // therefore have been written by applyDeviceDetail.
    manager_.saveAllDevices();

    HalvoDeviceDetail d = detail();
    d.ipcNum = 16;
    // The number beside each id is a channel counted from 1, so IPC-B at 5 is looked up at index
    // 4. The table size comes from ipcNum, not from the two entries listed.
    d.ipcList = {{"IPC-A", 1}, {"IPC-B", 5}};
    apply(recorder, d);
    EXPECT_GE(recorder->getChannelTable().size(), 16);
    EXPECT_EQ(recorder->getChannelChildId(0), "IPC-A");
    EXPECT_EQ(recorder->getChannelChildId(4), "IPC-B");
    auto cell = halvo::test::sqlcipher(HalvoDeviceInfoSQLite::databasePath(folder),
                                       "SELECT ExtraValue FROM DeviceInfoTable;", key);
    ASSERT_EQ(cell.exitCode, 0) << cell.err;
    EXPECT_NE(cell.out.find("IPC-A"), std::string::npos) << cell.out;
    EXPECT_NE(cell.out.find("IPC-B"), std::string::npos) << cell.out;
}

// The form without a manager works on the process's manager: the child
// table of a recorder lands in the store that manager has open.
TEST_F(ApplyDeviceDetailTest, TheShortFormWritesTheProcessStore) {
    halvo::test::TempDir dir;
    const std::string folder = dir.file("process-user");
    const std::string key = halvo::test::makeDatabaseKey(48);
    kutil::sql::SQLiteEncrypted::setKey(HalvoDeviceInfoSQLite::databasePath(folder), key);
    HalvoDeviceInfoManager& process = HalvoDeviceInfoManager::instance();
    ASSERT_TRUE(process.openStore(folder));
    auto recorder = process.createNewDevice("NVR-PROCESS", "", -1, 1);
    process.saveAllDevices();

    HalvoDeviceDetail d = detail();
    d.ipcNum = 4;
    d.ipcList = {{"IPC-P", 3}};
    d.deviceName = "hall";
    LoadHalvoDeviceInfoTask::applyDeviceDetail(recorder, d);
    // A null device must be passed over quietly; the checks after it run only if the call returns.
    LoadHalvoDeviceInfoTask::applyDeviceDetail(nullptr, d);
    EXPECT_EQ(recorder->getAlias(), "hall");
    EXPECT_EQ(recorder->getChannelChildId(2), "IPC-P");
    auto cell = halvo::test::sqlcipher(HalvoDeviceInfoSQLite::databasePath(folder),
                                       "SELECT ExtraValue FROM DeviceInfoTable;", key);
    // Closed after the cell is read but before the assertion, because a failing ASSERT_EQ returns
    // from the test and would leave the process-wide manager with a store open in a temporary
    // folder.
    process.closeStore();
    ASSERT_EQ(cell.exitCode, 0) << cell.err;
    EXPECT_NE(cell.out.find("IPC-P"), std::string::npos) << cell.out;
}

TEST_F(ApplyDeviceDetailTest, SensorChannelsRenameOnlyTheListedEntries) {
    auto device = camera();
    // Gives the table four entries, so that two listed channels leave two that must stay as they
    // were.
    device->ensureChannelCount(4);
    HalvoDeviceDetail d = detail();
    // Channel numbers count from 1 here too: "Wide" on 1 lands at index 0 and "Tele" on 2 at index
    // 1. Index 2 keeps its empty name and the table keeps its size.
    d.channelInfos = {{"Wide", 1, "panorama", "1"}, {"Tele", 2, "ptz", "0"}};
    apply(device, d);
    auto& table = device->getChannelTable();
    ASSERT_EQ(table.size(), 4);
    EXPECT_EQ(table.channelAt(0)->getName(), "Wide");
    EXPECT_EQ(table.channelAt(1)->getName(), "Tele");
    EXPECT_EQ(table.channelAt(2)->getName(), "");
    // The sensors belong to one camera, so both channels give the camera's own id as their child
    // id, unlike a recorder's channels, which give the id of the attached camera.
    EXPECT_EQ(device->getChannelChildId(0), "CAM");
    EXPECT_EQ(device->getChannelChildId(1), "CAM");
}

}  // namespace
