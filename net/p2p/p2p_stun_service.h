#pragma once

#include "net/p2p/p2p_service.h"
#include "net/p2p/stun_protocol.h"

namespace knet::p2p {

// A hole-punched connection: own address, device address, punch, then the
// common connect step; the stream header goes out (state 12) before data.
class P2PStunService : public P2PService {
public:
    static constexpr int64_t kDefaultConnectTimeoutMs = 30000;

    P2PStunService(int id, std::shared_ptr<StunProtocol> protocol,
                   aio::MonotonicClock clock = aio::monotonicMs);

    kutil::ErrorHolder process() override;
    void refreshLifeTime() override {}
    std::string ttlTarget() override { return stun ? stun->publicAddress() : std::string(); }
    int64_t connectTimeout() override { return connectTimeoutOr(kDefaultConnectTimeoutMs); }
    std::shared_ptr<P2PProtocol> protocol() override { return stun; }
    std::shared_ptr<StunProtocol> stunProtocol() const { return stun; }
    int progressState() override { return kStunGetAddr; }
    void onConnected() override;
    bool isConnected() override { return state == kConnected || state == kStunSendStreamHeader; }
    bool isConnecting() override { return state >= kConnecting && state != kStunSendStreamHeader; }
    bool canSendNow() override;

private:
    std::shared_ptr<StunProtocol> stun;
};

}  // namespace knet::p2p
