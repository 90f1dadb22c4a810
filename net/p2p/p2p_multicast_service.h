#pragma once

#include "net/p2p/multicast_protocol.h"
#include "net/p2p/p2p_service.h"

namespace knet::p2p {

// A connection that receives a multicast group's data; it has no receive buffer.
class P2PMulticastService : public P2PService {
public:
    static constexpr int64_t kDefaultConnectTimeoutMs = 10000;

    P2PMulticastService(int id, std::shared_ptr<MulticastProtocol> protocol,
                        aio::MonotonicClock clock = aio::monotonicMs);

    kutil::ErrorHolder process() override;
    void refreshLifeTime() override {}
    int64_t connectTimeout() override { return connectTimeoutOr(kDefaultConnectTimeoutMs); }
    std::shared_ptr<P2PProtocol> protocol() override { return multicast; }
    int progressState() override { return kMulticastFirst; }
    void onConnected() override;

private:
    std::shared_ptr<MulticastProtocol> multicast;
};

}  // namespace knet::p2p
