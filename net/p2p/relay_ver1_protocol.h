#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "net/aio/http_client.h"
#include "net/p2p/locked_buffer.h"
#include "net/p2p/relay_protocol.h"

namespace knet::p2p {

// The stage machine of the relay versions: ask the device through the cloud
// to push its stream to the relay (302), poll until its relay session is
// prepared (303), then open the own stream connection to the relay and send
// the stream request that the relay joins to the device's push (304).
//
// Heartbeats, life-time renewals and the disconnect commands have no wire
// form the relay is known to accept; those exchanges are not sent, and a
// pre-relay attempt (which needs the connect life-time request) fails with
// -600205 instead of waiting for a reply that cannot come.
class RelayVer1Protocol : public RelayProtocol {
public:
    enum Stage : int32_t {
        kGetRelayServer = 301,
        kRequestRelay = 302,
        kIsRelayReady = 303,
        kStream = 304,
        kHeartbeat = 305,
        kDisconnect = 306,
        kPrePostLifeTime = 307,
        kPreRelayConnect = 308,
    };
    static constexpr int64_t kRetryMs = 500;
    static constexpr int64_t kReadyPollMs = 1000;
    static constexpr int64_t kReconnectMs = 1000;
    static constexpr int32_t kMaxRetries = 5;
    static constexpr int32_t kMaxRedirects = 10;
    // Stream bytes kept while the receive buffer is missing or full.
    static constexpr size_t kMaxHeldBytes = 8u << 20;
    // How often held bytes are offered to a full buffer again.
    static constexpr int64_t kHeldRetryMs = 5;

    RelayVer1Protocol();
    ~RelayVer1Protocol() override;

    SendResult send(const char* data, int32_t length) override;
    void setTimeout(int64_t ms) override;
    void refreshLifeTime() override {}
    void fillAdditionalInfos(P2PAdditionalInfos& infos) override;
    kutil::ErrorHolder connectStep() override;
    // Runs the clients' queued reports and moves stream bytes held for want
    // of room into the receive buffer; then waits for the next message (or,
    // while bytes are held, for room).
    kutil::ErrorHolder connectedStep() override;
    int64_t nextTimeout() override;
    kutil::ErrorHolder stopStep() override;
    void setRecvBuffer(std::shared_ptr<LockedBuffer> buffer) override;
    kutil::ErrorHolder checkResponse(const std::shared_ptr<gateway::HTTPResponse>& response,
                                     const std::shared_ptr<P2PProtocolHttpMsg>& msg) override;
    void handleReply(const std::shared_ptr<P2PProtocolHttpMsg>& msg) override;
    kutil::ErrorHolder onErrorMessage(const std::shared_ptr<P2PProtocolHttpMsg>& msg) override;
    // The first delivery of each answer is its head, reported as a message;
    // stream bytes that come through the data callback after the stream's
    // answer go into the receive buffer, held back until the service hands
    // it over (the stream may begin in the head's own read).
    void attachClientCallbacks(const std::shared_ptr<aio::HTTPClient>& client, bool watchConnect,
                               bool rawFlag) override;
    std::string stageName(int32_t stage) override;

    kutil::ErrorHolder getRelayServerStep() override { return nullptr; }
    kutil::ErrorHolder notifyPeerStep() override;
    kutil::ErrorHolder preRelayStep() override;
    bool lifeTimeRequestPending() override { return false; }
    void markStreamOrder() override {}
    void leavePreRelay(bool take) override;
    bool hasConnection() override;
    void onConnected(const std::shared_ptr<RelayProtocolMsg>& msg) override;

    virtual kutil::ErrorHolder startStream();
    virtual void createStreamClient();
    virtual std::shared_ptr<std::string> buildRequestRelayBody() = 0;
    virtual kutil::ErrorHolder parseRequestRelayReply(const std::shared_ptr<std::string>& body) = 0;
    virtual std::shared_ptr<std::string> buildRelayReadyBody() = 0;
    virtual kutil::ErrorHolder parseRelayReadyReply(const std::shared_ptr<std::string>& body) {
        return parseRequestRelayReply(body);
    }
    virtual kutil::ErrorHolder sendStreamHeader() = 0;
    virtual void onStreamResponse(const std::shared_ptr<gateway::HTTPResponse>& response);

    // The relay request path, built once into the var. The second form
    // works on the records it is given (empty without them or with a var
    // that is not a relay one).
    std::string relayPath();
    static std::string relayPath(const std::shared_ptr<P2PParams>& parameters,
                                 const std::shared_ptr<P2PProtocolVar>& relayVar);
    // The headers every relay stream request carries, on the stream client
    // or on the given client with the given records (nothing when one of
    // them, or the var, is missing).
    void addStreamHeaders();
    void addStreamHeaders(const std::shared_ptr<P2PParams>& parameters,
                          const std::shared_ptr<P2PClientInfo>& client,
                          const std::shared_ptr<aio::HTTPClient>& httpClient);
    // The snake_case request body of versions 1.3 and 2.0; -600205 (and an
    // empty body) when the share information is not JSON, -600210 without
    // parameters or relay var.
    kutil::ErrorHolder buildRequestRelayBody2(std::string& body);
    static kutil::ErrorHolder buildRequestRelayBody2(const std::shared_ptr<P2PParams>& parameters,
                                                     const std::shared_ptr<P2PProtocolVar>& relayVar,
                                                     std::string& body);
    // False when the device id or request id holds a byte that would split
    // or rewrite the relay path: those ids go into it unencoded.
    bool relayValuesSafe() const;
    // Posts a JSON command to the relay's "/relaycontrol" on `client`:
    // -600210 without a command, -600229 when it was not sent.
    kutil::ErrorHolder sendRelayControl(const std::string& json, aio::HTTPClient& client);
    // The same with the records given; the client record is not read.
    // -600210 also without a client.
    static kutil::ErrorHolder sendRelayControl(const std::shared_ptr<P2PProtocolVar>& relayVar,
                                               const std::shared_ptr<P2PParams>& parameters,
                                               const std::shared_ptr<P2PClientInfo>& client,
                                               const std::string& json, aio::HTTPClient& httpClient);
    static kutil::ErrorHolder sendRelayControl(const std::shared_ptr<P2PProtocolVar>& relayVar,
                                               const std::shared_ptr<P2PParams>& parameters,
                                               const std::shared_ptr<P2PClientInfo>& client,
                                               const std::string& json,
                                               const std::shared_ptr<aio::HTTPClient>& httpClient);
    // The control connection to the relay, opened on first use once the
    // relay stream has begun (the relay knows this client by then); null
    // before that or when it cannot be made.
    std::shared_ptr<aio::HTTPClient> controlConnection();

    std::shared_ptr<RelayVer1ProtocolVar> ver1Var() const {
        return std::dynamic_pointer_cast<RelayVer1ProtocolVar>(var);
    }
    const std::shared_ptr<aio::HTTPClient>& stream() const { return streamClient; }

protected:
    // The status a stream answer means the relay stream has begun: 200 for
    // the HTTPS versions, 101 for the WebSocket one.
    virtual int32_t streamStartStatus() const { return 200; }
    // Whether the stream's bytes go straight into the receive buffer as
    // the stream client's body buffer.
    virtual bool streamIntoBodyBuffer() const { return true; }
    void dropStreamClient();
    // True for an event of a client this protocol has dropped (a relay
    // closes after each refusal); the event is ignored and a timed wait it
    // interrupted goes on.
    bool ignoreStale(const std::shared_ptr<P2PProtocolHttpMsg>& msg);
    // Ends the attempt with 600202, which makes the relay service start
    // again from its first state.
    void restartRelay();

    bool newStreamClient = true;
    std::shared_ptr<aio::HTTPClient> streamClient;
    std::shared_ptr<aio::HTTPClient> controlClient;
    std::shared_ptr<LockedBuffer> recvBuffer;

private:
    void onStreamBytes(const char* data, int length);
    // Held bytes into the handed-over buffer as far as they fit; once none
    // are left, later reads go straight into it. Called with heldMutex_
    // (and, first, the stream transport's mutex) held.
    void moveHeld();
    std::unique_lock<std::recursive_mutex> lockStreamTransport();

    // Guards the two below: stream bytes arrive on the client's runner
    // thread (with the transport's mutex held, which is taken first).
    std::mutex heldMutex_;
    std::string heldBytes_;
    std::shared_ptr<LockedBuffer> bytesTarget_;
    // The buffer waits to become the stream client's body buffer until the
    // held bytes are in.
    bool attachPending_ = false;
    // Set while held bytes wait for room in the handed-over buffer; read
    // without the mutex by the protocol's thread to decide on a pass.
    std::atomic<bool> heldPending_{false};
};

}  // namespace knet::p2p
