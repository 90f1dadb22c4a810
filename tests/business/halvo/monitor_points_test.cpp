// The monitor-point queries over a dev.db that sqlcipher wrote under the
// store's key, and read back by sqlcipher after a save.

#include "business/halvo/monitor_points.h"

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/device/json/dump.h"
#include "business/device/json/record_io.h"
#include "business/halvo/device_tree_cache_db.h"
#include "tests/support/child_process.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"
#include "util/sql/sqlite_encrypted.h"

namespace {

using kbusiness::HalvoBusiness::DeviceTreeCacheDb;
using kbusiness::HalvoBusiness::deviceList::compareVersions;
using kbusiness::HalvoBusiness::deviceList::MonitorInfo;
using kbusiness::HalvoBusiness::deviceList::MonitorPoints;
using kbusiness::HalvoBusiness::deviceList::Region;
using kbusiness::HalvoBusiness::deviceList::RegionDevice;
using kbusiness::HalvoBusiness::deviceList::StorageInfo;
using nlohmann::json;

// Each table pairs an id with a JSON text. DevTreeProjects is created but gets no rows from these
// tests.
constexpr const char* kCreate =
    "CREATE TABLE Monitors (ID TEXT, Data TEXT, PRIMARY KEY(ID));"
    "CREATE TABLE Regions (ID TEXT, Data TEXT, PRIMARY KEY(ID));"
    "CREATE TABLE DevTreeProjects (ID TEXT, Data TEXT, PRIMARY KEY(ID));"
    "CREATE TABLE Projects (ID TEXT, Data TEXT, PRIMARY KEY(ID));\n";

// Makes an SQL text literal: a single quote inside is doubled, so it's becomes 'it''s'. Without
// this a quote in the JSON would end the literal early.
std::string lit(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// The table name goes in unquoted and must be a plain identifier; id and data pass through lit().
std::string row(const char* table, const std::string& id, const json& data) {
    return std::string("INSERT INTO ") + table + " VALUES (" + lit(id) + "," + lit(data.dump()) + ");\n";
}

json project(const std::string& id, const std::string& parent) { return {{"id", id}, {"parentId", parent}}; }
// The order is taken as JSON so that an unsigned value such as 4000000000 reaches the database
// text without passing through an int.
json region(const std::string& id, const std::string& parent, const std::string& projectId, json order = 0) {
    return {{"id", id}, {"parentRegionId", parent}, {"projectId", projectId}, {"order", order}};
}
// Builds the stored form of a device: the monitor under one key and its storages under another. No
// storages gives an empty array, not a missing key.
json device(const std::string& id, const std::string& regionId, const std::string& projectId,
            json storages = json::array()) {
    return {{"monitor", {{"deviceId", id}, {"regionId", regionId}, {"projectId", projectId}}},
            {"storageList", storages}};
}

// Ids in the order the map yields them. The expected lists in the tests are written in key order
// and rely on that.
std::vector<std::string> keys(const MonitorPoints& points) {
    std::vector<std::string> out;
    for (const auto& [id, d] : points.devices()) out.push_back(id);
    return out;
}

// Every test starts from the same small forest of projects and regions, written to an encrypted
// file by the sqlcipher program and read through the cache into points_. Queries and edits work on
// the maps in memory; the file changes only on a save, so a reload brings the starting state back.
class MonitorPointsOverCache : public testing::Test {
protected:
    void SetUp() override {
        // The skip returns from SetUp with cache_ and points_ still null; the test body is then
        // not run, so nothing touches them.
        if (!halvo::test::haveProgram("sqlcipher")) GTEST_SKIP() << "sqlcipher command line not installed";
        path_ = dir_.file("dev.db");
        // The key is registered for the path beforehand, because the cache's open() below is given
        // the path alone.
        kutil::sql::SQLiteEncrypted::setKey(path_, key_);
        // Projects: P > P1 > P11 (two levels down), Q alone, and L1 <-> L2 a
        // loop. Regions: R > R1 > R11, S alone, and X <-> Y a loop.
        std::string sql = kCreate;
        for (const json& p : {project("P", ""), project("P1", "P"), project("P11", "P1"), project("Q", ""),
                              project("L1", "L2"), project("L2", "L1")}) {
            sql += row("Projects", p["id"], p);
        }
        // 4000000000 is above the largest signed 32-bit value, 2147483647, so reading it as signed
        // would turn it negative. X and Y belong to project P although no other region of P is
        // linked to them.
        for (const json& r : {region("R", "", "P", 7), region("R1", "R", "P1", 3), region("R11", "R1", "P11", 4000000000u),
                              region("S", "", "Q"), region("X", "Y", "P"), region("Y", "X", "P")}) {
            sql += row("Regions", r["id"], r);
        }
        // dL is filed under region X, which belongs to P, but its own project is L2, so project
        // and region queries treat it differently. dS shares R11 with dP11 and has two storages
        // whose protocols differ only in case.
        for (const json& d : {device("dP", "R", "P"), device("dP1", "R1", "P1"), device("dP11", "R11", "P11"),
                              device("dQ", "S", "Q"), device("dL", "X", "L2"),
                              device("dS", "R11", "P11",
                                     {{{"type", 1}, {"id", "nvr1"}, {"name", "NVR"}, {"protocol", "multitrans"}},
                                      {{"type", 2}, {"id", "nvr2"}, {"protocol", "Multitrans"}}})}) {
            sql += row("Monitors", d["monitor"]["deviceId"], d);
        }
        // The program has finished before the cache opens the file, so the two never hold it at
        // once.
        const auto r = halvo::test::sqlcipher(path_, sql, key_);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        cache_ = std::make_shared<DeviceTreeCacheDb>();
        ASSERT_EQ(cache_->open(path_), 0);
        points_ = std::make_unique<MonitorPoints>(cache_);
        points_->reloadFromCache();
    }

    // Declared first and so destroyed last: the directory outlives the cache that has a database
    // open inside it.
    halvo::test::TempDir dir_;
    std::string path_;
    std::string key_ = halvo::test::makeDatabaseKey(37);
    std::shared_ptr<DeviceTreeCacheDb> cache_;
    std::unique_ptr<MonitorPoints> points_;
};

TEST_F(MonitorPointsOverCache, ReloadReadsBothTables) {
    EXPECT_EQ(keys(*points_), (std::vector<std::string>{"dL", "dP", "dP1", "dP11", "dQ", "dS"}));
    EXPECT_EQ(points_->regions.size(), 6u);
    EXPECT_EQ(points_->devices().at("dS").storageList.size(), 2u);
    // The large order must survive the way from JSON text into the region unchanged.
    EXPECT_EQ(points_->regions.at("R11").order, 4000000000u);
}

TEST_F(MonitorPointsOverCache, RemoveProjectTreeGoesTwoLevelsDown) {
    // P takes P1 and P11 with it. dL stays because its own project is L2, even though its region X
    // goes with P; of the regions only S, which belongs to Q, is left.
    points_->removeProjectTree("P");
    EXPECT_EQ(keys(*points_), (std::vector<std::string>{"dL", "dQ"}));
    EXPECT_EQ(points_->regions.size(), 1u);
    EXPECT_EQ(points_->regions.count("S"), 1u);
}

TEST_F(MonitorPointsOverCache, RemoveProjectTreeEndsOnAParentLoop) {
    // L2 is below L1 and L1 below L2. The walk must stop on meeting L1 again, and dL of project L2
    // goes.
    points_->removeProjectTree("L1");
    EXPECT_EQ(keys(*points_), (std::vector<std::string>{"dP", "dP1", "dP11", "dQ", "dS"}));
    const size_t before = points_->devices().size();
    // An unknown project removes nothing.
    points_->removeProjectTree("nothing here");
    EXPECT_EQ(points_->devices().size(), before);
}

// The project kept is the cache's whole subtree of it: a reload of the
// current project must not lose the devices of its sub-projects.
TEST_F(MonitorPointsOverCache, KeepProjectKeepsItsSubProjects) {
    // L1 keeps dL through L2 but no region, since X belongs to P. P keeps X and Y for the same
    // reason and loses dL. An unknown project leaves both maps empty, the reverse of what removing
    // an unknown one does.
    const struct {
        const char* project;
        std::vector<std::string> devices;
        std::vector<std::string> regions;
    } rows[] = {
        {"P1", {"dP1", "dP11", "dS"}, {"R1", "R11"}},
        {"P11", {"dP11", "dS"}, {"R11"}},
        {"P", {"dP", "dP1", "dP11", "dS"}, {"R", "R1", "R11", "X", "Y"}},
        {"L1", {"dL"}, {}},  // L1 <-> L2: the walk ends
        {"nothing here", {}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.project);
        // The previous row threw entries away in memory; the database still has them all, so each
        // row begins with the full set.
        points_->reloadFromCache();
        points_->keepProject(row.project);
        EXPECT_EQ(keys(*points_), row.devices);
        std::vector<std::string> regionIds;
        for (const auto& [id, r] : points_->regions) regionIds.push_back(id);
        EXPECT_EQ(regionIds, row.regions);
    }
}

TEST_F(MonitorPointsOverCache, ForEachMonitorOfProject) {
    auto ids = [](const std::list<MonitorInfo>& list) {
        std::vector<std::string> out;
        for (const auto& m : list) out.push_back(m.deviceId);
        return out;
    };
    // With false only devices filed under the very project count; with true those of its
    // sub-projects at each level are added.
    EXPECT_EQ(ids(points_->monitorsOfProject("P", false)), (std::vector<std::string>{"dP"}));
    EXPECT_EQ(ids(points_->monitorsOfProject("P", true)), (std::vector<std::string>{"dP", "dP1", "dP11", "dS"}));
    // dP11 and dS are both in P11. dS comes last by id, and its storages must come along with it.
    EXPECT_EQ(points_->regionDevicesOfProject("P11", false).back().storageList.size(), 2u);
}

TEST_F(MonitorPointsOverCache, RegionAncestryAndItsLoop) {
    EXPECT_TRUE(points_->isRegionBelow("R11", "R"));
    EXPECT_TRUE(points_->isRegionBelow("R1", "R"));
    // The first region is the one tested for lying below the second, so swapping them turns the
    // answer round.
    EXPECT_FALSE(points_->isRegionBelow("R", "R11"));
    EXPECT_FALSE(points_->isRegionBelow("X", "R"));  // X <-> Y: the walk ends
    EXPECT_FALSE(points_->isRegionBelow("missing", "R"));

    MonitorPoints::RegionGroups groups;
    MonitorPoints::StreamLists streams;
    points_->collectRegionMonitors("R", groups, streams);
    // The start region has a group of its own, next to R1 and R11.
    EXPECT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups["R11"].size(), 2u);
    // One stream entry per device: dP, dP1, dP11 and dS. The last pairs dS with two items, as many
    // as it has storages.
    ASSERT_EQ(streams.size(), 4u);
    EXPECT_EQ(streams.back().first, "dS");
    EXPECT_EQ(streams.back().second.size(), 2u);

    const auto below = points_->subRegionsByParent("R");
    // Keyed by parent, with the direct children as values. R11 has no children and so no key,
    // which leaves R and R1.
    ASSERT_EQ(below.size(), 2u);
    EXPECT_EQ(below.at("R").front().regionId, "R1");
    EXPECT_EQ(below.at("R1").front().regionId, "R11");
    EXPECT_TRUE(points_->subRegionsByParent("X").count("X"));  // Y lies below X

    // Emptied so that the count below shows the second query alone.
    groups.clear();
    streams.clear();
    points_->collectProjectMonitors("P11", groups, streams);
    EXPECT_EQ(streams.size(), 2u);
}

TEST_F(MonitorPointsOverCache, RegionsOfProjectSortUnsigned) {
    // R2 gets order 2 to stand between X and Y at 0 and R at 7.
    points_->regions["R2"] = Region{false, 2, 0, -1, "R2", "", "", "P"};
    // R11 moves from P11 to P, because the query returns only regions of the very project and the
    // largest order has to take part in the sort. R1 stays in P1 and is not listed.
    points_->regions["R11"].projectId = "P";
    std::vector<std::string> order;
    for (const Region& r : points_->regionsOfProject("P")) order.push_back(r.regionId);
    // 4000000000 stays last: it is not a negative number.
    ASSERT_EQ(order.size(), 5u);
    // X and Y tie at 0, and X is expected first. The full order is X, Y, R2, R, R11.
    EXPECT_EQ(order.front(), "X");
    EXPECT_EQ(order[2], "R2");
    EXPECT_EQ(order[3], "R");
    EXPECT_EQ(order.back(), "R11");
    EXPECT_TRUE(points_->regionsOfProject("none").empty());
    Region found;
    EXPECT_TRUE(points_->findRegion("S", found));
    EXPECT_EQ(found.projectId, "Q");
    EXPECT_FALSE(points_->findRegion("none", found));
}

TEST_F(MonitorPointsOverCache, SaveThenReloadRoundTripsBothMaps) {
    RegionDevice gate = points_->devices().at("dS");
    // The two bytes are an accented letter in UTF-8, and the quotes would break an SQL text that
    // was not bound or escaped, so the name tests both on the way to disk and back.
    gate.monitor.edit().deviceName = "caf\xC3\xA9 'gate'";
    gate.monitor.edit().p2pSupportVersions = {"2.0.1"};
    points_->putRegionDevice(gate);
    // Copies, taken before the save, since saving empties both maps.
    const auto devices = points_->devices();
    const auto regions = points_->regions;
    points_->saveToCacheAndClear();
    EXPECT_TRUE(points_->devices().empty());
    EXPECT_TRUE(points_->regions.empty());

    // The separate program reads the file back, which shows that the saved data is in the database
    // under the same key and not just in the cache object. It prints columns divided by a bar and
    // one row per line.
    const auto r = halvo::test::sqlcipher(path_, "SELECT ID, Data FROM Monitors WHERE ID = 'dS';\n"
                                                 "SELECT count(*) FROM Monitors; SELECT count(*) FROM Regions;",
                                          key_);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The stored text must equal the compact dump byte for byte, so a change of spacing or key
    // order shows up here. The two sixes are the unchanged row counts.
    const std::string expected = "dS|" +
                                 kbusiness::device::json::dumpCompact(kbusiness::device::json::toJson(devices.at("dS"))) +
                                 "\n6\n6\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.out.find("dS|{\"monitor\":"), 0u) << "keys in byte order";

    points_->reloadFromCache();
    ASSERT_EQ(points_->devices().size(), devices.size());
    for (const auto& [id, d] : devices) {
        EXPECT_TRUE(kbusiness::device::json::equalValues(points_->devices().at(id), d)) << id;
    }
    ASSERT_EQ(points_->regions.size(), regions.size());
    for (const auto& [id, rg] : regions) {
        EXPECT_TRUE(kbusiness::device::json::equalValues(points_->regions.at(id), rg)) << id;
    }
    // An empty map empties its table.
    points_->saveToCacheAndClear();
    // The first save writes the reloaded rows and clears the maps; the second then saves empty
    // maps and must delete the six rows, not leave them.
    points_->saveToCacheAndClear();
    const auto empty = halvo::test::sqlcipher(path_, "SELECT count(*) FROM Monitors;", key_);
    EXPECT_EQ(empty.out, "0\n");
}

std::vector<std::string> regionKeys(const MonitorPoints& points) {
    std::vector<std::string> out;
    for (const auto& [id, r] : points.regions) out.push_back(id);
    return out;
}

TEST_F(MonitorPointsOverCache, RemoveRegionTreeKeepsTheDevicesFiledDirectlyUnderIt) {
    // The region goes with all below it, and so do the devices of the regions below, but not those
    // of the region itself. Removing R drops dP1, dP11 and dS, found under R1 and R11, and keeps
    // dP. R11 has nothing below it, so no device goes. An unknown region changes nothing.
    struct Row {
        const char* region;
        std::vector<std::string> devicesLeft;
        std::vector<std::string> regionsLeft;
    };
    const Row rows[] = {
        {"R", {"dL", "dP", "dQ"}, {"S", "X", "Y"}},
        {"R1", {"dL", "dP", "dP1", "dQ"}, {"R", "S", "X", "Y"}},
        {"R11", {"dL", "dP", "dP1", "dP11", "dQ", "dS"}, {"R", "R1", "S", "X", "Y"}},
        // X <-> Y: Y lies below X, and X below Y; the walk ends and the
        // device filed under X itself stays.
        {"X", {"dL", "dP", "dP1", "dP11", "dQ", "dS"}, {"R", "R1", "R11", "S"}},
        {"missing", {"dL", "dP", "dP1", "dP11", "dQ", "dS"}, {"R", "R1", "R11", "S", "X", "Y"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.region);
        points_->reloadFromCache();
        points_->removeRegionTree(row.region);
        EXPECT_EQ(keys(*points_), row.devicesLeft);
        EXPECT_EQ(regionKeys(*points_), row.regionsLeft);
    }
}

TEST_F(MonitorPointsOverCache, PutsKeepWhatTheyDoNotCarry) {
    MonitorInfo renamed = points_->devices().at("dS").monitor;
    renamed.deviceName = "renamed";
    // A monitor carries no storages, so putting one replaces the monitor part and has to leave the
    // stored list as it was.
    points_->putDevice(renamed);
    EXPECT_EQ(points_->devices().at("dS").monitor->deviceName, "renamed");
    EXPECT_EQ(points_->devices().at("dS").storageList.size(), 2u);

    // The other way round: an empty list does clear the storages, while the renamed monitor stays.
    points_->setDeviceStorages({"dS", {}});
    EXPECT_TRUE(points_->devices().at("dS").storageList.empty());
    EXPECT_EQ(points_->devices().at("dS").monitor->deviceName, "renamed");

    // Storages that arrive before their device: the entry is made under the
    // id, and the later monitor keeps them.
    StorageInfo nvr;
    nvr.storageDevId = "nvr9";
    points_->setDeviceStorages({"early", {nvr}});
    // The new entry's monitor is given the id at once, though nothing else about the device is
    // known yet.
    EXPECT_EQ(points_->devices().at("early").monitor->deviceId, "early");
    MonitorInfo early;
    early.deviceId = "early";
    early.regionId = "S";
    // The device arrives after its storages and fills in the monitor of the existing entry.
    points_->putDevice(early);
    EXPECT_EQ(points_->devices().at("early").storageList.at(0).storageDevId, "nvr9");
    EXPECT_EQ(points_->devices().at("early").monitor->regionId, "S");

    Region moved = points_->regions.at("S");
    moved.order = 9;
    // A region with a known id replaces the old one, so the count stays at six.
    points_->putRegion(moved);
    EXPECT_EQ(points_->regions.at("S").order, 9u);
    EXPECT_EQ(points_->regions.size(), 6u);

    // A device made by its storages alone is saved under its id.
    points_->saveToCacheAndClear();
    const auto r = halvo::test::sqlcipher(path_, "SELECT ID FROM Monitors WHERE ID = 'early';", key_);
    EXPECT_EQ(r.out, "early\n");
}

// Needs no database: the points are made without a cache and filled by hand, so these checks also
// run where sqlcipher is not installed.
TEST(MonitorPointsMultitrans, Rows) {
    // A list passes if one of its versions reaches 2.0; others below it do no harm. Parts compare
    // as numbers: 10.1 is above 2.0 although its text sorts before it, and 1.10 is above 1.9 but
    // still short. An empty list never passes.
    struct Row {
        const char* name;
        std::vector<std::string> versions;  // each of the three lists
        bool expected;
    } rows[] = {
        {"1.9 and 10.1: 10.1 is above 2.0 by its numbers", {"1.9", "10.1"}, true},
        {"2.0.1", {"2.0.1"}, true},
        {"2.0 exactly", {"2.0"}, true},
        {"1.9 only", {"1.9", "1.10"}, false},
        {"empty", {}, false},
    };
    for (const Row& row : rows) {
        MonitorPoints points(nullptr);
        MonitorInfo d;
        d.deviceId = "D";
        d.p2pSupportVersions = d.relaySupportVersions = d.streamSupportVersions = row.versions;
        points.putDevice(d);
        // With the device's own id as second argument the three version lists decide.
        EXPECT_EQ(points.supportsMultitrans("D", "D"), row.expected) << row.name;
        // One list short of the version is enough to refuse.
        d.relaySupportVersions = {"1.3"};
        points.putDevice(d);
        EXPECT_FALSE(points.supportsMultitrans("D", "D")) << row.name;
    }
    MonitorPoints points(nullptr);
    // With a storage id as second argument that storage's protocol decides. The device has no
    // versions at all here, yet s1 passes. The match is exact in case, so s2 is refused.
    points.setDeviceStorages({"D", {StorageInfo{1, "s1", "", "multitrans"}, StorageInfo{1, "s2", "", "MultiTrans"}}});
    EXPECT_TRUE(points.supportsMultitrans("D", "s1"));
    EXPECT_FALSE(points.supportsMultitrans("D", "s2"));
    // A storage the device does not have is refused, as is any question about an unknown device.
    EXPECT_FALSE(points.supportsMultitrans("D", "s3"));
    EXPECT_FALSE(points.supportsMultitrans("missing", "missing"));
    EXPECT_FALSE(points.supportsMultitrans("missing", "s1"));
    EXPECT_GT(compareVersions("10.1", "2.0"), 0);
    // Parts that are absent count as zero, so the shorter version equals the longer one.
    EXPECT_EQ(compareVersions("2.0", "2.0.0"), 0);
}

}  // namespace
