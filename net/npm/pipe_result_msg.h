#pragma once

#include <cstdint>
#include <memory>

#include "net/p2p/locked_buffer.h"
#include "net/p2p/p2p_log_info.h"
#include "util/container/callback_message.h"

namespace knet::npm {

// One connection report of a pipe, carried from the P2P threads to the
// "pipeManager" thread through the pipe's result queue. Kinds 1 and 2 carry
// their handling in the callable, which holds only a weak reference to the
// pipe. Always created shared.
struct PipeResultMsg : kutil::container::CallbackMessage {
    // kReleased: a STUN connection handed back for reuse; its callable frees the pipe.
    enum Kind : int32_t { kResult = 0, kBroken = 1, kAdditionalInfos = 2, kReleased = 3 };
    int32_t resultKind = -1;
    // The connection's P2PResultBack.
    int32_t connectionId = 0;
    int32_t serviceType = 0;
    int32_t errorCode = 0;  // 0 success
    int32_t subErrorCode = 0;
    int32_t failedState = -1;  // connection state in which a failure happened
    std::shared_ptr<knet::p2p::LockedBuffer> recvBuffer;
    std::shared_ptr<knet::p2p::LockedBuffer> sendBuffer;
    std::shared_ptr<knet::p2p::P2PLogInfo> logInfo;
};

}  // namespace knet::npm
