#include "business/media/kernel_data_collector.h"

#include <atomic>
#include <chrono>

#include "util/log/log.h"

namespace kbusiness::media {

namespace {
constexpr const char* kTag = "KernelDataCollector";

// Event ids until the statistics interface hands them out: never 0.
uint32_t nextEventId() {
    static std::atomic<uint32_t> counter{0};
    uint32_t id = ++counter;
    while (id == 0) id = ++counter;
    return id;
}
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
}  // namespace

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

void KernelDataCollector::start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (eventID_ != 0 || data_.eventName.empty()) return;
    eventID_ = nextEventId();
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
    // The status that just ended is a phase when it has a name.
    if (const char* name = phaseNameOf(phase_)) {
        const long long duration = static_cast<long long>(now - phaseTime_);
        phaseTime_ = now;
        kutil::Log::print(kutil::Log::Debug, kTag, "kernel data[%u] trace: %s, %lld, %d\n", eventID_, name, duration,
                          errorCode);
    }
    phase_ = status;
}

void KernelDataCollector::end(int32_t errorCode) {
    std::lock_guard<std::mutex> lock(mutex_);
    lastEndCode_ = errorCode;
    if (eventID_ == 0) return;
    kutil::Log::print(kutil::Log::Debug, kTag, "kernel data[%u] end, ec:%d\n", eventID_, errorCode);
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
