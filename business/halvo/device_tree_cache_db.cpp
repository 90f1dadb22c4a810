#include "business/halvo/device_tree_cache_db.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "business/device/json/dump.h"
#include "business/device/json/record_io.h"
#include "net/gateway/bounded_json.h"
#include "util/log/log.h"
#include "util/threads/thread_name.h"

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
const std::string& idOf(const deviceList::RegionDevice& d) { return d.monitor->deviceId; }
const std::string& idOf(const deviceList::Region& r) { return r.regionId; }
const std::string& idOf(const project::Project& p) { return p.projectId; }

// The (ID, Data) values of the records' rows. They point into `texts`,
// which must live until the statements have run.
template <class Record>
std::vector<std::vector<kutil::sql::SqlValue>> rowsOf(const std::map<std::string, Record>& records,
                                                     std::vector<std::string>& texts) {
    texts.clear();
    texts.reserve(records.size());
    std::vector<std::vector<kutil::sql::SqlValue>> rows;
    rows.reserve(records.size());
    for (const auto& entry : records) {
        texts.push_back(json::dumpCompact(json::toJson(entry.second)));
        rows.push_back({kutil::sql::SqlValue(idOf(entry.second)), kutil::sql::SqlValue(texts.back())});
    }
    return rows;
}

// Rows are handed on to parsing in batches of this many. A table of fewer
// rows (the regions, a project lookup) is parsed on the loading thread
// alone; a larger one (the monitor points of a big enterprise, thousands of
// rows of which parsing is most of the load) is parsed by helper threads as
// the statement yields its rows, and by the loading thread once it has them
// all.
constexpr size_t kParseBatchRows = 256;
constexpr unsigned kMaxParseHelpers = 3;
constexpr const char* kParseThreadName = "DeviceTreeCacheParse";

// One batch of rows: their Data texts in, the records of the readable ones
// and the texts of the others out, both in row order.
template <class Record>
struct RowBatch {
    std::vector<std::string> texts;
    std::vector<Record> records;
    std::vector<std::string> unread;
};

template <class Record>
void parseBatch(RowBatch<Record>& batch) {
    batch.records.reserve(batch.texts.size());
    for (std::string& text : batch.texts) {
        json::Json document = knet::gateway::parseBoundedJson(text);
        Record record;
        if (document.is_discarded() || !json::isOk(json::readConsuming(document, record))) {
            batch.unread.push_back(std::move(text));
            continue;
        }
        std::string().swap(text);
        batch.records.push_back(std::move(record));
    }
    std::vector<std::string>().swap(batch.texts);
}

// Places an unreadable device row by its monitor's region and project, when
// its Data still names both as texts.
void placeUnreadDevice(const std::string& text, DeviceTreeCacheDb::Unread& unread) {
    const json::Json document = knet::gateway::parseBoundedJson(text);
    const auto monitor = document.is_object() ? document.find("monitor") : document.end();
    if (monitor != document.end() && monitor->is_object()) {
        const auto region = monitor->find("regionId");
        const auto project = monitor->find("projectId");
        if (region != monitor->end() && region->is_string() && project != monitor->end() && project->is_string()) {
            unread.regionIds.insert(region->get<std::string>());
            unread.projectIds.insert(project->get<std::string>());
            return;
        }
    }
    unread.anywhere = true;
}

// The parsing of one load's rows.
//
// Threads: add() and finish() are called by the loading thread only. The
// helpers it starts at the second add() (a load of one batch has none) take
// batches in turn; the loading thread takes the rest in finish(), which
// joins the helpers before it gives the batches back, so every batch is
// read after its parser is done with it. The destructor joins as well.
template <class Record>
class RowParser {
public:
    RowParser() = default;
    RowParser(const RowParser&) = delete;
    RowParser& operator=(const RowParser&) = delete;
    ~RowParser() { finish(); }

    void add(std::vector<std::string> texts) {
        auto batch = std::make_unique<RowBatch<Record>>();
        batch->texts = std::move(texts);
        size_t added = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            batches_.push_back(std::move(batch));
            added = batches_.size();
        }
        wake_.notify_one();
        if (added >= 2 && !helpersStarted_) startHelpers();
    }

    // Parses every batch no helper has taken, waits for the helpers, and
    // gives the batches in the order they were added.
    std::deque<std::unique_ptr<RowBatch<Record>>>& finish() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
        }
        wake_.notify_all();
        parseUntilClosed();
        for (std::thread& helper : helpers_) helper.join();
        helpers_.clear();
        return batches_;
    }

private:
    void startHelpers() {
        helpersStarted_ = true;
        const unsigned cores = std::thread::hardware_concurrency();
        const unsigned count = std::min(kMaxParseHelpers, cores > 1 ? cores - 1 : 0u);
        for (unsigned i = 0; i < count; ++i) {
            try {
                helpers_.emplace_back([this] {
                    kutil::threads::setThreadName(kParseThreadName);
                    parseUntilClosed();
                });
            } catch (const std::system_error&) {
                break;  // no thread to be had: the loading thread parses what is left
            }
        }
    }

    // Takes batches until none is waiting and no more will come.
    void parseUntilClosed() {
        for (;;) {
            RowBatch<Record>* batch = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return next_ < batches_.size() || closed_; });
                if (next_ == batches_.size()) return;
                batch = batches_[next_++].get();
            }
            parseBatch(*batch);
        }
    }

    std::vector<std::thread> helpers_;  // the loading thread's only
    bool helpersStarted_ = false;       // the loading thread's only

    std::mutex mutex_;
    std::condition_variable wake_;
    // Guarded by mutex_: the batches added (each owned here until the
    // parser goes; a taken batch is touched by its taker alone until
    // finish() has joined), the index of the next one to take, and whether
    // more will come.
    std::deque<std::unique_ptr<RowBatch<Record>>> batches_;
    size_t next_ = 0;
    bool closed_ = false;
};

// The ids of the records not in `kept` that `unlisted` takes, given those
// taken so far. Passes until one takes nothing more: a record below a taken
// one may come before it in key order.
template <class Record, class Unlisted>
std::set<std::string> takeUnlisted(const std::map<std::string, Record>& records, const std::set<std::string>& kept,
                                   const Unlisted& unlisted) {
    std::set<std::string> taken;
    for (bool more = true; more;) {
        more = false;
        for (const auto& [id, record] : records) {
            if (kept.count(id) || taken.count(id) || !unlisted(record, taken)) continue;
            taken.insert(id);
            more = true;
        }
    }
    return taken;
}

}  // namespace

std::shared_ptr<DeviceTreeCacheDb> DeviceTreeCacheDb::instance() {
    static const std::shared_ptr<DeviceTreeCacheDb> db = std::make_shared<DeviceTreeCacheDb>();
    return db;
}

int DeviceTreeCacheDb::open(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    db_.close();
    path_.clear();
    const int rc = db_.open(path);
    if (rc != 0) {
        // No statement may reach a file that is not ours or has another
        // key through the half-open connection the wrapper keeps.
        db_.close();
        return rc;
    }
    path_ = path;
    db_.exec(kCreateTables, nullptr, nullptr);
    db_.createKeyValueTable();
    return 0;
}

void DeviceTreeCacheDb::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    db_.close();
    path_.clear();
}

std::string DeviceTreeCacheDb::path() {
    std::lock_guard<std::mutex> lock(mutex_);
    return path_;
}

template <class Record>
int DeviceTreeCacheDb::loadTable(const char* table, std::map<std::string, Record>& out,
                                 std::vector<std::string>* unread) {
    return loadRows(std::string("SELECT * FROM ") + table, {}, table, out, unread);
}

template <class Record>
int DeviceTreeCacheDb::loadRows(const std::string& select, const std::vector<kutil::sql::SqlValue>& params,
                                const char* table, std::map<std::string, Record>& out,
                                std::vector<std::string>* unread) {
    // The Data texts are taken under the lock; parsing them, most of a
    // load's time, never needs it: the texts go to the parser in batches as
    // the rows come, and what is left is parsed after the lock is released,
    // so other callers wait only for the rows. Records enter the map in row
    // order: a later row of the same id still wins.
    RowParser<Record> parser;
    std::vector<std::string> texts;
    int rc = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        int column = -2;
        rc = db_.execBound(select, params, [&](const kutil::sql::Statement& row) {
            if (column == -2) column = row.columnIndex("Data");
            if (column < 0) return true;
            if (texts.empty()) texts.reserve(kParseBatchRows);
            texts.push_back(row.columnText(column));
            if (texts.size() == kParseBatchRows) {
                parser.add(std::move(texts));
                texts.clear();
            }
            return true;
        });
    }
    if (!texts.empty()) parser.add(std::move(texts));
    size_t skipped = 0;
    for (auto& batch : parser.finish()) {
        skipped += batch->unread.size();
        for (Record& record : batch->records) {
            std::string key = idOf(record);
            out[std::move(key)] = std::move(record);
        }
        if (unread) std::move(batch->unread.begin(), batch->unread.end(), std::back_inserter(*unread));
        batch.reset();
    }
    if (skipped > 0) {
        kutil::Log::print(kutil::Log::Warning, kTag, "%s: %zu unreadable rows skipped\n", table, skipped);
    }
    return rc;
}

template <class Record>
int DeviceTreeCacheDb::saveTable(const char* table, const std::map<std::string, Record>& records, bool merge) {
    std::vector<std::string> texts;
    const std::vector<std::vector<kutil::sql::SqlValue>> rows = rowsOf(records, texts);
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string replace = std::string("REPLACE INTO ") + table + " (ID, Data) VALUES (?1, ?2);";
    const int rc = merge ? db_.execBatch(replace, rows)
                         : db_.replaceAll(std::string("DELETE FROM ") + table + ";", replace, rows);
    if (rc != 0) kutil::Log::print(kutil::Log::Error, kTag, "%s not %s: %d\n", table, merge ? "merged" : "replaced", rc);
    return rc;
}

template <class Record>
int DeviceTreeCacheDb::mergeDropping(
    const char* table, const std::map<std::string, Record>& records,
    const std::function<std::set<std::string>(const std::map<std::string, Record>&)>& pick,
    std::set<std::string>& dropped) {
    std::vector<std::string> texts;
    const std::vector<std::vector<kutil::sql::SqlValue>> rows = rowsOf(records, texts);
    const std::string select = std::string("SELECT ID, Data FROM ") + table + ";";
    const std::string erase = std::string("DELETE FROM ") + table + " WHERE ID = ?1;";
    const std::string replace = std::string("REPLACE INTO ") + table + " (ID, Data) VALUES (?1, ?2);";
    std::set<std::string> picked;
    int failed = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    // Read, dropped and written in one transaction: no other statement
    // comes between the rows read and the rows written.
    const int rc = db_.transaction([&](kutil::sql::SQLite::Transaction& statements) {
        // Only rows the records do not overwrite can be dropped; in a save
        // of a whole store those are few, so few are parsed here.
        std::map<std::string, Record> others;
        failed = statements.execBound(select, std::vector<kutil::sql::SqlValue>{},
                                      [&](const kutil::sql::Statement& row) {
                                          std::string id = row.columnText(0);
                                          if (records.count(id)) return true;
                                          json::Json document = knet::gateway::parseBoundedJson(row.columnText(1));
                                          Record record;
                                          if (!document.is_discarded() &&
                                              json::isOk(json::readConsuming(document, record))) {
                                              others.emplace(std::move(id), std::move(record));
                                          }
                                          return true;
                                      });
        if (failed != 0) return false;
        picked = pick(others);
        for (const std::string& id : picked) {
            if ((failed = statements.execBound(erase, {kutil::sql::SqlValue(id)})) != 0) return false;
        }
        for (const auto& row : rows) {
            if ((failed = statements.execBound(replace, row)) != 0) return false;
        }
        return true;
    });
    if (rc != 0) {
        kutil::Log::print(kutil::Log::Error, kTag, "%s not merged: %d\n", table, failed != 0 ? failed : rc);
        return failed != 0 ? failed : rc;
    }
    dropped.insert(picked.begin(), picked.end());
    return 0;
}

std::set<std::string> DeviceTreeCacheDb::regionsUnlisted(const Regions& regions,
                                                         const std::set<std::string>& projectIds,
                                                         const std::set<std::string>& parentRegionIds,
                                                         const std::set<std::string>& kept) {
    return takeUnlisted(regions, kept, [&](const deviceList::Region& region, const std::set<std::string>& taken) {
        return region.parentRegionId.empty()
                   ? projectIds.count(region.projectId) > 0
                   : parentRegionIds.count(region.parentRegionId) > 0 || taken.count(region.parentRegionId) > 0;
    });
}

std::set<std::string> DeviceTreeCacheDb::projectsUnlisted(const Projects& projects,
                                                          const std::set<std::string>& parentIds,
                                                          const std::set<std::string>& kept) {
    return takeUnlisted(projects, kept, [&](const project::Project& p, const std::set<std::string>& taken) {
        return parentIds.count(p.parentId) > 0 || taken.count(p.parentId) > 0;
    });
}

int DeviceTreeCacheDb::loadMonitors(Devices& devices) { return loadTable(kMonitorsTable, devices); }
int DeviceTreeCacheDb::loadRegions(Regions& regions) { return loadTable(kRegionsTable, regions); }
int DeviceTreeCacheDb::loadProjects(bool fullTree, Projects& projects) {
    return loadTable(fullTree ? kDevTreeProjectsTable : kProjectsTable, projects);
}

int DeviceTreeCacheDb::loadMonitors(Devices& devices, Unread& unread) {
    std::vector<std::string> texts;
    const int rc = loadTable(kMonitorsTable, devices, &texts);
    if (rc != 0) unread.anywhere = true;
    for (const std::string& text : texts) placeUnreadDevice(text, unread);
    return rc;
}

int DeviceTreeCacheDb::loadRegions(Regions& regions, Unread& unread) {
    // A region lost is missing from its parent's subtree, and a row that
    // cannot be read is not trusted to name that parent.
    std::vector<std::string> texts;
    const int rc = loadTable(kRegionsTable, regions, &texts);
    if (rc != 0 || !texts.empty()) unread.anywhere = true;
    return rc;
}

int DeviceTreeCacheDb::loadProjects(bool fullTree, Projects& projects, Unread& unread) {
    // As for regions: a project lost takes its subtree out of its parent's,
    // and an unreadable row does not say which parent that is.
    std::vector<std::string> texts;
    const int rc = loadTable(fullTree ? kDevTreeProjectsTable : kProjectsTable, projects, &texts);
    if (rc != 0 || !texts.empty()) unread.anywhere = true;
    return rc;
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

int DeviceTreeCacheDb::mergeMonitors(const Devices& devices, const std::set<std::string>& regionIds) {
    if (regionIds.empty()) return mergeMonitors(devices);
    std::set<std::string> dropped;
    return mergeDropping<deviceList::RegionDevice>(
        kMonitorsTable, devices,
        [&](const Devices& others) {
            std::set<std::string> ids;
            for (const auto& [id, device] : others) {
                if (regionIds.count(device.monitor->regionId)) ids.insert(id);
            }
            return ids;
        },
        dropped);
}

int DeviceTreeCacheDb::mergeRegions(const Regions& regions, const std::set<std::string>& projectIds,
                                    const std::set<std::string>& parentRegionIds, std::set<std::string>& dropped) {
    if (projectIds.empty() && parentRegionIds.empty()) return mergeRegions(regions);
    return mergeDropping<deviceList::Region>(
        kRegionsTable, regions,
        [&](const Regions& others) { return regionsUnlisted(others, projectIds, parentRegionIds, {}); }, dropped);
}

int DeviceTreeCacheDb::mergeProjects(const Projects& projects, bool fullTree, const std::set<std::string>& parentIds,
                                     std::set<std::string>& dropped) {
    if (parentIds.empty()) return mergeProjects(projects, fullTree);
    return mergeDropping<project::Project>(
        fullTree ? kDevTreeProjectsTable : kProjectsTable, projects,
        [&](const Projects& others) { return projectsUnlisted(others, parentIds, {}); }, dropped);
}

}  // namespace kbusiness::HalvoBusiness
