#include "business/transfer/downloader_db_manager.h"

#include <sqlite3.h>

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "util/log/log.h"

namespace kbusiness::transfer {

namespace {

using kutil::sql::SqlValue;
using kutil::sql::Statement;

constexpr const char* kTag = "DownloaderDBManager";

const char kCreateSql[] =
    "CREATE TABLE IF NOT EXISTS DownloadList (    DeviceID TEXT,    ChannelID INTEGER,    Data TEXT,    "
    "Status INTEGER,    Path TEXT PRIMARY KEY,    Progress INTEGER,    DownloadMode INTEGER,    "
    "VideoType INTEGER);";
const char kInsertSql[] =
    "INSERT OR REPLACE INTO DownloadList (DeviceID, ChannelID, Data, Status, Path, Progress, DownloadMode, "
    "VideoType) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
const char kSelectByPathSql[] = "SELECT * FROM DownloadList WHERE Path = ?";

// The statuses without repeats, in their first order: a status asked twice
// must not count or return its rows twice when the list runs in parts.
std::vector<int32_t> distinct(const std::vector<int32_t>& statuses) {
    std::vector<int32_t> out;
    std::unordered_set<int32_t> seen;
    for (const int32_t status : statuses) {
        if (seen.insert(status).second) out.push_back(status);
    }
    return out;
}

void readInt(const Statement& row, int column, int32_t* field) {
    if (column < 0 || row.isNull(column)) return;
    const int64_t value = row.columnInt64(column);
    if (value >= INT32_MIN && value <= INT32_MAX) *field = static_cast<int32_t>(value);
}

void readText(const Statement& row, int column, std::string* field) {
    if (column >= 0 && !row.isNull(column)) *field = row.columnText(column);
}

// Columns are taken by name; others are ignored.
DownloadListRecord readRecord(const Statement& row) {
    DownloadListRecord record;
    const int id = row.columnIndex("ID");
    if (id >= 0 && !row.isNull(id)) record.id = row.columnInt64(id);
    readText(row, row.columnIndex("DeviceID"), &record.deviceId);
    readInt(row, row.columnIndex("ChannelID"), &record.channelId);
    readText(row, row.columnIndex("Data"), &record.data);
    readInt(row, row.columnIndex("Status"), &record.status);
    readText(row, row.columnIndex("Path"), &record.path);
    readInt(row, row.columnIndex("Progress"), &record.progress);
    readInt(row, row.columnIndex("DownloadMode"), &record.downloadMode);
    readInt(row, row.columnIndex("VideoType"), &record.videoType);
    return record;
}

std::mutex locationMutex;
// Guarded by locationMutex.
std::string locationPrefix;
std::string locationFolder;

}  // namespace

DownloaderDBManager::DownloaderDBManager(const std::string& prefix, const std::string& folder) {
    if (folder.empty()) return;
    const std::string file = folder + "/" + prefix + kFileSuffix;
    const int rc = open(file);
    if (rc != 0) {
        kutil::Log::print(kutil::Log::Error, kTag, "download list not opened (%d)\n", rc);
        closeDb();
        return;
    }
    sqlite3_busy_timeout(handle(), kBusyTimeoutMs);
    // The table is made on first use; a failing statement (a wrong key or a
    // file that is no database fails here) leaves the manager closed and
    // the file untouched.
    if (exec(kCreateSql, nullptr, nullptr) != 0) {
        kutil::Log::print(kutil::Log::Error, kTag, "download list unreadable\n");
        closeDb();
    }
}

DownloaderDBManager::~DownloaderDBManager() { close(); }

bool DownloaderDBManager::InsertOrReplace(const DownloadListRecord& record) {
    if (!isOpen()) return false;
    return execBound(kInsertSql, {record.deviceId, record.channelId, record.data, record.status, record.path,
                                  record.progress, record.downloadMode, record.videoType}) == 0;
}

bool DownloaderDBManager::GetByPath(const std::string& path, DownloadListRecord& out) {
    if (!isOpen()) return false;
    bool found = false;
    DownloadListRecord record;
    const int rc = execBound(kSelectByPathSql, {path}, [&](const Statement& row) {
        record = readRecord(row);
        found = true;
        return false;  // the first row is the one
    });
    if ((rc != 0 && rc != SQLITE_ABORT) || !found) return false;
    out = std::move(record);
    return true;
}

bool DownloaderDBManager::GetByStatus(std::vector<DownloadListRecord>& out, const std::vector<int32_t>& statuses,
                                      int32_t limit) {
    if (!isOpen() || statuses.empty()) return false;
    const std::vector<int32_t> wanted = distinct(statuses);
    // One parameter goes to the limit.
    const size_t part = std::max<size_t>(1, variableLimit() - 1);
    std::vector<DownloadListRecord> found;
    int64_t left = limit < 0 ? -1 : limit;
    // The parts read inside one transaction, so a writer between them
    // cannot make the whole list disagree with itself.
    const int rc = transaction([&](Transaction& tx) {
        for (size_t from = 0; from < wanted.size() && left != 0; from += part) {
            const size_t count = std::min(part, wanted.size() - from);
            std::vector<SqlValue> params(wanted.begin() + static_cast<std::ptrdiff_t>(from),
                                         wanted.begin() + static_cast<std::ptrdiff_t>(from + count));
            params.emplace_back(left);
            const std::string sql =
                "SELECT * FROM DownloadList WHERE Status IN (" + placeholders(count) + ") LIMIT ?";
            const int step = tx.execBound(sql, params, [&](const Statement& row) {
                found.push_back(readRecord(row));
                if (left > 0) --left;
                return true;
            });
            if (step != 0) return false;
        }
        return true;
    });
    if (rc != 0) return false;
    out.insert(out.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    return true;
}

int32_t DownloaderDBManager::GetCountByStatus(const std::vector<int32_t>& statuses) {
    if (!isOpen() || statuses.empty()) return 0;
    const std::vector<int32_t> wanted = distinct(statuses);
    const size_t part = variableLimit();
    int64_t total = 0;
    const int rc = transaction([&](Transaction& tx) {
        for (size_t from = 0; from < wanted.size(); from += part) {
            const size_t count = std::min(part, wanted.size() - from);
            std::vector<SqlValue> params(wanted.begin() + static_cast<std::ptrdiff_t>(from),
                                         wanted.begin() + static_cast<std::ptrdiff_t>(from + count));
            const std::string sql =
                "SELECT COUNT(*) FROM DownloadList WHERE Status IN (" + placeholders(count) + ")";
            const int step = tx.execBound(sql, params, [&](const Statement& row) {
                total += row.columnInt64(0);
                return true;
            });
            if (step != 0) return false;
        }
        return true;
    });
    if (rc != 0) return 0;
    return static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
}

bool DownloaderDBManager::DeleteByPaths(const std::vector<std::string>& paths) {
    if (!isOpen()) return false;
    std::vector<const std::string*> wanted;
    for (const std::string& path : paths) {
        if (!path.empty()) wanted.push_back(&path);
    }
    if (wanted.empty()) return false;
    const size_t part = variableLimit();
    // All parts or none: a failing part rolls the earlier ones back.
    const int rc = transaction([&](Transaction& tx) {
        for (size_t from = 0; from < wanted.size(); from += part) {
            const size_t count = std::min(part, wanted.size() - from);
            std::vector<SqlValue> params;
            params.reserve(count);
            for (size_t i = from; i < from + count; ++i) params.emplace_back(*wanted[i]);
            const std::string sql = "DELETE FROM DownloadList WHERE Path IN (" + placeholders(count) + ")";
            if (tx.execBound(sql, params) != 0) return false;
        }
        return true;
    });
    return rc == 0;
}

void setDownloaderDBLocation(const std::string& prefix, const std::string& folder) {
    std::lock_guard<std::mutex> lock(locationMutex);
    locationPrefix = prefix;
    locationFolder = folder;
}

std::shared_ptr<DownloaderDBManager> makeDownloaderDBManager() {
    std::string prefix;
    std::string folder;
    {
        std::lock_guard<std::mutex> lock(locationMutex);
        prefix = locationPrefix;
        folder = locationFolder;
    }
    return std::make_shared<DownloaderDBManager>(prefix, folder);
}

}  // namespace kbusiness::transfer
