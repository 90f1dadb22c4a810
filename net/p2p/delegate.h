#pragma once

#include <memory>

#include "net/p2p/local_protocol.h"
#include "net/p2p/multicast_protocol.h"
#include "net/p2p/private_protocol.h"
#include "net/p2p/relay_protocol.h"
#include "net/p2p/stun_protocol.h"

namespace knet::p2p {

// The protocol factory of the context: one new protocol object per service,
// by kind and device protocol version; empty when there is none.
class Delegate {
public:
    virtual ~Delegate() = default;
    virtual std::shared_ptr<RelayProtocol> createRelayProtocol(int version) = 0;
    virtual std::shared_ptr<StunProtocol> createStunProtocol(int version) = 0;
    virtual std::shared_ptr<LocalProtocol> createLocalProtocol(int version) = 0;
    virtual std::shared_ptr<MulticastProtocol> createMulticastProtocol(int version) = 0;
    virtual std::shared_ptr<PrivateProtocol> createPrivateProtocol(int version) = 0;
};

}  // namespace knet::p2p
