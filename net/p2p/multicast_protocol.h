#pragma once

#include "net/p2p/local_protocol.h"

namespace knet::p2p {

// Base of the multicast protocol versions: "$"-framed data from a multicast group.
// Behaves as the local base except where overridden here.
class MulticastProtocol : public LocalProtocol {
public:
    void fillAdditionalInfos(P2PAdditionalInfos&) override {}
    kutil::ErrorHolder checkResponse(const std::shared_ptr<gateway::HTTPResponse>&,
                                     const std::shared_ptr<P2PProtocolHttpMsg>&) override {
        return nullptr;
    }
    // A multicast connection has no receive buffer.
    void setRecvBuffer(std::shared_ptr<LockedBuffer>) override {}

protected:
    const char* kindName() const override { return "Multicast"; }
    bool clearsP2PFlag() const override { return false; }
};

}  // namespace knet::p2p
