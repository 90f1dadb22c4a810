#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "business/halvo/project.h"
#include "business/halvo/region.h"
#include "business/halvo/region_device.h"
#include "util/sql/sqlite_encrypted.h"

namespace kbusiness::HalvoBusiness {

// The per-user device-tree cache (dev.db): the last device tree loaded, one
// JSON record per row of four tables of (ID, Data), so that later loads can
// take unchanged subtrees from it, and the user's current enterprise and
// project in the KeyValue table. A thin store; the loaders decide what is
// read and written.
//
// Threads: any. Every statement runs under the object's mutex, which is the
// only way to the connection, and a whole-table replace holds it (and the
// connection's own lock) from its DELETE to its COMMIT, so no other
// statement of the process joins that transaction. Loads parse their rows
// without the mutex: a large table on helper threads while its rows are
// still being read, the rest after the mutex is released.
class DeviceTreeCacheDb {
public:
    using Devices = std::map<std::string, deviceList::RegionDevice>;
    using Regions = std::map<std::string, deviceList::Region>;
    using Projects = std::map<std::string, project::Project>;

    static constexpr const char* kMonitorsTable = "Monitors";
    static constexpr const char* kRegionsTable = "Regions";
    static constexpr const char* kDevTreeProjectsTable = "DevTreeProjects";
    static constexpr const char* kProjectsTable = "Projects";

    // Text keys of the KeyValue table.
    static constexpr const char* kCurrentProjectIdKey = "currentProjectID";
    static constexpr const char* kCurrentEnterpriseIdKey = "currentEnterpriseID";
    static constexpr const char* kCurrentEnterpriseNameKey = "currentEnterpriseName";

    // The store of the signed-in user; closed until open().
    static std::shared_ptr<DeviceTreeCacheDb> instance();

    DeviceTreeCacheDb() = default;
    DeviceTreeCacheDb(const DeviceTreeCacheDb&) = delete;
    DeviceTreeCacheDb& operator=(const DeviceTreeCacheDb&) = delete;

    // Closes any open file, opens `path` with the key registered for it and
    // creates the four tables and KeyValue when missing. The wrapper's
    // result (0 opened).
    int open(const std::string& path);
    void close();
    // The path of the open file; empty when none is open.
    std::string path();

    // Where the records of the rows a load could not read were filed, as
    // far as their Data still tells: the region and project of each such
    // device's monitor. `anywhere` when a row does not tell (Data not JSON,
    // a monitor without both, any region or project row) or the load
    // stopped short: then any branch of the tree may lack records.
    struct Unread {
        std::set<std::string> regionIds;
        std::set<std::string> projectIds;
        bool anywhere = false;
    };

    // Add or overwrite one entry per row, keyed by the id inside the row's
    // record (never cleared first). A row whose Data is not JSON or holds a
    // member of the wrong kind is skipped and logged, and, given `unread`,
    // placed there. The statement's result (0 success).
    int loadMonitors(Devices& devices);
    int loadMonitors(Devices& devices, Unread& unread);
    int loadRegions(Regions& regions);
    int loadRegions(Regions& regions, Unread& unread);
    // DevTreeProjects when `fullTree`, else Projects.
    int loadProjects(bool fullTree, Projects& projects);
    int loadProjects(bool fullTree, Projects& projects, Unread& unread);

    // The Projects table only (never DevTreeProjects): the row whose ID is
    // `projectId`, as a map of at most one entry keyed by the record's own
    // id; and the ids of every record, ascending by byte order.
    Projects findProject(const std::string& projectId);
    std::vector<std::string> listProjectIds();

    // A text of the KeyValue table: empty when the key is absent, its text
    // is null, or no file is open.
    std::string getValue(const std::string& key);
    // Stores `value` as the key's only value (its other columns become
    // null). 0 stored, -1 failed.
    int setValue(const std::string& key, const std::string& value);

    // Replace the whole table by the map, in one transaction: all rows or,
    // when a statement fails (a full disk), the table as it was. 0 or the
    // failing code.
    int saveMonitors(const Devices& devices);
    int saveRegions(const Regions& regions);
    int saveProjects(const Projects& projects, bool fullTree);

    // Write each record over the row of its id and leave every other row as
    // it is, in one transaction: for a load that only partly succeeded,
    // whose missing branches must keep what the file knew of them.
    int mergeMonitors(const Devices& devices);
    int mergeRegions(const Regions& regions);
    int mergeProjects(const Projects& projects, bool fullTree);
    // The same for a load that got whole lists of some parents again: in the
    // same transaction, the rows filed under those parents that the records
    // do not hold are dropped, so each such parent keeps exactly what the
    // load got. For devices the parents are the regions `regionIds`; for
    // regions the projects `projectIds` (of their root regions) and the
    // regions `parentRegionIds`, and a region dropped takes the rows below
    // it along (their ids go into `dropped`). Rows that cannot be read stay.
    int mergeMonitors(const Devices& devices, const std::set<std::string>& regionIds);
    int mergeRegions(const Regions& regions, const std::set<std::string>& projectIds,
                     const std::set<std::string>& parentRegionIds, std::set<std::string>& dropped);
    // For projects the parents are the projects `parentIds` (of their
    // sub-projects); a project dropped takes the projects below it along.
    int mergeProjects(const Projects& projects, bool fullTree, const std::set<std::string>& parentIds,
                      std::set<std::string>& dropped);
    // The ids of the regions of `regions` that such a drop takes: those not
    // in `kept` filed directly under one of the parents, and those below one
    // so taken.
    static std::set<std::string> regionsUnlisted(const Regions& regions, const std::set<std::string>& projectIds,
                                                 const std::set<std::string>& parentRegionIds,
                                                 const std::set<std::string>& kept);
    // The same for projects.
    static std::set<std::string> projectsUnlisted(const Projects& projects, const std::set<std::string>& parentIds,
                                                  const std::set<std::string>& kept);

private:
    // Given `unread`, the Data texts of the rows skipped go there.
    template <class Record>
    int loadTable(const char* table, std::map<std::string, Record>& out, std::vector<std::string>* unread = nullptr);
    template <class Record>
    int loadRows(const std::string& select, const std::vector<kutil::sql::SqlValue>& params, const char* table,
                 std::map<std::string, Record>& out, std::vector<std::string>* unread = nullptr);
    template <class Record>
    int saveTable(const char* table, const std::map<std::string, Record>& records, bool merge = false);
    // A merge that also drops the rows `pick` chooses among those the
    // records do not overwrite (handed to it by ID); the ids dropped are
    // added to `dropped`.
    template <class Record>
    int mergeDropping(const char* table, const std::map<std::string, Record>& records,
                      const std::function<std::set<std::string>(const std::map<std::string, Record>&)>& pick,
                      std::set<std::string>& dropped);

    std::mutex mutex_;
    kutil::sql::SQLiteEncrypted db_;  // guarded by mutex_
    std::string path_;                // guarded by mutex_
};

}  // namespace kbusiness::HalvoBusiness
