#include "net/npm/single_kind_pipe.h"

#include "net/npm/npm_error.h"
#include "util/log/log.h"

namespace knet::npm {

SingleKindPipe::SingleKindPipe(int32_t pipeId, int32_t pipeType, int32_t bit, const char* connectLog,
                               const NpmClock& clock)
    : Pipe(pipeId, pipeType), kindBit(bit), connectLog_(connectLog) {
    setClock(clock);
}

void SingleKindPipe::connect() {
    if (!(tryType & kindBit) || !mayStart()) return;
    if (startConnection(kindBit).hasValue()) {
        pendingTypes |= kindBit;
        kutil::Log::print(kutil::Log::Debug, "npm", connectLog_, id());
    }
}

std::optional<int32_t> SingleKindPipe::onResult(const std::shared_ptr<PipeResultMsg>& msg) {
    pendingTypes &= ~kindBit;
    if (msg->errorCode == 0) connectedType = kindBit;
    // Good or bad, the caller decides what to do with the outcome.
    return error::kDeliver;
}

kutil::Result<int32_t, int32_t> SingleKindPipe::BuildConnection(int32_t /*mask*/) { return buildSlot(0); }

void SingleKindPipe::stopConnections(int32_t mask) {
    if (mask & kindBit) destroySlot(0);
}

}  // namespace knet::npm
