#include "business/media/log_data_collect.h"

#include <utility>

#include "business/media/kernel_data_collector.h"
#include "net/statistics/log_service.h"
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

// Preview plays hold connection events for the low-frame-rate figure.
bool isPreview(int32_t playType) { return (playType & 0x1) != 0; }
}  // namespace

LogDataCollect::LogDataCollect() : LogDataCollect(knet::statistics::LogService::instance()) {}

LogDataCollect::LogDataCollect(knet::statistics::LogService& service) : service_(service) {}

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
    const char* activityType = nullptr;
    if (isPreview(playType)) {
        activityType = "preview";
    } else if (playType & 0x2) {
        activityType = "playback";
    } else {
        kutil::Log::print(kutil::Log::Debug, kTag, "Unknown playtype\n");
        return;
    }
    const knet::statistics::LogDeviceInfo device{state_.devID, state_.firmwareVersion, state_.devModel,
                                                 state_.local};
    if (service_.registerActivity(state_.role ? "role" : "owner", activityType, device, logActivityID_) != 0) {
        kutil::Log::print(kutil::Log::Debug, kTag, "Register log activity failed\n");
        return;
    }
    kutil::Log::print(kutil::Log::Debug, kTag, "Register log activity succeeded, logActivityID = %lld\n",
                      static_cast<long long>(logActivityID_));
}

bool LogDataCollect::hasActivity(const char* failure) const {
    if (logActivityID_ > 0) return true;
    kutil::Log::print(kutil::Log::Debug, kTag, "%s", failure);
    return false;
}

void LogDataCollect::send(std::shared_ptr<knet::statistics::Event> event) {
    // A full queue or a service that gave up loses the event; the play
    // goes on either way.
    service_.sendEvent(logActivityID_, std::move(event));
}

void LogDataCollect::sendFirstPlayTime(int64_t timeMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.firstPlayTime = timeMs;
    if (!hasActivity("send FirstPlayTime failed, activityID is invalid\n")) return;
    auto event = std::make_shared<knet::statistics::EventFirstPlayTime>();
    event->type = "firstPlayTime";
    event->version = "1.0";
    event->firstPlayTime = timeMs;
    send(event);
    kutil::Log::print(kutil::Log::Debug, kTag,
                      "Send firstPlayTime event , logActivityID = %lld, firstPlayTime = %lld\n",
                      static_cast<long long>(logActivityID_), static_cast<long long>(timeMs));
}

void LogDataCollect::addFpsSample(int32_t fps) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_.fpsSamples.size() < kMaxFpsSamples) state_.fpsSamples.push_back(fps);
}

void LogDataCollect::fillP2PEvent(int32_t playType, const kmedia::transport::SessionP2PInfo& info) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!hasActivity("fillP2PEvent failed, activityID is invalid\n")) return;
    auto event = std::make_shared<knet::statistics::EventP2P>();
    event->type = "p2p";
    event->version = "1.4";
    event->stopReason = info.stopReason;
    event->sessionID = info.sessionID;
    event->streamStartTime = info.streamStartTime;
    event->endTime = info.endTime;
    event->bytesReceived = info.bytesReceived;
    if (isPreview(playType) && !state_.fpsSamples.empty()) {
        pendingP2PEvent_ = event;
        return;
    }
    sendP2P(event);
}

void LogDataCollect::sendP2P(const std::shared_ptr<knet::statistics::EventP2P>& event, bool held) {
    send(event);
    // A held event's line names the id as the relay lines do.
    kutil::Log::print(kutil::Log::Debug, kTag,
                      "Send P2P event, %s = %lld, streamStartTime = %lld, endTime = %lld, bytesReceived = %lld, "
                      "stopReason = %d\n",
                      held ? "logActivityID_" : "logActivityID", static_cast<long long>(logActivityID_),
                      static_cast<long long>(event->streamStartTime), static_cast<long long>(event->endTime),
                      static_cast<long long>(event->bytesReceived), event->stopReason);
}

void LogDataCollect::fillRelayEvent(int32_t playType, const kmedia::transport::SessionP2PInfo& info) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!hasActivity("fillRelayEvent failed, activityID is invalid\n")) return;
    auto event = std::make_shared<knet::statistics::EventRelay>();
    event->type = "relay";
    event->version = "1.2";
    event->impVersion = 1;
    event->startTime = info.startTime;
    event->endTime = info.endTime;
    event->streamStartTime = info.streamStartTime;
    event->stopReason = info.stopReason;
    event->bytesReceived = info.bytesReceived;
    if (isPreview(playType) && !state_.fpsSamples.empty()) {
        pendingRelayEvent_ = event;
        state_.fpsSamples.clear();
        return;
    }
    sendRelay(event);
}

void LogDataCollect::sendRelay(const std::shared_ptr<knet::statistics::EventRelay>& event) {
    send(event);
    kutil::Log::print(kutil::Log::Debug, kTag,
                      "Send Relay event, logActivityID_ = %lld, startTime = %lld, streamStartTime = %lld, "
                      "endTime = %lld, bytesReceived = %lld, stopReason = %d\n",
                      static_cast<long long>(logActivityID_), static_cast<long long>(event->startTime),
                      static_cast<long long>(event->streamStartTime), static_cast<long long>(event->endTime),
                      static_cast<long long>(event->bytesReceived), event->stopReason);
}

void LogDataCollect::fillRelayToP2PEvent(const kmedia::transport::Relay2StunInfo& info) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!hasActivity("fillRelayToP2PEvent failed, activityID is invalid\n")) return;
    ++countOfSwitchToP2P_;
    auto event = std::make_shared<knet::statistics::EventRelay2P2P>();
    event->type = "r2p";
    event->version = "1.1";
    event->startTime = info.startTime;
    event->endTime = info.endTime;
    event->count = countOfSwitchToP2P_;
    event->errorCode = info.errorCode;
    send(event);
    kutil::Log::print(kutil::Log::Debug, kTag,
                      "Send RelayToP2P event, logActivityID_ = %lld, startTime = %lld, endTime = %lld, "
                      "countOfSwitchToP2P_ = %d, stopReason = %d\n",
                      static_cast<long long>(logActivityID_), static_cast<long long>(info.startTime),
                      static_cast<long long>(info.endTime), countOfSwitchToP2P_, info.errorCode);
}

void LogDataCollect::fillLowFPSToEvent(double rate) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.lowFpsRate = rate;
    if (!hasActivity("fillLowFPSToEvent failed, activityID is invalid\n")) return;
    if (pendingRelayEvent_) {
        pendingRelayEvent_->lowFPSRate = rate;
        sendRelay(pendingRelayEvent_);
        pendingRelayEvent_.reset();
    }
    if (pendingP2PEvent_) {
        const std::shared_ptr<knet::statistics::EventP2P> event = std::move(pendingP2PEvent_);
        event->lowFPSRate = rate;
        event->instantLog = std::make_shared<knet::statistics::InstantLog>();
        event->instantLog->fps = state_.fpsSamples;
        sendP2P(event, true);
        state_.fpsSamples.clear();
    }
}

void LogDataCollect::unregisterActivity(int64_t bytesReceived, int32_t stopCode) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.finished = true;
    state_.bytesReceived = bytesReceived;
    state_.stopCode = stopCode;
    if (!hasActivity("unregisterActivity failed, activityID is invalid\n")) return;
    auto event = std::make_shared<knet::statistics::EventFinish>();
    event->type = "finish";
    event->version = "1.1";
    event->finishTime = KernelDataCollector::steadyNowMs();
    event->bytesReceived = bytesReceived;
    event->reason = stopReasonName(stopCode);
    send(event);
    kutil::Log::print(kutil::Log::Debug, kTag,
                      "Send finish event, logActivityID = %lld, finishTime = %lld, bytesReceived = %lld, "
                      "reason = %s\n",
                      static_cast<long long>(logActivityID_), static_cast<long long>(event->finishTime),
                      static_cast<long long>(bytesReceived), event->reason.c_str());
    logActivityID_ = 0;
}

int64_t LogDataCollect::activityID() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return logActivityID_;
}

LogDataCollect::Snapshot LogDataCollect::snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

}  // namespace kbusiness::media
