#include "net/statistics/data_statistics_interface.h"

#include <sys/random.h>

#include <cinttypes>
#include <cstdio>

#include "net/statistics/cloud_service_data_upload_net_service.h"
#include "net/statistics/crash_file_upload_net_service.h"
#include "net/statistics/data_kernel_event_generator.h"
#include "net/statistics/data_statistics_cache_sql.h"
#include "net/statistics/data_statistics_net_service.h"
#include "net/statistics/data_upload_strategy_custom.h"
#include "net/utils/digest_hex.h"
#include "net/utils/log_redaction.h"
#include "util/crypto/digest.h"
#include "util/log/log.h"
#include "util/string/base64.h"

namespace knet::statistics {

namespace {

const char kTag[] = "DSInterface";

std::string md5HexOf(const std::string& text) {
    std::string out;
    kutil::crypto::md5Hex(text, &out);
    return out;
}

// Five decimal digits from the system's generator; a generator that fails
// gives 0, which only makes the page-view id less varied.
uint32_t randomFiveDigits() {
    uint32_t value = 0;
    if (getrandom(&value, sizeof(value), 0) != static_cast<ssize_t>(sizeof(value))) value = 0;
    return value % 100000u;
}

}  // namespace

DataStatisticsInterface& DataStatisticsInterface::instance() {
    static DataStatisticsInterface interface;
    return interface;
}

DataStatisticsInterface::DataStatisticsInterface(std::shared_ptr<StatisticsClock> clock)
    : clock_(clock ? std::move(clock) : StatisticsClock::system()),
      userHash_(md5HexOf("")),
      netService_(std::make_shared<DataStatisticsNetService>(*this)),
      kernelEvents_(std::make_unique<DataKernelEventGenerator>(*this)) {}

DataStatisticsInterface::~DataStatisticsInterface() {
    std::shared_ptr<CrashFileUploadNetService> crashUpload;
    std::shared_ptr<DataUploadStrategy> strategy;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        crashUpload.swap(crashUploadService_);
        strategy.swap(uploadStrategy_);
    }
    // Joins its worker, which reads the settings of this object.
    crashUpload.reset();
    strategy.reset();
    // The upload worker stops while the cache is still here: a batch it
    // finishes on the way out must leave the cache, or the next start
    // sends it again.
    netService_->stop();
    netService_.reset();
    std::shared_ptr<DataStatisticsCacheSql> cache;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cache.swap(cache_);
    }
    cache.reset();
}

void DataStatisticsInterface::initialize(const DataBasicInfo& basicInfo, const std::string& terminalId,
                                         const std::string& dataFolder, std::string crashFolder,
                                         bool noUploadStrategy, bool networkAvailable,
                                         const std::string& accessKeyId, const std::string& accessKeySecret) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!accessKeyId.empty()) accessKeyId_ = accessKeyId;
        if (!accessKeySecret.empty()) accessKeySecret_ = accessKeySecret;
    }
    openCache(dataFolder);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        basicInfo_ = basicInfo;
        terminalId_ = terminalId;
        networkAvailable_ = networkAvailable;
    }
    netService_->start();
    useCustomUploadStrategy(noUploadStrategy);
    startCrashUpload(std::move(crashFolder));
}

void DataStatisticsInterface::startCrashUpload(std::string crashFolder) {
    std::function<void()> before;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (crashUploadClaimed_ || crashFolder.empty()) return;
        crashUploadClaimed_ = true;
        before = beforeCrashUpload_;
    }
    if (before) before();
    auto service = std::make_shared<CrashFileUploadNetService>(*this, std::move(crashFolder));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        crashUploadService_ = service;
    }
    service->start();
}

void DataStatisticsInterface::setBeforeCrashUpload(std::function<void()> work) {
    std::lock_guard<std::mutex> lock(mutex_);
    beforeCrashUpload_ = std::move(work);
}

std::shared_ptr<CrashFileUploadNetService> DataStatisticsInterface::crashUploadService() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return crashUploadService_;
}

void DataStatisticsInterface::initializeWithWhitelist(const std::set<std::string>& whitelist,
                                                      const DataBasicInfo& basicInfo, const std::string& terminalId,
                                                      const std::string& dataFolder, std::string crashFolder,
                                                      bool noUploadStrategy, bool networkAvailable,
                                                      const std::string& accessKeyId,
                                                      const std::string& accessKeySecret) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        eventWhitelist_ = whitelist;
    }
    initialize(basicInfo, terminalId, dataFolder, std::move(crashFolder), noUploadStrategy, networkAvailable,
               accessKeyId, accessKeySecret);
}

void DataStatisticsInterface::trackEvent(const std::string& name, const std::string& path, Params params) {
    recordEvent("common", name, path, params, 0);
}

void DataStatisticsInterface::trackPageViewEvent(const std::string& name, const std::string& path, Params params) {
    renewPvi();
    recordEvent("common", name, path, params, 0);
}

void DataStatisticsInterface::trackExceptionEvent(const std::string& name, const std::string& path,
                                                  Params params) {
    renewPvi();
    recordEvent("exception", name, path, params, 0);
}

void DataStatisticsInterface::trackSequencedEvent(const std::string& name, const std::string& path, Params params,
                                                  uint32_t seq) {
    recordEvent("common", name, path, params, seq);
}

DataEventRecord DataStatisticsInterface::buildRecord(const std::string& category, const std::string& name,
                                                     const std::string& path, Params params, uint32_t seq) const {
    DataEventRecord record;
    record.name = name;
    record.category = category;
    record.path = path;
    record.seq = seq;
    record.pvi = pvi();
    record.createTime = nowMs();
    record.userHash = userHash_;
    kutil::Log::print(kutil::Log::Verbose, "DSDataEvent", "username[%s] md5 encrypted to %s", "",
                      record.userHash.c_str());
    if (params && !params->empty()) {
        nlohmann::json ep = nlohmann::json::object();
        for (const auto& [key, value] : *params) ep[key] = value;
        record.params = compactJson(ep);
        if (kutil::Log::level() <= kutil::Log::Verbose) {
            kutil::Log::print(kutil::Log::Verbose, "DSDataEvent", "[%u]Event (%s) has ep: %s ", seq, name.c_str(),
                              knet::utils::redactBody(record.params).c_str());
        }
    }
    return record;
}

void DataStatisticsInterface::recordEvent(const std::string& category, const std::string& name,
                                          const std::string& path, Params params, uint32_t seq) {
    DataEventRecord record = buildRecord(category, name, path, params, seq);
    kutil::Log::print(kutil::Log::Verbose, kTag, "Track an Event(%s) at %s", name.c_str(), path.c_str());
    deliver(record);
}

void DataStatisticsInterface::deliver(const DataEventRecord& record) {
    if (auto cache = this->cache()) cache->addRecord(record);
    if (auto strategy = this->strategy()) strategy->onRecordAdded();
}

uint32_t DataStatisticsInterface::beginKernelEvent(const std::string& name) { return kernelEvents_->begin(name); }

void DataStatisticsInterface::trackKernelPhase(uint32_t id, bool replace, const std::string& phaseName,
                                               int64_t duration, int32_t errorCode, const std::string& clip,
                                               Params params) {
    kernelEvents_->trackPhase(id, replace, phaseName, duration, errorCode, clip, params);
}

void DataStatisticsInterface::endKernelEvent(uint32_t id, int32_t errorCode, Params params, int64_t duration) {
    DataEventRecord record;
    if (!kernelEvents_->end(id, errorCode, params, duration, &record)) return;
    if (kutil::Log::level() <= kutil::Log::Verbose) {
        kutil::Log::print(kutil::Log::Verbose, kTag, "Track an Event(%s) at %s, with Params(%s)",
                          record.name.c_str(), record.path.c_str(), knet::utils::redactBody(record.params).c_str());
    }
    deliver(record);
}

void DataStatisticsInterface::cancelKernelEvent(uint32_t id) { kernelEvents_->cancel(id); }

std::string DataStatisticsInterface::signRequest(uint32_t id, const std::string& content,
                                                 const std::string& path) const {
    std::string keyId;
    std::string secret;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        keyId = accessKeyId_;
        secret = accessKeySecret_;
    }
    uint8_t digest[16];
    kutil::crypto::md5(content, digest);
    std::string contentDigest;
    kutil::string::base64Encode(digest, sizeof(digest), &contentDigest);
    kutil::Log::print(kutil::Log::Verbose, kTag, "Auth:Content-MD5 is %s", contentDigest.c_str());
    const std::string idText = std::to_string(id);
    const std::string toSign = contentDigest + "\n" + idText + "\n" + path;
    const std::string signature =
        knet::utils::hmacSha1Hex(secret, toSign.data(), static_cast<int>(toSign.size()));
    const std::string value = "Id=" + idText + ", AccessKey=" + keyId + ", Signature=" + signature;
    kutil::Log::print(kutil::Log::Verbose, kTag, "X-Authorization: %s",
                      knet::utils::redactHeaderValue("X-Authorization", value).c_str());
    return value;
}

nlohmann::json DataStatisticsInterface::basicInfoJson() const {
    DataBasicInfo info;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        info = basicInfo_;
    }
    nlohmann::json out = {{"apn", info.appName}, {"apv", info.appVersion}, {"plv", info.deviceModel},
                          {"sv", info.systemVersion}};
    const std::pair<const char*, const std::string*> optional[] = {
        {"reso", &info.resolution}, {"dpi", &info.dpi}, {"cpu", &info.cpu}, {"rom", &info.rom}, {"ram", &info.ram}};
    for (const auto& [key, value] : optional) {
        if (!value->empty()) out[key] = *value;
    }
    return out;
}

nlohmann::json DataStatisticsInterface::extraParamsJson() const {
    std::lock_guard<std::mutex> lock(mutex_);
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, value] : extraParams_) out[key] = value;
    return out;
}

bool DataStatisticsInterface::isEventEnabled(const DataEventRecord& record) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return eventWhitelist_.empty() || eventWhitelist_.count(record.name) > 0;
}

void DataStatisticsInterface::flushCache() {
    if (auto cache = this->cache()) cache->flush(true);
}

void DataStatisticsInterface::renewPvi() {
    const int64_t now = nowMs();
    char text[48];
    std::snprintf(text, sizeof(text), "p%05u%13" PRId64, randomFiveDigits(), now);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pvi_ = text;
    }
    kutil::Log::print(kutil::Log::Verbose, kTag, "Update Pvi: %s ", text);
}

void DataStatisticsInterface::setExtraParam(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    extraParams_[key] = value;
}

void DataStatisticsInterface::setTimeZone(int32_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    timeZone_ = value;
}

void DataStatisticsInterface::setMemoryCacheLimit(int32_t limit) {
    std::shared_ptr<DataStatisticsCacheSql> cache;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        memoryCacheLimit_ = limit;
        cache = cache_;
    }
    if (cache) cache->setMemoryLimit(limit);
}

void DataStatisticsInterface::openCache(const std::string& dataFolder) {
    auto cache = std::make_shared<DataStatisticsCacheSql>(*this, memoryCacheLimit(), dataFolder);
    std::shared_ptr<DataStatisticsCacheSql> previous;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        previous.swap(cache_);
        cache_ = cache;
    }
    // Outside the lock. The previous cache writes what it holds into the
    // same table the new one counted at open: written now (whoever else
    // still holds it) and counted again once it is gone, or those rows
    // would never be fetched.
    if (!previous) return;
    previous->flush(true);
    previous.reset();
    cache->reloadCount();
}

void DataStatisticsInterface::useCustomUploadStrategy(bool skip) {
    if (skip) return;
    std::shared_ptr<DataUploadStrategy> strategy =
        std::make_shared<DataUploadStrategyCustom>(*this, std::weak_ptr<DataStatisticsNetService>(netService_));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        strategy.swap(uploadStrategy_);
    }
    strategy.reset();  // the previous one, its timer joined outside the lock
}

void DataStatisticsInterface::startUpload() { netService_->start(); }

void DataStatisticsInterface::pauseUpload() { netService_->pause(); }

void DataStatisticsInterface::setCloudUploadAccessInfo(const CloudUploadAccessInfo& info) {
    setSharedCloudUploadAccessInfo(info);
}

void DataStatisticsInterface::uploadCloudServiceEvent(const std::string& name, const std::string& deviceId,
                                                      const std::string& cloudUserName, int32_t channelId,
                                                      const std::vector<std::string>& timestampList,
                                                      std::function<CloudUploadAccessReply()> accessInfoProvider) {
    DataEventCloudService event;
    event.name = name;
    event.deviceId = deviceId;
    event.cloudUserName = cloudUserName;
    event.channelId = channelId;
    event.timestampList = timestampList;
    event.createTime = nowMs();
    // No lock is held: the upload reads the settings through the
    // interface's own accessors while it runs.
    auto upload = std::make_shared<CloudServiceDataUploadNetService>(*this, std::move(event),
                                                                     std::move(accessInfoProvider));
    upload->run();
}

void DataStatisticsInterface::setEndpoint(const std::string& host, int port) {
    std::lock_guard<std::mutex> lock(mutex_);
    host_ = host;
    port_ = port;
}

void DataStatisticsInterface::setMaxCachedRows(int32_t rows) {
    std::lock_guard<std::mutex> lock(mutex_);
    maxCachedRows_ = rows;
}

std::shared_ptr<DataStatisticsCacheSql> DataStatisticsInterface::cache() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cache_;
}

std::shared_ptr<DataUploadStrategy> DataStatisticsInterface::strategy() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return uploadStrategy_;
}

UploadSettings DataStatisticsInterface::uploadSettings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    UploadSettings out;
    out.host = host_;
    out.port = port_;
    out.accessKeyId = accessKeySecret_.empty() ? std::string() : accessKeyId_;
    out.networkAvailable = networkAvailable_;
    out.basicInfo = basicInfo_;
    out.terminalId = terminalId_;
    out.extraParams = extraParams_;
    out.language = language_;
    out.timeZone = timeZone_;
    out.maxRetryCount = maxRetryCount_;
    return out;
}

std::string DataStatisticsInterface::pvi() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pvi_;
}

int32_t DataStatisticsInterface::memoryCacheLimit() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return memoryCacheLimit_;
}

int32_t DataStatisticsInterface::maxCachedRows() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return maxCachedRows_;
}

}  // namespace knet::statistics
