/*
 * Starts uploads from two sides: a thread that has just added a record and finds a full batch, and
 * the timer thread once the interval has passed. Both go through uploadNow, whose stored minute
 * the timer measures from, so a batch upload also puts off the next timed one.
 */
#include "net/statistics/data_upload_strategy_custom.h"

#include <algorithm>

#include "net/statistics/data_statistics_cache_sql.h"
#include "net/statistics/data_statistics_interface.h"
#include "util/log/log.h"
#include "util/threads/thread_name.h"

namespace knet::statistics {

namespace {
const char kTag[] = "DataUploadStrategy";
}

DataUploadStrategyCustom::DataUploadStrategyCustom(DataStatisticsInterface& owner,
                                                   std::weak_ptr<DataStatisticsNetService> service)
    : DataUploadStrategy(owner, std::move(service)) {
    timer_ = std::thread([this] { timerLoop(); });
}

DataUploadStrategyCustom::DataUploadStrategyCustom(std::weak_ptr<DataStatisticsNetService> service)
    : DataUploadStrategyCustom(DataStatisticsInterface::instance(), std::move(service)) {}

DataUploadStrategyCustom::~DataUploadStrategyCustom() {
    {
        // The flag changes under the mutex, so the timer cannot test it, miss the notify and then
        // go to sleep.
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
    }
    cond_.notify_all();
    if (timer_.joinable()) timer_.join();
}

void DataUploadStrategyCustom::onRecordAdded() {
    auto cache = owner_.cache();
    // While the count stays at or above the batch size, each further record calls uploadNow again.
    if (cache && cache->totalCount() >= owner_.uploadBatchSize()) uploadNow();
}

void DataUploadStrategyCustom::timerLoop() {
    kutil::threads::setThreadName("DSUploadTimer");
    const int32_t interval = std::max(owner_.uploadIntervalMinutes(), kShortestIntervalMinutes);
    const auto& clock = owner_.clock();
    std::unique_lock<std::mutex> lock(mutex_);
    while (running_) {
        const int32_t now = currentMinute();
        // The stored minute starts at 0, so the first pass sees all the minutes since 1970 and
        // uploads at once.
        const int64_t elapsed = static_cast<int64_t>(now) - lastUploadMinute_.load();
        int64_t sleepMinutes;
        if (elapsed >= interval) {
            kutil::Log::print(kutil::Log::Verbose, kTag, "upload at minute %d, %lld minutes after the last", now,
                              static_cast<long long>(elapsed));
            // Released so that an upload does not hold up the destructor, which needs the mutex to
            // clear running_.
            lock.unlock();
            uploadNow();
            lock.lock();
            sleepMinutes = std::min<int64_t>(interval, kLongestSleepMinutes);
        } else {
            kutil::Log::print(kutil::Log::Verbose, kTag, "next upload in %lld minutes, %lld minutes after the last",
                              static_cast<long long>(interval - elapsed), static_cast<long long>(elapsed));
            // With an interval of 3000 and 100 minutes elapsed, the sleeps are 1440, 1440 and 20
            // minutes.
            sleepMinutes = std::min<int64_t>(interval - elapsed, kLongestSleepMinutes);
        }
        if (!running_) break;
        const int64_t deadline = StatisticsClock::deadlineAfter(clock->nowMs(), sleepMinutes * 60000);
        clock->waitUntil(lock, cond_, deadline, [this] { return !running_; });
    }
}

}  // namespace knet::statistics
