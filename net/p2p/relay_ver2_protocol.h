#pragma once

#include "net/p2p/relay_ver1_protocol.h"

namespace knet::p2p {

// Relay version 2: the cloud's relay master names the relay server first
// (301), the device is asked only when the master says so, and the stream
// runs over a WebSocket connection the relay accepts with 101.
class RelayVer2Protocol : public RelayVer1Protocol {
public:
    kutil::ErrorHolder getRelayServerStep() override;
    kutil::ErrorHolder notifyPeerStep() override;
    void createStreamClient() override;
    kutil::ErrorHolder checkResponse(const std::shared_ptr<gateway::HTTPResponse>& response,
                                     const std::shared_ptr<P2PProtocolHttpMsg>& msg) override;
    void handleReply(const std::shared_ptr<P2PProtocolHttpMsg>& msg) override;

    virtual std::shared_ptr<std::string> buildRelayServerBody() = 0;
    virtual kutil::ErrorHolder parseRelayServerReply(const std::shared_ptr<std::string>& body) = 0;

    std::shared_ptr<RelayVer2ProtocolVar> ver2Var() const {
        return std::dynamic_pointer_cast<RelayVer2ProtocolVar>(var);
    }
    // Whether the next stream start makes a new stream client.
    bool makesNewStreamClient() const { return newStreamClient; }

protected:
    int32_t streamStartStatus() const override { return 101; }
    // Framing is refused while the transport reads into a body buffer:
    // the frames' payloads come through the data callback.
    bool streamIntoBodyBuffer() const override { return false; }
};

// Relay version 2.0.
class RelayVer2_0Protocol : public RelayVer2Protocol {
public:
    RelayVer2_0Protocol();

    std::shared_ptr<std::string> buildRequestRelayBody() override;
    kutil::ErrorHolder parseRequestRelayReply(const std::shared_ptr<std::string>& body) override;
    // Version 2.0 has no readiness poll: its request answer marks the session prepared.
    std::shared_ptr<std::string> buildRelayReadyBody() override { return nullptr; }
    kutil::ErrorHolder sendStreamHeader() override;
    std::shared_ptr<std::string> buildRelayServerBody() override;
    kutil::ErrorHolder parseRelayServerReply(const std::shared_ptr<std::string>& body) override;
};

}  // namespace knet::p2p
