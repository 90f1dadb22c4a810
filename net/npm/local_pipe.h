#pragma once

#include "net/npm/single_kind_pipe.h"

namespace knet::npm {

// Pipe type -3: one local connection to a device, built for one request.
class LocalPipe : public SingleKindPipe {
public:
    static constexpr int32_t kPipeType = -3;
    explicit LocalPipe(int32_t pipeId, const NpmClock& clock = NpmClock::system())
        : SingleKindPipe(pipeId, kPipeType, kLocalBit, "The pipe %d connect local\n", clock) {}
};

}  // namespace knet::npm
