// The per-device "p2p" activity of the log service: registered with a
// device's first P2P pipe, given the result of every STUN attempt, ended
// when the device's last P2P pipe goes.

#include <arpa/inet.h>

#include <chrono>

#include "net/npm/network_pipe_manager.h"
#include "net/npm/npm_error.h"
#include "net/npm/ver0_pipe.h"
#include "net/npm/ver1_stun_pipe.h"
#include "net/p2p/p2p_params.h"
#include "net/p2p/p2p_stun_log_info.h"
#include "net/statistics/log_service.h"
#include "util/log/log.h"

namespace knet::npm {
namespace {

constexpr const char* kTag = "npm";

int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

bool NetworkPipeManager::isP2PPipe(const Pipe& pipe) {
    return dynamic_cast<const Ver1StunPipe*>(&pipe) != nullptr ||
           (dynamic_cast<const Ver0Pipe*>(&pipe) != nullptr && (pipe.tryType & kStunBit));
}

std::optional<int32_t> NetworkPipeManager::beginPunchActivity(const Pipe& pipe) {
    const std::string key = pipe.deviceKey();
    if (punchActivities.count(key)) return std::nullopt;
    const knet::p2p::P2PParams* params = pipe.connectionParams.empty() ? nullptr : pipe.connectionParams[0].get();
    const bool shared = params && (params->share || params->alternateAccess);
    // The description as the log service keeps it: the key names the
    // device, the record's sixth string and the hardware type describe it,
    // and the pipe's option4 flag rides in the local flag.
    knet::statistics::LogDeviceInfo device;
    device.devID = key;
    device.firmwareVersion = pipe.deviceInfo.extraText;
    device.devModel = pipe.deviceInfo.hwType;
    device.local = params && params->option4;
    int64_t activityId = 0;
    if (!logService_ || logService_->registerActivity(shared ? "role" : "owner", "p2p", device, activityId) != 0) {
        return error::kFailed;
    }
    punchActivities[key] = activityId;
    return std::nullopt;
}

std::optional<int32_t> NetworkPipeManager::sendPunchEvent(const Pipe& pipe) {
    const auto found = punchActivities.find(pipe.deviceKey());
    const auto log = std::dynamic_pointer_cast<knet::p2p::P2PStunLogInfo>(pipe.lastLogInfo());
    if (found == punchActivities.end() || !log) return error::kBadReport;
    auto event = std::make_shared<knet::statistics::EventPunch>();
    event->type = "punch";
    event->version = "1.1";
    // The record's values, in the order the record lists them.
    event->impVersion = log->impVersion;
    event->devImpVersion = log->devImpVersion;
    event->sessionID = log->logSid;
    event->startTime = log->startTime;
    event->readyTime = log->punchStartMs;
    event->punchStartTime = log->punchReadyMs;
    event->punchStopTime = log->resultKindMs;
    event->endTime = log->endTime;
    event->stunQuery = log->stunStartMs;
    event->stunResp = log->wanAddrMs;
    event->synRecv = log->synRecvMs;
    event->ackRecv = log->punchSuccessMs;
    event->retryPunch = log->sendRounds;
    // The record keeps addresses as they travel; the event wants host order.
    event->stunServerIP = ntohl(log->stunServerAddr);
    event->ackSrcIP = ntohl(log->punchedAddr);
    event->ackSrcPort = log->punchedPort;
    event->punchSupport = log->punchFlags;
    event->punchSuccess = log->punchResultKind;
    event->appNATType = log->appNatType;
    event->devNATType = log->devNatType;
    event->role = log->punchRole;
    event->tryCount = log->requestTimes;
    event->appPunchPacketNum = log->appPunchPacketNum;
    event->devPunchPacketNum = log->devPunchPacketNum;
    event->stage = log->stage;
    event->errorCode = log->errorCode;
    if (logService_->sendEvent(found->second, std::move(event)) != 0) {
        kutil::Log::print(kutil::Log::Debug, kTag, "send punch event message to log service failed\n");
        return error::kFailed;
    }
    return std::nullopt;
}

std::optional<int32_t> NetworkPipeManager::sendFinishEvent(const std::string& deviceKey) {
    if (deviceKey.empty()) return error::kBadReport;
    const auto found = punchActivities.find(deviceKey);
    if (found == punchActivities.end()) return error::kFailed;
    auto event = std::make_shared<knet::statistics::EventFinish>();
    event->type = "finish";
    event->version = "1.1";
    event->finishTime = steadyMs();
    if (logService_->sendEvent(found->second, std::move(event)) != 0) {
        kutil::Log::print(kutil::Log::Debug, kTag, "send finish event message to log service failed\n");
    }
    punchActivities.erase(found);
    return std::nullopt;
}

}  // namespace knet::npm
