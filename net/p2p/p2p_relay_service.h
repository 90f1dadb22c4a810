#pragma once

#include "net/p2p/p2p_service.h"
#include "net/p2p/relay_protocol.h"

namespace knet::p2p {

// A connection through a relay server: relay server, then notifying the
// device, then the common connect step; optionally a pre-relay link first.
// The pipe gets exactly one result report and broken reports after it.
class P2PRelayService : public P2PService {
public:
    static constexpr int64_t kDefaultConnectTimeoutMs = 10000;

    P2PRelayService(int id, std::shared_ptr<RelayProtocol> protocol,
                    aio::MonotonicClock clock = aio::monotonicMs);

    kutil::ErrorHolder process() override;
    void refreshLifeTime() override;
    int64_t connectTimeout() override { return connectTimeoutOr(kDefaultConnectTimeoutMs); }
    std::shared_ptr<P2PProtocol> protocol() override { return relay; }
    int progressState() override { return kRelayGetRelayServer; }
    void onError(int ec, bool afterConnected) override;
    void onConnected() override;
    bool isConnected() override;
    bool isConnecting() override;
    int connectedState() override;
    bool canSendNow() override;

private:
    std::shared_ptr<RelayProtocol> relay;
    bool reported = false;
};

}  // namespace knet::p2p
