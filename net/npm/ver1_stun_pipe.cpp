#include "net/npm/ver1_stun_pipe.h"

#include <climits>

#include "net/npm/npm_error.h"
#include "net/npm/pre_relay_pipe.h"
#include "net/p2p/p2p_context.h"
#include "util/log/log.h"

namespace knet::npm {

namespace {
constexpr const char* kTag = "npm";
}  // namespace

Ver1StunPipe::Ver1StunPipe(int32_t pipeId, const NpmClock& clock) : Pipe(pipeId, kPipeType) {
    setClock(clock);
    reconnectDelay = 0;
}

Ver1StunPipe::Ver1StunPipe(int32_t pipeId, const Ver1StunPipe& source) : Ver1StunPipe(pipeId, source.clock) {
    tryType = source.tryType;
    *connectionParams[0] = *source.connectionParams[0];
    connectionParams[0]->resultCallback = nullptr;
    connectionParams[0]->brokenCallback = nullptr;
    connectionParams[0]->additionalInfosCallback = nullptr;
    p2pContext = source.p2pContext;
    deviceInfo = source.deviceInfo;
    detectArgs = source.detectArgs;
    // The source's caller is not the clone's: nobody is told of the clone
    // until a request takes it.
    detectArgs.userParam = NPMUserParam{};
    stunStreamTypes_ = source.stunStreamTypes_;
    switchStreamTypes_ = source.switchStreamTypes_;
    reusable = source.reusable;
}

void Ver1StunPipe::release(int32_t /*mask*/) {
    if (connectionIds[0] == -1 || !p2pContext) {
        // Nothing to hand back: free at once.
        setUsing(false);
        deliveryState = 0;
        return;
    }
    const uint64_t token = ++releaseCount_;
    pendingRelease = token;
    handBackToken = token;
    std::weak_ptr<Pipe> weak = weak_from_this();
    // Runs on the P2P thread once the context has reset the connection;
    // the pipe is freed on the manager thread, through the result queue.
    p2pContext->reuseService(connectionIds[0], [weak, token] {
        auto pipe = weak.lock();
        if (!pipe) return;
        uint64_t expected = token;
        pipe->handBackToken.compare_exchange_strong(expected, 0);
        auto msg = std::make_shared<PipeResultMsg>();
        msg->resultKind = PipeResultMsg::kReleased;
        msg->callback = [weak, token](std::shared_ptr<kutil::container::Message>) {
            if (auto released = weak.lock()) static_cast<Ver1StunPipe&>(*released).finishRelease(token);
        };
        pipe->resultQueue->push(std::move(msg));
    });
}

void Ver1StunPipe::finishRelease(uint64_t token) {
    // Taken by another request or stopped since: not this release's any more.
    if (pendingRelease != token) return;
    pendingRelease = 0;
    setUsing(false);
    if (linkBroken()) {
        stop(kStunBit);  // a dead link never goes back to the idle ones: it reconnects
        return;
    }
    deliveryState = 0;
}

void Ver1StunPipe::stop(int32_t mask) {
    Pipe::stop(mask);
    deleting = !reusable;
    deliveryState = 0;
    forgetRelease();
}

void Ver1StunPipe::stopAll() {
    Pipe::stop(kStunBit);
    deleting = true;
    forgetRelease();
}

void Ver1StunPipe::forgetRelease() {
    pendingRelease = 0;
    handBackToken = 0;
}

void Ver1StunPipe::resume() {
    touch();
    reconnectDelay = 0;
}

void Ver1StunPipe::close() {
    reset();
    kutil::Log::print(kutil::Log::Debug, kTag, "Stun pipe %d has been closed\n", id());
}

void Ver1StunPipe::connect() {
    if (!(tryType & kStunBit) || connectedType >= kStunBit) return;
    auto built = startConnection(kStunBit);
    if (built.hasValue()) {
        pendingTypes |= kStunBit;
        kutil::Log::print(kutil::Log::Debug, kTag, "Pipe %d start version1.1 p2p connection\n", id());
    } else if (built.error() == error::kNatTypeUnknown) {
        suspend();
    }
}

std::optional<int32_t> Ver1StunPipe::onResult(const std::shared_ptr<PipeResultMsg>& msg) {
    pendingTypes &= ~kStunBit;
    if (msg->errorCode != 0) {
        // A failed punch never reaches a caller: the pipe retries or goes.
        ++requestTimes;
        connectedType = 0;
        if (isFinalDeviceError(msg->errorCode)) stopAll();
        return std::nullopt;
    }
    if (reconnectDelay == 0) reconnectDelay = kFirstReconnectDelayMs;
    connectedType = kStunBit;
    return error::kDeliver;
}

int Ver1StunPipe::check() {
    int flags = Pipe::check();
    if (needsReconnect() && clock.steadyMs() - runningSince >= reconnectDelay) {
        connectionParams[0]->llConnectTimeout = kRetryConnectTimeoutMs;
        stop(kStunBit);
        flags |= kCheckReconnect;
    }
    if (isConnectedIdle()) {
        flags |= kCheckSwitch;
    } else {
        p2pValidSince = 0;
    }
    return flags;
}

int64_t Ver1StunPipe::waitTime() {
    int64_t t = Pipe::waitTime();
    // The clock is read only for a deadline: idle suspended pipes, the
    // most of a long list, ask nothing of it on every pass.
    int64_t now = 0;
    bool nowRead = false;
    auto bound = [this, &t, &now, &nowRead](int64_t deadline) {
        if (deadline != INT64_MAX && !nowRead) {
            now = clock.steadyMs();
            nowRead = true;
        }
        const int64_t left = deadline == INT64_MAX ? INT64_MAX : deadline - now;
        const int64_t w = left > 0 ? left : 0;
        if (w < t) t = w;
    };
    // A suspended pipe (reconnectDelay INT64_MAX) has no deadline.
    if (state == 2 && needsReconnect()) bound(saturatingAdd(runningSince, reconnectDelay));
    // shouldSwitchToP2P answers once the count exceeds 29999 ms.
    if (p2pValidSince != 0) bound(p2pValidSince + kSwitchAfterMs);
    return t;
}

void Ver1StunPipe::init(const ServerRecord& record, const NPMDevParam& devParam, knet::p2p::P2PContext* context) {
    connectionParams[0]->llConnectTimeout = kFirstConnectTimeoutMs;
    Pipe::init(record, devParam, context);
}

bool Ver1StunPipe::mayExpire(int usingCount, int idleCount, int idleConnectedCount) {
    if (usingCount + idleCount + idleConnectedCount < 3 || idleCount + idleConnectedCount < 2) return false;
    if (idleCount < 1 || idleConnectedCount > 1) return true;
    // The single idle connected pipe stays while an unconnected one exists.
    return connectedType != kStunBit;
}

void Ver1StunPipe::updateDeviceParam(const NPMDevParam& devParam) {
    if (devParam.password != connectionParams[0]->strPassword && connectionIds[0] != -1 && p2pContext) {
        p2pContext->updatePassword(connectionIds[0], devParam.password);
    }
    reusable = devParam.stunReusable != 0;
    Pipe::updateDeviceParam(devParam);
}

void Ver1StunPipe::updateShare(bool flag, const std::string& first, const std::string& second) {
    const knet::p2p::P2PParams& p = *connectionParams[0];
    if ((flag != p.share || first != p.shareFirst || second != p.shareSecond) && connectionIds[0] != -1 &&
        p2pContext) {
        p2pContext->updateShare(connectionIds[0], flag, first, second);
    }
    Pipe::updateShare(flag, first, second);
}

void Ver1StunPipe::reset() {
    p2pValidSince = 0;
    idleSince = 0;
    setUsing(false);
    forgetRelease();
    Pipe::reset();
}

kutil::Result<int32_t, int32_t> Ver1StunPipe::BuildConnection(int32_t /*mask*/) {
    auto built = buildSlot(0);
    // The count as it stood when this attempt was built goes with the next one.
    connectionParams[0]->requestTimes = requestTimes;
    return built;
}

void Ver1StunPipe::stopConnections(int32_t mask) {
    if (mask & kStunBit) destroySlot(0);
}

bool Ver1StunPipe::supportsStreamType(int32_t streamType) const {
    if (stunStreamTypes_.count(streamType)) return true;
    kutil::Log::print(kutil::Log::Error, kTag, "current type %d does not support stun\n", streamType);
    return false;
}

void Ver1StunPipe::updateStunStreamTypes(const std::set<int32_t>& types, bool add) {
    for (int32_t t : types) {
        if (add) {
            stunStreamTypes_.insert(t);
        } else {
            stunStreamTypes_.erase(t);
        }
    }
}

void Ver1StunPipe::updateSwitchStreamTypes(const std::set<int32_t>& types, bool add) {
    for (int32_t t : types) {
        if (add) {
            switchStreamTypes_.insert(t);
        } else {
            switchStreamTypes_.erase(t);
        }
    }
}

void Ver1StunPipe::addStreamTypes(const std::set<int32_t>& stunTypes, const std::set<int32_t>& switchTypes) {
    stunStreamTypes_.insert(stunTypes.begin(), stunTypes.end());
    switchStreamTypes_.insert(switchTypes.begin(), switchTypes.end());
}

bool Ver1StunPipe::shouldSwitchToP2P(bool busy) {
    if (!busy) {
        p2pValidSince = 0;
        return false;
    }
    const int64_t now = clock.steadyMs();
    if (p2pValidSince == 0) p2pValidSince = now;
    if (now - p2pValidSince > kSwitchAfterMs - 1) {
        p2pValidSince = 0;
        return true;
    }
    return false;
}

void Ver1StunPipe::adoptRelayConnection(const knet::p2p::P2PParams* relay) {
    if (!relay) {
        kutil::Log::print(kutil::Log::Error, kTag, "pRelayParames is nullptr!\n");
        return;
    }
    knet::p2p::P2PParams& p = *connectionParams[0];
    if (relay->strPassword != p.strPassword && connectionIds[0] != -1 && p2pContext) {
        p2pContext->updatePassword(connectionIds[0], relay->strPassword);
    }
    p.strUserName = relay->strUserName;
    p.strPassword = relay->strPassword;
    p.strPeerIp = relay->strPeerIp;
    p.share = relay->share;
    p.shareFirst = relay->shareFirst;
    p.shareSecond = relay->shareSecond;
    p.alternateAccess = relay->alternateAccess;
    p.option4 = relay->option4;
}

}  // namespace knet::npm
