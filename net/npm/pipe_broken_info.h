#pragma once

#include <cstdint>

namespace knet::npm {

// A built connection of a pipe broke: what the caller's broken callback gets.
struct PipeBrokenInfo {
    int32_t pipeId = -1;   // the pipe's id when the break was reported
    int32_t ec = 0;        // error code of the P2P layer
    int32_t subEc = 0;     // its sub error code
    int32_t p2pType = 0;   // P2P type bit of the broken connection (1, 2, 4, 8, 16)
};

}  // namespace knet::npm
