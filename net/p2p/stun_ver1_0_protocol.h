#pragma once

#include "net/p2p/stun_ver1_protocol.h"

namespace knet::p2p {

// Device protocol version 2: camelCase signalling; the stream header goes
// out as soon as the link stands, GET (POST for media type 2) into the
// service's receive buffer.
class StunVer1_0Protocol : public StunVer1Protocol {
public:
    StunVer1_0Protocol();
    ~StunVer1_0Protocol() override;

    SendResult send(const char* data, int32_t length) override;
    void setRecvBuffer(std::shared_ptr<LockedBuffer> buffer) override;
    bool streamHeaderAtConnect() override { return true; }
    int32_t sendStreamRequest() override;
    int32_t sendStreamRequestAuth() override;

private:
    std::string streamMethod() const;

    std::shared_ptr<LockedBuffer> recvBuffer;
    // Body bytes of the last data request that the transport has not taken.
    int32_t bodyLeft = 0;
};

}  // namespace knet::p2p
