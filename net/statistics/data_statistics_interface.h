#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/statistics/data_basic_info.h"
#include "net/statistics/data_event_record.h"
#include "net/statistics/statistics_clock.h"

namespace knet::statistics {

class CrashFileUploadNetService;
struct CloudUploadAccessInfo;
struct CloudUploadAccessReply;
class DataKernelEventGenerator;
class DataStatisticsCacheSql;
class DataStatisticsNetService;
class DataUploadStrategy;

// What one batch upload needs of the settings, copied at once.
struct UploadSettings {
    std::string host;  // empty: uploads are off
    int port = 443;
    std::string accessKeyId;
    bool networkAvailable = false;
    DataBasicInfo basicInfo;
    std::string terminalId;
    std::map<std::string, std::string> extraParams;
    std::string language;
    std::optional<int32_t> timeZone;
    int32_t maxRetryCount = 3;

    // Sending needs an endpoint, a key pair and a network.
    bool canSend() const { return networkAvailable && !host.empty() && !accessKeyId.empty(); }
};

// The process-wide entry of usage statistics: tracking calls become
// records, which go to the event cache (memory, then lumds.db), and the
// upload strategy decides when the batch upload sends them.
//
// Nothing is sent until an endpoint and a key pair are configured: both
// default to empty, which keeps uploads off.
//
// Threads: every operation may be called from any thread. One mutex guards
// every value written after construction (settings, page-view id, the cache
// and strategy pointers); collaborators are handed out as shared copies, so
// a replaced one lives until its last user lets go. Tracking runs on the
// caller's thread and only does memory work there.
class DataStatisticsInterface {
public:
    using Params = const std::map<std::string, std::string>*;

    // Default for the rows lumds.db keeps; past it the oldest are dropped.
    static constexpr int32_t kDefaultMaxCachedRows = 10000;

    static DataStatisticsInterface& instance();

    // The program uses instance(); tests make their own with a clock of
    // their own.
    explicit DataStatisticsInterface(std::shared_ptr<StatisticsClock> clock = StatisticsClock::system());
    ~DataStatisticsInterface();
    DataStatisticsInterface(const DataStatisticsInterface&) = delete;
    DataStatisticsInterface& operator=(const DataStatisticsInterface&) = delete;

    // Empty key arguments keep the pair in place. The first initialize with
    // a crash folder makes the crash upload for it and starts it; later
    // ones keep that upload. An empty folder makes none.
    void initialize(const DataBasicInfo& basicInfo, const std::string& terminalId, const std::string& dataFolder,
                    std::string crashFolder, bool noUploadStrategy, bool networkAvailable,
                    const std::string& accessKeyId, const std::string& accessKeySecret);
    void initializeWithWhitelist(const std::set<std::string>& whitelist, const DataBasicInfo& basicInfo,
                                 const std::string& terminalId, const std::string& dataFolder,
                                 std::string crashFolder, bool noUploadStrategy, bool networkAvailable,
                                 const std::string& accessKeyId, const std::string& accessKeySecret);

    // Runs in initialize once the cache is open, just before the crash
    // upload starts: what must see the crash folder before the upload
    // sends and deletes its files (the crash records) goes here.
    void setBeforeCrashUpload(std::function<void()> work);
    // The crash upload initialize started; null before.
    std::shared_ptr<CrashFileUploadNetService> crashUploadService() const;

    void trackEvent(const std::string& name, const std::string& path, Params params = nullptr);
    void trackPageViewEvent(const std::string& name, const std::string& path, Params params = nullptr);
    void trackExceptionEvent(const std::string& name, const std::string& path, Params params = nullptr);
    void trackSequencedEvent(const std::string& name, const std::string& path, Params params, uint32_t seq);

    uint32_t beginKernelEvent(const std::string& name);
    void trackKernelPhase(uint32_t id, bool replace, const std::string& phaseName, int64_t duration,
                          int32_t errorCode, const std::string& clip, Params params = nullptr);
    void endKernelEvent(uint32_t id, int32_t errorCode, Params params, int64_t duration);
    void cancelKernelEvent(uint32_t id);

    // The X-Authorization value: "Id=<id>, AccessKey=<key id>,
    // Signature=<HMAC-SHA1 hex of base64(MD5(content)) \n id \n path>".
    std::string signRequest(uint32_t id, const std::string& content, const std::string& path) const;
    nlohmann::json basicInfoJson() const;
    nlohmann::json extraParamsJson() const;
    bool isEventEnabled(const DataEventRecord& record) const;
    // Writes the cache's memory queue to lumds.db before returning.
    void flushCache();
    // "p" + five random digits + the milliseconds in 13 characters.
    void renewPvi();

    void setExtraParam(const std::string& key, const std::string& value);
    void setTimeZone(int32_t value);
    void setMemoryCacheLimit(int32_t limit);
    void openCache(const std::string& dataFolder);
    void useCustomUploadStrategy(bool skip);
    void startUpload();
    void pauseUpload();

    // Cloud-service data: where it goes (the process-wide access
    // information every upload reads), and one event sent to its end on the
    // calling thread, which the call blocks until the upload is confirmed or
    // given up. `createTime` is now.
    void setCloudUploadAccessInfo(const CloudUploadAccessInfo& info);
    void uploadCloudServiceEvent(const std::string& name, const std::string& deviceId,
                                 const std::string& cloudUserName, int32_t channelId,
                                 const std::vector<std::string>& timestampList,
                                 std::function<CloudUploadAccessReply()> accessInfoProvider = {});

    // The statistics service: host name (empty: no uploads) and port.
    void setEndpoint(const std::string& host, int port = 443);
    // Minutes between timed uploads; a strategy made later reads it.
    void setUploadIntervalMinutes(int32_t minutes) { uploadIntervalMinutes_ = minutes; }
    // Rows lumds.db keeps for a client that stays offline.
    void setMaxCachedRows(int32_t rows);

    // Used by the collaborators.
    // A record as every tracking call builds it: the current page-view id,
    // the user hash, now as its creation time, the parameters as text.
    DataEventRecord buildRecord(const std::string& category, const std::string& name, const std::string& path,
                                Params params, uint32_t seq) const;
    std::shared_ptr<DataStatisticsCacheSql> cache() const;
    std::shared_ptr<DataStatisticsNetService> netService() const { return netService_; }
    UploadSettings uploadSettings() const;
    std::string pvi() const;
    int32_t memoryCacheLimit() const;
    int32_t maxCachedRows() const;
    int32_t uploadIntervalMinutes() const { return uploadIntervalMinutes_.load(); }
    int32_t uploadBatchSize() const { return uploadBatchSize_; }
    int64_t nowMs() const { return clock_->nowMs(); }
    const std::shared_ptr<StatisticsClock>& clock() const { return clock_; }

private:
    // Makes and starts the one crash upload, once.
    void startCrashUpload(std::string crashFolder);
    void recordEvent(const std::string& category, const std::string& name, const std::string& path,
                     Params params, uint32_t seq);
    // Hands a built record to the cache and tells the strategy.
    void deliver(const DataEventRecord& record);
    std::shared_ptr<DataUploadStrategy> strategy() const;

    const std::shared_ptr<StatisticsClock> clock_;
    std::atomic<int32_t> uploadIntervalMinutes_{180};
    const int32_t uploadBatchSize_ = 50;
    // MD5 of the user name, which nothing changes (it stays empty).
    const std::string userHash_;

    mutable std::mutex mutex_;
    // Guarded by mutex_.
    int32_t maxRetryCount_ = 3;
    int32_t memoryCacheLimit_ = 100;
    int32_t maxCachedRows_ = kDefaultMaxCachedRows;
    std::string accessKeyId_;
    std::string accessKeySecret_;  // never logged
    std::string host_;
    int port_ = 443;
    bool networkAvailable_ = false;
    DataBasicInfo basicInfo_;
    std::map<std::string, std::string> extraParams_;
    std::set<std::string> eventWhitelist_;
    std::string terminalId_;
    std::string pvi_;
    std::string language_;
    std::optional<int32_t> timeZone_;
    std::shared_ptr<DataStatisticsCacheSql> cache_;
    std::shared_ptr<DataUploadStrategy> uploadStrategy_;
    std::function<void()> beforeCrashUpload_;
    bool crashUploadClaimed_ = false;  // the first initialize with a folder sets it
    // Released first by the destructor: its worker reaches into this object.
    std::shared_ptr<CrashFileUploadNetService> crashUploadService_;

    // Made by the constructor, released by the destructor in this order:
    // strategy (above), upload service, cache.
    std::shared_ptr<DataStatisticsNetService> netService_;
    std::unique_ptr<DataKernelEventGenerator> kernelEvents_;
};

}  // namespace knet::statistics
