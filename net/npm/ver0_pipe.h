#pragma once

#include "net/npm/pipe.h"

namespace knet::npm {

// Pipe type -2: a device of protocol version 1.0. STUN hole punching
// first (slot 0), the relay (slot 1) when punching fails; while STUN is
// wanted and not held, a running pipe retries it every reconnectDelay
// (2000, 4000, then 5000 ms) with a longer connect time-out.
class Ver0Pipe : public Pipe {
public:
    static constexpr int32_t kPipeType = -2;
    static constexpr int64_t kFirstConnectTimeoutMs = 5000;
    static constexpr int64_t kRetryConnectTimeoutMs = 20000;

    explicit Ver0Pipe(int32_t pipeId, const NpmClock& clock = NpmClock::system());

    void resume() override { reconnectDelay = 0; }
    void close() override;
    void connect() override;
    std::optional<int32_t> onResult(const std::shared_ptr<PipeResultMsg>& msg) override;
    int check() override;
    int64_t waitTime() override;
    void markDelivered(int32_t errorCode) override;
    void refreshLifetime() override;
    kutil::Result<int32_t, int32_t> BuildConnection(int32_t mask) override;
    void stopConnections(int32_t mask) override;
    int connectionIndex(int32_t p2pType) override { return p2pType & kRelayBit; }
    bool needsReconnect() override { return !deleting && (tryType & kStunBit) && connectedType != kStunBit; }
};

}  // namespace knet::npm
