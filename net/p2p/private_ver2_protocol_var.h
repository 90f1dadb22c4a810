#pragma once

#include <string>

#include "net/p2p/private_protocol_var.h"

namespace knet::p2p {

// Variables of private-server version 2: the two strings the private
// service reports as its additional information.
struct PrivateVer2ProtocolVar : PrivateProtocolVar {
    std::string first;
    std::string second;
};

}  // namespace knet::p2p
