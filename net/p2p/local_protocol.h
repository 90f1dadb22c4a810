#pragma once

#include "net/p2p/p2p_protocol.h"

namespace knet::p2p {

// Base of the local protocol versions: a connection straight to the device on the LAN.
class LocalProtocol : public P2PProtocol {
public:
    kutil::ErrorHolder init(std::shared_ptr<P2PParams> params,
                            std::shared_ptr<P2PClientInfo> clientInfo,
                            std::shared_ptr<P2PServerInfo> serverInfo) override;
    // Finding the device: 600203 while in progress, success when done.
    virtual kutil::ErrorHolder firstStep() = 0;
    std::string name() override;
    kutil::ErrorHolder connectedStep() override;
    kutil::ErrorHolder stopStep() override;
    void handleReply(const std::shared_ptr<P2PProtocolHttpMsg>& msg) override;
    void refreshLifeTime() override;

protected:
    // The display name's kind; the multicast and private bases give theirs.
    virtual const char* kindName() const { return "Local"; }
    // Whether init routes device requests straight (p2pFlag 0) first.
    virtual bool clearsP2PFlag() const { return true; }
};

}  // namespace knet::p2p
