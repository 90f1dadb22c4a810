#pragma once

#include "net/npm/single_kind_pipe.h"

namespace knet::npm {

// Pipe type -4: one multicast connection to a device, built for one request.
class MulticastPipe : public SingleKindPipe {
public:
    static constexpr int32_t kPipeType = -4;
    explicit MulticastPipe(int32_t pipeId, const NpmClock& clock = NpmClock::system())
        : SingleKindPipe(pipeId, kPipeType, kMulticastBit, "The pipe %d connect multicast\n", clock) {}
};

}  // namespace knet::npm
