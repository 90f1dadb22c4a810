#include "net/p2p/p2p_local_service.h"

namespace knet::p2p {

P2PLocalService::P2PLocalService(int serviceId, std::shared_ptr<LocalProtocol> protocol,
                                 aio::MonotonicClock clock)
    : P2PService(3, serviceId, std::move(clock)), local(std::move(protocol)) {
    setFirstState(kLocalGetPeerAddr);
}

kutil::ErrorHolder P2PLocalService::process() {
    if (auto finished = P2PService::process()) return finished;
    if (local && state == kLocalGetPeerAddr &&
        handleResult(kutil::errorCode(local->firstStep()), kConnecting)) {
        setupRecvBuffer(true);
    }
    return nullptr;
}

void P2PLocalService::onConnected() {
    P2PService::onConnected();
    if (local) local->setTimeout(params ? params->llRecvTimeout : -1);
    reportAdditionalInfos();
}

}  // namespace knet::p2p
