#pragma once

// One relay attempt for the relay tests: a protocol of a named version with
// its parameters, client and server records, a manual clock, and the
// protected parts the tests look at.

#include <memory>
#include <string>

#include "net/p2p/relay_ver1_2_protocol.h"
#include "net/p2p/relay_ver1_3_protocol.h"
#include "net/p2p/relay_ver2_protocol.h"
#include "tests/net/p2p/scripted_protocols.h"
#include "util/threads/semaphore.h"

namespace halvo::test::p2p {

// Opens the protected members of a relay version to the tests.
template <typename Version>
class Open : public Version {
public:
    using P2PProtocol::errorCode;
    using P2PProtocol::firstHttpStatus;
    using P2PProtocol::params;
    using RelayVer1Protocol::newStreamClient;
};

inline std::shared_ptr<RelayVer1Protocol> makeRelay(const std::string& version) {
    if (version == "1.1") return std::make_shared<Open<RelayVer1_1Protocol>>();
    if (version == "1.2") return std::make_shared<Open<RelayVer1_2Protocol>>();
    if (version == "1.3") return std::make_shared<Open<RelayVer1_3Protocol>>();
    if (version == "2.0") return std::make_shared<Open<RelayVer2_0Protocol>>();
    return nullptr;
}

inline int p2pVersionOf(const std::string& version) {
    if (version == "1.1") return 1;
    if (version == "1.2") return 2;
    if (version == "1.3") return 3;
    return 4;
}

struct RelayAttempt {
    std::shared_ptr<RelayVer1Protocol> proto;
    std::shared_ptr<P2PParams> params = std::make_shared<P2PParams>();
    std::shared_ptr<P2PClientInfo> client = std::make_shared<P2PClientInfo>();
    std::shared_ptr<P2PServerInfo> server = std::make_shared<P2PServerInfo>();
    std::shared_ptr<kutil::threads::Semaphore> wake{kutil::threads::Semaphore::create()};
    ManualClock clock;

    explicit RelayAttempt(const std::string& version) : proto(makeRelay(version)) {
        proto->setClock(clock.fn());
        params->iP2PVerID = p2pVersionOf(version);
        params->iServiceType = 1;
        params->deviceId = "DEV0001";
        params->relayHttpServer = "relay.test";
        params->relayHttpsServer = "relay.test:8443";
        params->relayMasterServer = "master.test";
        params->strBoundary = "--relay-boundary--";
        params->llConnectTimeout = 10000;
        client->uuid = "uuid-7";
        client->category = "Surveillance";
        client->appVer = "1.0.0";
        client->clientModel = "model-1";
        client->appType = "linux";
        client->ospf = "debian";
        client->netType = "wired";
        client->locale = "en_US";
        client->model = "pc";
        server->token = "cloud-token";
    }

    int32_t init() {
        const int32_t r = kutil::errorCode(proto->init(params, client, server));
        proto->setSemaphore(wake);
        return r;
    }
    std::shared_ptr<RelayVer1ProtocolVar> var() const { return proto->ver1Var(); }
};

}  // namespace halvo::test::p2p
