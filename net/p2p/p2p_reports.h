#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "net/p2p/locked_buffer.h"
#include "net/p2p/p2p_log_info.h"

namespace knet::p2p {

// A connection's outcome: connected (ec 0, with its buffers) or failed while connecting.
struct P2PResultBack {
    int id = 0;
    int type = 0;
    int ec = 0;
    int subEc = 0;
    int state = -1;
    std::shared_ptr<LockedBuffer> recvBuffer;
    std::shared_ptr<LockedBuffer> sendBuffer;
    std::shared_ptr<P2PLogInfo> logInfo;
};

// A connection failed after it had been reported connected.
struct P2PBrokenInfo {
    int id = 0;
    int type = 0;
    int ec = 0;
    int subEc = 0;
};

// What the protocol collected beside the result, chiefly response headers.
struct P2PAdditionalInfos {
    P2PAdditionalInfos() : headers(8) { headers.max_load_factor(1.0f); }

    int id = 0;
    int type = 0;
    std::unordered_map<std::string, std::string> headers;
    std::string first;   // private kind only
    std::string second;  // private kind only
    int channel = -1;    // private kind only
};

}  // namespace knet::p2p
