#include "net/npm/ver0_pipe.h"

#include <climits>

#include "net/npm/npm_error.h"
#include "net/npm/pipe_log.h"
#include "net/p2p/p2p_context.h"
#include "util/log/log.h"

namespace knet::npm {

namespace {
constexpr const char* kTag = "npm";
using BuildResult = kutil::Result<int32_t, int32_t>;
}  // namespace

Ver0Pipe::Ver0Pipe(int32_t pipeId, const NpmClock& clock) : Pipe(pipeId, kPipeType, 2) {
    setClock(clock);
    connectionParams[0]->llConnectTimeout = kFirstConnectTimeoutMs;
    reconnectDelay = 0;
}

void Ver0Pipe::close() {
    if (connectedType <= 0) return;
    // One kind is still held after a stop: run on it.
    state = 2;
    runningSince = clock.steadyMs();
    maxWait = INT64_MAX;
    kutil::Log::print(kutil::Log::Debug, kTag, "The pipe %d only stopped %s connection\n", id(),
                      connectedType == kStunBit ? "relay" : "stun");
}

void Ver0Pipe::connect() {
    bool stunStarted = false;
    if ((tryType & kStunBit) && connectedType < kStunBit && startConnection(kStunBit).hasValue()) {
        pendingTypes |= kStunBit;
        stunStarted = true;
    }
    if (!stunStarted && (tryType & kRelayBit) && connectedType <= 0 && startConnection(kRelayBit).hasValue()) {
        pendingTypes |= kRelayBit;
    }
    if (pendingTypes != 0) {
        kutil::Log::print(kutil::Log::Debug, kTag,
                          "The pipe %d belongs to version1.0, connect p2p and relay in sequence\n", id());
    }
}

std::optional<int32_t> Ver0Pipe::onResult(const std::shared_ptr<PipeResultMsg>& msg) {
    const int32_t t = serviceTypeToBit(msg->serviceType);
    kutil::Log::print(kutil::Log::Debug, kTag, "The version1.0 pipe %d type %lld finished detect, result: %d\n",
                      id(), static_cast<long long>(t), msg->errorCode);
    pendingTypes &= ~t;
    std::optional<int32_t> code;
    if (msg->errorCode != 0) {
        code = error::kDeliver;
        if (t == kStunBit && (tryType & kRelayBit) && connectedType == 0 && startConnection(kRelayBit).hasValue()) {
            pendingTypes |= kRelayBit;
            kutil::Log::print(kutil::Log::Debug, kTag,
                              "The pipe %d belongs to version1.0, fails to connect p2p, then try relay\n", id());
        }
    } else if (connectedType < t) {
        // STUN replaces a held relay.
        connectedType = t;
        if (t == kStunBit && reconnectDelay == 0) reconnectDelay = kFirstReconnectDelayMs;
        code = error::kDeliver;
    } else {
        // A relay that came after STUN was held is not needed.
        release(t);
    }
    if (pendingTypes == 0 && connectedType == 0) {
        stopAll();
        kutil::Log::print(kutil::Log::Debug, kTag,
                          "Version1.0 pipe %d destroy self since no connection is existing\n", id());
    }
    return code;
}

int Ver0Pipe::check() {
    if (needsReconnect() && clock.steadyMs() - runningSince >= reconnectDelay) {
        connectionParams[0]->llConnectTimeout = kRetryConnectTimeoutMs;
        release(kStunBit);
        // A version-1.0 retry grows only to 5000 ms.
        nextReconnectDelay(true);
        kutil::Log::print(kutil::Log::Debug, kTag, "Reconnect Ver0 pipe %d\n", id());
    }
    return Pipe::check();
}

int64_t Ver0Pipe::waitTime() {
    int64_t t = Pipe::waitTime();
    if (state == 2 && needsReconnect()) {
        const int64_t left = saturatingAdd(runningSince, reconnectDelay) - clock.steadyMs();
        const int64_t w = left > 0 ? left : 0;
        if (w < t) t = w;
    }
    return t;
}

void Ver0Pipe::markDelivered(int32_t errorCode) {
    if ((tryType & (kRelayBit | kStunBit)) != (kRelayBit | kStunBit)) {
        Pipe::markDelivered(errorCode);
        return;
    }
    // With both kinds, the first failure told may still be followed by the
    // other kind's success: only the second marks the pipe failed.
    if (errorCode == 0) {
        deliveryState = 2;
    } else if (deliveryState != 2) {
        deliveryState = deliveryState == 0 ? 3 : 1;
    }
}

void Ver0Pipe::refreshLifetime() {
    if (connectionIds[1] != -1 && p2pContext) p2pContext->updateLifeTime(connectionIds[1]);
}

BuildResult Ver0Pipe::BuildConnection(int32_t mask) {
    std::optional<BuildResult> stun;
    std::optional<BuildResult> relay;
    if (mask & kStunBit) stun = buildSlot(connectionIndex(kStunBit));
    if (mask & kRelayBit) relay = buildSlot(connectionIndex(kRelayBit));
    if (!stun && !relay) {
        recordPipeLog("PipeLog_SF", "LumVer0Pipe::BuildConnection, p2p type:" + std::to_string(mask) +
                                        ", index:0, version ID:0, build number:0");
        return BuildResult::ofError(error::kNoPipe);
    }
    if (!stun) return *relay;
    if (!relay) return *stun;
    if (stun->hasValue()) return *stun;
    return relay->hasValue() ? *relay : *stun;
}

void Ver0Pipe::stopConnections(int32_t mask) {
    if (mask & kStunBit) destroySlot(connectionIndex(kStunBit));
    if (mask & kRelayBit) destroySlot(connectionIndex(kRelayBit));
}

}  // namespace knet::npm
