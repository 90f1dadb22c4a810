#include "business/halvo/device_tree_cache_db.h"

#include <vector>

#include "business/device/json/dump.h"
#include "business/device/json/record_io.h"
#include "net/gateway/bounded_json.h"
#include "util/log/log.h"

namespace kbusiness::HalvoBusiness {

namespace {

namespace json = kbusiness::device::json;

constexpr const char* kTag = "DeviceTreeCacheDb";


constexpr const char* kCreateTables =
    "CREATE TABLE IF NOT EXISTS Monitors (ID TEXT, Data TEXT, PRIMARY KEY(ID));"
    "CREATE TABLE IF NOT EXISTS Regions (ID TEXT, Data TEXT, PRIMARY KEY(ID));"
    "CREATE TABLE IF NOT EXISTS DevTreeProjects (ID TEXT, Data TEXT, PRIMARY KEY(ID));"
    "CREATE TABLE IF NOT EXISTS Projects (ID TEXT, Data TEXT, PRIMARY KEY(ID));";

// The id a record is keyed and stored by.
const std::string& idOf(const deviceList::RegionDevice& d) { return d.monitor.deviceId; }
const std::string& idOf(const deviceList::Region& r) { return r.regionId; }
const std::string& idOf(const project::Project& p) { return p.projectId; }

}  // namespace

std::shared_ptr<DeviceTreeCacheDb> DeviceTreeCacheDb::instance() {
    static const std::shared_ptr<DeviceTreeCacheDb> db = std::make_shared<DeviceTreeCacheDb>();
    return db;
}

int DeviceTreeCacheDb::open(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    db_.close();
    const int rc = db_.open(path);
    if (rc != 0) return rc;
    db_.exec(kCreateTables, nullptr, nullptr);
    db_.createKeyValueTable();
    return 0;
}

void DeviceTreeCacheDb::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    db_.close();
}

template <class Record>
int DeviceTreeCacheDb::loadTable(const char* table, std::map<std::string, Record>& out) {
    return loadRows(std::string("SELECT * FROM ") + table, {}, table, out);
}

template <class Record>
int DeviceTreeCacheDb::loadRows(const std::string& select, const std::vector<kutil::sql::SqlValue>& params,
                                const char* table, std::map<std::string, Record>& out) {
    // The Data texts are taken under the lock; parsing them, most of a
    // load's time, runs after it is released, so other callers wait only
    // for the rows. Records enter the map in row order: a later row of the
    // same id still wins.
    std::vector<std::string> texts;
    int rc = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        int column = -2;
        rc = db_.execBound(select, params, [&](const kutil::sql::Statement& row) {
            if (column == -2) column = row.columnIndex("Data");
            if (column >= 0) texts.push_back(row.columnText(column));
            return true;
        });
    }
    int skipped = 0;
    for (std::string& text : texts) {
        json::Json document = knet::gateway::parseBoundedJson(text);
        std::string().swap(text);
        Record record;
        if (document.is_discarded() || !json::isOk(json::readConsuming(document, record))) {
            ++skipped;
            continue;
        }
        std::string key = idOf(record);
        out[std::move(key)] = std::move(record);
    }
    if (skipped > 0) kutil::Log::print(kutil::Log::Warning, kTag, "%s: %d unreadable rows skipped\n", table, skipped);
    return rc;
}

template <class Record>
int DeviceTreeCacheDb::saveTable(const char* table, const std::map<std::string, Record>& records, bool merge) {
    // The texts live until the statement has run: the bound values point
    // into them.
    std::vector<std::string> texts;
    texts.reserve(records.size());
    std::vector<std::vector<kutil::sql::SqlValue>> rows;
    rows.reserve(records.size());
    for (const auto& entry : records) {
        texts.push_back(json::dumpCompact(json::toJson(entry.second)));
        rows.push_back({kutil::sql::SqlValue(idOf(entry.second)), kutil::sql::SqlValue(texts.back())});
    }
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string replace = std::string("REPLACE INTO ") + table + " (ID, Data) VALUES (?1, ?2);";
    const int rc = merge ? db_.execBatch(replace, rows)
                         : db_.replaceAll(std::string("DELETE FROM ") + table + ";", replace, rows);
    if (rc != 0) kutil::Log::print(kutil::Log::Error, kTag, "%s not %s: %d\n", table, merge ? "merged" : "replaced", rc);
    return rc;
}

int DeviceTreeCacheDb::loadMonitors(Devices& devices) { return loadTable(kMonitorsTable, devices); }
int DeviceTreeCacheDb::loadRegions(Regions& regions) { return loadTable(kRegionsTable, regions); }
int DeviceTreeCacheDb::loadProjects(bool fullTree, Projects& projects) {
    return loadTable(fullTree ? kDevTreeProjectsTable : kProjectsTable, projects);
}

DeviceTreeCacheDb::Projects DeviceTreeCacheDb::findProject(const std::string& projectId) {
    Projects found;
    loadRows(std::string("SELECT * FROM ") + kProjectsTable + " WHERE ID = ?1", {kutil::sql::SqlValue(projectId)},
             kProjectsTable, found);
    return found;
}

std::vector<std::string> DeviceTreeCacheDb::listProjectIds() {
    Projects projects;
    loadTable(kProjectsTable, projects);
    std::vector<std::string> ids;
    ids.reserve(projects.size());
    for (const auto& entry : projects) ids.push_back(entry.first);
    return ids;
}

std::string DeviceTreeCacheDb::getValue(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string value;
    if (db_.getString(key, &value) != 0) value.clear();
    return value;
}

int DeviceTreeCacheDb::setValue(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    return db_.setString(key, value) == 0 ? 0 : -1;
}

int DeviceTreeCacheDb::saveMonitors(const Devices& devices) { return saveTable(kMonitorsTable, devices); }
int DeviceTreeCacheDb::saveRegions(const Regions& regions) { return saveTable(kRegionsTable, regions); }
int DeviceTreeCacheDb::saveProjects(const Projects& projects, bool fullTree) {
    return saveTable(fullTree ? kDevTreeProjectsTable : kProjectsTable, projects);
}
int DeviceTreeCacheDb::mergeMonitors(const Devices& devices) { return saveTable(kMonitorsTable, devices, true); }
int DeviceTreeCacheDb::mergeRegions(const Regions& regions) { return saveTable(kRegionsTable, regions, true); }
int DeviceTreeCacheDb::mergeProjects(const Projects& projects, bool fullTree) {
    return saveTable(fullTree ? kDevTreeProjectsTable : kProjectsTable, projects, true);
}

}  // namespace kbusiness::HalvoBusiness
