#include "business/media/log_data_collect.h"

#include "util/log/log.h"

namespace kbusiness::media {

namespace {
constexpr const char* kTag = "LogDataCollect";

int32_t errorCategory(int32_t code) {
    if (code == 0) return 0;
    if (code > -40000 && code <= -10000) return 1;
    if (code > -80000 && code <= -40000) return 2;
    if (code > -90000 && code <= -80000) return 3;
    if (code >= -301999 && code <= -200000) return 20;
    if (code >= -699999 && code <= -600000) return -(code / 100);
    return 0;
}
}  // namespace

const char* LogDataCollect::stopReasonName(int32_t stopCode) {
    const int32_t category = errorCategory(stopCode);
    if (category == 0) return stopCode >= 0 ? "USER_STOP" : "UNKNOW_ERROR";
    if (category == 1 || category == 3) return "CLOUD_ERROR";
    if (category == 2) return "DEV_ERROR";
    if (category == 6000 || (category >= 6002 && category <= 6010)) return "APP_ERROR";
    if (category == 6001) return "NET_ERROR";
    return "UNKNOW_ERROR";
}

void LogDataCollect::setDeviceTexts(const std::string& devID, const std::string& devModel,
                                    const std::string& firmwareVersion) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.devID = devID;
    state_.devModel = devModel;
    state_.firmwareVersion = firmwareVersion;
}

void LogDataCollect::setLocal(bool local) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.local = local;
}

void LogDataCollect::setRole(bool role) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.role = role;
}

void LogDataCollect::setTalk(bool talk) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.talk = talk;
}

void LogDataCollect::registerActivity(int32_t playType) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.playType = playType;
    if ((playType & 0x3) == 0) {
        kutil::Log::print(kutil::Log::Debug, kTag, "Unknown playtype\n");
        return;
    }
    // No log service to register with yet.
    logActivityID_ = 0;
    kutil::Log::print(kutil::Log::Debug, kTag, "Register log activity failed\n");
}

void LogDataCollect::sendFirstPlayTime(int64_t timeMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.firstPlayTime = timeMs;
}

void LogDataCollect::addFpsSample(int32_t fps) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_.fpsSamples.size() < kMaxFpsSamples) state_.fpsSamples.push_back(fps);
}

void LogDataCollect::fillLowFPSToEvent(double rate) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.lowFpsRate = rate;
}

void LogDataCollect::unregisterActivity(int64_t bytesReceived, int32_t stopCode) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.finished = true;
    state_.bytesReceived = bytesReceived;
    state_.stopCode = stopCode;
    logActivityID_ = 0;
}

void LogDataCollect::sendConnectEvent(const ConnectEvent& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_.connectEvents.size() < kMaxConnectEvents) state_.connectEvents.push_back(event);
}

LogDataCollect::Snapshot LogDataCollect::snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

}  // namespace kbusiness::media
