#pragma once

#include "net/p2p/p2p_protocol.h"

namespace knet::p2p {

// The operations the relay service drives a relay attempt with; the relay
// versions implement them.
class RelayProtocol : public P2PProtocol {
public:
    virtual kutil::ErrorHolder getRelayServerStep() = 0;
    virtual kutil::ErrorHolder notifyPeerStep() = 0;
    virtual kutil::ErrorHolder preRelayStep() = 0;
    virtual bool lifeTimeRequestPending() = 0;
    virtual void markStreamOrder() = 0;
    // Marks pre-relay as left; the versions read `take` first.
    virtual void leavePreRelay(bool take) {
        (void)take;
        preRelayLeft = true;
    }
    // True when the stream is ready as soon as the relay connects.
    virtual bool readyAtConnect() { return false; }
    virtual void buildUserAgent() = 0;
    virtual bool hasConnection() = 0;

    // Pre-relay was asked for and has not been left.
    bool isPreRelay() const { return params && params->preRelay && !preRelayLeft; }

protected:
    bool preRelayLeft = false;
};

}  // namespace knet::p2p
