/*
 * Carries the custom groups of an older per-account SQLite file over into the store of a user
 * folder. Path building, the location check and the import are separate steps:
 * importLegacyCustomGroups does not check where its file lies, so a caller runs
 * legacyPathInsideRoot on the path first. The import collects all rows in memory, closes the old
 * file, and only then opens the new store and writes. Read errors are logged and do not stop the
 * import; errors of the new store are returned.
 */
#include "app/customgroup/legacy_custom_group_import.h"

#include <sqlite3.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "app/customgroup/custom_group_rows.h"
#include "app/customgroup/custom_group_store.h"
#include "util/log/log.h"
#include "util/sql/statement.h"

using CustomGroupRows::textColumn;
using kutil::sql::Statement;

namespace {

constexpr const char* kTag = "LegacyCustomGroups";
constexpr const char* kFolder = "database";
constexpr const char* kLegacyFileName = "customgroup.db";
constexpr const char* kGroupsSql = "SELECT * FROM HALVO_CUSTOM_GROUP_TABLE ORDER BY OrderNumber ASC";
constexpr const char* kDevicesSql = "SELECT * FROM HALVO_CUSTOM_GROUP_DEVICE_TABLE ORDER BY OrderNumber ASC";

// An empty folder stays empty, since adding a slash would turn it into the file system root.
std::string withSlash(const std::string& folder) {
    return folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

// One path component from outside text; empty when it must be refused.
std::string cleanComponent(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (c == '/' || c == '\\' || c == '\0') c = '_';
    }
    // Also true for empty text. Without this test a name of ".." would lead one folder up;
    // "srv/ip" merely becomes "srv_ip".
    if (out.find_first_not_of('.') == std::string::npos) return {};
    return out;
}

// realpath() fails for a path that does not exist, so an empty result also means "no such file".
std::string realPath(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};

// Every row of `sql`, by column name; the codes of SQLite.
template <typename OnRow>
int readRows(sqlite3* db, const char* sql, OnRow onRow) {
    Statement stmt;
    int rc = Statement::prepare(db, sql, &stmt);
    if (rc != SQLITE_OK) {
        kutil::Log::print(kutil::Log::Error, kTag, "database error: %s", sqlite3_errmsg(db));
        return rc;
    }
    while ((rc = stmt.step()) == SQLITE_ROW) onRow(stmt);
    // SQLITE_DONE is the normal end of the rows. On another code the rows already handed to onRow
    // stay with the caller.
    if (rc != SQLITE_DONE) {
        kutil::Log::print(kutil::Log::Error, kTag, "database error: %s", sqlite3_errmsg(db));
        return rc;
    }
    return 0;
}

int32_t order(const Statement& row) {
    const std::string value = textColumn(row, "OrderNumber");
    char* end = nullptr;
    const long long number = std::strtoll(value.c_str(), &end, 10);
    // strtoll leaves end at the start when it finds no digits, so "" and "abc" give 0, while "12"
    // gives 12.
    return end == value.c_str() ? 0 : static_cast<int32_t>(number);
}

}  // namespace

std::string legacyCustomGroupPath(const std::string& dataRoot, bool cloudLogin, const std::string& server,
                                  const std::string& userName) {
    if (dataRoot.empty()) return {};
    std::string path = withSlash(dataRoot) + kFolder + "/";
    // With root "/d", server "srv/ip" and user "op1" the result is
    // "/d/database/srv_ip/op1/customgroup.db"; a cloud login leaves out "srv_ip/".
    if (!cloudLogin) {
        const std::string host = cleanComponent(server);
        if (host.empty()) return {};
        path += host + "/";
    }
    const std::string user = cleanComponent(userName);
    if (user.empty()) return {};
    return path + user + "/" + kLegacyFileName;
}

bool legacyPathInsideRoot(const std::string& dataRoot, const std::string& path) {
    const std::string root = realPath(withSlash(dataRoot) + kFolder);
    const std::string file = realPath(path);
    if (root.empty() || file.empty()) return false;
    // The slash test keeps out siblings that share the prefix: for root "/d/database", the file
    // "/d/database2/x" matches the first 11 characters but has "2" where the slash must be.
    return file.size() > root.size() + 1 && file.compare(0, root.size(), root) == 0 && file[root.size()] == '/';
}

int readLegacyCustomGroups(const std::string& legacyPath, std::vector<CustomGroup>& groups,
                           std::vector<CustomGroupDevice>& devices) {
    // Read-only and without a key: the older file is never migrated or
    // changed, whatever it holds.
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(legacyPath.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    // Takes ownership before rc is looked at, because SQLite can hand out a handle even when the
    // open fails, and that handle must be closed too.
    std::unique_ptr<sqlite3, DbCloser> db(raw);
    if (rc != SQLITE_OK) {
        kutil::Log::print(kutil::Log::Error, kTag, "database error: %s", raw ? sqlite3_errmsg(raw) : "open");
        return rc;
    }
    rc = readRows(db.get(), kGroupsSql, [&groups](const Statement& row) {
        CustomGroup group;
        group.EnterpriseID = textColumn(row, "EntrepriseID");
        group.GroupID = textColumn(row, "GroupID");
        group.GroupName = textColumn(row, "GroupName");
        group.OrderNumber = order(row);
        groups.push_back(std::move(group));
    });
    // Members are read even when the groups failed. OR-ing keeps the result nonzero if either
    // query failed, so test it against 0 only.
    rc |= readRows(db.get(), kDevicesSql, [&devices](const Statement& row) {
        devices.push_back(CustomGroupRows::deviceFromRow(row, order(row)));
    });
    return rc;
}

int importLegacyCustomGroups(const std::string& legacyPath, const std::string& userFolder) {
    std::vector<CustomGroup> groups;
    std::vector<CustomGroupDevice> devices;
    readLegacyCustomGroups(legacyPath, groups, devices);

    CustomGroupStore store;
    int rc = store.open(userFolder);
    if (rc != 0) return rc;
    // All members in the order read, under one scratch group, so that each
    // keeps its own ParentGroupID and is numbered by its place in the list.
    std::vector<CustomGroup> scratch(1);
    scratch.front().devices = std::move(devices);
    rc = store.writeAll(groups, scratch);
    store.close();
    kutil::Log::print(kutil::Log::Info, kTag, "imported %zu older custom groups", groups.size());
    return rc;
}
