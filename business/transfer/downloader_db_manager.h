#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "business/transfer/download_list_record.h"
#include "util/sql/sqlite_encrypted.h"

namespace kbusiness::transfer {

// The user's download list, "<folder>/<prefix>_downloader.db" with the one
// table DownloadList, from which the download pages restore their items
// after a login. The file is opened with the key registered for its path
// (the per-user key); a plaintext file is migrated on open. Every value is
// a bound parameter. A manager lives for one operation of its caller: the
// constructor opens, the destructor closes.
//
// Threads: any; the statements of one manager run one at a time on the
// connection's lock (SQLite). Managers over one file rely on SQLite's file
// locking, and wait for each other up to kBusyTimeoutMs.
class DownloaderDBManager : public kutil::sql::SQLiteEncrypted {
public:
    static constexpr int kBusyTimeoutMs = 5000;
    static constexpr const char* kFileSuffix = "_downloader.db";

    // An empty folder opens nothing: every operation then fails.
    DownloaderDBManager(const std::string& prefix, const std::string& folder);
    ~DownloaderDBManager();

    // Writes the record's row, replacing the row of the same path.
    bool InsertOrReplace(const DownloadListRecord& record);
    // True when the path has a row; `out` then holds it.
    bool GetByPath(const std::string& path, DownloadListRecord& out);
    // Appends at most `limit` rows whose Status is one of `statuses`; `out`
    // is not cleared. True when the query ran, also when it found nothing;
    // false for an empty list of statuses.
    bool GetByStatus(std::vector<DownloadListRecord>& out, const std::vector<int32_t>& statuses, int32_t limit);
    // 0 when the query fails or the list is empty.
    int32_t GetCountByStatus(const std::vector<int32_t>& statuses);
    // Removes the rows of the non-empty paths, all or none. False when no
    // path is left to delete or a statement failed.
    bool DeleteByPaths(const std::vector<std::string>& paths);
};

// Where the process keeps the list: set after every login (prefix empty,
// folder = the user's data folder). Safe on any thread.
void setDownloaderDBLocation(const std::string& prefix, const std::string& folder);
// A manager over the location set last.
std::shared_ptr<DownloaderDBManager> makeDownloaderDBManager();

}  // namespace kbusiness::transfer
