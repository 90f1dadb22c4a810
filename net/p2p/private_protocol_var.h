#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/p2p/p2p_private_log_info.h"
#include "net/p2p/p2p_protocol_var.h"

namespace knet::p2p {

// Variables shared by the private-server protocol versions.
struct PrivateProtocolVar : P2PProtocolVar {
    int32_t serverPort = -1;  // media server port (reply key "port")
    std::string text;         // not used by version 1
    std::shared_ptr<P2PLogInfo> logInfo = std::make_shared<P2PPrivateLogInfo>();
};

}  // namespace knet::p2p
