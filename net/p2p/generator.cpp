#include "net/p2p/generator.h"

#include "net/p2p/local_ver1_protocol.h"
#include "net/p2p/local_ver2_protocol.h"
#include "net/p2p/multicast_ver1_protocol.h"
#include "net/p2p/private_ver1_protocol.h"
#include "net/p2p/private_ver2_protocol.h"
#include "net/p2p/relay_ver1_2_protocol.h"
#include "net/p2p/relay_ver1_3_protocol.h"
#include "net/p2p/relay_ver2_protocol.h"

namespace knet::p2p {

// Each row names the class a version gets. The protocol classes are added
// to this layer one road at a time; until a class is here its row yields
// nothing, which the context reports as "no protocol for the version".

std::shared_ptr<RelayProtocol> Generator::createRelayProtocol(int version) {
    switch (version) {
    case 1: return std::make_shared<RelayVer1_1Protocol>();
    case 2: return std::make_shared<RelayVer1_2Protocol>();
    case 3: return std::make_shared<RelayVer1_3Protocol>();
    case 4: return std::make_shared<RelayVer2_0Protocol>();
    default: return nullptr;
    }
}

std::shared_ptr<StunProtocol> Generator::createStunProtocol(int version) {
    switch (version) {
    case 2: return std::make_shared<StunVer1_0Protocol>();
    case 3: return std::make_shared<StunVer1_1Protocol>();
    case 4: return std::make_shared<StunVer2_0Protocol>();
    default: return nullptr;  // version 1 has no STUN protocol
    }
}

std::shared_ptr<LocalProtocol> Generator::createLocalProtocol(int version) {
    switch (version) {
    case 2:
    case 3: return std::make_shared<LocalVer1Protocol>();
    case 4: return std::make_shared<LocalVer2Protocol>();
    default: return nullptr;
    }
}

std::shared_ptr<MulticastProtocol> Generator::createMulticastProtocol(int version) {
    switch (version) {
    case 1: return std::make_shared<MulticastVer1Protocol>();
    default: return nullptr;
    }
}

std::shared_ptr<PrivateProtocol> Generator::createPrivateProtocol(int version) {
    switch (version) {
    case 3: return std::make_shared<PrivateVer1Protocol>();
    case 4: return std::make_shared<PrivateVer2Protocol>();
    default: return nullptr;
    }
}

}  // namespace knet::p2p
