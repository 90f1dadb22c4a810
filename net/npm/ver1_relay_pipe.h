#pragma once

#include "net/npm/single_kind_pipe.h"

namespace knet::npm {

// Pipe type -1: one relay connection to a device, built for one request.
class Ver1RelayPipe : public SingleKindPipe {
public:
    static constexpr int32_t kPipeType = -1;
    explicit Ver1RelayPipe(int32_t pipeId, const NpmClock& clock = NpmClock::system())
        : Ver1RelayPipe(pipeId, kPipeType, clock) {}

    // The relay lease of the live connection.
    void refreshLifetime() override;

protected:
    Ver1RelayPipe(int32_t pipeId, int32_t pipeType, const NpmClock& clock)
        : SingleKindPipe(pipeId, pipeType, kRelayBit, "Connect Version1.1 relay: %d\n", clock) {}
    bool mayStart() const override { return connectedType <= 0; }
};

}  // namespace knet::npm
