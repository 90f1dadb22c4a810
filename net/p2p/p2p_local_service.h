#pragma once

#include "net/p2p/local_protocol.h"
#include "net/p2p/p2p_service.h"

namespace knet::p2p {

// A connection straight to the device on the LAN.
class P2PLocalService : public P2PService {
public:
    static constexpr int64_t kDefaultConnectTimeoutMs = 10000;

    P2PLocalService(int id, std::shared_ptr<LocalProtocol> protocol,
                    aio::MonotonicClock clock = aio::monotonicMs);

    kutil::ErrorHolder process() override;
    void refreshLifeTime() override {}
    int64_t connectTimeout() override { return connectTimeoutOr(kDefaultConnectTimeoutMs); }
    std::shared_ptr<P2PProtocol> protocol() override { return local; }
    int progressState() override { return kLocalGetPeerAddr; }
    void onConnected() override;

private:
    std::shared_ptr<LocalProtocol> local;
};

}  // namespace knet::p2p
