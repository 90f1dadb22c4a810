#include "net/p2p/p2p_stun_service.h"

namespace knet::p2p {

P2PStunService::P2PStunService(int serviceId, std::shared_ptr<StunProtocol> protocol,
                               aio::MonotonicClock clock)
    : P2PService(2, serviceId, std::move(clock)), stun(std::move(protocol)) {
    setFirstState(kStunGetAddr);
}

kutil::ErrorHolder P2PStunService::process() {
    if (auto finished = P2PService::process()) return finished;
    if (!stun) return nullptr;
    if (state == kStunGetAddr) handleResult(kutil::errorCode(stun->getOwnAddrStep()), kStunGetPeerAddr);
    if (state == kStunGetPeerAddr) handleResult(kutil::errorCode(stun->getPeerAddrStep()), kStunPunch);
    if (state == kStunPunch) {
        handleResult(kutil::errorCode(stun->punchStep()), kConnecting);
    } else if (state == kStunSendStreamHeader) {
        if (handleResult(kutil::errorCode(stun->sendStreamHeaderStep()), kConnected)) {
            if (!stun->streamHeaderAtConnect()) {
                stun->setTimeout(params ? params->llRecvTimeout : -1);
                stun->setRecvBuffer(recvBuffer);
            }
            reportAdditionalInfos();
        }
    }
    return nullptr;
}

void P2PStunService::onConnected() {
    P2PService::onConnected();
    if (stun && stun->streamHeaderAtConnect()) {
        changeState(kStunSendStreamHeader);
        stun->setTimeout(params ? params->llRecvTimeout : -1);
    }
}

bool P2PStunService::canSendNow() {
    if (stun && stun->streamHeaderAtConnect()) return true;
    changeState(kStunSendStreamHeader);
    return false;
}

}  // namespace knet::p2p
