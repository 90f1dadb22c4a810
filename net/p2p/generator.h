#pragma once

#include "net/p2p/delegate.h"
#include "net/p2p/stun_ver1_0_protocol.h"
#include "net/p2p/stun_ver1_1_protocol.h"
#include "net/p2p/stun_ver2_0_protocol.h"

namespace knet::p2p {

// Picks the protocol class of each kind and version. There is no fall-back:
// a version without a class yields nothing, and the pipe tries another road.
class Generator : public Delegate {
public:
    std::shared_ptr<RelayProtocol> createRelayProtocol(int version) override;
    std::shared_ptr<StunProtocol> createStunProtocol(int version) override;
    std::shared_ptr<LocalProtocol> createLocalProtocol(int version) override;
    std::shared_ptr<MulticastProtocol> createMulticastProtocol(int version) override;
    std::shared_ptr<PrivateProtocol> createPrivateProtocol(int version) override;
};

}  // namespace knet::p2p
