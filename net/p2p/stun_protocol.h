#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "net/p2p/p2p_protocol.h"
#include "net/p2p/stun_protocol_var.h"
#include "net/p2p/stun_punch.h"

namespace knet::aio {
class TCPClient;
}

namespace knet::p2p {

class StunClient;
class UPnPHelper;
class UpnpMappingWorker;

// One attempt to reach a device straight over UDP through both sides' NATs,
// in three phases the STUN service drives: the own addresses (a STUN query
// with the very socket that will punch, the LAN address, a UPnP mapping),
// the exchange of addresses with the device through the cloud, and the
// punch. The versions supply the bodies, the reply readers and the stream
// phase over the won link.
//
// Threads: every operation runs on the thread that steps the owning
// service. The STUN client's and the LAN probe's callbacks and the UPnP
// mapping task only post messages (they hold the protocol weakly); the
// mapping task holds the var shared, so the ports it reads outlive it.
class StunProtocol : public P2PProtocol {
public:
    enum StunStage : int32_t {
        kPunchPrepare = 101,
        kPunchSend = 102,
        kStunPrepare = 103,
        kGetLocalWanAddr = 104,
        kGetLocalLanAddrByUdp = 105,
        kRequestPeerAddr = 106,
        kIsReadyPeerAddr = 107,
        kPunchSuccess = 108,
        kGetStream = 109,
        kGetStreamAuth = 110,
        kUpnp = 111,
        kGetLocalLanAddrByTcp = 112,
        kPunchSendLowTtl = 113,
        kPunchSendPassthrough = 114,
        kPunchSendHighTtl = 115,
        kPunchSendAck = 116,
    };
    // How long phase 1 waits for a UPnP mapping before it starts again.
    static constexpr int64_t kUpnpWaitMs = 2000;
    // Pause before a LAN probe that could not even start is tried again.
    static constexpr int64_t kLanProbeRetryMs = 500;
    // Pause between two readiness polls.
    static constexpr int64_t kReadyPollMs = 1000;

    StunProtocol();
    ~StunProtocol() override;

    kutil::ErrorHolder init(std::shared_ptr<P2PParams> params, std::shared_ptr<P2PClientInfo> clientInfo,
                            std::shared_ptr<P2PServerInfo> serverInfo) override;
    int64_t nextTimeout() override;
    void errorDetail(int32_t code, int32_t& primary, int32_t& secondary) override;
    std::string name() override;
    std::shared_ptr<P2PLogInfo> logInfo() override;
    kutil::ErrorHolder checkResponse(const std::shared_ptr<gateway::HTTPResponse>& response,
                                     const std::shared_ptr<P2PProtocolHttpMsg>& msg) override;
    void handleReply(const std::shared_ptr<P2PProtocolHttpMsg>& msg) override;
    std::string stageName(int32_t stage) override;
    void refreshLifeTime() override {}
    void fillAdditionalInfos(P2PAdditionalInfos&) override {}

    virtual kutil::ErrorHolder getOwnAddrStep();
    virtual kutil::ErrorHolder getPeerAddrStep();
    virtual kutil::ErrorHolder sendStreamHeaderStep() = 0;
    virtual kutil::ErrorHolder punchStep();
    // True when the stream header goes out right after the punch.
    virtual bool streamHeaderAtConnect() { return false; }
    virtual kutil::ErrorHolder buildRequestP2PBody(std::shared_ptr<std::string> body) = 0;
    virtual kutil::ErrorHolder parseRequestP2PReply(const std::string& reply) = 0;
    virtual kutil::ErrorHolder buildIsReadyBody(std::shared_ptr<std::string> body) = 0;
    virtual kutil::ErrorHolder parseIsReadyReply(const std::string& reply) = 0;
    virtual kutil::ErrorHolder buildPassthroughBody(std::shared_ptr<std::string> body) = 0;
    virtual kutil::ErrorHolder parsePassthroughReply(const std::string& reply) = 0;
    // The same peer-address, readiness and passthrough exchanges under the
    // names the signalling messages carry ("request_p2p", "is_p2p_ready",
    // "is_punch_ready").
    kutil::ErrorHolder buildRequestP2P(std::shared_ptr<std::string> body) {
        return buildRequestP2PBody(std::move(body));
    }
    kutil::ErrorHolder buildIsP2pReady(std::shared_ptr<std::string> body) { return buildIsReadyBody(std::move(body)); }
    kutil::ErrorHolder parseIsP2pReadyReply(const std::string& reply) { return parseIsReadyReply(reply); }
    kutil::ErrorHolder buildIsPunchReady(std::shared_ptr<std::string> body) {
        return buildPassthroughBody(std::move(body));
    }
    kutil::ErrorHolder parseIsPunchReadyReply(const std::string& reply) { return parsePassthroughReply(reply); }

    // The own public address learnt by the first phase; empty before.
    virtual std::string publicAddress();
    // This client's NAT type, handed over when the service is created.
    virtual void setNatType(int32_t natType);
    // The context's port mapper and the worker its requests run on; both
    // outlive the protocol (the context stops the worker first).
    void setUpnpHelper(UPnPHelper* helper) { upnpHelper = helper; }
    void setUpnpWorker(UpnpMappingWorker* worker) { upnpWorker = worker; }

    std::shared_ptr<StunProtocolVar> stunVar() const { return std::dynamic_pointer_cast<StunProtocolVar>(var); }

    // The local IPv4 address and port of `fd`: success, 600201 when it is
    // bound to 0.0.0.0, -600211 when unreadable, IPv6 or port 0.
    static int32_t getLocalInternalIP(int fd, std::string& ip, int32_t& port);

    // Handles one received punch datagram or socket error: 600205 the base
    // socket won, 600204 the fixed-port socket won (the won socket is in the
    // var's `fd`), 600203 keep going, 0 nothing to do, negative the attempt
    // failed. The versions build their stream client on a win.
    virtual int32_t PunchInnerStep(const std::shared_ptr<PunchRecvMsg>& msg);
    // Lets go of the punch and probe sockets once the stream client holds
    // the won socket.
    void releasePunchSockets(StunProtocolVar& v);

    int32_t role() const { return punchRole; }
    int32_t fixedPortMode() const { return fpMode; }
    bool holdsSlot() const { return holdsProbeSlot; }
    size_t probeSocketCount() const { return probeSockets.size(); }
    const PunchSocket& basePunchSocket() const { return baseSock; }
    const PunchSocket& fixedPortPunchSocket() const { return fpSock; }

protected:
    // Run on this protocol's thread from posted messages.
    void onUpnpResult(int64_t port);
    void onLanConnected();
    void onLanFailed(int32_t code);

    std::shared_ptr<StunClient> stunClient;  // only during stages 103 and 104
    std::shared_ptr<aio::TCPClient> lanTcpClient;  // only during stage 112
    int32_t lastSocketError = 0;
    int32_t punchRole = 3;
    UPnPHelper* upnpHelper = nullptr;         // the context's; not owned
    UpnpMappingWorker* upnpWorker = nullptr;  // the context's; not owned

    // The punch (stages 101, 102, 113-116).
    PunchSocket baseSock;
    PunchSocket fpSock;
    std::string fpTargetIp;
    int32_t fpTargetPort = -1;
    int32_t fpMode = 0;
    bool passthroughAcked = false;
    bool holdsProbeSlot = false;
    // Probe sockets of the drilling role by local port; only the protocol
    // thread touches the map (the callbacks post the client they hold).
    std::unordered_map<int32_t, std::shared_ptr<aio::UDPClient>> probeSockets;

    void clearProbeSockets();
    // The socket callbacks (I/O threads): build a message and post it.
    int OnRecv(const std::shared_ptr<aio::UDPClient>& client, const char* data, int length);
    int OnRecvFp(const std::shared_ptr<aio::UDPClient>& client, const char* data, int length);
    int OnrecvProbe(const std::shared_ptr<aio::UDPClient>& client, const char* data, int length, int32_t localPort);
    void OnError(int32_t code);

private:
    int32_t InitpunchCtx_(StunProtocolVar& v);
    void setupPunchSockets();
    void installCallbacks(const std::shared_ptr<aio::UDPClient>& client, int kind, int32_t localPort);
    void postPunchMessage(std::shared_ptr<PunchRecvMsg> msg);
    std::shared_ptr<PunchRecvMsg> receivedMessage(const std::shared_ptr<aio::UDPClient>& from, const char* data,
                                                  int length);
    PunchSocket* socketOf(const PunchRecvMsg& msg);
    bool fromPeer(const StunProtocolVar& v, const std::string& ip) const;
    void choosePunchRole(StunProtocolVar& v);
    void originRound(StunProtocolVar& v);
    void lowTtlRound(StunProtocolVar& v);
    void highTtlRound(StunProtocolVar& v);
    // Asks the device to confirm the punch: always the plain device request
    // on the device service; its answer is dropped once a punch socket won.
    void sendPassthroughRequest(std::shared_ptr<std::string> body);
    void handlePassthroughReply(const std::shared_ptr<P2PProtocolHttpMsg>& msg);
    int32_t stunSendSyn(bool ack, PunchSocket& sock, const std::string& ip, int32_t port);
    int32_t stunSendLowTTLSyn(PunchSocket& sock, const std::string& ip, int32_t port, bool useProbes);
    int32_t stunSendHighTTLSyn(PunchSocket& sock, const std::string& ip, int32_t port, bool predict);
    int32_t stunSendAck(PunchSocket& sock);
    int32_t sendTo(PunchSocket& sock, const std::string& ip, int32_t port, const std::string& payload);
    void sendProbes(StunProtocolVar& v, const std::string& ip, int32_t port, int32_t ttl);
    int32_t punchSucceeded(StunProtocolVar& v, PunchSocket& sock, const PunchRecvMsg& msg);

    void stunPrepare(StunProtocolVar& v);
    int32_t pollMappedAddress(StunProtocolVar& v);
    int32_t readLanAddress(StunProtocolVar& v);
    void startLanProbe();
    void askUpnp();
    void postToSelf(std::function<void(StunProtocol&)> call);
    void dropLanClient();
};

}  // namespace knet::p2p
