// The device-tree cache's record forms and table rules that are not
// mechanical, against rows that sqlcipher wrote.

#include "business/halvo/device_tree_cache_db.h"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "business/device/json/dump.h"
#include "business/device/json/record_io.h"
#include "tests/support/child_process.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"
#include "util/sql/sqlite_encrypted.h"

namespace {

namespace djson = kbusiness::device::json;
using kbusiness::HalvoBusiness::DeviceTreeCacheDb;
using kbusiness::HalvoBusiness::deviceList::MonitorInfo;
using kbusiness::HalvoBusiness::deviceList::Region;
using kbusiness::HalvoBusiness::deviceList::RegionDevice;
using kbusiness::HalvoBusiness::deviceList::StorageInfo;
using kbusiness::HalvoBusiness::project::Project;
using nlohmann::json;

template <class T>
bool reads(const json& value, T& record) {
    return djson::isOk(djson::read(value, record));
}

TEST(DeviceTreeCacheRecords, ReaderRows) {
    Project p;
    ASSERT_TRUE(reads(json::object(), p));
    EXPECT_EQ(p.updateTime, -1);
    EXPECT_EQ(p.createTime, 0u);

    MonitorInfo m;
    ASSERT_TRUE(reads(json{{"deviceId", 123}, {"deviceName", true}, {"downloadType", true}}, m));
    EXPECT_EQ(m.deviceId, "123");
    EXPECT_EQ(m.deviceName, "1");
    EXPECT_EQ(m.downloadType, 1);
    EXPECT_EQ(m.channelIndex, -1);
    EXPECT_EQ(m.managePermission, -1);
    MonitorInfo refused;
    EXPECT_FALSE(reads(json{{"isOnline", 1}}, refused));
    EXPECT_FALSE(reads(json{{"managePermission", true}}, refused));

    RegionDevice d;
    ASSERT_TRUE(reads(json{{"storageList", nullptr}}, d));
    EXPECT_TRUE(d.storageList.empty());
    EXPECT_FALSE(reads(json{{"storageList", json::object()}}, d));
    ASSERT_TRUE(reads(json{{"storageList", {{{"id", "s"}}}}}, d));
    EXPECT_EQ(d.storageList.at(0).storageType, -1);
    ASSERT_TRUE(reads(json{{"monitor", "not an object"}}, d));
    EXPECT_EQ(d.monitor.deviceId, "");
}

TEST(DeviceTreeCacheRecords, WriterForms) {
    Region r;
    r.order = 3;
    const json written = djson::toJson(r);
    EXPECT_TRUE(written["order"].is_number_unsigned());
    Region back;
    ASSERT_TRUE(reads(written, back));
    EXPECT_EQ(back.order, 3u);
    Project p;
    EXPECT_EQ(djson::toJson(p)["updateTime"], -1);
    RegionDevice d;
    const std::string text = djson::dumpCompact(djson::toJson(d));
    EXPECT_EQ(text.rfind("{\"monitor\":", 0), 0u);
    EXPECT_EQ(text.substr(text.size() - 17), "\"storageList\":[]}");
}

class CacheTables : public testing::Test {
protected:
    void SetUp() override {
        if (!halvo::test::haveProgram("sqlcipher")) GTEST_SKIP() << "sqlcipher command line not installed";
        path_ = dir_.file("dev.db");
        kutil::sql::SQLiteEncrypted::setKey(path_, key_);
    }
    void seed(const std::string& sql) {
        const auto r = halvo::test::sqlcipher(path_, sql, key_);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }

    halvo::test::TempDir dir_;
    std::string path_;
    std::string key_ = halvo::test::makeDatabaseKey(3721);
};

TEST_F(CacheTables, RowsKeyedByTheirOwnIdAndBadRowsSkipped) {
    seed("CREATE TABLE Regions (ID TEXT, Data TEXT, PRIMARY KEY(ID));"
         "INSERT INTO Regions VALUES ('a', '{\"id\":\"same\",\"order\":1}');"
         "INSERT INTO Regions VALUES ('b', '{\"id\":\"same\",\"order\":2}');"
         "INSERT INTO Regions VALUES ('c', 'not json');"
         "INSERT INTO Regions VALUES ('d', '{\"id\":\"typed\",\"hasChildren\":1}');"
         "INSERT INTO Regions VALUES ('e', '{\"id\":\"it''s\"}');");
    DeviceTreeCacheDb db;
    ASSERT_EQ(db.open(path_), 0);
    DeviceTreeCacheDb::Regions regions;
    EXPECT_EQ(db.loadRegions(regions), 0);
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regions.at("same").order, 2u);
    EXPECT_EQ(regions.count("it's"), 1u);
    // The other tables were created by the open, empty.
    DeviceTreeCacheDb::Devices devices;
    EXPECT_EQ(db.loadMonitors(devices), 0);
    EXPECT_TRUE(devices.empty());
}

TEST_F(CacheTables, ProjectTablesAreApart) {
    DeviceTreeCacheDb db;
    ASSERT_EQ(db.open(path_), 0);
    DeviceTreeCacheDb::Projects tree{{"t", Project{}}};
    tree["t"].projectId = "t";
    EXPECT_EQ(db.saveProjects(tree, true), 0);
    DeviceTreeCacheDb::Projects plain;
    EXPECT_EQ(db.loadProjects(false, plain), 0);
    EXPECT_TRUE(plain.empty());
    EXPECT_EQ(db.loadProjects(true, plain), 0);
    EXPECT_EQ(plain.count("t"), 1u);
    const auto r = halvo::test::sqlcipher(path_, "SELECT ID FROM DevTreeProjects; SELECT count(*) FROM Projects;", key_);
    EXPECT_EQ(r.out, "t\n0\n");
}

TEST(DeviceTreeCacheClosed, LoadsAddNothingAndSavesFail) {
    DeviceTreeCacheDb db;
    DeviceTreeCacheDb::Regions regions;
    EXPECT_NE(db.loadRegions(regions), 0);
    EXPECT_TRUE(regions.empty());
    EXPECT_NE(db.saveRegions(regions), 0);
}

}  // namespace
