#include "net/p2p/p2p_multicast_service.h"

namespace knet::p2p {

P2PMulticastService::P2PMulticastService(int serviceId, std::shared_ptr<MulticastProtocol> protocol,
                                         aio::MonotonicClock clock)
    : P2PService(4, serviceId, std::move(clock)), multicast(std::move(protocol)) {
    setFirstState(kMulticastFirst);
}

kutil::ErrorHolder P2PMulticastService::process() {
    if (auto finished = P2PService::process()) return finished;
    if (multicast && state == kMulticastFirst) {
        handleResult(kutil::errorCode(multicast->firstStep()), kConnecting);
    }
    return nullptr;
}

void P2PMulticastService::onConnected() {
    P2PService::onConnected();
    if (multicast) multicast->setTimeout(-1);
    reportAdditionalInfos();
}

}  // namespace knet::p2p
