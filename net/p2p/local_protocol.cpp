#include "net/p2p/local_protocol.h"

#include "net/p2p/local_protocol_var.h"
#include "net/p2p/multicast_protocol_var.h"
#include "net/p2p/p2p_error.h"
#include "util/log/log.h"

namespace knet::p2p {

kutil::ErrorHolder LocalProtocol::init(std::shared_ptr<P2PParams> p, std::shared_ptr<P2PClientInfo> c,
                                       std::shared_ptr<P2PServerInfo> s) {
    if (clearsP2PFlag() && var) var->p2pFlag = 0;
    return P2PProtocol::init(std::move(p), std::move(c), std::move(s));
}

kutil::ErrorHolder LocalProtocol::firstStep() {
    const auto [ip, port] = peerFromParams();
    if (ip.empty() || port <= 0 || port > 65535) {
        kutil::Log::print(kutil::Log::Error, "p2p", "Peer addr error: %s:%d in %s\n", ip.c_str(), port,
                          peerWord());
        return kutil::makeError(error::kBadArgument);
    }
    keepPeer(ip, port);
    return nullptr;
}

std::pair<std::string, int32_t> LocalProtocol::peerFromParams() const {
    if (!params) return {std::string(), 0};
    return {params->strPeerIp, params->iPeerPort};
}

void LocalProtocol::keepPeer(const std::string& ip, int32_t port) {
    if (auto v = std::dynamic_pointer_cast<LocalProtocolVar>(var)) {
        v->peerIp = ip;
        v->peerPort = port;
    }
}

std::shared_ptr<P2PLogInfo> LocalProtocol::logInfo() {
    if (auto v = std::dynamic_pointer_cast<LocalProtocolVar>(var)) return v->logInfo;
    if (auto m = std::dynamic_pointer_cast<MulticastProtocolVar>(var)) return m->logInfo;
    return nullptr;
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
