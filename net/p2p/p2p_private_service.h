#pragma once

#include "net/p2p/p2p_service.h"
#include "net/p2p/private_protocol.h"

namespace knet::p2p {

// A connection through the private management server. Its additional
// information goes to the pipe before and after the result.
class P2PPrivateService : public P2PService {
public:
    static constexpr int64_t kDefaultConnectTimeoutMs = 10000;

    P2PPrivateService(int id, std::shared_ptr<PrivateProtocol> protocol,
                      aio::MonotonicClock clock = aio::monotonicMs);

    kutil::ErrorHolder process() override;
    void refreshLifeTime() override {}
    int64_t connectTimeout() override { return connectTimeoutOr(kDefaultConnectTimeoutMs); }
    std::shared_ptr<P2PProtocol> protocol() override { return priv; }
    int progressState() override { return kPrivateFirst; }
    void onConnected() override;
    void reportAdditionalInfos() override;

private:
    std::shared_ptr<PrivateProtocol> priv;
};

}  // namespace knet::p2p
