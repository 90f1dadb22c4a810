#pragma once

#include <cstdint>
#include <memory>

#include "net/p2p/locked_buffer.h"
#include "net/p2p/p2p_log_info.h"

namespace knet::npm {

// What a caller's result callback is told: the pipe was built (or a better
// one is ready), or building failed. A failure carries pipeId (the pipe's id
// or -1) and errorCode, every other field zero or empty.
struct PipeResult {
    int32_t pipeId = -1;
    // 0 success; else a code of the P2P layer or of the pipe manager
    // (-600305 pipe deleted, -600306 no pipe or set-up failed, -600307 bad
    // report, -600308 relay not allowed).
    int32_t errorCode = 0;
    int32_t subErrorCode = 0;
    int32_t p2pType = 0;  // type bit of the built connection; 0 without a pipe
    bool preRelay = false;
    // The connection's buffers, each with the lock both of its sides take.
    std::shared_ptr<knet::p2p::LockedBuffer> recvBuffer;
    std::shared_ptr<knet::p2p::LockedBuffer> sendBuffer;
    std::shared_ptr<knet::p2p::P2PLogInfo> logInfo;  // the attempt's log record
};

}  // namespace knet::npm
