#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "net/statistics/data_statistics_cache.h"
#include "util/sql/sqlite_encrypted.h"

namespace knet::statistics {

class DataStatisticsInterface;

// The statistics event cache over table LUMEVENTCACHE of the encrypted
// "lumds.db" (schema version 2). A full memory queue goes to one "DS Sql"
// writer thread; every write is one transaction of single-row inserts with
// one prepared statement, so two records with the same key are both kept
// (a later row's key gains a "#n" suffix) and no batch size meets the
// statement's parameter limit. The table keeps at most the interface's
// maxCachedRows rows; past them the oldest go, with a log line.
//
// Threads: the tracking threads add, the upload worker fetches and removes,
// the shutdown path flushes; every operation that touches the queue or the
// database holds mutex_. The counts read atomics and take no lock. The
// destructor lets the writer finish, writes what memory still holds, and
// joins the writer.
class DataStatisticsCacheSql : public DataStatisticsCache,
                               public std::enable_shared_from_this<DataStatisticsCacheSql> {
public:
    static constexpr const char* kFileName = "lumds.db";
    static constexpr int kSchemaVersion = 2;
    // Keys tried for one record before it is given up (each after the
    // first carries a new suffix).
    static constexpr int kMaxKeyAttempts = 16;

    DataStatisticsCacheSql(DataStatisticsInterface& owner, int32_t memoryLimit, const std::string& folder);
    // Over the process-wide interface.
    DataStatisticsCacheSql(int32_t memoryLimit, const std::string& folder);
    ~DataStatisticsCacheSql() override;

    // 0, or kEventNotEnabled when the whitelist refuses the record.
    int32_t addRecord(const DataEventRecord& record) override;
    int32_t databaseCount() const override { return databaseCount_.load(); }
    int32_t memoryCount() const override { return memoryCount_.load(); }
    // Rows, records on their way to the writer, and memory.
    int32_t totalCount() const override;
    // Rows first (in the table's order), then memory records.
    int32_t fetchRecords(int32_t limit, Records& out) override;
    // Memory records first, then rows.
    int32_t fetchAllRecords(Records& out) override;
    void flush(bool synchronous) override;
    // Takes records as the fetches gave them: rows go by the key they were
    // read with; memory records are matched against the memory queue's front.
    void removeRecords(const Records& records, bool includeExceptions) override;
    void collectExceptionRecords(const Records& records, Records& out) override;
    int32_t clearAll();
    void setMemoryLimit(int32_t limit);
    // Counts the table's rows again: another cache over the same file (the
    // one this cache replaced) may have written rows since this one opened.
    int32_t reloadCount();

    // The result of opening (0, or one of the cache codes).
    int32_t openResult() const { return openResult_; }

private:
    int32_t open(const std::string& folder);
    int32_t upgrade();
    int32_t loadCount();
    // mutex_ held for all of these.
    void writeQueueToDB(const std::deque<DataEventRecord>& queue);
    void moveMemoryToWriter();
    void writePendingLocked();
    void dropOldestRows();
    void writerLoop();

    DataStatisticsInterface& owner_;  // outlives the cache
    int32_t openResult_ = 0;

    std::atomic<int32_t> databaseCount_{0};
    std::atomic<int32_t> memoryCount_{0};
    std::atomic<int32_t> pendingCount_{0};

    // The cache lock: memory_, pending_, db_'s statements, stopping_.
    mutable std::mutex mutex_;
    std::condition_variable writerWake_;
    std::deque<std::deque<DataEventRecord>> pending_;  // full queues for the writer
    bool stopping_ = false;
    uint64_t nextKeySuffix_ = 0;
    kutil::sql::SQLiteEncrypted db_;
    std::thread writer_;  // "DS Sql"; started with the first full queue
};

}  // namespace knet::statistics
