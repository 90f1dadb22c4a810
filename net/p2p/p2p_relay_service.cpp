#include "net/p2p/p2p_relay_service.h"

#include "net/p2p/p2p_error.h"
#include "util/log/log.h"

namespace knet::p2p {

P2PRelayService::P2PRelayService(int serviceId, std::shared_ptr<RelayProtocol> protocol,
                                 aio::MonotonicClock clock)
    : P2PService(1, serviceId, std::move(clock)), relay(std::move(protocol)) {
    setFirstState(kRelayGetRelayServer);
}

kutil::ErrorHolder P2PRelayService::process() {
    if (auto finished = P2PService::process()) return finished;
    if (!relay) return nullptr;
    // The pipe has written its stream request into a pre-relay link: upgrade it.
    if (relay->isPreRelay() && state == kPrerelayConnected && pendingSendBytes() > 0) {
        restartConnectTimer();
        if (relay->lifeTimeRequestPending()) {
            relay->markStreamOrder();
        } else {
            kutil::Log::print(kutil::Log::Debug, "p2p", "relay %d is %s, state: %d\n", id,
                              isConnecting() ? "connecting, just wait" : "connected, get stream now",
                              state);
            relay->leavePreRelay(isConnected());
        }
    }
    if (state == kRelayGetRelayServer) {
        handleResult(kutil::errorCode(relay->getRelayServerStep()), kRelayNotifyPeer);
    }
    if (state == kRelayNotifyPeer) {
        if (handleResult(kutil::errorCode(relay->notifyPeerStep()), kConnecting) &&
            relay->readyAtConnect()) {
            setupRecvBuffer(true);
        }
    } else if (state == kPrerelayConnected) {
        const int32_t status = kutil::errorCode(relay->preRelayStep());
        if (status == error::kPhaseDone && relay->isPreRelay()) restartConnectTimer();
        if (handleResult(status, kConnected)) relay->setRecvBuffer(recvBuffer);
    }
    return nullptr;
}

void P2PRelayService::refreshLifeTime() {
    if (state == kConnected && relay) relay->refreshLifeTime();
}

void P2PRelayService::onError(int ec, bool afterConnected) {
    if (reported) {
        P2PService::onError(ec, true);
        return;
    }
    reported = true;
    P2PService::onError(ec, afterConnected);
}

void P2PRelayService::onConnected() {
    if (!reported) {
        reported = true;
        P2PService::onConnected();
        if (relay && relay->readyAtConnect()) {
            relay->setTimeout(params ? params->llRecvTimeout : -1);
            reportAdditionalInfos();
        }
    }
    if (relay) relay->setRecvBuffer(recvBuffer);
}

bool P2PRelayService::isConnected() {
    return state == kConnected || (state == kPrerelayConnected && params && params->preRelay);
}

bool P2PRelayService::isConnecting() {
    if (state == kPrerelayConnected && params && params->preRelay) return false;
    return state >= kConnecting;
}

int P2PRelayService::connectedState() {
    return relay && relay->isPreRelay() ? kPrerelayConnected : kConnected;
}

bool P2PRelayService::canSendNow() {
    if (relay && !relay->readyAtConnect()) {
        relay->setTimeout(params ? params->llRecvTimeout : -1);
        reportAdditionalInfos();
    }
    return true;
}

}  // namespace knet::p2p
