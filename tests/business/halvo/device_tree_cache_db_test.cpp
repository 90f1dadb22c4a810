// The device-tree cache's record forms and table rules that are not
// mechanical, against rows that sqlcipher wrote.

#include "business/halvo/device_tree_cache_db.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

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

// Reduces the reader's result to yes or no, for any record type that djson::read accepts.
template <class T>
bool reads(const json& value, T& record) {
    return djson::isOk(djson::read(value, record));
}

TEST(DeviceTreeCacheRecords, ReaderRows) {
    Project p;
    // An empty object is a readable record: missing members keep their defaults, which are -1 for
    // updateTime but 0 for the unsigned createTime.
    ASSERT_TRUE(reads(json::object(), p));
    EXPECT_EQ(p.updateTime, -1);
    EXPECT_EQ(p.createTime, 0u);

    MonitorInfo m;
    // Text members take numbers and booleans, so 123 becomes "123" and true becomes "1". The
    // integer downloadType takes true as 1.
    ASSERT_TRUE(reads(json{{"deviceId", 123}, {"deviceName", true}, {"downloadType", true}}, m));
    EXPECT_EQ(m.deviceId, "123");
    EXPECT_EQ(m.deviceName, "1");
    EXPECT_EQ(m.downloadType, 1);
    EXPECT_EQ(m.channelIndex, -1);
    EXPECT_EQ(m.managePermission, -1);
    MonitorInfo refused;
    // The leniency does not run the other way: a boolean member refuses the number 1. Nor do all
    // integers share it, since managePermission refuses a boolean that downloadType accepts.
    EXPECT_FALSE(reads(json{{"isOnline", 1}}, refused));
    EXPECT_FALSE(reads(json{{"managePermission", true}}, refused));

    RegionDevice d;
    // Null reads as an empty list, while an object in the same place makes the whole record
    // unreadable.
    ASSERT_TRUE(reads(json{{"storageList", nullptr}}, d));
    EXPECT_TRUE(d.storageList.empty());
    EXPECT_FALSE(reads(json{{"storageList", json::object()}}, d));
    // The nested braces build an array holding one object. Its type is missing, so the storage
    // keeps -1.
    ASSERT_TRUE(reads(json{{"storageList", {{{"id", "s"}}}}}, d));
    EXPECT_EQ(d.storageList.at(0).storageType, -1);
    // A monitor of the wrong kind does not refuse the device, unlike a storageList of the wrong
    // kind. The device reads, with an empty device id.
    ASSERT_TRUE(reads(json{{"monitor", "not an object"}}, d));
    EXPECT_EQ(d.monitor->deviceId, "");
}

TEST(DeviceTreeCacheRecords, WriterForms) {
    Region r;
    r.order = 3;
    const json written = djson::toJson(r);
    // Region's order is unsigned and has to be written that way, so that values above INT32_MAX
    // keep their meaning when read back.
    EXPECT_TRUE(written["order"].is_number_unsigned());
    Region back;
    ASSERT_TRUE(reads(written, back));
    EXPECT_EQ(back.order, 3u);
    Project p;
    // A default is written out like any other value; the member is not left out of the text.
    EXPECT_EQ(djson::toJson(p)["updateTime"], -1);
    RegionDevice d;
    const std::string text = djson::dumpCompact(djson::toJson(d));
    // rfind with position 0 can match only at the start, so a result of 0 means that the text
    // begins with the monitor member.
    EXPECT_EQ(text.rfind("{\"monitor\":", 0), 0u);
    // 17 is the length of the expected ending: 13 for the quoted name, one for the colon, two for
    // the brackets and one for the closing brace.
    EXPECT_EQ(text.substr(text.size() - 17), "\"storageList\":[]}");
    // A device's storages are stored as the plain array of their records,
    // whoever else holds the same list.
    d.storageList = {StorageInfo{4, "NVR1", "store", "rtsp"}, StorageInfo{}};
    // The copy is made so that two devices hold the same list when the text is written; the stored
    // form must not show that. Inside each storage the members come out in alphabetical order, id
    // before type, although the field table lists type first.
    const RegionDevice sharing = d;
    const std::string stored = djson::dumpCompact(djson::toJson(sharing));
    const std::string storages =
        "\"storageList\":[{\"id\":\"NVR1\",\"name\":\"store\",\"protocol\":\"rtsp\",\"type\":4},"
        "{\"id\":\"\",\"name\":\"\",\"protocol\":\"\",\"type\":-1}]}";
    // Both sizes are unsigned. If the stored text were the shorter one, the subtraction below
    // would wrap and substr would throw, so the test ends here instead.
    ASSERT_GE(stored.size(), storages.size());
    EXPECT_EQ(stored.substr(stored.size() - storages.size()), storages);
}

// Collects the JSON names from the record type's static field table, without needing a record. The
// fold over the comma operator runs left to right, so the names keep the order of the table.
template <class T>
std::vector<std::string> keysOf() {
    std::vector<std::string> names;
    djson::applyFields([&](const auto&... f) { (names.emplace_back(f.name), ...); }, T::fields);
    return names;
}

// The vectors are compared whole, so adding, renaming, removing or moving a field in one of these
// tables fails here until the list is changed with it. Texts already stored use the names, so a
// rename also changes which old rows still give their values.
TEST(DeviceTreeCacheRecords, MemberNamesInTheirOrder) {
    EXPECT_EQ(keysOf<MonitorInfo>(),
              (std::vector<std::string>{"isOnline", "isMediaEncrypt", "isAuthEncrypt", "isMsgPush",
                                        "hasPreviewPermission", "hasPlaybackPermission", "hasPTZPermission",
                                        "hasVideoExportPermission", "supportFishEye", "supportMultiSensor",
                                        "downloadType", "playbackVideoNetwork", "previewVideoNetwork", "channelIndex",
                                        "deviceId", "deviceName", "deviceType", "parentId", "regionId", "projectId",
                                        "cloudStorageVersion", "deviceIp", "deviceMac", "deviceModel", "exStreams",
                                        "p2pSupportVersions", "relaySupportVersions", "streamSupportVersions",
                                        "managePermission", "channelMonitorIds", "channelInfosForMulti"}));
    EXPECT_EQ(keysOf<MonitorInfo>().size(), 31u);
    EXPECT_EQ(keysOf<kbusiness::HalvoBusiness::deviceList::SensorChannelInfo>(),
              (std::vector<std::string>{"channelName", "channelId", "sensorType", "msgPush"}));
    EXPECT_EQ(keysOf<StorageInfo>(), (std::vector<std::string>{"type", "id", "name", "protocol"}));
    EXPECT_EQ(keysOf<Project>(), (std::vector<std::string>{"hasChildren", "isEditable", "order", "level", "createTime",
                                                           "updateTime", "id", "name", "parentId", "enterpriseId"}));
    EXPECT_EQ(keysOf<Region>(), (std::vector<std::string>{"hasChildren", "order", "level", "updateTime", "id", "name",
                                                          "parentRegionId", "projectId"}));
    // A device has just two members at the top; the monitor's own fields sit one level down, under
    // "monitor".
    EXPECT_EQ(keysOf<RegionDevice>(), (std::vector<std::string>{"monitor", "storageList"}));
}

// Every member away from its default, then read(write(x)) == x through the
// stored text.
template <class T>
void expectRoundTrip(const T& x) {
    const std::string text = djson::dumpCompact(djson::toJson(x));
    T back;
    // An ASSERT leaves only this helper, so after a failure the calling test still goes on to its
    // next record.
    ASSERT_TRUE(reads(json::parse(text), back)) << text;
    EXPECT_TRUE(djson::equalValues(back, x)) << text;
    // Writing the record a second time must give the same bytes, so a load followed by a save does
    // not alter a stored text.
    EXPECT_EQ(djson::dumpCompact(djson::toJson(back)), text);
    // Guards the sample itself: if it equalled a default record, a reader that ignored its input
    // would pass the checks above.
    EXPECT_FALSE(djson::equalValues(T{}, x)) << "the sample must differ from the default";
}

TEST(DeviceTreeCacheRecords, ReadOfWriteGivesTheRecord) {
    // The values follow the order of the fields: channelName, channelId, sensorType, msgPush.
    kbusiness::HalvoBusiness::deviceList::SensorChannelInfo sensor{"lens 2", 1, "wide", "1"};
    StorageInfo storage;
    storage.storageType = 2;
    // The quote matters to SQL, not to JSON, so it must come through the text unchanged.
    storage.storageDevId = "nvr'1";
    storage.storageDevName = "\xe5\xad\x98\xe5\x82\xa8";
    storage.protocol = "multitrans";
    MonitorInfo m;
    m.isOnline = m.isMediaEncrypt = m.isAuthEncrypt = m.isMsgPush = true;
    m.hasPreviewPermission = m.hasPlaybackPermission = m.hasPTZPermission = m.hasVideoExportPermission = true;
    m.supportFishEye = m.supportMultiSensor = true;
    m.downloadType = 3;
    m.playbackVideoNetwork = -7;
    // The two ends of the 32-bit range show that neither value is narrowed or changes sign on the
    // way.
    m.previewVideoNetwork = INT32_MAX;
    m.channelIndex = INT32_MIN;
    // A quote and a backslash both need escaping in JSON; the next member does the same for a
    // newline and a tab.
    m.deviceId = "d\"1\\";
    m.deviceName = "\xe9\x97\xa8 \n\t";
    m.deviceType = "IPC";
    m.parentId = "nvr";
    m.regionId = "r";
    m.projectId = "p";
    m.cloudStorageVersion = "2";
    m.deviceIp = "10.0.0.1";
    m.deviceMac = "aa-bb";
    m.deviceModel = "M";
    m.exStreams = {1, -2};
    m.p2pSupportVersions = {"2.0"};
    m.relaySupportVersions = {"1.0", "2.1"};
    // A list with one empty string must stay apart from an empty list.
    m.streamSupportVersions = {""};
    m.managePermission = 1;
    m.channelMonitorIds = {"c1", "c2"};
    // One filled channel and one default channel, so that the length of the list and the place of
    // each element are both checked.
    m.channelInfosForMulti = {sensor, {}};
    // UINT64_MAX lies above the signed 64-bit range and has no exact double, so createTime
    // survives only if it stays an unsigned integer throughout. INT64_MIN does the same for the
    // signed updateTime.
    Project p{true, true, INT32_MIN, 3, UINT64_MAX, INT64_MIN, "p'1", "N", "root", "e"};
    Region r{true, UINT32_MAX, 4, INT64_MAX, "r1", "R", "r0", "p1"};
    RegionDevice d{m, {storage, StorageInfo{}}};

    expectRoundTrip(sensor);
    expectRoundTrip(storage);
    expectRoundTrip(m);
    expectRoundTrip(p);
    expectRoundTrip(r);
    expectRoundTrip(d);
    const std::string text = djson::dumpCompact(djson::toJson(d));
    // The brace in the prefix shows that the monitor is stored as a nested object, not as a string
    // holding JSON.
    EXPECT_EQ(text.rfind("{\"monitor\":{", 0), 0u);
    EXPECT_NE(text.find("\xe9\x97\xa8"), std::string::npos) << "raw UTF-8, not escaped";
}

TEST(DeviceTreeCacheRecords, KindsEachRuleRefuses) {
    struct Row {
        const char* data;
        bool project;  // else a region
        bool readable;
    };
    // Order and level take booleans, and a project's level takes a fraction as well. The time
    // members refuse booleans, and createTime also refuses text. hasChildren refuses a number.
    // Text members take null and numbers but refuse arrays and objects. One refused member makes
    // the whole record unreadable.
    const Row rows[] = {
        {R"({"order":true,"level":1.9})", true, true},
        {R"({"createTime":true})", true, false},
        {R"({"updateTime":false})", true, false},
        {R"({"createTime":"5"})", true, false},
        {R"({"hasChildren":1})", true, false},
        {R"({"id":[]})", true, false},
        {R"({"name":{}})", true, false},
        {R"({"id":null,"name":1.5})", true, true},
        {R"({"order":true,"level":false})", false, true},
        {R"({"updateTime":true})", false, false},
        {R"({"order":"3"})", false, false},
        {R"({"parentRegionId":[1]})", false, false},
    };
    // The project flag picks the record type, because the same member name can follow different
    // rules in the two: updateTime, for one, is tried as a boolean in both.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.data);
        if (row.project) {
            Project p;
            EXPECT_EQ(reads(json::parse(row.data), p), row.readable);
        } else {
            Region r;
            EXPECT_EQ(reads(json::parse(row.data), r), row.readable);
        }
    }
    Project p;
    // Shows what the accepted conversions give: true becomes 1, 1.9 is cut to 1 and not rounded to
    // 2, and 1.5 as a name becomes text with six decimals.
    ASSERT_TRUE(reads(json::parse(R"({"order":true,"level":1.9,"name":1.5})"), p));
    EXPECT_EQ(p.order, 1);
    EXPECT_EQ(p.level, 1);
    EXPECT_EQ(p.name, "1.500000");
    Region r;
    ASSERT_TRUE(reads(json::parse(R"({"order":true})"), r));
    EXPECT_EQ(r.order, 1u);
}

TEST(DeviceTreeCacheRecords, InvalidUtf8IsWrittenReplaced) {
    Region r;
    r.regionId = "r";
    // The literal is split because a hex escape takes every hex digit that follows: written in one
    // piece, the b would become part of the escape.
    r.name = "a\xff" "b";
    const std::string text = djson::dumpCompact(djson::toJson(r));
    // The three bytes EF BF BD are U+FFFD in UTF-8. They take the place of the single byte FF,
    // while the a and the b around it stay.
    EXPECT_NE(text.find("a\xef\xbf\xbd" "b"), std::string::npos) << text;
    Region back;
    ASSERT_TRUE(reads(json::parse(text), back));
    // The original byte is gone after a write, so such a name does not read back equal to what was
    // saved.
    EXPECT_EQ(back.name, "a\xef\xbf\xbd" "b");
}

// Gives each test its own directory, database path and registered key. The file itself is made
// later, by seed() or by the store's open.
class CacheTables : public testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so the tests need no check of their
        // own.
        if (!halvo::test::haveProgram("sqlcipher")) GTEST_SKIP() << "sqlcipher command line not installed";
        path_ = dir_.file("dev.db");
        // Comes before any open of path_, since the store is given the path alone and has to find
        // the key by it.
        kutil::sql::SQLiteEncrypted::setKey(path_, key_);
    }
    // Runs a script on the file from outside the store, before an open or beside it. The ASSERT
    // leaves only this function, so a caller that must stop on failure wraps the call in
    // ASSERT_NO_FATAL_FAILURE.
    void seed(const std::string& sql) {
        const auto r = halvo::test::sqlcipher(path_, sql, key_);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }

    halvo::test::TempDir dir_;
    std::string path_;
    std::string key_ = halvo::test::makeDatabaseKey(3721);
};

TEST_F(CacheTables, RowsKeyedByTheirOwnIdAndBadRowsSkipped) {
    // Five rows for two results: a and b share one record id, c is not JSON, d has a number where
    // a boolean belongs, and e holds a doubled quote that SQL turns back into a single one.
    seed("CREATE TABLE Regions (ID TEXT, Data TEXT, PRIMARY KEY(ID));"
         "INSERT INTO Regions VALUES ('a', '{\"id\":\"same\",\"order\":1}');"
         "INSERT INTO Regions VALUES ('b', '{\"id\":\"same\",\"order\":2}');"
         "INSERT INTO Regions VALUES ('c', 'not json');"
         "INSERT INTO Regions VALUES ('d', '{\"id\":\"typed\",\"hasChildren\":1}');"
         "INSERT INTO Regions VALUES ('e', '{\"id\":\"it''s\"}');");
    DeviceTreeCacheDb db;
    ASSERT_EQ(db.open(path_), 0);
    DeviceTreeCacheDb::Regions regions;
    // Rows that were skipped do not make the load fail; the result is still 0.
    EXPECT_EQ(db.loadRegions(regions), 0);
    ASSERT_EQ(regions.size(), 2u);
    // Rows a and b both land on the key "same", and the later one, with order 2, replaces the
    // earlier.
    EXPECT_EQ(regions.at("same").order, 2u);
    EXPECT_EQ(regions.count("it's"), 1u);
    // The other tables were created by the open, empty.
    DeviceTreeCacheDb::Devices devices;
    // Only Regions was in the script, so a load of Monitors that returns 0 shows that open() adds
    // the tables a file lacks.
    EXPECT_EQ(db.loadMonitors(devices), 0);
    EXPECT_TRUE(devices.empty());
}

TEST_F(CacheTables, AnEmptyTableLeavesTheMapAndAnEmptyIdIsAKey) {
    DeviceTreeCacheDb db;
    ASSERT_EQ(db.open(path_), 0);
    DeviceTreeCacheDb::Devices devices;
    // This entry is only in memory and is never saved, so finding it later shows that loads add to
    // the map they are given.
    devices["kept"].monitor.edit().deviceId = "kept";
    EXPECT_EQ(db.loadMonitors(devices), 0);
    ASSERT_EQ(devices.size(), 1u);

    DeviceTreeCacheDb::Devices unnamed;
    // A device without an id is still saved, under the empty string, and is not dropped.
    unnamed[""].monitor.edit().deviceName = "no id";
    ASSERT_EQ(db.saveMonitors(unnamed), 0);
    const auto r = halvo::test::sqlcipher(path_, "SELECT count(*) FROM Monitors WHERE ID = '';", key_);
    EXPECT_EQ(r.out, "1\n");
    // The table now holds only the unnamed row, so the load brings one entry and the map grows
    // from one to two.
    EXPECT_EQ(db.loadMonitors(devices), 0);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices.at("").monitor->deviceName, "no id");
    EXPECT_EQ(devices.at("kept").monitor->deviceId, "kept");  // not cleared first

    // Saving no devices leaves the table empty, not as it was.
    ASSERT_EQ(db.saveMonitors(DeviceTreeCacheDb::Devices{}), 0);
    EXPECT_EQ(halvo::test::sqlcipher(path_, "SELECT count(*) FROM Monitors;", key_).out, "0\n");
    DeviceTreeCacheDb::Devices none;
    EXPECT_EQ(db.loadMonitors(none), 0);
    EXPECT_TRUE(none.empty());
}

TEST_F(CacheTables, ProjectTablesAreApart) {
    DeviceTreeCacheDb db;
    ASSERT_EQ(db.open(path_), 0);
    DeviceTreeCacheDb::Projects tree{{"t", Project{}}};
    tree["t"].projectId = "t";
    // The flag picks the table: true is DevTreeProjects, false is Projects. The same flag must be
    // used for the save and the load, or the load finds nothing.
    EXPECT_EQ(db.saveProjects(tree, true), 0);
    DeviceTreeCacheDb::Projects plain;
    EXPECT_EQ(db.loadProjects(false, plain), 0);
    EXPECT_TRUE(plain.empty());
    EXPECT_EQ(db.loadProjects(true, plain), 0);
    EXPECT_EQ(plain.count("t"), 1u);
    // Each statement prints its own line, so the expected text is the id from the tree table, then
    // the zero count of the plain one.
    const auto r = halvo::test::sqlcipher(path_, "SELECT ID FROM DevTreeProjects; SELECT count(*) FROM Projects;", key_);
    EXPECT_EQ(r.out, "t\n0\n");
}

// A project row that cannot be read, or a project table that cannot be
// read, may have held any parent's sub-projects: the load says so, and
// keeps the rows it could read.
TEST_F(CacheTables, AnUnreadableProjectRowLeavesTheWholeTreeInDoubt) {
    // A row that cannot be read leaves the result at 0 and sets only the anywhere mark, while a
    // missing table does both. A caller that looks at the result alone would take a partial load
    // for a complete one.
    const struct {
        const char* name;
        bool fullTree;
        const char* sql;  // run beside the open store
        bool failed;      // the load's result not 0
        std::vector<std::string> loaded;
        bool anywhere;
    } rows[] = {
        {"every row readable", true, "INSERT INTO DevTreeProjects VALUES ('b', '{\"id\":\"b\",\"parentId\":\"a\"}');",
         false, {"a", "b"}, false},
        {"a row not JSON", true, "INSERT INTO DevTreeProjects VALUES ('b', 'not json');", false, {"a"}, true},
        {"a member of another kind", true,
         "INSERT INTO DevTreeProjects VALUES ('b', '{\"id\":\"b\",\"hasChildren\":1}');", false, {"a"}, true},
        {"a row not JSON in the plain table", false, "INSERT INTO Projects VALUES ('b', 'not json');", false, {"a"},
         true},
        {"the table gone", true, "DROP TABLE DevTreeProjects;", true, {}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each case begins without a file, so a dropped table or a bad row from one case does not
        // reach the next. The key registered for the path in SetUp still applies.
        std::remove(path_.c_str());
        DeviceTreeCacheDb db;
        ASSERT_EQ(db.open(path_), 0);
        DeviceTreeCacheDb::Projects one{{"a", Project{}}};
        one["a"].projectId = "a";
        // Project a goes into the table that this case reads, so there is a good row to keep
        // beside the bad one.
        ASSERT_EQ(db.saveProjects(one, row.fullTree), 0);
        // The open above has already made the tables, so the script can insert or drop straight
        // away.
        ASSERT_NO_FATAL_FAILURE(seed(row.sql));
        DeviceTreeCacheDb::Projects projects;
        DeviceTreeCacheDb::Unread unread;
        // Only zero against nonzero is compared; the exact error code is left open.
        EXPECT_EQ(db.loadProjects(row.fullTree, projects, unread) != 0, row.failed);
        std::vector<std::string> ids;
        for (const auto& entry : projects) ids.push_back(entry.first);
        EXPECT_EQ(ids, row.loaded);
        EXPECT_EQ(unread.anywhere, row.anywhere);
        // The doubt is recorded for the whole tree: a row that cannot be read does not name the
        // project or region it belonged to.
        EXPECT_TRUE(unread.projectIds.empty());
        EXPECT_TRUE(unread.regionIds.empty());
    }
}

TEST_F(CacheTables, ProjectLookupsSeeThePlainProjectsTableOnly) {
    // ID columns that differ from the record's own id, a quote in an id, a
    // row only in DevTreeProjects, a row that is not JSON.
    seed("CREATE TABLE Projects (ID TEXT, Data TEXT, PRIMARY KEY(ID));"
         "CREATE TABLE DevTreeProjects (ID TEXT, Data TEXT, PRIMARY KEY(ID));"
         "INSERT INTO Projects VALUES ('b', '{\"id\":\"b\",\"name\":\"B\"}');"
         "INSERT INTO Projects VALUES ('row', '{\"id\":\"inner\"}');"
         "INSERT INTO Projects VALUES ('it''s', '{\"id\":\"it''s\",\"level\":2}');"
         "INSERT INTO Projects VALUES ('Z', '{\"id\":\"Z\"}');"
         "INSERT INTO Projects VALUES ('bad', 'not json');"
         "INSERT INTO DevTreeProjects VALUES ('tree', '{\"id\":\"tree\"}');");
    DeviceTreeCacheDb db;
    ASSERT_EQ(db.open(path_), 0);

    // These are the ids inside the records, in byte order: capital Z comes first, and "inner"
    // stands before "it's" although its row ID is "row". The row that is not JSON is left out.
    EXPECT_EQ(db.listProjectIds(), (std::vector<std::string>{"Z", "b", "inner", "it's"}));
    struct Row {
        const char* id;
        const char* key;  // the one entry found, or null for none
    };
    // The search goes by the ID column, but the entry found is keyed by the record's own id. So
    // "row" gives an entry "inner", while "inner" itself finds nothing. "%" finds nothing either,
    // as an id is matched whole and not as a pattern.
    const Row rows[] = {{"b", "b"}, {"it's", "it's"}, {"row", "inner"}, {"inner", nullptr},
                        {"tree", nullptr}, {"bad", nullptr}, {"missing", nullptr}, {"%", nullptr}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        const DeviceTreeCacheDb::Projects found = db.findProject(row.id);
        if (!row.key) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found.begin()->first, row.key);
        EXPECT_EQ(found.begin()->second.projectId, row.key);
    }
    EXPECT_EQ(db.findProject("it's").at("it's").level, 2);
    EXPECT_EQ(db.findProject("b").at("b").name, "B");

    // A full-tree save leaves both lookups as they were.
    DeviceTreeCacheDb::Projects tree{{"new", Project{}}};
    tree["new"].projectId = "new";
    // Passing true writes DevTreeProjects only, so the plain table still lists its four ids and
    // does not know "new".
    ASSERT_EQ(db.saveProjects(tree, true), 0);
    EXPECT_EQ(db.listProjectIds().size(), 4u);
    EXPECT_TRUE(db.findProject("new").empty());
}

TEST_F(CacheTables, KeyValueTextsAreStoredAsTheOnlyValueOfTheirKey) {
    DeviceTreeCacheDb db;
    ASSERT_EQ(db.open(path_), 0);
    // A key with no row reads as the empty text, so a caller cannot tell it from a key stored with
    // an empty text.
    EXPECT_EQ(db.getValue(DeviceTreeCacheDb::kCurrentProjectIdKey), "");
    // Rows another writer left: an integer only, a null text.
    seed("INSERT INTO KeyValue (Key, IntValue) VALUES ('currentEnterpriseID', 7);"
         "INSERT INTO KeyValue (Key, StringValue) VALUES ('currentEnterpriseName', NULL);");
    // Only the text column is read: the integer 7 is not turned into "7", and a null text reads as
    // empty.
    EXPECT_EQ(db.getValue(DeviceTreeCacheDb::kCurrentEnterpriseIdKey), "");
    EXPECT_EQ(db.getValue(DeviceTreeCacheDb::kCurrentEnterpriseNameKey), "");

    const char* keys[] = {DeviceTreeCacheDb::kCurrentProjectIdKey, DeviceTreeCacheDb::kCurrentEnterpriseIdKey,
                          DeviceTreeCacheDb::kCurrentEnterpriseNameKey};
    const std::string values[] = {"p-1", "e'1", "\xe4\xbc\x81\xe4\xb8\x9a A"};
    for (size_t i = 0; i < 3; ++i) {
        // Two of the three keys already have a row from the script, so this covers replacing a row
        // as well as adding one.
        EXPECT_EQ(db.setValue(keys[i], values[i]), 0);
        EXPECT_EQ(db.getValue(keys[i]), values[i]);
    }
    db.close();
    // The enterprise id row held IntValue 7 before. Seeing 1 for IntValue IS NULL shows that
    // setValue replaced the whole row and not just its text, and one line per key shows that no
    // second row was added.
    const auto r = halvo::test::sqlcipher(
        path_, "SELECT Key, StringValue, IntValue IS NULL, BlobValue IS NULL FROM KeyValue ORDER BY Key;", key_);
    EXPECT_EQ(r.out, "currentEnterpriseID|e'1|1|1\ncurrentEnterpriseName|\xe4\xbc\x81\xe4\xb8\x9a A|1|1\n"
                     "currentProjectID|p-1|1|1\n");
}

TEST_F(CacheTables, ASecondOpenSeesOnlyTheSecondFile) {
    DeviceTreeCacheDb db;
    ASSERT_EQ(db.open(path_), 0);
    ASSERT_EQ(db.setValue(DeviceTreeCacheDb::kCurrentProjectIdKey, "first"), 0);
    DeviceTreeCacheDb::Projects first{{"p1", Project{}}};
    first["p1"].projectId = "p1";
    ASSERT_EQ(db.saveProjects(first, false), 0);

    const std::string second = dir_.file("second.db");
    kutil::sql::SQLiteEncrypted::setKey(second, key_);
    // The store is still open on the first file here; a second open moves it over without a
    // close() in between.
    ASSERT_EQ(db.open(second), 0);
    // The value, the id list and the lookup are each tried, since each would show content left
    // over from the first file.
    EXPECT_EQ(db.getValue(DeviceTreeCacheDb::kCurrentProjectIdKey), "");
    EXPECT_TRUE(db.listProjectIds().empty());
    EXPECT_TRUE(db.findProject("p1").empty());
}

// A file that does not open leaves the store closed: every later call
// answers as on a store that never opened, and the file stays as it was.
TEST_F(CacheTables, AFailedOpenAnswersAsAStoreThatNeverOpened) {
    const struct {
        const char* name;
        bool garbage;
    } kRows[] = {{"not a database", true}, {"another key", false}};
    // This store is never opened, and its result codes serve as the reference below, so the test
    // does not fix their numbers.
    DeviceTreeCacheDb never;
    DeviceTreeCacheDb::Regions none;
    const int neverLoad = never.loadRegions(none);
    const int neverSave = never.saveRegions(none);
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.name);
        std::remove(path_.c_str());
        if (row.garbage) {
            std::ofstream(path_, std::ios::binary) << std::string(4096, '\x5a') << "not a database";
        } else {
            // A well-formed encrypted database, but made with the key for 3722, while SetUp
            // registered the one for 3721 on this path.
            const auto made = halvo::test::sqlcipher(path_, "CREATE TABLE Regions (ID TEXT, Data TEXT);",
                                                     halvo::test::makeDatabaseKey(3722));
            ASSERT_EQ(made.exitCode, 0) << made.err;
        }
        // The hash is taken before the open and compared after the last call, so a write by the
        // failed open or by a later save or setValue would show.
        const std::string before = halvo::test::fileSha256(path_);
        DeviceTreeCacheDb db;
        EXPECT_NE(db.open(path_), 0);
        // An empty path marks the store as closed; it does not keep the path of the file that
        // failed.
        EXPECT_EQ(db.path(), "");
        DeviceTreeCacheDb::Regions regions;
        EXPECT_EQ(db.loadRegions(regions), neverLoad);
        EXPECT_TRUE(regions.empty());
        EXPECT_EQ(db.saveRegions(regions), neverSave);
        EXPECT_EQ(db.setValue(DeviceTreeCacheDb::kCurrentProjectIdKey, "p"), -1);
        EXPECT_EQ(db.getValue(DeviceTreeCacheDb::kCurrentProjectIdKey), "");
        EXPECT_EQ(halvo::test::fileSha256(path_), before);
    }
}

// Needs no file and no sqlcipher, so it uses no fixture and runs where the CacheTables tests are
// skipped.
TEST(DeviceTreeCacheClosed, LoadsAddNothingAndSavesFail) {
    DeviceTreeCacheDb db;
    DeviceTreeCacheDb::Regions regions;
    EXPECT_NE(db.loadRegions(regions), 0);
    EXPECT_TRUE(regions.empty());
    EXPECT_NE(db.saveRegions(regions), 0);
    // The lookups and getValue have no error code: a closed store answers them just as an open one
    // does when nothing is found. Loads, saves and setValue do report the failure.
    EXPECT_TRUE(db.findProject("p").empty());
    EXPECT_TRUE(db.listProjectIds().empty());
    EXPECT_EQ(db.getValue(DeviceTreeCacheDb::kCurrentProjectIdKey), "");
    EXPECT_EQ(db.setValue(DeviceTreeCacheDb::kCurrentProjectIdKey, "p"), -1);
}

}  // namespace
