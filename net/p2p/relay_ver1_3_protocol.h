#pragma once

#include "net/p2p/relay_ver1_protocol.h"

namespace knet::p2p {

// Relay version 1.3: snake_case bodies, a relay-affinity cookie from the
// device's reply, and a multipart POST stream request.
class RelayVer1_3Protocol : public RelayVer1Protocol {
public:
    RelayVer1_3Protocol();

    std::shared_ptr<std::string> buildRequestRelayBody() override;
    kutil::ErrorHolder parseRequestRelayReply(const std::shared_ptr<std::string>& body) override;
    std::shared_ptr<std::string> buildRelayReadyBody() override;
    kutil::ErrorHolder sendStreamHeader() override;
};

// The device's request-relay and readiness replies of versions 1.1 to 1.3:
// error code, then "sid", the prepared flag (a JSON number) and, once
// prepared, the affinity value, each under its version's key.
kutil::ErrorHolder parseRelayReply(const std::shared_ptr<std::string>& body, RelayVer1ProtocolVar& var,
                                   const char* preparedKey, const char* cookieKey);

}  // namespace knet::p2p
