#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/p2p/p2p_local_log_info.h"
#include "net/p2p/p2p_protocol_var.h"

namespace knet::p2p {

// Variables of the local protocol versions: the device's address on the LAN.
struct LocalProtocolVar : P2PProtocolVar {
    int32_t peerPort = 0;
    std::string peerIp;
    std::shared_ptr<P2PLogInfo> logInfo = std::make_shared<P2PLocalLogInfo>();
};

}  // namespace knet::p2p
