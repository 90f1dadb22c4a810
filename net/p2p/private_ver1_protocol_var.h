#pragma once

#include <cstdint>

#include "net/p2p/p2p_protocol_var.h"

namespace knet::p2p {

// Variables of private-server version 1 that the private service reports.
struct PrivateVer1ProtocolVar : P2PProtocolVar {
    int32_t channel = -1;  // -1 until the server's reply gives it
};

}  // namespace knet::p2p
