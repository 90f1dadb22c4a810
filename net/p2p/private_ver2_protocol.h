#pragma once

#include <memory>
#include <string>

#include "net/p2p/private_protocol.h"

namespace knet::p2p {

// Private-server version 4. Its server exchange is not part of this
// client: every step ends the attempt with -600210 at once, so the pipe
// goes on to its next road instead of waiting for the time-out.
class PrivateVer2Protocol : public PrivateProtocol {
public:
    PrivateVer2Protocol();

    kutil::ErrorHolder firstStep() override;
    kutil::ErrorHolder connectStep() override;
    SendResult send(const char*, int32_t) override;
    void setTimeout(int64_t) override {}
    void fillAdditionalInfos(P2PAdditionalInfos&) override {}
    void setRecvBuffer(std::shared_ptr<LockedBuffer>) override {}
    kutil::ErrorHolder checkResponse(const std::shared_ptr<gateway::HTTPResponse>&,
                                     const std::shared_ptr<P2PProtocolHttpMsg>&) override;

private:
    kutil::ErrorHolder fail();
};

}  // namespace knet::p2p
