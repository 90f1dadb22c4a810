#pragma once

#include <functional>
#include <memory>
#include <string>

#include "net/p2p/p2p_protocol.h"
#include "net/p2p/stun_protocol_var.h"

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

private:
    void stunPrepare(StunProtocolVar& v);
    int32_t pollMappedAddress(StunProtocolVar& v);
    int32_t readLanAddress(StunProtocolVar& v);
    void startLanProbe();
    void askUpnp();
    void postToSelf(std::function<void(StunProtocol&)> call);
    void dropLanClient();
};

}  // namespace knet::p2p
