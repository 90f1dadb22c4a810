#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "net/statistics/data_upload_strategy.h"

namespace knet::statistics {

// Uploads when the cache holds a batch after a record was added, and on
// the timer thread "DSUploadTimer" one interval after the last upload
// start (at once after construction). Sleeps last at most a day, so an
// interval above 1440 minutes is slept in pieces.
//
// Threads: the timer thread sleeps on cond_ only; the destructor wakes and
// joins it.
class DataUploadStrategyCustom : public DataUploadStrategy {
public:
    static constexpr int32_t kLongestSleepMinutes = 1440;
    // An interval set below this is taken as this: a shorter one would have
    // the timer upload and wake again without sleeping.
    static constexpr int32_t kShortestIntervalMinutes = 1;

    DataUploadStrategyCustom(DataStatisticsInterface& owner, std::weak_ptr<DataStatisticsNetService> service);
    // Over the process-wide interface.
    explicit DataUploadStrategyCustom(std::weak_ptr<DataStatisticsNetService> service);
    ~DataUploadStrategyCustom() override;

    void onRecordAdded() override;

private:
    void timerLoop();

    std::mutex mutex_;
    std::condition_variable cond_;
    bool running_ = true;  // guarded by mutex_
    std::thread timer_;
};

}  // namespace knet::statistics
