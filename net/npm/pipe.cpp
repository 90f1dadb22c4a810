#include "net/npm/pipe.h"

#include <climits>

#include "net/npm/npm_error.h"
#include "net/npm/pipe_log.h"
#include "net/p2p/p2p_context.h"
#include "util/log/log.h"

namespace knet::npm {

namespace {

constexpr const char* kTag = "npm";
constexpr int32_t kNatTypeUnknown = 14;

using BuildResult = kutil::Result<int32_t, int32_t>;

}  // namespace

int32_t serviceTypeToBit(int32_t serviceType) {
    return serviceType >= 1 && serviceType <= 5 ? 1 << (serviceType - 1) : 0;
}

int32_t bitToServiceType(int32_t bit) {
    for (int32_t type = 1; type <= 5; ++type) {
        if (bit == 1 << (type - 1)) return type;
    }
    return 0;
}

std::string deviceKeyOf(const std::string& devId, const std::string& parentId) {
    return parentId.empty() || parentId == "0" ? devId : parentId;
}

bool isVersionBelow(const std::string& version, const std::string& reference) {
    const size_t n = version.size() < 3 ? version.size() : 3;
    const int order = version.compare(0, n, reference, 0, n);
    if (order != 0) return order < 0;
    return n < 3;
}

Pipe::Pipe(int32_t id, int32_t type, int32_t count)
    : pipeId(id),
      pipeType(type),
      connectionCount(count < 1 ? 1 : count),
      connectionIds(connectionCount, -1),
      resultQueue(std::make_shared<kutil::container::MsgQueue>(0, true)),
      connectionBuffers_(connectionCount) {
    for (int32_t i = 0; i < connectionCount; ++i) {
        connectionParams.push_back(std::make_unique<knet::p2p::P2PParams>());
    }
}

Pipe::~Pipe() = default;

void Pipe::release(int32_t mask) { stop(mask); }

void Pipe::stop(int32_t mask) {
    stopConnections(mask);
    state = 3;
    connectedType &= ~mask;
    maxWait = 0;
    if (connectedType == 0) deleting = true;
}

void Pipe::stopAll() {
    stopConnections(kAllKinds);
    connectedType &= ~kAllKinds;
    state = 3;
    maxWait = 0;
    deleting = true;
}

int Pipe::check() {
    if (deleting || inUse) {
        clearIdleTimer();
        return 0;
    }
    return kCheckMayExpire;
}

int64_t Pipe::waitTime() {
    if (resultQueue->size() > 0) return 0;
    int64_t t = INT64_MAX;
    // Expiry acts only on a running pipe: while a connect is pending its
    // own answer (or time-out) ends the wait, not the idle deadline.
    if (!inUse && idleSince != 0 && state == 2) {
        const int64_t left = saturatingAdd(idleSince, idleLifetime) - clock.steadyMs();
        t = left > 0 ? left : 0;
    }
    const int64_t limit = maxWait;
    return t < limit ? t : limit;
}

void Pipe::init(const ServerRecord& record, const NPMDevParam& devParam,
                knet::p2p::P2PContext* context) {
    p2pContext = context;
    deviceInfo = devParam.deviceRecord;
    // Relay servers before version "1.0" have addresses of their own.
    const bool legacyRelay = deviceInfo.relayServerVersion < std::string("1.0");
    for (auto& params : connectionParams) {
        params->iPeerPort = deviceInfo.devicePort;
        params->useBusinessCloud = devParam.useBusinessCloud != 0;
        params->option8 = devParam.option8 != 0;
        params->deviceFlag = deviceInfo.flag != 0;
        params->deviceType = deviceInfo.deviceType;
        params->hwType = deviceInfo.hwType;
        params->hwVersion = deviceInfo.hwVersion;
        params->deviceId = deviceInfo.deviceId;
        params->requestTargetId = deviceInfo.requestTargetId;
        params->parentId = deviceInfo.parentId;
        params->relayHttpServer = legacyRelay ? record.legacyRelayHttpServer : record.relayHttpServer;
        params->relayHttpsServer = legacyRelay ? record.legacyRelayHttpsServer : record.relayHttpsServer;
        params->relayMasterServer = record.relayMasterServer;
    }
    updateDeviceParam(devParam);
}

bool Pipe::mayExpire(int, int, int) { return true; }

void Pipe::updateDeviceParam(const NPMDevParam& devParam) {
    tryType = devParam.tryType;
    const NPMDeviceRecord& record = devParam.deviceRecord;
    for (auto& params : connectionParams) {
        params->shareFirst = devParam.shareFirst;
        params->shareSecond = devParam.shareSecond;
        params->share = devParam.share != 0;
        params->alternateAccess = devParam.alternateAccess != 0;
        params->strUserName = devParam.userName;
        params->strPassword = devParam.password;
        params->strPeerIp = devParam.deviceIp;
        params->option4 = devParam.option4 != 0;
        params->supportPunchCooperation = record.supportPunchCooperation != 0;
        params->hasRequestTimes = record.hasRequestTimes != 0;
        params->supportUndifferentiatedRole = record.supportUndifferentiatedRole != 0;
        params->sendPunchPacketNum = record.sendPunchPacketNum != 0;
    }
}

void Pipe::updateShare(bool flag, const std::string& first, const std::string& second) {
    for (auto& params : connectionParams) {
        params->share = flag;
        params->shareFirst = first;
        params->shareSecond = second;
    }
}

void Pipe::reset() {
    state = 0;
    pendingTypes = 0;
    connectedType = 0;
    deliveryState = 0;
    deleting = false;
    runningSince = 0;
    maxWait = 0;
    for (auto& id : connectionIds) {
        if (id != -1 && p2pContext) p2pContext->destroyService(id);
        id = -1;
    }
    resultQueue->clear();
}

BuildResult Pipe::startConnection(int32_t p2pType) {
    const int index = connectionIndex(p2pType);
    if (index < 0 || index >= connectionCount) return BuildResult::ofError(error::kFailed);
    if (connectionIds[index] != -1) {
        if (p2pContext) p2pContext->destroyService(connectionIds[index]);
        connectionIds[index] = -1;
    }
    knet::p2p::P2PParams& params = *connectionParams[index];
    params.strBoundary = kStreamBoundary;
    const int32_t serviceType = bitToServiceType(p2pType);
    if (serviceType == 0) return BuildResult::ofError(error::kFailed);
    params.iServiceType = serviceType;
    params.iP2PVerID = versionId(p2pType);
    if (params.iP2PVerID == 0) {
        kutil::Log::print(kutil::Log::Error, kTag, "Pipe %d get error version ID: %d\n", pipeId.load(), 0);
        return BuildResult::ofError(error::kBadReport);
    }
    if (params.natType == kNatTypeUnknown && pipeType == 1) {
        kutil::Log::print(kutil::Log::Error, kTag, "Pipe %d not get NAT type\n", pipeId.load());
        return BuildResult::ofError(error::kNatTypeUnknown);
    }
    std::weak_ptr<Pipe> weak = weak_from_this();
    params.resultCallback = [weak, index](const knet::p2p::P2PResultBack& r) { onP2PResult(weak, index, r); };
    params.brokenCallback = [weak](const knet::p2p::P2PBrokenInfo& r) { onP2PBroken(weak, r); };
    params.additionalInfosCallback = [weak](const knet::p2p::P2PAdditionalInfos& r) {
        onP2PAdditionalInfos(weak, r);
    };
    // STUN pipes are shared by later requests: no request data in them.
    if (pipeType != 1) {
        copyRequest(params);
        params.preRelay = pipeType == 2 && !inUse;
    }
    return BuildConnection(p2pType);
}

BuildResult Pipe::buildSlot(int index) {
    if (!p2pContext || index < 0 || index >= connectionCount) return BuildResult::ofError(error::kFailed);
    int serviceId = -1;
    if (auto refused = p2pContext->createService(*connectionParams[index], &serviceId)) {
        // The id the context spent stays unused; nothing will report on it.
        connectionIds[index] = -1;
        return BuildResult::ofError(*refused);
    }
    connectionIds[index] = serviceId;
    return BuildResult::ofValue(serviceId);
}

void Pipe::destroySlot(int index) {
    if (index < 0 || index >= connectionCount || connectionIds[index] == -1) return;
    if (p2pContext) p2pContext->destroyService(connectionIds[index]);
    connectionIds[index] = -1;
}

void Pipe::copyRequest(knet::p2p::P2PParams& params) const {
    const NetworkStartDetectArgs& a = detectArgs;
    params.iStreamType = a.streamType;
    params.iResolution = a.resolution;
    params.iMediaType = a.mediaType;
    params.iAudioMode = a.audioMode;
    params.bTypeExclude = a.typeExclude;
    params.llStartTime = a.startTime;
    params.llEndTime = a.endTime;
    params.llDevId = a.numericDevId;
    params.vecChannels = a.channels;
    params.strClientId = a.clientId;
    params.strFileId = a.fileId;
    params.strScale = a.scale;
    params.iEventType = 0;
    for (int32_t type : a.eventTypes) params.iEventType |= type;
    params.serviceTypeName = a.serviceLevel == 4 ? "vip" : "none";
    params.strMulticastIp = a.multicastIp;
    params.iMulticastPort = a.multicastPort;
    params.strLocalIp = a.localIp;
    params.privacyAuth = a.privacyAuth != 0;
    if (a.alternateAccess) params.alternateAccess = true;
    if (a.share) {
        params.share = true;
        params.shareFirst = a.shareFirst;
        params.shareSecond = a.shareSecond;
    }
}

int32_t Pipe::versionId(int32_t p2pType) const {
    // Plain byte-string order: "1.10" is above "1.1", "" below everything.
    auto atLeast = [](const std::string& v, const char* reference) { return v >= std::string(reference); };
    switch (p2pType) {
    case kRelayBit: {
        const std::string& v = deviceInfo.relayVersion;
        return atLeast(v, "2.0") ? 4 : atLeast(v, "1.3") ? 3 : atLeast(v, "1.2") ? 2 : 1;
    }
    case kStunBit: {
        const std::string& v = deviceInfo.stunVersion;
        return atLeast(v, "2.0") ? 4 : atLeast(v, "1.1") ? 3 : 2;
    }
    case kLocalBit: {
        const std::string& v = deviceInfo.localVersion;
        return atLeast(v, "2.0") ? 4 : atLeast(v, "1.0") ? 3 : 2;
    }
    case kMulticastBit:
        return 1;
    case kPrivateBit:
        return atLeast(deviceInfo.localVersion, "2.0") ? 4 : 3;
    default:
        return 0;
    }
}

namespace {
// The device key without a copy: the lists compare it for every pipe.
const std::string& keyOf(const std::string& devId, const std::string& parentId) {
    return parentId.empty() || parentId == "0" ? devId : parentId;
}
}  // namespace

const std::string& Pipe::deviceKeyRef() const { return keyOf(deviceInfo.devId, deviceInfo.parentId); }

bool Pipe::isSameDevice(const std::string& devId, const std::string& parentId) const {
    return keyOf(devId, parentId) == keyOf(deviceInfo.devId, deviceInfo.parentId);
}

void Pipe::setState(int32_t value) {
    state = value;
    if (value == 2) {
        runningSince = clock.steadyMs();
        maxWait = INT64_MAX;
    } else if (value == 1) {
        maxWait = INT64_MAX;
    } else if (value == 0 || value == 3) {
        maxWait = 0;
    }
}

void Pipe::setUsing(bool flag) {
    inUse = flag;
    if (flag) {
        pendingRelease = 0;  // the new caller's now: a release completing later leaves it
    } else {
        detectArgs.userParam = NPMUserParam{};
    }
}

bool Pipe::linkBroken() const {
    const int32_t broken = brokenConnectionId;
    if (broken == -1) return false;
    for (int32_t id : connectionIds) {
        if (id == broken) return true;
    }
    return false;
}

int64_t Pipe::nextReconnectDelay(bool busy) {
    const int64_t old = reconnectDelay;
    if (reconnectDelay == 0) {
        reconnectDelay = kFirstReconnectDelayMs;
    } else {
        const int64_t cap = busy && pipeType == -2 ? kBusyVer0ReconnectCapMs : kReconnectCapMs;
        if (reconnectDelay < cap) reconnectDelay = reconnectDelay * 2 < cap ? reconnectDelay * 2 : cap;
    }
    kutil::Log::print(kutil::Log::Debug, kTag,
                      "Pipe %d start reconnect from idle, current reconnect time: %lld, next will be: %lld\n",
                      pipeId.load(), static_cast<long long>(old), static_cast<long long>(reconnectDelay));
    return reconnectDelay;
}

void Pipe::checkExpiry() {
    const int64_t now = clock.steadyMs();
    if (idleSince == 0) idleSince = now;
    if (now - idleSince >= idleLifetime) {
        stopAll();
        kutil::Log::print(kutil::Log::Debug, kTag, "Pipe %d type %d will delete self when it is expired\n",
                          pipeId.load(), pipeType);
    }
}

void Pipe::updateDetectArgs(const NetworkStartDetectArgs& args) {
    detectArgs = args;
    if (!p2pContext) return;
    for (int32_t id : connectionIds) {
        if (id != -1) p2pContext->updateTimeout(id, detectArgs.userParam.timeout);
    }
    const std::string serviceType = detectArgs.serviceLevel == 4 ? "vip" : "none";
    for (int32_t id : connectionIds) {
        if (id != -1) p2pContext->updateServiceType(id, serviceType);
    }
}

void Pipe::updateUserParam(const NPMUserParam& userParam) {
    detectArgs.userParam = userParam;
    updateTimeout(userParam.timeout);
}

void Pipe::updateTimeout(uint64_t timeout) {
    if (!p2pContext) return;
    for (int32_t id : connectionIds) {
        if (id != -1) p2pContext->updateTimeout(id, timeout);
    }
}

void Pipe::updateServiceType(const std::string& text) {
    if (!p2pContext) return;
    for (int32_t id : connectionIds) {
        if (id != -1) p2pContext->updateServiceType(id, text);
    }
}

std::shared_ptr<knet::p2p::LockedBuffer> Pipe::recvBuffer(int index) const {
    if (index < 0 || index >= connectionCount) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    return connectionBuffers_[index].recv;
}

std::shared_ptr<knet::p2p::LockedBuffer> Pipe::sendBuffer(int index) const {
    if (index < 0 || index >= connectionCount) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    return connectionBuffers_[index].send;
}

std::shared_ptr<knet::p2p::P2PLogInfo> Pipe::lastLogInfo() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return logInfo_;
}

void Pipe::onP2PResult(const std::weak_ptr<Pipe>& weak, int index, const knet::p2p::P2PResultBack& r) {
    auto self = weak.lock();
    if (!self) return;
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->logInfo_ = r.logInfo;
    }
    if (self->state == 1) {
        auto msg = std::make_shared<PipeResultMsg>();
        msg->resultKind = PipeResultMsg::kResult;
        msg->connectionId = r.id;
        msg->serviceType = r.type;
        msg->errorCode = r.ec;
        msg->subErrorCode = r.subEc;
        msg->failedState = r.state;
        msg->recvBuffer = r.recvBuffer;
        msg->sendBuffer = r.sendBuffer;
        msg->logInfo = r.logInfo;
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->connectionBuffers_[index] = ConnectionBuffers{r.recvBuffer, r.sendBuffer};
        }
        self->resultQueue->push(std::move(msg));
        self->maxWait = 0;
        return;
    }
    // A late failure: the connection was given up while reconnecting by
    // itself, which the pipe treats as a break of that kind.
    if (r.ec != 0) {
        onP2PBroken(weak, knet::p2p::P2PBrokenInfo{r.id, r.type, r.ec, 0});
        kutil::Log::print(kutil::Log::Debug, kTag,
                          "pipeID: %d, error occured when p2p reconnecting itself, not recommend\n",
                          self->pipeId.load());
    }
}

void Pipe::onP2PBroken(const std::weak_ptr<Pipe>& weak, const knet::p2p::P2PBrokenInfo& r) {
    auto self = weak.lock();
    if (!self) return;
    // Known at once, before the report is handled: a stop or a request in
    // between must not hand the dead link out again.
    self->brokenConnectionId = r.id;
    PipeBrokenInfo info{self->pipeId.load(), r.ec, r.subEc, serviceTypeToBit(r.type)};
    auto msg = std::make_shared<PipeResultMsg>();
    msg->resultKind = PipeResultMsg::kBroken;
    msg->connectionId = r.id;
    msg->serviceType = r.type;
    msg->errorCode = r.ec;
    msg->subErrorCode = r.subEc;
    msg->callback = [weak, info](std::shared_ptr<kutil::container::Message>) {
        if (auto pipe = weak.lock()) pipe->handleBroken(info);
    };
    self->resultQueue->push(std::move(msg));
}

void Pipe::onP2PAdditionalInfos(const std::weak_ptr<Pipe>& weak, const knet::p2p::P2PAdditionalInfos& r) {
    auto self = weak.lock();
    if (!self) return;
    PipeAdditionalInfos infos;
    infos.pipeId = self->pipeId.load();
    infos.p2pType = static_cast<uint8_t>(serviceTypeToBit(r.type));
    infos.infos.insert(r.headers.begin(), r.headers.end());
    infos.first = r.first;
    infos.second = r.second;
    infos.value = r.channel;
    auto msg = std::make_shared<PipeResultMsg>();
    msg->resultKind = PipeResultMsg::kAdditionalInfos;
    msg->connectionId = r.id;
    msg->serviceType = r.type;
    msg->callback = [weak, infos](std::shared_ptr<kutil::container::Message>) {
        if (auto pipe = weak.lock()) pipe->handleAdditionalInfos(infos);
    };
    self->resultQueue->push(std::move(msg));
}

std::string Pipe::describe(const std::string& prefix, int32_t p2pType) const {
    return prefix + ", Pipetype:" + std::to_string(pipeType) + ", P2ptype:" + std::to_string(p2pType) +
           ", id:" + std::to_string(pipeId.load()) + ", dev:" + deviceKey() + ", ch:" + std::to_string(channel()) +
           ", streamType:" + std::to_string(detectArgs.streamType);
}

void Pipe::handleBroken(const PipeBrokenInfo& info) {
    markDelivered(info.ec);
    if (inUse) {
        if (detectArgs.userParam.brokenCallback) {
            // A copy: the callback may post an update that replaces it.
            auto callback = detectArgs.userParam.brokenCallback;
            callback(info);
            recordPipeLog("PipeLog", describe("PipeNotify3, iEC: " + std::to_string(info.ec), info.p2pType));
            return;
        }
        kutil::Log::print(kutil::Log::Error, kTag,
                          "Pipe %d get error without callback when in using, should not happen!, %d\n",
                          pipeId.load(), 0);
    }
    stop(info.p2pType);
}

void Pipe::handleAdditionalInfos(const PipeAdditionalInfos& infos) {
    if (!detectArgs.userParam.additionalInfosCallback) return;
    auto callback = detectArgs.userParam.additionalInfosCallback;
    callback(infos);
    recordPipeLog("PipeLog", describe("PipeNotify4, Pipeinfo", infos.p2pType));
}

}  // namespace knet::npm
