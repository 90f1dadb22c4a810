#include "app/customgroup/custom_group_store.h"

#include <sqlite3.h>

#include <cstdlib>

#include "app/account/user_database_key.h"
#include "app/customgroup/custom_group_rows.h"
#include "util/log/log.h"

using CustomGroupRows::textColumn;
using kutil::sql::SqlValue;
using kutil::sql::Statement;

namespace {

constexpr const char* kTag = "CustomGroupStore";

constexpr const char* kCreateGroupsSql =
    "CREATE TABLE IF NOT EXISTS CustomGroupTable (EnterpriseID TEXT, ProjectID TEXT, GroupID TEXT, "
    "GroupName TEXT, OrderNumber INTEGER, PRIMARY KEY(GroupID))";
constexpr const char* kCreateDevicesSql =
    "CREATE TABLE IF NOT EXISTS CustomGroupDeviceTable (DeviceID TEXT, DeviceName TEXT, "
    "ParentGroupID TEXT, OrderNumber INTEGER, PRIMARY KEY(DeviceID, ParentGroupID))";
constexpr const char* kAddProjectSql = "ALTER TABLE CustomGroupTable ADD ProjectID TEXT;";
constexpr const char* kColumnsSql = "PRAGMA table_info(CustomGroupTable)";

constexpr const char* kProjectGroupsSql =
    "SELECT * FROM CustomGroupTable WHERE ProjectID = ?1 ORDER BY OrderNumber ASC";
constexpr const char* kAllGroupsSql = "SELECT * FROM CustomGroupTable ORDER BY OrderNumber ASC";
constexpr const char* kGroupDevicesSql =
    "SELECT * FROM CustomGroupDeviceTable WHERE ParentGroupID = ?1 ORDER BY OrderNumber ASC";

constexpr const char* kDeleteProjectDevicesSql =
    "DELETE FROM CustomGroupDeviceTable WHERE ParentGroupID IN "
    "(SELECT GroupID FROM CustomGroupTable WHERE ProjectID = ?1)";
constexpr const char* kDeleteProjectGroupsSql = "DELETE FROM CustomGroupTable WHERE ProjectID = ?1";
constexpr const char* kDeleteAllGroupsSql = "DELETE FROM CustomGroupTable";
constexpr const char* kDeleteAllDevicesSql = "DELETE FROM CustomGroupDeviceTable";

constexpr const char* kInsertGroupSql =
    "INSERT INTO CustomGroupTable (EnterpriseID, ProjectID, GroupID, GroupName, OrderNumber) "
    "VALUES (?1, ?2, ?3, ?4, ?5)";
constexpr const char* kInsertDeviceSql =
    "INSERT INTO CustomGroupDeviceTable (DeviceID, DeviceName, ParentGroupID, OrderNumber) "
    "VALUES (?1, ?2, ?3, ?4)";

// A row that breaks a key is left out and the save goes on; anything else
// means the file or the connection failed, and the save must roll back.
bool isRowFault(int rc) { return (rc & 0xff) == SQLITE_CONSTRAINT; }

// Accumulates one statement's result; false when the transaction must end.
bool collect(int stepRc, int& rc) {
    if (stepRc == 0) return true;
    rc |= stepRc;
    return isRowFault(stepRc);
}

// Missing, NULL or not a decimal number: 0.
int32_t orderColumn(const Statement& row) {
    const std::string text = textColumn(row, "OrderNumber");
    if (text.empty()) return 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0') return 0;
    return static_cast<int32_t>(value);
}

}  // namespace

int CustomGroupStore::open(const std::string& folder) {
    if (folder.empty()) return kNoFolder;
    db_.close();
    const std::string path = (folder.back() == '/' ? folder : folder + "/") + kFileName;
    if (!registerUserDatabaseKey(path)) {
        kutil::Log::print(kutil::Log::Error, kTag, "no database key; groups not opened");
        return kutil::sql::SQLite::kKeyMissing;
    }
    int rc = db_.open(path);
    if (rc == kutil::sql::SQLite::kAlreadyOpen) rc = 0;
    if (rc != 0) {
        // A file we cannot read with the user's key is never written over.
        db_.close();
        kutil::Log::print(kutil::Log::Error, kTag, "customGroup.db cannot be opened: %d", rc);
        return rc;
    }
    return createTables();
}

int CustomGroupStore::createTables() {
    int rc = db_.execBound(kCreateGroupsSql, {});
    if (rc == 0) {
        bool hasProject = false;
        int probe = db_.execBound(kColumnsSql, {}, [&hasProject](const Statement& row) {
            if (textColumn(row, "name") == "ProjectID") hasProject = true;
            return true;
        });
        if (probe == 0 && !hasProject) probe = db_.execBound(kAddProjectSql, {});
        rc = probe;
    }
    return rc | db_.execBound(kCreateDevicesSql, {});
}

int CustomGroupStore::readGroups(const std::string& projectId, std::vector<CustomGroup>& out) {
    auto onRow = [&out](const Statement& row) {
        CustomGroup group;
        group.EnterpriseID = textColumn(row, "EnterpriseID");
        group.ProjectID = textColumn(row, "ProjectID");
        group.GroupID = textColumn(row, "GroupID");
        group.GroupName = textColumn(row, "GroupName");
        group.OrderNumber = orderColumn(row);
        out.push_back(std::move(group));
        return true;
    };
    if (projectId.empty()) return db_.execBound(kAllGroupsSql, {}, onRow);
    return db_.execBound(kProjectGroupsSql, {projectId}, onRow);
}

int CustomGroupStore::readGroupDevices(const std::string& groupId, std::vector<CustomGroupDevice>& out) {
    return db_.execBound(kGroupDevicesSql, {groupId}, [&out](const Statement& row) {
        out.push_back(CustomGroupRows::deviceFromRow(row, orderColumn(row)));
        return true;
    });
}

bool CustomGroupStore::deleteIn(Tx& tx, const std::string& projectId, int& rc) {
    if (projectId.empty()) {
        return collect(tx.execBound(kDeleteAllGroupsSql, {}), rc) &&
               collect(tx.execBound(kDeleteAllDevicesSql, {}), rc);
    }
    // Members first: they are found through their groups' rows.
    return collect(tx.execBound(kDeleteProjectDevicesSql, {projectId}), rc) &&
           collect(tx.execBound(kDeleteProjectGroupsSql, {projectId}), rc);
}

bool CustomGroupStore::writeGroupsIn(Tx& tx, const std::vector<CustomGroup>& groups, int& rc) {
    int order = 0;
    for (const CustomGroup& group : groups) {
        ++order;
        const int step = tx.execBound(
            kInsertGroupSql, {group.EnterpriseID, group.ProjectID, group.GroupID, group.GroupName, order});
        if (!collect(step, rc)) return false;
    }
    return true;
}

bool CustomGroupStore::writeDevicesIn(Tx& tx, const std::vector<CustomGroup>& groups, int& rc) {
    for (const CustomGroup& group : groups) {
        int order = 0;
        for (const CustomGroupDevice& device : group.devices) {
            ++order;
            const int step =
                tx.execBound(kInsertDeviceSql, {device.DeviceID, device.DeviceName, device.ParentGroupID, order});
            if (!collect(step, rc)) return false;
        }
    }
    return true;
}

int CustomGroupStore::inTransaction(const std::function<bool(Tx&, int&)>& body) {
    int rc = 0;
    const int txRc = db_.transaction([&](Tx& tx) { return body(tx, rc); });
    if (txRc != 0) {
        kutil::Log::print(kutil::Log::Error, kTag, "custom groups not written, previous rows kept: %d", txRc);
    }
    return rc | txRc;
}

int CustomGroupStore::deleteGroups(const std::string& projectId) {
    return inTransaction([&](Tx& tx, int& rc) { return deleteIn(tx, projectId, rc); });
}

int CustomGroupStore::writeGroups(const std::vector<CustomGroup>& groups) {
    return inTransaction([&](Tx& tx, int& rc) { return writeGroupsIn(tx, groups, rc); });
}

int CustomGroupStore::writeGroupDevices(const std::vector<CustomGroup>& groups) {
    return inTransaction([&](Tx& tx, int& rc) { return writeDevicesIn(tx, groups, rc); });
}

int CustomGroupStore::save(const std::string& projectId, const std::vector<CustomGroup>& groups) {
    return inTransaction([&](Tx& tx, int& rc) {
        if (!deleteIn(tx, projectId, rc)) return false;
        if (afterDelete_) afterDelete_();
        return writeGroupsIn(tx, groups, rc) && writeDevicesIn(tx, groups, rc);
    });
}

int CustomGroupStore::writeAll(const std::vector<CustomGroup>& groups, const std::vector<CustomGroup>& memberGroups) {
    return inTransaction(
        [&](Tx& tx, int& rc) { return writeGroupsIn(tx, groups, rc) && writeDevicesIn(tx, memberGroups, rc); });
}
