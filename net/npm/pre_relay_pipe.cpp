#include "net/npm/pre_relay_pipe.h"

#include <climits>

#include "net/npm/npm_error.h"
#include "util/log/log.h"

namespace knet::npm {

bool isFinalDeviceError(int32_t errorCode) {
    return errorCode == -20573 || errorCode == -20571 || errorCode == -20507 || errorCode == -20506;
}

PreRelayPipe::PreRelayPipe(int32_t pipeId, const NpmClock& clock) : Ver1RelayPipe(pipeId, kPipeType, clock) {
    idleSince = this->clock.steadyMs();
    idleLifetime = kLifetimeMs;
    reconnectDelay = kRetryDelayMs;
}

void PreRelayPipe::release(int32_t mask) {
    stopConnections(mask);
    connectedType &= ~mask;
    state = 3;
    maxWait = 0;
    // Only a pre-relay past its lifetime is deleted; a younger one reconnects.
    deleting = clock.steadyMs() - idleSince > idleLifetime;
    if (!deleting) deliveryState = 0;
}

void PreRelayPipe::resume() {
    reconnectDelay = 0;
    touch();
}

void PreRelayPipe::close() {
    reset();
    kutil::Log::print(kutil::Log::Debug, "npm", "The pre-relay %d has been closed\n", id());
}

std::optional<int32_t> PreRelayPipe::onResult(const std::shared_ptr<PipeResultMsg>& msg) {
    pendingTypes &= ~kRelayBit;
    if (msg->errorCode == 0) connectedType = kRelayBit;
    if (inUse) return error::kDeliver;
    if (connectedType == 0 && isFinalDeviceError(msg->errorCode)) stopAll();
    return std::nullopt;
}

int PreRelayPipe::check() {
    if (needsReconnect() && clock.steadyMs() - runningSince > reconnectDelay) {
        release(kRelayBit);
        reconnectDelay = kRetryDelayMs;
        kutil::Log::print(kutil::Log::Debug, "npm", "Reconnect pre relay %d\n", id());
    }
    return Pipe::check();
}

int64_t PreRelayPipe::waitTime() {
    int64_t t = Pipe::waitTime();
    if (state == 2 && needsReconnect()) {
        // check() acts once the delay is strictly exceeded: one more ms.
        const int64_t left = saturatingAdd(saturatingAdd(runningSince, reconnectDelay), 1) - clock.steadyMs();
        const int64_t w = left > 0 ? left : 0;
        if (w < t) t = w;
    }
    return t;
}

}  // namespace knet::npm
