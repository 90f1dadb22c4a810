#include "net/statistics/data_statistics_cache_sql.h"

#include <sqlite3.h>

#include <cinttypes>
#include <cstdlib>
#include <optional>
#include <unordered_set>

#include "net/statistics/data_statistics_interface.h"
#include "net/statistics/statistics_error.h"
#include "util/log/log.h"
#include "util/threads/thread_name.h"

namespace knet::statistics {

namespace {

const char kTag[] = "DSCacheSql";

const char kCountSql[] = "SELECT COUNT(*) FROM LUMEVENTCACHE";
const char kTableExistsSql[] = "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'LUMEVENTCACHE'";
const char kCreateSql[] =
    "CREATE TABLE IF NOT EXISTS LUMEVENTCACHE (ID TEXT PRIMARY KEY, EID TEXT NOT NULL, USI TEXT NOT NULL, "
    "CT INTEGER NOT NULL, PATH TEXT, PVI TEXT, EP TEXT, DTY TEXT)";
const char kInsertSql[] =
    "INSERT OR IGNORE INTO LUMEVENTCACHE (ID, EID, USI, CT, PATH, PVI, EP, DTY) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
const char kDeleteSql[] = "DELETE FROM LUMEVENTCACHE WHERE ID = ?";
// One row stored under a suffixed form of a key ("<key>#<n>"), the oldest.
const char kDeleteSuffixedSql[] =
    "DELETE FROM LUMEVENTCACHE WHERE rowid = (SELECT rowid FROM LUMEVENTCACHE "
    "WHERE substr(ID, 1, length(?1)) = ?1 ORDER BY rowid LIMIT 1)";
const char kReadBatchSql[] = "SELECT * FROM LUMEVENTCACHE LIMIT ?";
const char kReadAllSql[] = "SELECT * FROM LUMEVENTCACHE";
const char kClearSql[] = "DELETE FROM LUMEVENTCACHE";
// The table's own order is insertion order, so the first rows are the oldest.
const char kDropOldestSql[] =
    "DELETE FROM LUMEVENTCACHE WHERE rowid IN (SELECT rowid FROM LUMEVENTCACHE ORDER BY rowid LIMIT ?)";
// A row without a key (NULL or empty, from outside this program: the table
// takes several NULL keys) would read as a record that was never stored and
// so never leave the table, going out again with every batch. Each gets a
// key of its own from its row number; "~" keeps it apart from the keys this
// program writes and from their "#" suffixes.
const char kKeyRowsWithoutKeySql[] =
    "UPDATE OR IGNORE LUMEVENTCACHE SET ID = '0:' || EID || '-' || CT || '~' || rowid "
    "WHERE ID IS NULL OR ID = ''";
// Steps from each schema version to the next.
const char* const kUpgradeSteps[] = {
    "ALTER TABLE LUMEVENTCACHE ADD COLUMN DTY TEXT",
    "UPDATE LUMEVENTCACHE SET ID = '0:' || ID",
};

// A result's column positions, looked up by name once per query rather
// than once per field of every row.
struct RowColumns {
    explicit RowColumns(const kutil::sql::Statement& row)
        : id(row.columnIndex("ID")),
          eid(row.columnIndex("EID")),
          usi(row.columnIndex("USI")),
          ct(row.columnIndex("CT")),
          path(row.columnIndex("PATH")),
          pvi(row.columnIndex("PVI")),
          ep(row.columnIndex("EP")),
          dty(row.columnIndex("DTY")) {}
    int id, eid, usi, ct, path, pvi, ep, dty;
};

std::string columnText(const kutil::sql::Statement& row, int index, bool* present = nullptr) {
    const bool has = index >= 0 && !row.isNull(index);
    if (present) *present = has;
    return has ? row.columnText(index) : std::string();
}

DataEventRecord readRow(const kutil::sql::Statement& row, const RowColumns& columns) {
    DataEventRecord record;
    record.rowKey = columnText(row, columns.id);
    record.name = columnText(row, columns.eid);
    record.userHash = columnText(row, columns.usi);
    record.path = columnText(row, columns.path);
    record.pvi = columnText(row, columns.pvi);
    record.params = columnText(row, columns.ep);
    if (columns.ct >= 0 && !row.isNull(columns.ct)) record.createTime = row.columnInt64(columns.ct);
    bool hasCategory = false;
    std::string category = columnText(row, columns.dty, &hasCategory);
    if (hasCategory) record.category = std::move(category);
    // The sequence number is the decimal text before the first ":"; a key
    // without one, or with anything else there, gives 0.
    const size_t colon = record.rowKey.find(':');
    if (colon != std::string::npos && colon > 0 && colon <= 10) {
        uint64_t seq = 0;
        bool digits = true;
        for (size_t i = 0; i < colon; ++i) {
            const char c = record.rowKey[i];
            if (c < '0' || c > '9') {
                digits = false;
                break;
            }
            seq = seq * 10 + static_cast<uint64_t>(c - '0');
        }
        if (digits && seq <= UINT32_MAX) record.seq = static_cast<uint32_t>(seq);
    }
    return record;
}

}  // namespace

DataStatisticsCacheSql::DataStatisticsCacheSql(DataStatisticsInterface& owner, int32_t memoryLimit,
                                               const std::string& folder)
    : DataStatisticsCache(memoryLimit), owner_(owner) {
    // Suffixes grow with the clock across sessions, so a new one rarely
    // meets a row of an earlier session.
    nextKeySuffix_ = static_cast<uint64_t>(owner_.nowMs() < 0 ? 0 : owner_.nowMs()) * 1000u;
    openResult_ = open(folder);
    if (openResult_ != 0) {
        kutil::Log::print(kutil::Log::Error, kTag, "Failed to Init Cache Database: %s/%s\n", folder.c_str(),
                          kFileName);
    }
}

DataStatisticsCacheSql::DataStatisticsCacheSql(int32_t memoryLimit, const std::string& folder)
    : DataStatisticsCacheSql(DataStatisticsInterface::instance(), memoryLimit, folder) {}

DataStatisticsCacheSql::~DataStatisticsCacheSql() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    writerWake_.notify_all();
    if (writer_.joinable()) writer_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    writePendingLocked();
    if (!memory_.empty()) {
        writeQueueToDB(memory_);
        memory_.clear();
        memoryCount_ = 0;
    }
    db_.close();
}

int32_t DataStatisticsCacheSql::open(const std::string& folder) {
    if (db_.open(folder + "/" + kFileName) != 0) {
        // Closed, so that the cache's statements fail as on no file rather
        // than run on the half-open connection the wrapper keeps.
        db_.close();
        return kCacheOpenFailed;
    }
    // The cache commits after every upload and every queue of 100 records.
    // A write-ahead log with normal syncing keeps those commits off the
    // disk's sync path; what a power cut can cost is the last commits, that
    // is a batch sent again or a few records lost, which statistics afford.
    db_.execBound("PRAGMA journal_mode = WAL", {}, [](const kutil::sql::Statement&) { return true; });
    db_.execBound("PRAGMA synchronous = NORMAL", {});
    // Asked of the schema, so that a new file logs no failing count.
    int64_t tables = 0;
    const int probe = db_.execBound(kTableExistsSql, {}, [&](const kutil::sql::Statement& row) {
        tables = row.columnInt64(0);
        return true;
    });
    const bool existed = probe == 0 && tables > 0;
    if (db_.execBound(kCreateSql, {}) != 0) return kCacheCreateFailed;
    loadCount();
    if (!existed) {
        const int rc = db_.execBound("PRAGMA user_version = " + std::to_string(kSchemaVersion), {});
        if (rc != 0) kutil::Log::print(kutil::Log::Error, kTag, "update newest version error %d\n", rc);
    } else {
        upgrade();
        if (db_.execBound(kKeyRowsWithoutKeySql, {}) != 0)
            kutil::Log::print(kutil::Log::Error, kTag, "rows without a key left unkeyed\n");
    }
    return 0;
}

int32_t DataStatisticsCacheSql::loadCount() {
    int64_t count = 0;
    const int rc = db_.execBound(kCountSql, {}, [&](const kutil::sql::Statement& row) {
        const int index = row.columnIndex("COUNT(*)");
        count = index >= 0 ? row.columnInt64(index) : 0;
        return true;
    });
    if (rc != 0) return -1;
    databaseCount_ = static_cast<int32_t>(count);
    return 0;
}

int32_t DataStatisticsCacheSql::upgrade() {
    int64_t version = 0;
    if (db_.execBound("PRAGMA user_version", {}, [&](const kutil::sql::Statement& row) {
            const int index = row.columnIndex("user_version");
            version = index >= 0 ? row.columnInt64(index) : 0;
            return true;
        }) != 0) {
        return kCacheVersionRead;
    }
    if (version >= kSchemaVersion) return 0;
    int64_t reached = version < 0 ? 0 : version;
    for (int64_t step = reached; step < kSchemaVersion; ++step) {
        if (db_.execBound(kUpgradeSteps[step], {}) != 0) break;
        reached = step + 1;
    }
    if (db_.execBound("PRAGMA user_version = " + std::to_string(reached), {}) != 0) return kCacheVersionWrite;
    return 0;
}

int32_t DataStatisticsCacheSql::addRecord(const DataEventRecord& record) {
    if (!owner_.isEventEnabled(record)) {
        kutil::Log::print(kutil::Log::Error, kTag, "Add Record to memory cache error. %s[%" PRId64 "]\n",
                          record.name.c_str(), record.createTime);
        return kEventNotEnabled;
    }
    const int32_t limit = owner_.memoryCacheLimit();
    std::lock_guard<std::mutex> lock(mutex_);
    kutil::Log::print(kutil::Log::Verbose, kTag, "Add Record to memory cache(current %zd). %s[%" PRId64 "]\n",
                      static_cast<ssize_t>(memory_.size()), record.name.c_str(), record.createTime);
    if (static_cast<int64_t>(memory_.size()) >= limit) moveMemoryToWriter();
    memory_.push_back(record);
    memory_.back().rowKey.clear();
    memoryCount_ = static_cast<int32_t>(memory_.size());
    return 0;
}

int32_t DataStatisticsCacheSql::totalCount() const {
    return databaseCount_.load() + pendingCount_.load() + memoryCount_.load();
}

void DataStatisticsCacheSql::moveMemoryToWriter() {
    if (memory_.empty()) return;
    pendingCount_ += static_cast<int32_t>(memory_.size());
    pending_.push_back(std::move(memory_));
    memory_.clear();
    memoryCount_ = 0;
    if (!writer_.joinable()) writer_ = std::thread([this] { writerLoop(); });
    writerWake_.notify_one();
}

void DataStatisticsCacheSql::writerLoop() {
    kutil::threads::setThreadName("DS Sql");
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        writerWake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
        if (pending_.empty()) return;  // stopping with nothing left
        writePendingLocked();
    }
}

void DataStatisticsCacheSql::writePendingLocked() {
    while (!pending_.empty()) {
        std::deque<DataEventRecord> queue = std::move(pending_.front());
        pending_.pop_front();
        writeQueueToDB(queue);
        pendingCount_ -= static_cast<int32_t>(queue.size());
    }
}

void DataStatisticsCacheSql::writeQueueToDB(const std::deque<DataEventRecord>& queue) {
    kutil::Log::print(kutil::Log::Verbose, kTag, "Write all mem cache (num: %zd) to db\n",
                      static_cast<ssize_t>(queue.size()));
    int32_t written = 0;
    // Keys this queue has stored: a repeat (events of one millisecond) goes
    // straight to a suffixed key instead of failing its insert first.
    std::unordered_set<std::string> keys;
    const int rc = db_.transaction([&](kutil::sql::SQLite::Transaction& tx) {
        for (const DataEventRecord& record : queue) {
            const std::string key = record.key();
            bool stored = false;
            bool repeat = !keys.insert(key).second;
            for (int attempt = 0; attempt < kMaxKeyAttempts && !stored; ++attempt) {
                const std::string rowKey = repeat || attempt > 0 ? key + "#" + std::to_string(nextKeySuffix_++) : key;
                const int result = tx.execBound(kInsertSql, {rowKey, record.name, record.userHash, record.createTime,
                                                             record.path, record.pvi, record.params, record.category});
                if (result != 0) return false;
                stored = sqlite3_changes(db_.handle()) > 0;
            }
            if (!stored) {
                kutil::Log::print(kutil::Log::Error, kTag, "No free key for %s; the record is dropped\n",
                                  key.c_str());
                continue;
            }
            ++written;
        }
        return true;
    });
    if (rc != 0) {
        kutil::Log::print(kutil::Log::Error, kTag, "Insert Event to db meeting error in writeQueueToDB, %d\n", rc);
        return;
    }
    databaseCount_ += written;
    dropOldestRows();
}

void DataStatisticsCacheSql::dropOldestRows() {
    const int32_t maxRows = owner_.maxCachedRows();
    const int32_t excess = databaseCount_.load() - maxRows;
    if (maxRows <= 0 || excess <= 0) return;
    const int rc = db_.execBound(kDropOldestSql, {excess});
    kutil::Log::print(kutil::Log::Warning, kTag, "%d oldest records dropped to keep %d rows (result %d)\n", excess,
                      maxRows, rc);
    loadCount();
}

int32_t DataStatisticsCacheSql::fetchRecords(int32_t limit, Records& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    out.clear();
    if (limit <= 0) return 0;
    writePendingLocked();
    if (databaseCount_.load() != 0) {
        std::optional<RowColumns> columns;
        db_.execBound(kReadBatchSql, {limit}, [&](const kutil::sql::Statement& row) {
            if (!columns) columns.emplace(row);
            out.push_back(readRow(row, *columns));
            return true;
        });
    }
    for (const DataEventRecord& record : memory_) {
        if (static_cast<int32_t>(out.size()) >= limit) break;
        out.push_back(record);
    }
    return static_cast<int32_t>(out.size());
}

int32_t DataStatisticsCacheSql::fetchAllRecords(Records& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    out.clear();
    writePendingLocked();
    out.assign(memory_.begin(), memory_.end());
    if (databaseCount_.load() > 0) {
        std::optional<RowColumns> columns;
        db_.execBound(kReadAllSql, {}, [&](const kutil::sql::Statement& row) {
            if (!columns) columns.emplace(row);
            out.push_back(readRow(row, *columns));
            return true;
        });
    }
    return static_cast<int32_t>(out.size());
}

void DataStatisticsCacheSql::flush(bool synchronous) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (synchronous) {
        writePendingLocked();
        if (memory_.empty()) return;
        std::deque<DataEventRecord> queue = std::move(memory_);
        memory_.clear();
        memoryCount_ = 0;
        writeQueueToDB(queue);
        return;
    }
    moveMemoryToWriter();
}

void DataStatisticsCacheSql::removeRecords(const Records& records, bool includeExceptions) {
    std::lock_guard<std::mutex> lock(mutex_);
    writePendingLocked();
    // Memory records are matched against the front of the queue first. One
    // that has left memory since it was fetched (a full queue went to the
    // database) is removed from the table by its key.
    std::vector<const DataEventRecord*> fromTable;
    size_t matched = 0;
    for (const DataEventRecord& record : records) {
        if (!record.rowKey.empty()) {
            fromTable.push_back(&record);
        } else if (matched < memory_.size() && record.equals(memory_[matched])) {
            ++matched;
        } else {
            fromTable.push_back(&record);
        }
    }
    memory_.erase(memory_.begin(), memory_.begin() + static_cast<std::ptrdiff_t>(matched));
    memoryCount_ = static_cast<int32_t>(memory_.size());
    if (fromTable.empty()) return;
    // Counted from the deletes themselves: a count of the whole table after
    // every upload would walk every row each time.
    int32_t removed = 0;
    const int rc = db_.transaction([&](kutil::sql::SQLite::Transaction& tx) {
        for (const DataEventRecord* record : fromTable) {
            if (!includeExceptions && record->category == "exception") continue;
            const bool fromMemory = record->rowKey.empty();
            int changes = 0;
            if (tx.execBound(kDeleteSql, {fromMemory ? record->key() : record->rowKey}) == 0) {
                changes = sqlite3_changes(db_.handle());
            }
            // A record fetched from memory may have gone to the table since
            // under a suffixed key, its same-key twin holding the plain one:
            // that row goes too, or the record is uploaded again.
            if (fromMemory && changes == 0 &&
                tx.execBound(kDeleteSuffixedSql, {record->key() + "#"}) == 0) {
                changes = sqlite3_changes(db_.handle());
            }
            removed += changes;
        }
        return true;
    });
    if (rc == 0) {
        databaseCount_ -= removed;
    } else {
        loadCount();
    }
}

void DataStatisticsCacheSql::collectExceptionRecords(const Records& records, Records& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const DataEventRecord& record : records) {
        if (record.category == "exception") out.push_back(record);
    }
}

int32_t DataStatisticsCacheSql::clearAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    writePendingLocked();
    if (db_.execBound(kClearSql, {}) != 0) return -1;
    databaseCount_ = 0;
    return 0;
}

int32_t DataStatisticsCacheSql::reloadCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return loadCount();
}

void DataStatisticsCacheSql::setMemoryLimit(int32_t limit) {
    std::lock_guard<std::mutex> lock(mutex_);
    memory_.clear();
    memoryCount_ = 0;
    memoryLimit_ = limit;
}

}  // namespace knet::statistics
