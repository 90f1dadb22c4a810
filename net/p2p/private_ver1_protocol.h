#pragma once

#include <memory>
#include <string>

#include "net/aio/http_client.h"
#include "net/p2p/private_protocol.h"

namespace knet::p2p {

// A two-way talk channel through the customer's management server: the
// first step asks the server (through the gateway) for a bidirectional
// stream; the connect step opens the media server it names over plain TCP,
// presents the token and connection id, and finishes on status 200.
//
// Threads: as LocalVer1Protocol; the gateway's reply is posted into the
// queue as well.
class PrivateVer1Protocol : public PrivateProtocol {
public:
    enum Stage : int32_t {
        kConnecting = 108,
        kRequestBidirectionStream = 402,
    };
    static constexpr int64_t kRetryMs = 500;
    static constexpr const char* kRequestPath = "/korrin/preview/v1/requestBidirectionStream";

    PrivateVer1Protocol();
    ~PrivateVer1Protocol() override;

    kutil::ErrorHolder firstStep() override;
    SendResult send(const char* data, int32_t length) override;
    void setTimeout(int64_t ms) override;
    void fillAdditionalInfos(P2PAdditionalInfos& infos) override;
    kutil::ErrorHolder connectStep() override;
    void setRecvBuffer(std::shared_ptr<LockedBuffer> buffer) override;
    kutil::ErrorHolder checkResponse(const std::shared_ptr<gateway::HTTPResponse>& response,
                                     const std::shared_ptr<P2PProtocolHttpMsg>& msg) override;
    void handleReply(const std::shared_ptr<P2PProtocolHttpMsg>& msg) override;
    std::string stageName(int32_t stage) override;

    // The management server's reply into the variables: its "error_code"
    // check, then the members of "result" as far as they are present.
    kutil::ErrorHolder parseReply(const std::string& body);
    // The request body: {"devId":"...","requestType":"voiceIntercom"}.
    std::string buildRequestBody() const;

    const std::shared_ptr<aio::HTTPClient>& client() const { return httpClient; }

private:
    kutil::ErrorHolder sendMediaRequest();

    std::shared_ptr<aio::HTTPClient> httpClient;
    std::shared_ptr<LockedBuffer> recvBuffer;
};

}  // namespace knet::p2p
