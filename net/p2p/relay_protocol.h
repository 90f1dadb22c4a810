#pragma once

#include <memory>
#include <string>

#include "net/aio/http_client.h"
#include "net/p2p/p2p_log_info.h"
#include "net/p2p/p2p_protocol.h"

namespace knet::p2p {

namespace error {
// An overall time-out after the relay answered 410 (its session was gone).
constexpr int32_t kRelayGone = -600225;
// The device's answers: its relay session already stands (a success), and
// "ask again with privacy authorisation".
constexpr int32_t kRelayPrepared = -80703;
constexpr int32_t kPrivacyAuth = -52212;
}  // namespace error

// The log record of one relay attempt; nothing beyond the common fields.
struct P2PRelayLogInfo : P2PLogInfo {};

// What every relay version keeps of one attempt.
struct RelayProtocolVar : P2PProtocolVar {
    bool preRelayLeft = false;  // the pre-relay stream was claimed for a real stream
    std::string shareId;    // from the share list of a shared device
    std::string token;      // as the relay and the device see it ("token", "X-Token")
    std::string relayHost;  // host:port of the relay's HTTPS endpoint
    std::string requestId;  // client uuid + process-wide counter: player or bidirection id
    std::string userAgent;
    std::shared_ptr<P2PRelayLogInfo> logRecord = std::make_shared<P2PRelayLogInfo>();
};

// The relay session state of versions 1.1, 1.2, 1.3 (and 2.0 below).
struct RelayVer1ProtocolVar : RelayProtocolVar {
    bool isPrepared = false;
    bool heartbeatDue = false;
    int32_t retryCount = 0;     // 204/404/504 answers since the last success
    int32_t redirectCount = 0;  // 301 redirects followed in this attempt ("X-Redirect-Times")
    std::string sid;
    std::string cookie;  // relay affinity value, sent as "Cookie"
    std::string relayPath;
    std::string streamClientId;  // "X-Client-Id" of the relay's stream answer
};

struct RelayVer2ProtocolVar : RelayVer1ProtocolVar {
    bool requestRelayRequired = true;  // the device must still be asked to push
};

// An HTTP client event on its way to the protocol's thread.
struct RelayProtocolMsg : P2PProtocolHttpMsg {
    std::shared_ptr<aio::HTTPClient> client;
};

// The operations the relay service drives a relay attempt with, and what the
// relay versions share: start-up, the token forms, the relay client wiring
// and the time-out refinement after a 410.
//
// Threads: everything runs on the P2P processing thread except the three
// client callbacks, which run on the client's runner thread and only post
// into the locked queue through weak references.
class RelayProtocol : public P2PProtocol {
public:
    kutil::ErrorHolder init(std::shared_ptr<P2PParams> params, std::shared_ptr<P2PClientInfo> clientInfo,
                            std::shared_ptr<P2PServerInfo> serverInfo) override;
    bool stop() override { return !hasConnection(); }
    void errorDetail(int32_t code, int32_t& primary, int32_t& secondary) override;
    std::string name() override { return "Relay" + (var ? var->version : std::string()); }
    std::shared_ptr<P2PLogInfo> logInfo() override;
    void useAlternateAccess() override;
    void useSharedAccess() override;
    void useDefaultAccess() override;

    virtual kutil::ErrorHolder getRelayServerStep() = 0;
    virtual kutil::ErrorHolder notifyPeerStep() = 0;
    virtual kutil::ErrorHolder preRelayStep() = 0;
    virtual bool lifeTimeRequestPending() = 0;
    virtual void markStreamOrder() = 0;
    // Marks pre-relay as left; the versions read `take` first.
    virtual void leavePreRelay(bool take) {
        (void)take;
        if (auto v = relayVar()) v->preRelayLeft = true;
    }
    // True when the stream is ready as soon as the relay connects.
    virtual bool readyAtConnect() { return false; }
    virtual void buildUserAgent();
    virtual bool hasConnection() = 0;
    // The message's client has connected.
    virtual void onConnected(const std::shared_ptr<RelayProtocolMsg>& msg) { (void)msg; }

    // Pre-relay was asked for and has not been left.
    bool isPreRelay() const {
        if (!params || !params->preRelay) return false;
        auto v = relayVar();
        return !(v && v->preRelayLeft);
    }

    // Wires the client to this protocol and connects it to the var's relay host.
    kutil::ErrorHolder connectRelayClient(const std::shared_ptr<aio::HTTPClient>& client, bool watchConnect);
    // With rawFlag the transport's bytes bypass the client's body-buffer hook.
    virtual void attachClientCallbacks(const std::shared_ptr<aio::HTTPClient>& client, bool watchConnect,
                                       bool rawFlag);

    std::shared_ptr<RelayProtocolVar> relayVar() const {
        return std::dynamic_pointer_cast<RelayProtocolVar>(var);
    }
    // The process-wide number the next attempt's request id ends in.
    static int32_t nextRequestNumber();

protected:
    void onClientError(const std::shared_ptr<aio::HTTPClient>& client, int code);
    void onClientData(const std::shared_ptr<aio::HTTPClient>& client, const char* data, int length);
    void onClientConnected(const std::shared_ptr<aio::HTTPClient>& client);
};

}  // namespace knet::p2p
