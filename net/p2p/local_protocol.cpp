#include "net/p2p/local_protocol.h"

#include "net/p2p/p2p_error.h"

namespace knet::p2p {

kutil::ErrorHolder LocalProtocol::init(std::shared_ptr<P2PParams> p, std::shared_ptr<P2PClientInfo> c,
                                       std::shared_ptr<P2PServerInfo> s) {
    if (clearsP2PFlag() && var) var->p2pFlag = 0;
    return P2PProtocol::init(std::move(p), std::move(c), std::move(s));
}

std::string LocalProtocol::name() { return std::string(kindName()) + (var ? var->version : ""); }

kutil::ErrorHolder LocalProtocol::connectedStep() {
    auto begun = stepBegin(kWait);
    if (begun && *begun < 0) return begun;
    changeStage(kWait);
    return nullptr;
}

kutil::ErrorHolder LocalProtocol::stopStep() { return nullptr; }

void LocalProtocol::handleReply(const std::shared_ptr<P2PProtocolHttpMsg>&) {}

void LocalProtocol::refreshLifeTime() {}

}  // namespace knet::p2p
