#include "business/media/kernel_data_collector.h"

#include <chrono>

#include "media/transport/net_device_client.h"
#include "net/statistics/data_statistics_interface.h"
#include "util/log/log.h"

namespace kbusiness::media {

namespace {
constexpr const char* kTag = "KernelDataCollector";

// The phase a player status names; null for a status that names none.
const char* phaseNameOf(int32_t status) {
    switch (status) {
        case 2: return "GetUrl";
        case 3: return "Buffering";
        case 4: return "Ready";
        case 6: return "CSIndex";
        case 7: return "CSDataUnit";
        case 8: return "CSDataParse";
        case 9: return "CSCached";
        default: return nullptr;
    }
}

const char* qualityName(int32_t quality) {
    switch (quality) {
        case 0: return "vga";
        case 1: return "hd";
        case 2: return "third";
        default: return "none";
    }
}

const char* connectionName(int32_t connectionType) {
    switch (connectionType) {
        case 1: return "relay";
        case 2: return "p2p";
        default: return "none";
    }
}

// One link of the timing chain: the time from `reference` to `at`, and
// `at` becomes the reference; a step never taken (0) counts "0" and leaves
// the reference where it was. Unsigned, so a clock read out of order
// still gives a number.
std::string chainStep(int64_t at, int64_t* reference) {
    if (at == 0) return "0";
    const uint64_t dt = static_cast<uint64_t>(at) - static_cast<uint64_t>(*reference);
    *reference = at;
    return std::to_string(dt);
}
}  // namespace

KernelDataCollector::KernelDataCollector()
    : KernelDataCollector(knet::statistics::DataStatisticsInterface::instance()) {}

KernelDataCollector::KernelDataCollector(knet::statistics::DataStatisticsInterface& statistics)
    : statistics_(statistics) {}

int64_t KernelDataCollector::steadyNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string KernelDataCollector::eventNameOf(int32_t playType) {
    switch (playType) {
        case 1: return "Kernel.Preview";
        case 2: return "Kernel.Playback";
        case 4: return "Kernel.CloudStorage";
        case 4096: return "Kernel.Audio";
        default: return "";
    }
}

KernelDataCollector::Params KernelDataCollector::buildParams(const KernelData& data) {
    Params params;
    // A cloud-storage play has no stream of its own to describe.
    if (data.playType == 4) return params;
    if (data.playType == 1) {
        params["quality"] = qualityName(data.quality);
        if (data.preRelayFlag) params["preRelayFlag"] = "1";
    }
    if (data.playType == 2 && !data.playbackVersion.empty()) params["playbackVersion"] = data.playbackVersion;
    params["deviceModel"] = data.deviceModel;
    params["deviceSoftwareVersion"] = data.deviceSoftwareVersion;
    params["strategyVersion"] = data.strategyVersion;
    params["retryCount"] = std::to_string(data.retryCount);
    params["connectionType"] = connectionName(data.connectionType);
    if (data.connectionType == 1 || data.connectionType == 2) params["streamVersion"] = data.streamVersion;
    int64_t reference = data.getUrlTime;
    params["punchDt"] = chainStep(data.punchTime, &reference);
    params["getSessionDt"] = chainStep(data.getSessionTime, &reference);
    params["getFirstDataDt"] = chainStep(data.firstDataTime, &reference);
    return params;
}

void KernelDataCollector::setPlayType(int32_t type) {
    std::lock_guard<std::mutex> lock(mutex_);
    data_.playType = type;
    data_.eventName = eventNameOf(type);
}

void KernelDataCollector::setVersions(const std::string& p2pVersion, const std::string& relayVersion,
                                      const std::string& streamVersion, const std::string& deviceModel,
                                      const std::string& deviceSoftwareVersion) {
    std::lock_guard<std::mutex> lock(mutex_);
    data_.p2pVersion = p2pVersion;
    data_.relayVersion = relayVersion;
    data_.streamVersion = streamVersion;
    data_.deviceModel = deviceModel;
    data_.deviceSoftwareVersion = deviceSoftwareVersion;
}

void KernelDataCollector::setQuality(int32_t quality) {
    std::lock_guard<std::mutex> lock(mutex_);
    data_.quality = quality;
}

void KernelDataCollector::setPlaybackVersion(const std::string& version) {
    std::lock_guard<std::mutex> lock(mutex_);
    data_.playbackVersion = version;
}

void KernelDataCollector::setStrategyVersion(const std::string& version) {
    std::lock_guard<std::mutex> lock(mutex_);
    data_.strategyVersion = version;
}

void KernelDataCollector::setConnectStatistics(bool preRelay, int32_t connectionType, int32_t retryCount,
                                               int64_t punchTime, int64_t getSessionTime, int64_t firstDataTime) {
    std::lock_guard<std::mutex> lock(mutex_);
    data_.preRelayFlag = preRelay;
    data_.connectionType = connectionType;
    data_.retryCount = retryCount;
    data_.punchTime = punchTime;
    data_.getSessionTime = getSessionTime;
    data_.firstDataTime = firstDataTime;
}

void KernelDataCollector::setConnectInfo(const kmedia::transport::ConnectStatisticsInfo& info) {
    setConnectStatistics(info.preRelayFlag != 0, info.connectionType, info.retryCount, info.punchTime,
                         info.getSessionTime, info.firstDataTime);
}

void KernelDataCollector::start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (eventID_ != 0 || data_.eventName.empty()) return;
    eventID_ = statistics_.beginKernelEvent(data_.eventName);
    kutil::Log::print(kutil::Log::Debug, kTag, "kernel data[%u] start %s\n", eventID_, data_.eventName.c_str());
}

void KernelDataCollector::trace(int32_t status, int32_t errorCode) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (eventID_ == 0) return;
    const int64_t now = steadyNowMs();
    if (status == 2) {
        data_.getUrlTime = now;
        kutil::Log::print(kutil::Log::Debug, kTag, "kernel data[%u] get url time:%llu\n", eventID_,
                          static_cast<unsigned long long>(now));
    }
    if (phaseTime_ == 0) {
        phaseTime_ = now;
        phase_ = status;
        return;
    }
    reportEndedPhase(errorCode, now);
    phase_ = status;
}

bool KernelDataCollector::reportEndedPhase(int32_t errorCode, int64_t now) {
    const char* name = phaseNameOf(phase_);
    if (!name) return false;
    const int64_t duration = now - phaseTime_;
    phaseTime_ = now;
    statistics_.trackKernelPhase(eventID_, false, name, duration, errorCode, "", nullptr);
    kutil::Log::print(kutil::Log::Debug, kTag, "kernel data[%u] trace: %s, %lld, %d\n", eventID_, name,
                      static_cast<long long>(duration), errorCode);
    return true;
}

void KernelDataCollector::end(int32_t errorCode) {
    std::lock_guard<std::mutex> lock(mutex_);
    lastEndCode_ = errorCode;
    if (eventID_ == 0) return;
    // "Ready" ends the event without a phase of its own; a play stopped in
    // a status that names no phase has nothing worth caching.
    if (phase_ != 4 && !reportEndedPhase(errorCode, steadyNowMs())) {
        cancelLocked();
        return;
    }
    const Params params = buildParams(data_);
    for (const auto& [key, value] : params) {
        kutil::Log::print(kutil::Log::Debug, kTag, "kernel data[%u] param: %s: %s\n", eventID_, key.c_str(),
                          value.c_str());
    }
    kutil::Log::print(kutil::Log::Debug, kTag, "kernel data[%u] end, ec:%d\n", eventID_, errorCode);
    // -1: the interface measures the whole event itself.
    statistics_.endKernelEvent(eventID_, errorCode, &params, -1);
    reset();
}

void KernelDataCollector::cancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (eventID_ == 0) return;
    cancelLocked();
}

void KernelDataCollector::cancelLocked() {
    statistics_.cancelKernelEvent(eventID_);
    kutil::Log::print(kutil::Log::Debug, kTag, "kernel data[%u] cancel %s\n", eventID_, data_.eventName.c_str());
    reset();
}

void KernelDataCollector::reset() {
    eventID_ = 0;
    phase_ = 0;
    phaseTime_ = 0;
    data_ = KernelData();
}

KernelDataCollector::KernelData KernelDataCollector::data() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_;
}

bool KernelDataCollector::running() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return eventID_ != 0;
}

int32_t KernelDataCollector::lastEndCode() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastEndCode_;
}

}  // namespace kbusiness::media
