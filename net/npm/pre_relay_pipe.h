#pragma once

#include "net/npm/ver1_relay_pipe.h"

namespace knet::npm {

// Pipe type 2: a relay built for a device channel before anyone asks, kept
// for the request that matches it. It lives kLifetimeMs from its creation
// unless in use; a failed or broken relay is retried every kRetryDelayMs
// until then.
class PreRelayPipe : public Ver1RelayPipe {
public:
    static constexpr int32_t kPipeType = 2;
    static constexpr int64_t kLifetimeMs = 70000;
    static constexpr int64_t kRetryDelayMs = 2000;

    explicit PreRelayPipe(int32_t pipeId, const NpmClock& clock = NpmClock::system());

    void release(int32_t mask) override;
    void stop(int32_t mask) override { release(mask); }
    void resume() override;
    void close() override;
    std::optional<int32_t> onResult(const std::shared_ptr<PipeResultMsg>& msg) override;
    int check() override;
    int64_t waitTime() override;
    // The idle timer is the creation time: never cleared.
    void clearIdleTimer() override {}
    bool needsReconnect() override { return !deleting && connectedType == 0; }
};

// The device errors after which a pipe nobody uses gives up at once.
bool isFinalDeviceError(int32_t errorCode);

}  // namespace knet::npm
