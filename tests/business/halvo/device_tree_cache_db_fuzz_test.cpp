// Damaged Data texts written by sqlcipher into the three record tables:
// every load completes, the rows that cannot be read are skipped, and the
// entries that arrive are exactly those whose text reads on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "business/device/json/dump.h"
#include "business/device/json/record_io.h"
#include "business/halvo/device_tree_cache_db.h"
#include "tests/business/device/json/reply_mutator.h"
#include "tests/support/child_process.h"
#include "tests/support/fixed_seed.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"
#include "util/sql/sqlite_encrypted.h"

namespace {

namespace djson = kbusiness::device::json;
using kbusiness::HalvoBusiness::DeviceTreeCacheDb;
using kbusiness::HalvoBusiness::deviceList::Region;
using kbusiness::HalvoBusiness::deviceList::RegionDevice;
using kbusiness::HalvoBusiness::deviceList::StorageInfo;
using kbusiness::HalvoBusiness::project::Project;
using nlohmann::json;

// Each quote is doubled, so it's becomes 'it''s'. The damaged texts can hold quotes anywhere, and
// a single one would end the SQL literal early and break the whole script. Other characters pass
// through as they are.
std::string lit(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// The overloads let readableIds serve the three record types. A device has no id of its own at the
// top level: it comes from the nested monitor.
const std::string& idOf(const RegionDevice& d) { return d.monitor->deviceId; }
const std::string& idOf(const Region& r) { return r.regionId; }
const std::string& idOf(const Project& p) { return p.projectId; }

// The ids a load must bring: those of the texts that parse and read.
template <class Record>
std::set<std::string> readableIds(const std::vector<std::string>& texts) {
    // A set, so texts that still carry the same id count once, just as they end in one map entry
    // after a load.
    std::set<std::string> ids;
    for (const std::string& text : texts) {
        // With exceptions turned off, a text that is not JSON gives a discarded value instead of a
        // throw.
        const json value = json::parse(text, nullptr, false);
        Record record;
        // The discarded check has to come first, so that read() is handed parsed values only. The
        // record is new for each text, so no member carries over from the one before.
        if (!value.is_discarded() && djson::isOk(djson::read(value, record))) ids.insert(idOf(record));
    }
    return ids;
}

// Each variant starts again from the intact text of the base record, so damage does not pile up
// from one to the next.
template <class Record>
std::vector<std::string> damaged(const Record& base, std::mt19937& rng, int count) {
    const std::string text = djson::dumpCompact(djson::toJson(base));
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        // An odd draw damages the text through mutate, an even one through mutateStructure. The
        // choice and the damage use the same generator.
        std::string t = rng() % 2 ? replyfuzz::mutate(rng, text, {}) : replyfuzz::mutateStructure(rng, text, {});
        // Kept UTF-8, as sqlcipher's shell takes the script as text.
        t.erase(std::remove(t.begin(), t.end(), '\0'), t.end());
        // Writing the text as a JSON string and reading it back replaces invalid bytes with
        // U+FFFD. What is returned is therefore what the table stores, and the expected ids are
        // worked out from these same strings.
        out.push_back(json::parse(djson::dumpCompact(json(t))).get<std::string>());
    }
    return out;
}

template <class Map>
std::set<std::string> keysOf(const Map& map) {
    std::set<std::string> keys;
    for (const auto& entry : map) keys.insert(entry.first);
    return keys;
}

TEST(CacheRowFuzz, DamagedRowsAreSkippedAndNothingEscapes) {
    if (!halvo::test::haveProgram("sqlcipher")) GTEST_SKIP() << "sqlcipher command line not installed";
    const uint32_t seed = halvo::test::testSeed();
    std::printf("seed %u\n", seed);
    // One generator feeds the three damaged() calls in turn, so changing their order or kRows
    // changes the rows that a given seed produces.
    std::mt19937 rng(seed);

    // The lists are filled so that the text holds nested arrays and objects to damage, not just
    // flat members.
    RegionDevice device;
    device.monitor.edit().deviceId = "d1";
    device.monitor.edit().exStreams = {1, 2};
    device.monitor.edit().p2pSupportVersions = {"2.0"};
    device.monitor.edit().channelInfosForMulti.resize(1);
    device.storageList = {StorageInfo{-1, "nvr", "", ""}, StorageInfo{}};
    Region region{true, 3, 1, 77, "r1", "R", "r0", "p"};
    Project project{true, false, 2, 1, 5, 9, "p1", "P", "", "e"};

    constexpr int kRows = 400;
    const auto monitors = damaged(device, rng, kRows);
    const auto regions = damaged(region, rng, kRows);
    const auto projects = damaged(project, rng, kRows);

    halvo::test::TempDir dir;
    const std::string path = dir.file("dev.db");
    const std::string key = halvo::test::makeDatabaseKey(4199);
    // open() takes only a path, so the key must be registered for that path beforehand. The
    // command line gets the same key.
    kutil::sql::SQLiteEncrypted::setKey(path, key);
    std::string sql =
        "CREATE TABLE Monitors (ID TEXT, Data TEXT, PRIMARY KEY(ID));"
        "CREATE TABLE Regions (ID TEXT, Data TEXT, PRIMARY KEY(ID));"
        "CREATE TABLE DevTreeProjects (ID TEXT, Data TEXT, PRIMARY KEY(ID));\nBEGIN;\n";
    // The ID column gets row0 to row399, which are distinct even where the texts share an id, so
    // the primary key refuses none of them.
    auto rows = [&](const char* table, const std::vector<std::string>& texts) {
        for (size_t i = 0; i < texts.size(); ++i)
            sql += std::string("INSERT INTO ") + table + " VALUES ('row" + std::to_string(i) + "'," + lit(texts[i]) +
                   ");\n";
    };
    rows("Monitors", monitors);
    rows("Regions", regions);
    rows("DevTreeProjects", projects);
    sql += "COMMIT;\n";
    const auto written = halvo::test::sqlcipher(path, sql, key);
    // Stops here if the script failed: rows that were never written would otherwise look like rows
    // that the load skipped.
    ASSERT_EQ(written.exitCode, 0) << written.err;

    DeviceTreeCacheDb db;
    ASSERT_EQ(db.open(path), 0);
    DeviceTreeCacheDb::Devices loadedDevices;
    DeviceTreeCacheDb::Regions loadedRegions;
    DeviceTreeCacheDb::Projects loadedProjects;
    EXPECT_EQ(db.loadMonitors(loadedDevices), 0);
    EXPECT_EQ(db.loadRegions(loadedRegions), 0);
    // With true the load reads DevTreeProjects, the table filled above.
    EXPECT_EQ(db.loadProjects(true, loadedProjects), 0);

    const auto expectedDevices = readableIds<RegionDevice>(monitors);
    const auto expectedRegions = readableIds<Region>(regions);
    const auto expectedProjects = readableIds<Project>(projects);
    EXPECT_EQ(keysOf(loadedDevices), expectedDevices);
    EXPECT_EQ(keysOf(loadedRegions), expectedRegions);
    EXPECT_EQ(keysOf(loadedProjects), expectedProjects);
    // Both outcomes occur, or the run proves nothing.
    EXPECT_FALSE(expectedDevices.empty());
    EXPECT_LT(expectedDevices.size() + expectedRegions.size() + expectedProjects.size(), 3u * kRows);
}

}  // namespace
