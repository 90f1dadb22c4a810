#pragma once

#include <cstdint>

#include "net/npm/pipe.h"

namespace knet::npm {

// A pipe of one slot and one connection kind (bit `kindBit`): the common
// form of the local, multicast, private and relay pipes.
class SingleKindPipe : public Pipe {
public:
    // `connectLog` is the debug line of a started connection, "%d" the pipe id.
    SingleKindPipe(int32_t pipeId, int32_t pipeType, int32_t kindBit, const char* connectLog,
                   const NpmClock& clock);

    void connect() override;
    std::optional<int32_t> onResult(const std::shared_ptr<PipeResultMsg>& msg) override;
    void refreshLifetime() override {}
    kutil::Result<int32_t, int32_t> BuildConnection(int32_t mask) override;
    void stopConnections(int32_t mask) override;

    const int32_t kindBit;

protected:
    // Whether the held connection leaves room for one of this kind.
    virtual bool mayStart() const { return connectedType < kindBit; }

private:
    const char* const connectLog_;
};

}  // namespace knet::npm
