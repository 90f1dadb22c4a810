#pragma once

#include <cstdint>

namespace knet::p2p {

// What one connection attempt leaves for the statistics: the last stage, the
// error and the steady-clock times of its start and end.
struct P2PLogInfo {
    int32_t stage = -1;
    int32_t errorCode = 0;
    int64_t startTime = 0;
    int64_t endTime = 0;

    virtual ~P2PLogInfo() = default;
};

}  // namespace knet::p2p
