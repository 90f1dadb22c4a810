#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace knet::statistics {

class DataStatisticsInterface;
class DataStatisticsNetService;

// Decides when the batch upload runs.
//
// Threads: onRecordAdded comes from tracking threads, uploadNow also from
// the strategy's own timer; the last upload minute is atomic.
class DataUploadStrategy {
public:
    virtual ~DataUploadStrategy() = default;

    virtual void onRecordAdded() = 0;
    // Records the current minute and triggers the batch upload; 0, or
    // kUploadRefused (-1) when the service is gone.
    virtual int32_t uploadNow();

    int32_t lastUploadMinute() const { return lastUploadMinute_.load(); }

protected:
    DataUploadStrategy(DataStatisticsInterface& owner, std::weak_ptr<DataStatisticsNetService> service)
        : owner_(owner), service_(std::move(service)) {}

    // Whole minutes since 1970-01-01 UTC on the interface's clock.
    int32_t currentMinute() const;

    DataStatisticsInterface& owner_;  // outlives the strategy
    std::weak_ptr<DataStatisticsNetService> service_;
    std::atomic<int32_t> lastUploadMinute_{0};
};

}  // namespace knet::statistics
