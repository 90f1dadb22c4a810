#pragma once

#include <string>

#include "net/p2p/p2p_protocol.h"

namespace knet::p2p {

class UPnPHelper;

// The operations the STUN service drives a hole-punching attempt with; the
// STUN versions implement them.
class StunProtocol : public P2PProtocol {
public:
    virtual kutil::ErrorHolder getOwnAddrStep() = 0;
    virtual kutil::ErrorHolder getPeerAddrStep() = 0;
    virtual kutil::ErrorHolder sendStreamHeaderStep() = 0;
    virtual kutil::ErrorHolder punchStep() = 0;
    // True when the stream header goes out right after the punch.
    virtual bool streamHeaderAtConnect() { return false; }
    virtual kutil::ErrorHolder buildRequestP2PBody(std::shared_ptr<std::string> body) = 0;
    virtual kutil::ErrorHolder parseRequestP2PReply(const std::string& reply) = 0;
    virtual kutil::ErrorHolder buildIsReadyBody(std::shared_ptr<std::string> body) = 0;
    virtual kutil::ErrorHolder parseIsReadyReply(const std::string& reply) = 0;
    virtual kutil::ErrorHolder buildPassthroughBody(std::shared_ptr<std::string> body) = 0;
    virtual kutil::ErrorHolder parsePassthroughReply(const std::string& reply) = 0;

    // The own public address learnt by the first phase; empty before.
    virtual std::string publicAddress() { return {}; }
    // This client's NAT type, handed over when the service is created.
    virtual void setNatType(int32_t natType) { natTypeAtStart = natType; }
    // The context's port mapper, which outlives the protocol; the punching
    // asks it for a mapping of its socket.
    void setUpnpHelper(UPnPHelper* helper) { upnpHelper = helper; }

protected:
    int32_t natTypeAtStart = 14;
    UPnPHelper* upnpHelper = nullptr;
};

}  // namespace knet::p2p
