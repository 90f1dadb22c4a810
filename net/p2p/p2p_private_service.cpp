#include "net/p2p/p2p_private_service.h"

#include "net/p2p/private_ver1_protocol_var.h"
#include "net/p2p/private_ver2_protocol_var.h"

namespace knet::p2p {

P2PPrivateService::P2PPrivateService(int serviceId, std::shared_ptr<PrivateProtocol> protocol,
                                     aio::MonotonicClock clock)
    : P2PService(5, serviceId, std::move(clock)), priv(std::move(protocol)) {
    setFirstState(kPrivateFirst);
}

kutil::ErrorHolder P2PPrivateService::process() {
    if (auto finished = P2PService::process()) return finished;
    if (priv && state == kPrivateFirst &&
        handleResult(kutil::errorCode(priv->firstStep()), kConnecting)) {
        setupRecvBuffer(true);
    }
    return nullptr;
}

void P2PPrivateService::onConnected() {
    reportAdditionalInfos();
    P2PService::onConnected();
    reportAdditionalInfos();
    if (priv) priv->setTimeout(params ? params->llRecvTimeout : -1);
}

void P2PPrivateService::reportAdditionalInfos() {
    P2PAdditionalInfos infos;
    infos.id = id;
    infos.type = type;
    if (!priv) return;
    priv->fillAdditionalInfos(infos);
    auto var = priv->getVar();
    if (params && params->iP2PVerID < 4) {
        if (auto v1 = std::dynamic_pointer_cast<PrivateVer1ProtocolVar>(var)) infos.channel = v1->talkChannel;
    } else if (auto v2 = std::dynamic_pointer_cast<PrivateVer2ProtocolVar>(var)) {
        infos.first = v2->first;
        infos.second = v2->second;
    }
    if (params && params->additionalInfosCallback) params->additionalInfosCallback(infos);
}

}  // namespace knet::p2p
