// The pipe manager's choice of a pipe for a request, the session messages
// about one pipe, delivery to the caller, and pipe creation. All on the
// "pipeManager" thread.

#include <string>

#include "net/npm/local_pipe.h"
#include "net/npm/multicast_pipe.h"
#include "net/npm/network_pipe_manager.h"
#include "net/npm/npm_error.h"
#include "net/npm/pipe_log.h"
#include "net/npm/pre_relay_pipe.h"
#include "net/npm/private_pipe.h"
#include "net/npm/ver0_pipe.h"
#include "net/npm/ver1_relay_pipe.h"
#include "net/npm/ver1_stun_pipe.h"
#include "util/log/log.h"

namespace knet::npm {

namespace {

constexpr const char* kTag = "npm";

std::string requestText(const NetworkStartDetectArgs& args, const NPMDevParam& dp, int32_t id) {
    const int32_t channel = args.channels.empty() ? -1 : args.channels.front();
    return "PipeRequest, " + dp.deviceRecord.hwType + ", " + dp.deviceRecord.requestTargetId +
           ", ch:" + std::to_string(channel) + ", streamType:" + std::to_string(args.streamType) +
           ", id:" + std::to_string(id);
}

}  // namespace

PipeResult NetworkPipeManager::connectedResult(const Pipe& pipe, int32_t pipeId, int32_t p2pType) {
    PipeResult r;
    r.pipeId = pipeId;
    r.p2pType = p2pType;
    r.preRelay = pipe.pipeType == PreRelayPipe::kPipeType;
    r.recvBuffer = pipe.recvBuffer(0);
    r.sendBuffer = pipe.sendBuffer(0);
    r.logInfo = pipe.lastLogInfo();
    return r;
}

void NetworkPipeManager::handleRequest(const NPMRequestMsg& message) {
    if (!message.args || !message.devParam) return;
    const NetworkStartDetectArgs& args = *message.args;
    const NPMDevParam& dp = *message.devParam;
    const NPMDeviceRecord& device = dp.deviceRecord;
    const int32_t id = message.pipeId;
    recordPipeLog("PipeLog", requestText(args, dp, id));
    bool answered = false;
    int32_t error = error::kNoPipe;
    const bool relayBelow13 = isVersionBelow(device.relayVersion, "1.3");
    const bool stunBelow11 = isVersionBelow(device.stunVersion, "1.1");
    std::shared_ptr<Pipe> taken;
    bool decided = false;

    // Direct kinds, which never share a pipe.
    int32_t direct = 0;
    if (dp.tryType & kLocalBit) {
        direct = LocalPipe::kPipeType;
    } else if (dp.tryType & kMulticastBit) {
        direct = MulticastPipe::kPipeType;
    } else if (dp.tryType & kPrivateBit) {
        direct = PrivatePipe::kPipeType;
    } else if (relayBelow13 && stunBelow11 && (dp.tryType & (kRelayBit | kStunBit))) {
        direct = Ver0Pipe::kPipeType;
    }
    if (direct != 0) {
        taken = createPipe(id, direct, dp);
        kutil::Log::print(kutil::Log::Debug, kTag, "Pipe not available in this request, so create one, iType: %d\n",
                          direct);
        decided = true;
    }

    // STUN: an idle connected pipe of the device answers at once.
    if (!decided && !dp.exclusive && (dp.tryType & kStunBit) && !stunBelow11) {
        auto stun = std::dynamic_pointer_cast<Ver1StunPipe>(
            pipes.findReusable(device.devId, device.parentId, Ver1StunPipe::kPipeType, false));
        if (!stun) {
            createPipe(-1, Ver1StunPipe::kPipeType, dp);
            kutil::Log::print(kutil::Log::Debug, kTag, "Create stun since there is no idle one\n");
        } else if (!stun->supportsStreamType(args.streamType)) {
            kutil::Log::print(kutil::Log::Debug, kTag, "Ttype is not support stun, skip. type: %d\n",
                              args.streamType);
        } else if (stun->connectedType == kStunBit && !stun->linkBroken()) {
            reuseStunPipe(stun);
            stun->updateDeviceParam(dp);
            if (!(dp.tryType & kRelayBit)) {
                stun->updateDetectArgs(args);
                stun->pipeId = id;
            } else {
                // It keeps its own id (the relay goes under the request's),
                // but the session hears of it from now on, with that
                // session's time-out: the last user's went when it let go.
                stun->updateUserParam(args.userParam);
            }
            notifyCaller(stun, connectedResult(*stun, stun->pipeId, kStunBit), args, stun->deviceInfo.parentId,
                         false);
            answered = true;
            kutil::Log::print(kutil::Log::Debug, kTag, "Return stun directly when requesting pipe %p, id: %d\n",
                              static_cast<void*>(stun.get()), stun->pipeId.load());
            // With the relay allowed too, the caller also gets a relay under its id.
            if (!(dp.tryType & kRelayBit)) return;
        } else {
            stun->resume();
            kutil::Log::print(kutil::Log::Debug, kTag, "Stun %d is invalid now, try to reconnect right now\n",
                              stun->pipeId.load());
        }
    }

    // Pre-relay.
    if (!decided && !dp.exclusive && strategyHolds(1) && dp.preRelay && (dp.tryType & kRelayBit) &&
        !relayBelow13) {
        if (auto pre = pipes.findPreRelayFor(args, device.parentId)) {
            pre->updateDeviceParam(dp);
            kutil::Log::print(kutil::Log::Debug, kTag,
                              "Use pre-relay %d directly when requesting pipe, source: %d\n", pre->pipeId.load(),
                              pre->connectedType);
            taken = pre;
            decided = true;
        } else {
            auto created = createPipe(-1, PreRelayPipe::kPipeType, dp);
            kutil::Log::print(kutil::Log::Debug, kTag, "Pre-relay not available in this request, so create one\n");
            if (created) {
                taken = created;
                decided = true;
            }
        }
    }

    // Relay.
    if (!decided) {
        if (!(dp.tryType & kRelayBit) || relayBelow13) {
            error = error::kRelayRefused;
        } else {
            taken = createPipe(id, Ver1RelayPipe::kPipeType, dp);
            kutil::Log::print(kutil::Log::Debug, kTag,
                              "Other pipe not available in this request, so create ver1 relay\n");
        }
    }

    if (taken) {
        kutil::Log::print(kutil::Log::Debug, kTag, "Update pipe id %d -> %d, source: %d\n", taken->pipeId.load(), id,
                          taken->connectedType);
        taken->updateDetectArgs(args);
        taken->pipeId = id;
        taken->setUsing(true);
        taken->touch();
        if (taken->connectedType > 0) {
            notifyCaller(taken, connectedResult(*taken, id, taken->connectedType), taken->detectArgs,
                         taken->deviceInfo.parentId, false);
        } else if (taken->pipeType < 0) {
            taken->setState(0);  // connects in the next pass; reusable pipes keep their state
        }
        return;
    }
    if (answered) return;
    if (error == error::kNoPipe) recordPipeLog("PipeLog_SF", "request failed, pipe is nullptr, " + requestText(args, dp, id));
    PipeResult failed;
    failed.pipeId = -1;
    failed.errorCode = error;
    notifyCaller(nullptr, failed, args, device.parentId, false);
}

void NetworkPipeManager::reuseStunPipe(const std::shared_ptr<Pipe>& pipe) {
    auto stun = std::dynamic_pointer_cast<Ver1StunPipe>(pipe);
    if (!stun) return;
    stun->setUsing(true);
    stun->touch();
    if (!stun->isReusable()) return;
    if (pipes.findReusable(stun->deviceInfo.devId, stun->deviceInfo.parentId, stun->pipeType, false)) return;
    kutil::Log::print(kutil::Log::Debug, kTag,
                      "Try to add new reused pipe after request, cause we have no spare pipes\n");
    appendStunClone(*stun);
}

std::shared_ptr<Pipe> NetworkPipeManager::appendStunClone(const Pipe& source) {
    const auto* stun = dynamic_cast<const Ver1StunPipe*>(&source);
    if (!stun || suspended) return nullptr;
    auto clone = std::make_shared<Ver1StunPipe>(static_cast<int32_t>(idGenerator.next()), *stun);
    clone->setWakeSemaphore(wakeSemaphore);
    return appendPipe(clone) ? clone : nullptr;
}

void NetworkPipeManager::handleStopOrClose(const NPMMsg& message) {
    auto pipe = pipes.findById(message.pipeId);
    if (!pipe) return;
    pipe->touch();
    const std::string idText = std::to_string(message.pipeId);
    if (message.msgType == NPMMsg::kStop) {
        auto stun = std::dynamic_pointer_cast<Ver1StunPipe>(pipe);
        // A reusable STUN pipe goes back for reuse, unless its link broke:
        // told (deliveryState 1) or only reported so far, its report still
        // queued behind this message. A dead link is never handed out
        // again, so it stops and reconnects.
        if (stun && (!stun->isReusable() || stun->deliveryState == 1 || stun->linkBroken())) {
            pipe->stop(message.p2pMask);
        } else {
            pipe->release(message.p2pMask);
        }
        recordPipeLog("PipeLog", "PipeStop, id:" + idText);
    } else {
        pipe->stop(kAllKinds);
        recordPipeLog("PipeLog", "PipeClose, id:" + idText);
    }
    if (pipe->connectedType == 0) pipe->setUsing(false);
}

void NetworkPipeManager::notifyCaller(const std::shared_ptr<Pipe>& pipe, const PipeResult& result,
                                      const NetworkStartDetectArgs& args, const std::string& secondId, bool broken) {
    const int32_t channel = args.channels.empty() ? -1 : args.channels.front();
    auto pipeText = [&](const char* prefix) {
        return std::string(prefix) + std::to_string(result.errorCode) + ", Pipetype:" +
               std::to_string(pipe->pipeType) + ", P2ptype:" + std::to_string(result.p2pType) +
               ", id:" + std::to_string(result.pipeId) + ", dev:" + pipe->deviceKey() +
               ", ch:" + std::to_string(channel) + ", streamType:" + std::to_string(args.streamType);
    };
    if (broken) {
        if (!args.userParam.brokenCallback) return;
        kutil::Log::print(kutil::Log::Debug, kTag, "notify to hl by broken cb, to Pipe: %d, iRet: %d\n",
                          result.pipeId, result.errorCode);
        // A copy: the callback may post an update that replaces it.
        auto callback = args.userParam.brokenCallback;
        callback(PipeBrokenInfo{result.pipeId, result.errorCode, result.subErrorCode, result.p2pType});
        if (pipe) recordPipeLog("PipeLog", pipeText("PipeNotify2, iEC: "));
        return;
    }
    if (!args.userParam.resultCallback) return;
    kutil::Log::print(kutil::Log::Debug, kTag, "notify to hl, to Pipe: %d, iRet: %d\n", result.pipeId,
                      result.errorCode);
    auto callback = args.userParam.resultCallback;
    callback(result);
    if (pipe) {
        pipe->markDelivered(result.errorCode);
        recordPipeLog("PipeLog", pipeText("PipeNotify1, iEC: "));
    } else {
        recordPipeLog("PipeLog", "PipeNotify1, iEC: " + std::to_string(result.errorCode) +
                                     ", id: -1 , dev:" + deviceKeyOf(args.devId, secondId) +
                                     ", ch:" + std::to_string(channel) +
                                     ", streamType:" + std::to_string(args.streamType));
    }
}

kutil::Result<ServerRecord, int32_t> NetworkPipeManager::findServerRecord(const std::string& devId) const {
    const auto& records = serverInfo_.serverRecords;
    auto it = records.find(devId);
    if (it == records.end()) it = records.find(kDefaultServerRecordKey);
    if (it == records.end()) return kutil::Result<ServerRecord, int32_t>::ofError(error::kFailed);
    return kutil::Result<ServerRecord, int32_t>::ofValue(it->second);
}

std::shared_ptr<Pipe> NetworkPipeManager::createPipe(int32_t id, int32_t pipeType, const NPMDevParam& dp) {
    if (suspended) return nullptr;
    const NPMDeviceRecord& device = dp.deviceRecord;
    auto found = findServerRecord(device.devId);
    const ServerRecord record = found.hasValue() ? found.value() : ServerRecord{};
    const bool cloudKind = pipeType == Ver1StunPipe::kPipeType || pipeType == PreRelayPipe::kPipeType ||
                           pipeType == Ver1RelayPipe::kPipeType || pipeType == Ver0Pipe::kPipeType;
    if (cloudKind && (serverInfo_.token.empty() || (serverInfo_.stunHost.empty() &&
                                                    record.legacyRelayHttpsServer.empty() &&
                                                    record.relayHttpsServer.empty()))) {
        kutil::Log::print(kutil::Log::Error, kTag, "create pipe failed, server info not inited\n");
        recordPipeLog("PipeLog_SF", "create pipe failed, type:" + std::to_string(pipeType) +
                                        ", Token:" + std::to_string(serverInfo_.token.size()) +
                                        ", stun:" + std::to_string(serverInfo_.stunHost.size()) +
                                        ", relay http:" + std::to_string(record.legacyRelayHttpsServer.size()) +
                                        ", relay https" + std::to_string(record.relayHttpsServer.size()));
        return nullptr;
    }
    if (pipeType == PrivatePipe::kPipeType && serverInfo_.serverUrl.empty()) {
        kutil::Log::print(kutil::Log::Error, kTag, "create pipe failed, halvo private server info not inited\n");
        return nullptr;
    }
    if (id < 0) id = static_cast<int32_t>(idGenerator.next());
    std::shared_ptr<Pipe> pipe;
    switch (pipeType) {
    case Ver1StunPipe::kPipeType: {
        auto stun = std::make_shared<Ver1StunPipe>(id, clock_);
        auto twin = std::dynamic_pointer_cast<Ver1StunPipe>(
            pipes.findReusable(device.devId, device.parentId, Ver1StunPipe::kPipeType, true));
        // A device's STUN pipes share its stream-type sets, changed or not.
        if (twin) {
            stun->addStreamTypes(twin->stunStreamTypes(), twin->switchStreamTypes());
        } else {
            stun->addStreamTypes(stunStreamTypes, switchStreamTypes);
        }
        pipe = stun;
        break;
    }
    case PreRelayPipe::kPipeType:
        pipe = std::make_shared<PreRelayPipe>(id, clock_);
        break;
    case Ver1RelayPipe::kPipeType:
        pipe = std::make_shared<Ver1RelayPipe>(id, clock_);
        break;
    case Ver0Pipe::kPipeType:
        pipe = std::make_shared<Ver0Pipe>(id, clock_);
        break;
    case LocalPipe::kPipeType:
        pipe = std::make_shared<LocalPipe>(id, clock_);
        break;
    case MulticastPipe::kPipeType:
        pipe = std::make_shared<MulticastPipe>(id, clock_);
        break;
    case PrivatePipe::kPipeType:
        pipe = std::make_shared<PrivatePipe>(id, clock_);
        break;
    default:
        kutil::Log::print(kutil::Log::Error, kTag, "create pipe failed, iType: %d, devID: %s, parentID: %s\n",
                          pipeType, device.devId.c_str(), device.parentId.c_str());
        recordPipeLog("PipeLog_SF", "cp failed, id:" + std::to_string(id) + ", type" + std::to_string(pipeType));
        return nullptr;
    }
    pipe->setWakeSemaphore(wakeSemaphore);
    pipe->init(record, dp, &p2pContext);
    if (auto stun = std::dynamic_pointer_cast<Ver1StunPipe>(pipe)) stun->setNatType(natType);
    if (appendPipe(pipe)) return pipe;
    recordPipeLog("PipeLog_SF", "cp failed, id:" + std::to_string(id) + ", type" + std::to_string(pipeType));
    return nullptr;
}

bool NetworkPipeManager::appendPipe(const std::shared_ptr<Pipe>& pipe) {
    stunCountsValid_ = false;  // an eviction keeps the size but changes the members
    std::string evictedDevId;
    std::string evictedParentId;
    if (pipes.append(pipe, evictedDevId, evictedParentId)) {
        kutil::Log::print(kutil::Log::Error, kTag,
                          "Append pipe failed cause pipe list is full, iType: %d, devID: %s, parentID: %s\n",
                          pipe->pipeType, pipe->deviceInfo.devId.c_str(), pipe->deviceInfo.parentId.c_str());
        return false;
    }
    if (!evictedDevId.empty() && !pipes.findReusable(evictedDevId, evictedParentId, 1, true)) {
        sendFinishEvent(deviceKeyOf(evictedDevId, evictedParentId));
    }
    if (isP2PPipe(*pipe)) beginPunchActivity(*pipe);
    return true;
}

}  // namespace knet::npm
