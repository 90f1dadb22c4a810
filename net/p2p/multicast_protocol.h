#pragma once

#include "net/p2p/local_protocol.h"
#include "net/p2p/multicast_protocol_var.h"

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
    const char* peerWord() const override { return "multicast"; }
    bool clearsP2PFlag() const override { return false; }
    std::pair<std::string, int32_t> peerFromParams() const override {
        if (!params) return {std::string(), 0};
        return {params->strMulticastIp, params->iMulticastPort};
    }
    void keepPeer(const std::string& ip, int32_t port) override {
        if (auto v = std::dynamic_pointer_cast<MulticastProtocolVar>(var)) {
            v->peerIp = ip;
            v->peerPort = port;
        }
    }
};

}  // namespace knet::p2p
