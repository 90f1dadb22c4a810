#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/p2p/locked_buffer.h"
#include "net/p2p/p2p_http_client.h"
#include "net/p2p/stun_protocol.h"
#include "net/p2p/stun_signalling.h"

namespace knet::p2p {

// What the STUN versions share above the punching: the device signalling
// in their dialect, and the stream request over the won link through an
// HTTP client (stages 109 "Getstream" and 110 "Getstream auth").
//
// Threads: as StunProtocol. The HTTP client's callbacks only post
// messages, holding the protocol weakly.
class StunStreamProtocol : public StunProtocol {
public:
    static constexpr int64_t kStreamRetryMs = 500;

    StunStreamProtocol(const char* version, const StunDialect& dialect);
    ~StunStreamProtocol() override;

    SendResult send(const char* data, int32_t length) override;
    void setTimeout(int64_t ms) override;
    void setRecvBuffer(std::shared_ptr<LockedBuffer> buffer) override;
    kutil::ErrorHolder connectStep() override { return nullptr; }
    // The end of an answered stream's link ends the connection.
    kutil::ErrorHolder connectedStep() override;
    kutil::ErrorHolder stopStep() override { return nullptr; }
    kutil::ErrorHolder checkResponse(const std::shared_ptr<gateway::HTTPResponse>& response,
                                     const std::shared_ptr<P2PProtocolHttpMsg>& msg) override;
    kutil::ErrorHolder sendStreamHeaderStep() override;
    // On a won punch: a UDT stream client over the won socket, meeting the
    // device in rendezvous at the punched address; once it stands the punch
    // sockets go and the phase finishes.
    int32_t PunchInnerStep(const std::shared_ptr<PunchRecvMsg>& msg) override;

    kutil::ErrorHolder buildRequestP2PBody(std::shared_ptr<std::string> body) override;
    kutil::ErrorHolder parseRequestP2PReply(const std::string& reply) override;
    kutil::ErrorHolder buildIsReadyBody(std::shared_ptr<std::string> body) override;
    kutil::ErrorHolder parseIsReadyReply(const std::string& reply) override;
    kutil::ErrorHolder buildPassthroughBody(std::shared_ptr<std::string> body) override;
    kutil::ErrorHolder parsePassthroughReply(const std::string& reply) override;

    // The stream request and its authenticated retry: 0 when the client
    // took it, else the error.
    virtual int32_t sendStreamRequest() = 0;
    virtual int32_t sendStreamRequestAuth() = 0;
    // The answer to the stream request: 200 finishes, 401 asks again with
    // credentials once (-600213 the second time), anything else -600202.
    void checkStreamReply(int32_t status);

    // Makes the "Authorization" value answering a Digest challenge line
    // (method, challenge line, user, password, uri, out); the program's one
    // Digest answer, `P2PHTTPClient::digestAuthorization`, unless replaced.
    using DigestAnswer = std::function<bool(const std::string&, const std::string&, const std::string&,
                                            const std::string&, const std::string&, std::string&)>;
    void setDigestAnswer(DigestAnswer answer) { digestAnswer = std::move(answer); }
    // The path and query of the stream request; the parameters' stream URL
    // unless set.
    void setStreamPath(std::string path) { streamPathValue = std::move(path); }
    // The client over the won link; the punch hands it over.
    void setHttpClient(std::shared_ptr<P2PHTTPClient> client) { httpClient = std::move(client); }
    const std::shared_ptr<P2PHTTPClient>& streamClient() const { return httpClient; }

protected:
    // "Host", "Connection", "X-Client-Model" and "X-Client-UUID"; nothing
    // without a client record.
    void setDefaultP2PHeaders();
    // Answers the last response's Digest challenge with the parameters'
    // credentials for "POST" and the stream path: 0, -600210 without a
    // client, -600208 without a challenge.
    int32_t applyDigestAuthorization();
    std::string streamPath() const;
    // The stream request without a body: the default headers, for
    // `multipart` the multipart type and an unbounded length, with the
    // Digest answer when `withAuth`. 0 when the client took it.
    int32_t sendStream(const std::string& method, bool multipart, bool withAuth);

    std::shared_ptr<P2PHTTPClient> httpClient;  // empty until the punch won
    std::string streamPathValue;  // empty: the parameters' stream URL
    DigestAnswer digestAnswer = &P2PHTTPClient::digestAuthorization;

private:
    void armStreamClient();
    int32_t startUdtStream(StunProtocolVar& v, bool fixedPort);
    void onUdtConnected(const std::shared_ptr<P2PHTTPClient>& client);
    void onUdtFailed(const std::shared_ptr<P2PHTTPClient>& client, int32_t code);

    // Stream clients still meeting the device (one per won socket kind).
    std::vector<std::shared_ptr<P2PHTTPClient>> pendingStreamClients;
    bool baseStreamMade = false;
    bool fixedStreamMade = false;

    const StunDialect& dialect;
    bool awaitingStreamReply = false;
    // A stream request was answered 200: an error of the client after that
    // is the link's end, which the service reports as broken.
    bool streamAnswered = false;
    std::string lastChallenge;  // "WWW-Authenticate" of the refused stream request
};

}  // namespace knet::p2p
