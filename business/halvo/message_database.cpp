#include "business/halvo/message_database.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "business/device/json/dump.h"
#include "business/device/json/record_io.h"
#include "business/device/json/text_rules.h"
#include "net/gateway/bounded_json.h"
#include "util/log/log.h"

namespace kbusiness::HalvoBusiness::message {

namespace {

namespace json = kbusiness::device::json;
using kutil::sql::SqlValue;
using kutil::sql::Statement;

constexpr const char* kTag = "MessageDatabase";

constexpr const char* kInsertSql =
    "INSERT OR IGNORE INTO AlertMessage (LogID, LogTime, DeviceTime, MessageType, MessageSubType, ReadMark,"
    " ScreenWarningMark, LinkageVideoMark, DeviceType, IconID, DeviceID, ProjectID, EnterpriseID, DeviceName,"
    " MessageContent, Resources, ExtendedData) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kMarkByLogIdSql = "UPDATE AlertMessage SET ReadMark = ? WHERE LogID = ?";

// The columns the row reader knows, by name.
enum class Column { LogId, LogTime, DeviceTime, MessageType, MessageSubType, IconId, DeviceType, ReadMark,
                    ScreenWarningMark, LinkageVideoMark, DeviceId, ProjectId, EnterpriseId, DeviceName,
                    MessageContent, Resources, ExtendedData, Other };

struct ColumnName {
    std::string_view name;
    Column column;
};
constexpr ColumnName kColumns[] = {
    {"LogID", Column::LogId},
    {"LogTime", Column::LogTime},
    {"DeviceTime", Column::DeviceTime},
    {"MessageType", Column::MessageType},
    {"MessageSubType", Column::MessageSubType},
    {"IconID", Column::IconId},
    {"DeviceType", Column::DeviceType},
    {"ReadMark", Column::ReadMark},
    {"ScreenWarningMark", Column::ScreenWarningMark},
    {"LinkageVideoMark", Column::LinkageVideoMark},
    {"DeviceID", Column::DeviceId},
    {"ProjectID", Column::ProjectId},
    {"EnterpriseID", Column::EnterpriseId},
    {"DeviceName", Column::DeviceName},
    {"MessageContent", Column::MessageContent},
    {"Resources", Column::Resources},
    {"ExtendedData", Column::ExtendedData},
};

Column columnOf(const char* name) {
    if (!name) return Column::Other;
    for (const ColumnName& c : kColumns)
        if (c.name == name) return c.column;
    return Column::Other;
}

// A stored integer: the integer as is; text (a file written by another
// tool) by its leading decimal digits, 0 without any.
int64_t integerAt(const Statement& row, int i) {
    if (row.columnType(i) == 1 /* SQLITE_INTEGER */) return row.columnInt64(i);
    return json::leadingInt64(row.columnText(i));
}
int32_t integer32At(const Statement& row, int i) {
    if (row.columnType(i) == 1) return static_cast<int32_t>(row.columnInt64(i));
    return json::leadingInt(row.columnText(i));
}

std::string joinResources(const std::vector<std::string>& resources) {
    std::string joined;
    for (size_t i = 0; i < resources.size(); ++i) {
        if (i) joined += ',';
        joined += resources[i];
    }
    return joined;
}

// Split at every ","; a piece between two commas stays (empty), a comma at
// the very end adds nothing, an empty text is an empty list.
std::vector<std::string> splitResources(const std::string& text) {
    std::vector<std::string> pieces;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t comma = text.find(',', pos);
        if (comma == std::string::npos) {
            pieces.push_back(text.substr(pos));
            break;
        }
        pieces.push_back(text.substr(pos, comma - pos));
        pos = comma + 1;
    }
    return pieces;
}

std::string extendedDataOf(const AlertMessage& m) {
    MessageExtraInfo extra{m.cloudStorageStatus, m.baseUrl, m.names};
    return json::dumpCompact(json::toJson(extra));
}

// The values of kInsertSql for one row, in its column order. Text values
// point into the row and into `held`, which keeps the two texts made here.
struct InsertParams {
    std::string resources;
    std::string extended;
    std::vector<SqlValue> values;
};
void fillInsertParams(const AlertMessage& m, InsertParams& held) {
    held.resources = joinResources(m.resources);
    held.extended = extendedDataOf(m);
    held.values = {m.logId, m.logTime, m.deviceTime, m.messageType, m.messageSubType, int(m.readMark ? 1 : 0),
                   int(m.screenWarningMark ? 1 : 0), int(m.linkageVideoMark ? 1 : 0), m.deviceType, m.iconId,
                   m.deviceId, m.projectId, m.enterpriseId, m.deviceName, m.messageContent, held.resources,
                   held.extended};
}

// ExtendedData that is not JSON reads nothing; a member of a wrong kind (a
// damaged file) keeps its default and the others are read.
void readExtendedData(const std::string& text, AlertMessage& m) {
    if (text.empty()) return;
    const json::Json document = knet::gateway::parseBoundedJson(text);
    if (document.is_discarded()) return;
    MessageExtraInfo extra;
    json::DroppedNote dropped;
    (void)json::readLenient(document, extra, &dropped);
    m.cloudStorageStatus = extra.cloudStorageStatus;
    m.baseUrl = std::move(extra.baseUrl);
    m.names = std::move(extra.names);
}

void readColumn(const Statement& row, int i, Column column, AlertMessage& m) {
    switch (column) {
        case Column::LogId: m.logId = integerAt(row, i); break;
        case Column::LogTime: m.logTime = integerAt(row, i); break;
        case Column::DeviceTime: m.deviceTime = integerAt(row, i); break;
        case Column::MessageType: m.messageType = integer32At(row, i); break;
        case Column::MessageSubType: m.messageSubType = integer32At(row, i); break;
        case Column::IconId: m.iconId = integer32At(row, i); break;
        case Column::DeviceType: m.deviceType = integer32At(row, i); break;
        case Column::ReadMark: m.readMark = integerAt(row, i) == 1; break;
        case Column::ScreenWarningMark: m.screenWarningMark = integerAt(row, i) == 1; break;
        case Column::LinkageVideoMark: m.linkageVideoMark = integerAt(row, i) == 1; break;
        case Column::DeviceId: m.deviceId = row.columnText(i); break;
        case Column::ProjectId: m.projectId = row.columnText(i); break;
        case Column::EnterpriseId: m.enterpriseId = row.columnText(i); break;
        case Column::DeviceName: m.deviceName = row.columnText(i); break;
        case Column::MessageContent: m.messageContent = row.columnText(i); break;
        case Column::Resources: m.resources = splitResources(row.columnText(i)); break;
        case Column::ExtendedData: readExtendedData(row.columnText(i), m); break;
        case Column::Other: break;
    }
}

// " AND Col IN (?, ?, ...)" over `count` values from `first`, bound in
// order. An IN list rather than a chain of ORs: a chain as long as the
// variable limit passes SQLite's expression depth of 1000.
void appendInList(std::string& sql, std::vector<SqlValue>& params, const char* column, const std::string* first,
                  size_t count) {
    sql += " AND ";
    sql += column;
    sql += " IN (" + kutil::sql::SQLite::placeholders(count) + ')';
    for (size_t i = 0; i < count; ++i) params.emplace_back(first[i]);
}

// The keyword as a LIKE pattern that matches its text literally.
std::string containsPattern(const std::string& keyword) {
    std::string pattern = "%";
    for (char c : keyword) {
        if (c == '%' || c == '_' || c == '\\') pattern += '\\';
        pattern += c;
    }
    pattern += '%';
    return pattern;
}

// A search's devices read from this temporary table instead of bound one
// by one; filled and emptied again within one search.
constexpr const char* kCreateSearchDeviceSql =
    "CREATE TEMP TABLE IF NOT EXISTS SearchDevice (DeviceID TEXT PRIMARY KEY)";
constexpr const char* kInsertSearchDeviceSql = "INSERT OR IGNORE INTO temp.SearchDevice (DeviceID) VALUES (?)";

// "WHERE 1" and the scope of a project, and of its devices when listed:
// bound in the statement, or those of SearchDevice when `fromTable`.
std::string scopeOf(const std::string& projectId, const std::vector<std::string>& deviceIds, bool fromTable,
                    std::vector<SqlValue>& params) {
    std::string where = " WHERE 1";
    if (!projectId.empty()) {
        where += " AND ProjectID = ?";
        params.emplace_back(projectId);
    }
    if (fromTable)
        where += " AND DeviceID IN (SELECT DeviceID FROM temp.SearchDevice)";
    else if (!deviceIds.empty())
        appendInList(where, params, "DeviceID", deviceIds.data(), deviceIds.size());
    return where;
}

// The filter's conditions, appended after the scope.
std::string conditionsOf(const MessageFilter& filter, const std::string& pattern, std::vector<SqlValue>& params) {
    std::string where;
    if (!filter.typeFilters.empty()) {
        where += " AND (";
        for (size_t i = 0; i < filter.typeFilters.size(); ++i) {
            if (i) where += " OR ";
            where += "(MessageType = ? AND MessageSubType = ?)";
            params.emplace_back(filter.typeFilters[i].first);
            params.emplace_back(filter.typeFilters[i].second);
        }
        where += ')';
    }
    if (filter.readMark == 0 || filter.readMark == 1) {
        where += " AND ReadMark = ?";
        params.emplace_back(filter.readMark);
    }
    if (filter.logTimeFrom > 0) {
        where += " AND LogTime >= ?";
        params.emplace_back(filter.logTimeFrom);
    }
    if (filter.logTimeTo > 0) {
        where += " AND LogTime <= ?";
        params.emplace_back(filter.logTimeTo);
    }
    if (!filter.deviceNameKeyword.empty()) {
        where += " AND DeviceName LIKE ? ESCAPE '\\'";
        params.emplace_back(pattern);
    }
    return where;
}

// The rows of a project, and of one device when deviceId is not empty
// (an empty projectId is compared like any other).
std::string projectDeviceScope(const std::string& projectId, const std::string& deviceId,
                               std::vector<SqlValue>& params) {
    std::string where = " WHERE ProjectID = ?";
    params.emplace_back(projectId);
    if (!deviceId.empty()) {
        where += " AND DeviceID = ?";
        params.emplace_back(deviceId);
    }
    return where;
}

}  // namespace

const char MessageDatabase::kCreateTableSql[] =
    "CREATE TABLE IF NOT EXISTS AlertMessage (             LogID INTEGER PRIMARY KEY,             LogTime "
    "INTEGER,             DeviceTime INTEGER,             MessageType INTEGER,             MessageSubType "
    "INTEGER,             ReadMark INTEGER,             ScreenWarningMark INTEGER,             LinkageVideoMark "
    "INTEGER,             DeviceType INTEGER,             IconID INTEGER,             DeviceID TEXT,            "
    " ProjectID TEXT,             EnterpriseID TEXT,             DeviceName TEXT,             MessageContent "
    "TEXT,             Resources TEXT,             ExtendedData TEXT         );";

int MessageDatabase::open(const std::string& userFolder) {
    if (userFolder.empty()) return kNoScope;
    std::lock_guard<std::mutex> lock(mutex_);
    commitSyncLocked();
    db_.close();
    const std::string path = userFolder + "/" + kFileName;
    const int rc = db_.open(path);
    if (rc != 0) {
        // A file that is not ours or has another key stays as it is; no
        // statement may reach it through a half-open connection.
        db_.close();
        kutil::Log::print(kutil::Log::Error, kTag, "open %s failed: %d\n", kFileName, rc);
        return rc;
    }
    return db_.exec(kCreateTableSql, nullptr, nullptr);
}

int MessageDatabase::createTable() {
    std::lock_guard<std::mutex> lock(mutex_);
    return db_.exec(kCreateTableSql, nullptr, nullptr);
}

bool MessageDatabase::isOpen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return db_.isOpen();
}

int MessageDatabase::commitSyncLocked() {
    if (!syncTransactionOpen_) return 0;
    syncTransactionOpen_ = false;
    const int rc = db_.exec("COMMIT", nullptr, nullptr);
    if (rc != 0) {
        // Nothing may stay open under the next statement's own transaction.
        db_.exec("ROLLBACK", nullptr, nullptr);
        kutil::Log::print(kutil::Log::Error, kTag, "commit of synchronised pages failed: %d\n", rc);
    }
    return rc;
}

MessageDatabase::~MessageDatabase() {
    std::lock_guard<std::mutex> lock(mutex_);
    commitSyncLocked();
}

int MessageDatabase::insertMessages(const std::vector<AlertMessage>& rows) {
    if (rows.empty()) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    commitSyncLocked();
    int failed = 0;
    const int rc = db_.transaction([&](kutil::sql::SQLite::Transaction& t) {
        InsertParams params;
        for (const AlertMessage& m : rows) {
            fillInsertParams(m, params);
            failed = t.execBound(kInsertSql, params.values);
            if (failed != 0) break;  // the rows before it are committed
        }
        return true;
    });
    return failed != 0 ? failed : rc;
}

void MessageDatabase::beginSync() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++syncUsers_;
}

int MessageDatabase::endSync() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (syncUsers_ > 0) --syncUsers_;
    return syncUsers_ == 0 ? commitSyncLocked() : 0;
}

int MessageDatabase::insertSyncPage(const std::vector<AlertMessage>& rows) {
    if (rows.empty()) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!syncTransactionOpen_) {
        const int rc = db_.exec("BEGIN IMMEDIATE", nullptr, nullptr);
        if (rc != 0) return rc;
        syncTransactionOpen_ = true;
    }
    int rc = db_.exec("SAVEPOINT sync_page", nullptr, nullptr);
    InsertParams params;
    for (size_t i = 0; rc == 0 && i < rows.size(); ++i) {
        fillInsertParams(rows[i], params);
        rc = db_.execBound(kInsertSql, params.values);
    }
    // A failing page goes whole; the pages before it stay in the transaction.
    if (rc != 0) db_.exec("ROLLBACK TO sync_page", nullptr, nullptr);
    db_.exec("RELEASE sync_page", nullptr, nullptr);
    // Outside a sync the page is a transaction of its own.
    if (syncUsers_ == 0) {
        const int committed = commitSyncLocked();
        if (rc == 0) rc = committed;
    }
    return rc;
}

int MessageDatabase::selectRows(const std::string& sql, const std::vector<SqlValue>& params,
                                std::vector<AlertMessage>& rows) {
    std::vector<Column> columns;
    return db_.execBound(sql, params, [&](const Statement& row) {
        const int count = row.columnCount();
        if (columns.empty()) {
            for (int i = 0; i < count; ++i) columns.push_back(columnOf(row.columnName(i)));
        }
        AlertMessage m;
        for (int i = 0; i < count; ++i) {
            if (!row.isNull(i)) readColumn(row, i, columns[i], m);
        }
        rows.push_back(std::move(m));
        return true;
    });
}

int64_t MessageDatabase::countOf(const std::string& sql, const std::vector<SqlValue>& params, const char* column,
                                 int64_t initial) {
    int64_t value = initial;
    db_.execBound(sql, params, [&](const Statement& row) {
        const int i = row.columnIndex(column);
        if (i >= 0 && !row.isNull(i)) value = integerAt(row, i);
        return false;  // the first row only
    });
    return value;
}

int MessageDatabase::queryMessages(const std::string& projectId, const std::vector<std::string>& deviceIds,
                                   const MessageFilter& filter, std::vector<AlertMessage>& rows,
                                   int64_t& filterCount) {
    if (projectId.empty() && deviceIds.empty()) return kNoScope;
    std::vector<SqlValue> conditionParams;
    const std::string pattern = containsPattern(filter.deviceNameKeyword);
    const std::string conditions = conditionsOf(filter, pattern, conditionParams);

    std::lock_guard<std::mutex> lock(mutex_);
    // The page's statement binds the project, the devices, the conditions,
    // the limit and the offset; a device list that would take it past the
    // variable limit is read from SearchDevice instead.
    const bool fromTable = 3 + deviceIds.size() + conditionParams.size() > db_.variableLimit();
    std::vector<SqlValue> params;
    const std::string where = scopeOf(projectId, deviceIds, fromTable, params) + conditions;
    params.insert(params.end(), conditionParams.begin(), conditionParams.end());
    if (!fromTable) return pageLocked(where, params, filter, rows, filterCount);

    int rc = db_.exec(kCreateSearchDeviceSql, nullptr, nullptr);
    if (rc != 0) return rc;
    // The devices are inserted under a savepoint whose rollback empties the
    // table again however the search went; inside a sync's open transaction
    // it undoes nothing but these rows.
    rc = db_.exec("SAVEPOINT search_devices", nullptr, nullptr);
    if (rc != 0) return rc;
    for (size_t i = 0; rc == 0 && i < deviceIds.size(); ++i)
        rc = db_.execBound(kInsertSearchDeviceSql, {SqlValue(deviceIds[i])});
    if (rc == 0) rc = pageLocked(where, params, filter, rows, filterCount);
    db_.exec("ROLLBACK TO search_devices", nullptr, nullptr);
    db_.exec("RELEASE search_devices", nullptr, nullptr);
    return rc;
}

int MessageDatabase::pageLocked(const std::string& where, std::vector<SqlValue> params, const MessageFilter& filter,
                                std::vector<AlertMessage>& rows, int64_t& filterCount) {
    int countRc = db_.execBound("SELECT count(LogID) AS FilterCount FROM AlertMessage" + where, params,
                                [&](const Statement& row) {
                                    const int i = row.columnIndex("FilterCount");
                                    if (i >= 0 && !row.isNull(i)) filterCount = integerAt(row, i);
                                    return true;
                                });
    std::string select = "SELECT * FROM AlertMessage" + where + " ORDER BY LogTime " +
                         (filter.ascending ? "ASC" : "DESC");
    if (filter.limit > 0) {
        select += " LIMIT ?";
        params.emplace_back(filter.limit);
        if (filter.offset > 0) {
            select += " OFFSET ?";
            params.emplace_back(filter.offset);
        }
    }
    const int rowsRc = selectRows(select, params, rows);
    return countRc | rowsRc;
}

bool MessageDatabase::getMessageByLogId(int64_t logId, AlertMessage& row) {
    std::vector<AlertMessage> found;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        selectRows("SELECT * FROM AlertMessage WHERE LogID = ?", {SqlValue(logId)}, found);
    }
    if (found.empty()) return false;
    row = std::move(found.front());
    return true;
}

bool MessageDatabase::getLatestMessage(const std::string& projectId, const std::string& deviceId,
                                       AlertMessage& row) {
    std::vector<SqlValue> params;
    const std::string sql = "SELECT * FROM AlertMessage" + projectDeviceScope(projectId, deviceId, params) +
                            " ORDER BY LogTime DESC LIMIT 1";
    std::vector<AlertMessage> found;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        selectRows(sql, params, found);
    }
    if (found.empty()) return false;
    row = std::move(found.front());
    return true;
}

int64_t MessageDatabase::getLatestLogTime(const std::string& projectId, const std::string& deviceId) {
    std::vector<SqlValue> params;
    const std::string sql = "SELECT LogTime FROM AlertMessage" + projectDeviceScope(projectId, deviceId, params) +
                            " ORDER BY LogTime DESC LIMIT 1";
    std::lock_guard<std::mutex> lock(mutex_);
    return countOf(sql, params, "LogTime", -1);
}

int64_t MessageDatabase::getTotalUnreadCount(const std::string& enterpriseId) {
    std::vector<SqlValue> params;
    std::string sql = "SELECT count(LogID) AS TotalUnreadCount FROM AlertMessage WHERE ReadMark = 0";
    if (!enterpriseId.empty()) {
        sql += " AND EnterpriseID = ?";
        params.emplace_back(enterpriseId);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return countOf(sql, params, "TotalUnreadCount", 0);
}

int64_t MessageDatabase::getUnreadCount(const std::string& projectId, const std::string& deviceId) {
    std::vector<SqlValue> params;
    const std::string sql = "SELECT count(LogID) AS TotalUnreadCount FROM AlertMessage" +
                            projectDeviceScope(projectId, deviceId, params) + " AND ReadMark = 0";
    std::lock_guard<std::mutex> lock(mutex_);
    return countOf(sql, params, "TotalUnreadCount", 0);
}

int MessageDatabase::setReadMarkByLogIds(const std::vector<int64_t>& logIds, uint8_t mark) {
    if (logIds.empty()) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    commitSyncLocked();
    int failed = 0;
    const int rc = db_.transaction([&](kutil::sql::SQLite::Transaction& t) {
        for (int64_t id : logIds) {
            failed = t.execBound(kMarkByLogIdSql, {int(mark), id});
            if (failed != 0) break;
        }
        return true;
    });
    return failed != 0 ? failed : rc;
}

int MessageDatabase::setReadMarkForDevices(const std::string& projectId, const std::vector<std::string>& deviceIds,
                                           uint8_t mark) {
    std::lock_guard<std::mutex> lock(mutex_);
    commitSyncLocked();
    // A long list runs in parts within the variable limit, two parameters
    // going to the mark and the project; one transaction holds them all, so
    // a failing part leaves every row as it was.
    const size_t limit = db_.variableLimit();
    const size_t part = limit > 2 ? limit - 2 : 1;
    int failed = 0;
    const int rc = db_.transaction([&](kutil::sql::SQLite::Transaction& t) {
        size_t from = 0;
        do {
            const size_t count = std::min(part, deviceIds.size() - from);
            std::vector<SqlValue> params{SqlValue(int(mark)), SqlValue(projectId)};
            std::string sql = "UPDATE AlertMessage SET ReadMark = ? WHERE ProjectID = ?";
            if (count > 0) appendInList(sql, params, "DeviceID", deviceIds.data() + from, count);
            failed = t.execBound(sql, params);
            from += count;
        } while (failed == 0 && from < deviceIds.size());
        return failed == 0;
    });
    return failed != 0 ? failed : rc;
}

int MessageDatabase::setReadMarkForProject(const std::string& projectId, uint8_t mark) {
    std::lock_guard<std::mutex> lock(mutex_);
    commitSyncLocked();
    return db_.execBound("UPDATE AlertMessage SET ReadMark = ? WHERE ProjectID = ?",
                         {SqlValue(int(mark)), SqlValue(projectId)});
}

}  // namespace kbusiness::HalvoBusiness::message
