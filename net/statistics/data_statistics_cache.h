#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "net/statistics/data_event_record.h"

namespace knet::statistics {

// The records tracked and not yet uploaded: a bounded memory queue in
// front of a store.
class DataStatisticsCache {
public:
    using Records = std::vector<DataEventRecord>;

    virtual ~DataStatisticsCache() = default;

    virtual int32_t addRecord(const DataEventRecord& record) = 0;
    virtual int32_t databaseCount() const = 0;
    virtual int32_t memoryCount() const = 0;
    virtual int32_t totalCount() const = 0;
    virtual int32_t fetchRecords(int32_t limit, Records& out) = 0;
    virtual int32_t fetchAllRecords(Records& out) = 0;
    virtual void flush(bool synchronous) = 0;
    virtual void removeRecords(const Records& records, bool includeExceptions) = 0;
    virtual void collectExceptionRecords(const Records& records, Records& out) = 0;

protected:
    explicit DataStatisticsCache(int32_t memoryLimit) : memoryLimit_(memoryLimit) {}

    // Guarded by the implementation's cache lock.
    std::deque<DataEventRecord> memory_;
    int32_t memoryLimit_;
};

}  // namespace knet::statistics
