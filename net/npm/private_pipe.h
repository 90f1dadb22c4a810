#pragma once

#include "net/npm/single_kind_pipe.h"

namespace knet::npm {

// Pipe type -5: one private-server connection to a device, built for one request.
class PrivatePipe : public SingleKindPipe {
public:
    static constexpr int32_t kPipeType = -5;
    explicit PrivatePipe(int32_t pipeId, const NpmClock& clock = NpmClock::system())
        : SingleKindPipe(pipeId, kPipeType, kPrivateBit, "The pipe %d connect Private\n", clock) {}
};

}  // namespace knet::npm
