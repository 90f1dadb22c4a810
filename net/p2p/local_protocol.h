#pragma once

#include <string>
#include <utility>

#include "net/p2p/p2p_protocol.h"

namespace knet::p2p {

// Base of the local protocol versions: a connection straight to the device on the LAN.
class LocalProtocol : public P2PProtocol {
public:
    kutil::ErrorHolder init(std::shared_ptr<P2PParams> params,
                            std::shared_ptr<P2PClientInfo> clientInfo,
                            std::shared_ptr<P2PServerInfo> serverInfo) override;
    // Takes the device's address from the parameters into the variables;
    // -600206 when it is empty or its port is not one.
    virtual kutil::ErrorHolder firstStep();
    std::string name() override;
    std::shared_ptr<P2PLogInfo> logInfo() override;
    kutil::ErrorHolder connectedStep() override;
    kutil::ErrorHolder stopStep() override;
    void handleReply(const std::shared_ptr<P2PProtocolHttpMsg>& msg) override;
    void refreshLifeTime() override;

protected:
    // The display name's kind; the multicast and private bases give theirs.
    virtual const char* kindName() const { return "Local"; }
    // How the address error names the kind.
    virtual const char* peerWord() const { return "local"; }
    // Whether init routes device requests straight (p2pFlag 0) first.
    virtual bool clearsP2PFlag() const { return true; }
    // The peer's address in the parameters, and where it is kept.
    virtual std::pair<std::string, int32_t> peerFromParams() const;
    virtual void keepPeer(const std::string& ip, int32_t port);
};

}  // namespace knet::p2p
