#pragma once

#include <cstdint>
#include <string>

#include "net/p2p/private_protocol_var.h"

namespace knet::p2p {

// Variables of private-server version 1: what the management server's
// reply names for the media connection.
struct PrivateVer1ProtocolVar : PrivateProtocolVar {
    std::string connectionId;
    std::string mediaServerUrl;  // the media server's host
    std::string mediaToken;      // sent as "X-Token"; never logged
    std::string protocolName;
    std::string devType;
    int32_t talkChannel = -1;  // -1 until the server's reply gives it
};

}  // namespace knet::p2p
