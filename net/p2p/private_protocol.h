#pragma once

#include "net/p2p/local_protocol.h"
#include "net/p2p/private_protocol_var.h"

namespace knet::p2p {

// Base of the private-server protocol versions: a connection through the
// management server. Behaves as the local base except for its name.
class PrivateProtocol : public LocalProtocol {
public:
    // The server exchange: 600203 while in progress, success when done.
    kutil::ErrorHolder firstStep() override = 0;
    std::shared_ptr<P2PLogInfo> logInfo() override {
        if (auto v = std::dynamic_pointer_cast<PrivateProtocolVar>(var)) return v->logInfo;
        return LocalProtocol::logInfo();
    }

protected:
    const char* kindName() const override { return "Private"; }
};

}  // namespace knet::p2p
