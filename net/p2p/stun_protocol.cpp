#include "net/p2p/stun_protocol.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <utility>

#include "net/aio/runner_options.h"
#include "net/aio/tcp_client.h"
#include "net/aio/udp_client.h"
#include "net/p2p/p2p_error.h"
#include "net/p2p/stun_client.h"
#include "net/p2p/upnp_helper.h"
#include "net/p2p/upnp_mapping_worker.h"
#include "net/utils/address.h"
#include "net/utils/url.h"
#include "util/log/log.h"

namespace knet::p2p {

namespace {

constexpr const char* kTag = "p2p";
constexpr int kDefaultHttpsPort = 443;
constexpr int64_t kValidPortLimit = 65536;

}  // namespace

StunProtocol::StunProtocol() = default;

StunProtocol::~StunProtocol() {
    clearProbeSockets();
    for (PunchSocket* s : {&baseSock, &fpSock}) {
        if (s->client) s->client->setCallbacks(aio::ClientCallbacks{});
    }
    dropLanClient();
    if (stunClient) stunClient->reset(true);
}

kutil::ErrorHolder StunProtocol::init(std::shared_ptr<P2PParams> p, std::shared_ptr<P2PClientInfo> c,
                                      std::shared_ptr<P2PServerInfo> s) {
    if (var) var->p2pFlag = 1;
    return P2PProtocol::init(std::move(p), std::move(c), std::move(s));
}

int64_t StunProtocol::nextTimeout() {
    const int64_t base = P2PProtocol::nextTimeout();
    if (!stunClient) return base;
    const int64_t delay = stunClient->nextSendDelay();
    return delay < base ? delay : base;
}

void StunProtocol::errorDetail(int32_t code, int32_t& primary, int32_t& secondary) {
    if (code != error::kTimeout) {
        P2PProtocol::errorDetail(code, primary, secondary);
        return;
    }
    int32_t chosen = error::kTimeout;
    switch (effectiveStage()) {
    case kRequestPeerAddr:
    case kIsReadyPeerAddr: chosen = error::kPeerAddrTimeout; break;
    case kPunchSendPassthrough: chosen = error::kPassthroughTimeout; break;
    default: break;
    }
    firstHttpStatus = chosen;
    primary = chosen;
}

std::string StunProtocol::name() { return "Stun" + (var ? var->version : std::string()); }

std::shared_ptr<P2PLogInfo> StunProtocol::logInfo() {
    auto v = stunVar();
    return v ? v->logInfo : nullptr;
}

std::string StunProtocol::publicAddress() {
    auto v = stunVar();
    return v ? v->localPubIp : std::string();
}

void StunProtocol::setNatType(int32_t natType) {
    if (auto v = stunVar()) v->appNatType = natType;
}

std::string StunProtocol::stageName(int32_t s) {
    switch (s) {
    case kPunchPrepare: return "Punch prepare";
    case kPunchSend: return "Punch send";
    case kStunPrepare: return "Stun prepare";
    case kGetLocalWanAddr: return "Get local wan addr";
    case kGetLocalLanAddrByUdp: return "Get local lan addr by udp";
    case kRequestPeerAddr: return "Request peer addr";
    case kIsReadyPeerAddr: return "Isready peer addr";
    case kPunchSuccess: return "Punch success and connecting";
    case kGetStream: return "Getstream";
    case kGetStreamAuth: return "Getstream auth";
    case kUpnp: return "upnp";
    case kGetLocalLanAddrByTcp: return "get local lan addr by tcp";
    case kPunchSendLowTtl: return "punch send low ttl";
    case kPunchSendPassthrough: return "punch send passthrough";
    case kPunchSendHighTtl: return "punch send high ttl";
    case kPunchSendAck: return "punch send ack";
    default: return P2PProtocol::stageName(s);
    }
}

// ---- Phase 1: own addresses ----

kutil::ErrorHolder StunProtocol::getOwnAddrStep() {
    auto begun = stepBegin(kStunPrepare);
    if (kutil::errorCode(begun) != error::kInProgress) return begun;
    auto v = stunVar();
    if (!v) return kutil::makeError(error::kUnavailable);
    int32_t result = error::kInProgress;
    if (stage == kStunPrepare) stunPrepare(*v);
    if (stage == kGetLocalWanAddr) return kutil::errorUnlessZero(pollMappedAddress(*v));
    switch (stage) {
    case kGetLocalLanAddrByUdp: result = readLanAddress(*v); break;
    case kGetLocalLanAddrByTcp:
        startLanProbe();
        if (stage == kUpnp) askUpnp();  // nothing to probe against
        break;
    case kUpnp: askUpnp(); break;
    default: break;
    }
    return kutil::makeError(result);
}

void StunProtocol::stunPrepare(StunProtocolVar& v) {
    if (!stunClient) {
        stunClient = StunClient::create(0);
        v.logInfo->stunStartMs = now();
    }
    const std::string host = serverInfo ? serverInfo->stunHost : std::string();
    stunClient->setServer(host, serverInfo ? serverInfo->stunPort : -1);
    stunClient->setSocket(v.fd);
    v.fd = -1;
    if (notifySemaphore) stunClient->setNotifySemaphore(notifySemaphore);
    changeStage(kGetLocalWanAddr);
    in_addr address{};
    if (inet_pton(AF_INET, host.c_str(), &address) == 1) v.logInfo->stunServerAddr = address.s_addr;
    v.logInfo->appNatType = v.appNatType;
}

int32_t StunProtocol::pollMappedAddress(StunProtocolVar& v) {
    std::string ip;
    int port = 0;
    const int result = stunClient->getMappedAddress(ip, port);
    if (result == 1) {
        // The STUN client's retransmission delay governs the wake-ups.
        stepTimeout = INT64_MAX;
        return error::kInProgress;
    }
    if (result < 0) {
        errorCode = result;
        changeStage(kError);
        return result;
    }
    v.localPubIp = ip;
    v.localPubPort = port;
    auto detached = stunClient->detachSocket();
    if (detached.hasValue()) v.fd = detached.value();
    stunClient->reset(true);
    stunClient.reset();
    kutil::Log::print(kutil::Log::Debug, kTag, "GET_LOCAL_WAN_ADDR, fd:%d(%s:%d)\n", v.fd,
                      v.localPubIp.c_str(), v.localPubPort.load());
    changeStage(kGetLocalLanAddrByUdp);
    v.logInfo->wanAddrMs = now();
    return error::kInProgress;
}

int32_t StunProtocol::readLanAddress(StunProtocolVar& v) {
    int32_t port = -1;
    const int32_t result = getLocalInternalIP(v.fd, v.localPriIp, port);
    if (result == 0 || result == error::kFinished) {
        v.localPriPort = port;
        changeStage(result == 0 ? kUpnp : kGetLocalLanAddrByTcp);
        return error::kInProgress;
    }
    if (v.fd >= 0) ::close(v.fd);
    v.fd = -1;
    changeStage(kError);
    return result;
}

void StunProtocol::postToSelf(std::function<void(StunProtocol&)> call) {
    auto msg = kutil::container::CallbackMessage::create();
    std::weak_ptr<P2PProtocol> weak = weak_from_this();
    msg->callback = [weak, call = std::move(call)](std::shared_ptr<kutil::container::Message>) {
        auto self = std::static_pointer_cast<StunProtocol>(weak.lock());
        if (self) call(*self);
    };
    postMessage(std::move(msg));
}

void StunProtocol::startLanProbe() {
    lanTcpClient = aio::TCPClient::create(aio::signalRunnerOptions);
    std::string host;
    int port = kDefaultHttpsPort;
    utils::splitHostPort(params ? params->relayHttpsServer : std::string(), kDefaultHttpsPort, &host, &port);
    if (host.empty()) {
        // Nothing to probe against: retrying could never succeed and would
        // hold the attempt until its time-out. The phase goes on as after a
        // failed probe.
        dropLanClient();
        kutil::Log::print(kutil::Log::Debug, kTag, "GET_LOCAL_LAN_ADDR_TCP without a relay server, continue\n");
        changeStage(kUpnp);
        return;
    }
    if (lanTcpClient) {
        std::weak_ptr<P2PProtocol> weak = weak_from_this();
        aio::ClientCallbacks callbacks;
        callbacks.onConnected = [weak] {
            if (auto self = std::static_pointer_cast<StunProtocol>(weak.lock())) {
                self->postToSelf([](StunProtocol& p) { p.onLanConnected(); });
            }
        };
        callbacks.onError = [weak](int code) {
            if (auto self = std::static_pointer_cast<StunProtocol>(weak.lock())) {
                self->postToSelf([code](StunProtocol& p) { p.onLanFailed(code); });
            }
        };
        lanTcpClient->setCallbacks(callbacks);
        if (!lanTcpClient->init(host, port)) {
            changeStage(kWait);  // until the connection's result comes
            return;
        }
    }
    dropLanClient();
    kutil::Log::print(kutil::Log::Debug, kTag, "init tcp client failed, retry\n");
    startWait(kGetLocalLanAddrByTcp, kLanProbeRetryMs, true);
}

void StunProtocol::dropLanClient() {
    if (!lanTcpClient) return;
    lanTcpClient->setCallbacks(aio::ClientCallbacks{});
    lanTcpClient->close();
    lanTcpClient.reset();
}

void StunProtocol::onLanConnected() {
    auto v = stunVar();
    if (!v || stage != kWait || previousStage != kGetLocalLanAddrByTcp || !lanTcpClient) return;
    cancelWait();
    std::string ip;
    int port = 0;
    if (!lanTcpClient->getLocalAddress(ip, port)) v->localPriIp = ip;
    kutil::Log::print(kutil::Log::Debug, kTag, "GET_LOCAL_LAN_ADDR_TCP, fd:%d(%s:%d)\n", v->fd,
                      v->localPriIp.c_str(), v->localPriPort.load());
    changeStage(kUpnp);
    dropLanClient();
}

void StunProtocol::onLanFailed(int32_t code) {
    if (stage != kWait || previousStage != kGetLocalLanAddrByTcp || !lanTcpClient) return;
    cancelWait();
    lastSocketError = code;
    kutil::Log::print(kutil::Log::Debug, kTag, "GET_LOCAL_LAN_ADDR_TCP error occurs, but conntinue, %d\n",
                      code);
    changeStage(kUpnp);
    dropLanClient();
}

void StunProtocol::askUpnp() {
    if (!upnpHelper || !upnpWorker || upnpHelper->stateNow() != UPnPHelper::Ready) {
        changeStage(kFinish);
        return;
    }
    const std::string external = upnpHelper->externalIp();
    if (external.empty() || utils::isPrivateIPv4Address(external) || external == "0.0.0.0") {
        kutil::Log::print(kutil::Log::Debug, kTag,
                          "[LumP2PUPNP] UPnP is not support, External IP is private ipv4: %s\n",
                          external.c_str());
        changeStage(kFinish);
        return;
    }
    std::weak_ptr<P2PProtocol> weak = weak_from_this();
    std::shared_ptr<StunProtocolVar> shared = stunVar();
    UPnPHelper* helper = upnpHelper;
    const bool queued = upnpWorker->post([weak, shared, helper] {
        if (weak.expired()) return;
        auto mapped = helper->addPortMapping(static_cast<unsigned>(shared->localPriPort.load()),
                                             static_cast<unsigned>(shared->localPubPort.load()));
        if (!mapped.hasValue() || mapped.value() == 0) return;
        const int64_t port = static_cast<int64_t>(mapped.value());
        if (auto self = std::static_pointer_cast<StunProtocol>(weak.lock())) {
            self->postToSelf([port](StunProtocol& p) { p.onUpnpResult(port); });
        }
    });
    if (!queued) {
        changeStage(kFinish);
        return;
    }
    startWait(kStunPrepare, kUpnpWaitMs, true);
}

void StunProtocol::onUpnpResult(int64_t port) {
    const bool waitingForIt = stage == kUpnp || (stage == kWait && waitTarget == kStunPrepare);
    if (!waitingForIt) return;
    auto v = stunVar();
    if (!v) return;
    cancelWait();
    if (port >= 0 && port < kValidPortLimit) {
        kutil::Log::print(kutil::Log::Debug, kTag, "[LumP2PUPNP] AddPort success, %s:%d\n", v->localPubIp.c_str(),
                          static_cast<int>(port));
        v->localPubPort = static_cast<int32_t>(port);
        v->logInfo->punchFlags |= P2PStunLogInfo::kFlagUpnpMapped;
    } else {
        kutil::Log::print(kutil::Log::Debug, kTag, "[LumP2PUPNP] Error in AddPort, ret: %lld\n",
                          static_cast<long long>(port));
    }
    changeStage(kFinish);
}

int32_t StunProtocol::getLocalInternalIP(int fd, std::string& ip, int32_t& port) {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        kutil::Log::print(kutil::Log::Debug, kTag, "getLocalInternalIP, getsockname error..\n");
        return error::kLocalAddress;
    }
    if (address.ss_family != AF_INET) {
        kutil::Log::print(kutil::Log::Debug, kTag, "getLocalInternalIP, ignore ipv6\n");
        return error::kLocalAddress;
    }
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof(text));
    ip = text;
    port = ntohs(v4->sin_port);
    kutil::Log::print(kutil::Log::Debug, kTag, "getLocalInternalIP:local ip=%s:port=%d\n", ip.c_str(), port);
    if (port == 0) {
        kutil::Log::print(kutil::Log::Debug, kTag, "GetLocalInternalPort, getsockname port = 0\n");
        return error::kLocalAddress;
    }
    if (ip == "0.0.0.0") {
        kutil::Log::print(kutil::Log::Debug, kTag, "getLocalInternalIP, getsockname 0.0.0.0\n");
        return error::kFinished;
    }
    return 0;
}

// ---- Phase 2: the device's address ----

kutil::ErrorHolder StunProtocol::getPeerAddrStep() {
    auto begun = stepBegin(kRequestPeerAddr);
    if (kutil::errorCode(begun) != error::kInProgress) return begun;
    auto body = std::make_shared<std::string>();
    if (stage == kRequestPeerAddr) {
        buildRequestP2PBody(body);
    } else if (stage == kIsReadyPeerAddr) {
        buildIsReadyBody(body);
    } else {
        return begun;
    }
    if (body->empty()) {
        errorCode = error::kBadBody;
        changeStage(kError);
        return kutil::makeError(error::kBadBody);
    }
    sendDeviceRequest(body);
    return begun;
}

kutil::ErrorHolder StunProtocol::checkResponse(const std::shared_ptr<gateway::HTTPResponse>& response,
                                               const std::shared_ptr<P2PProtocolHttpMsg>&) {
    switch (stage) {
    case kRequestPeerAddr:
    case kIsReadyPeerAddr:
    case kPunchSendPassthrough: {
        cancelWait();
        const int32_t status = static_cast<int32_t>(static_cast<uint64_t>(response->status) & 0xFFFFFFFFu);
        if (status == 200) return nullptr;
        kutil::Log::print(kutil::Log::Error, kTag, "got %d when getPeerAddr\n", status);
        return kutil::makeError(error::kHttpStatus);
    }
    case kPunchSuccess:
        kutil::Log::print(kutil::Log::Debug, kTag, "[StunPunch]receive a http packet, punch role is:%d\n",
                          punchRole);
        return kutil::makeError(punchRole == 1 || punchRole == 2 ? error::kFinished : error::kInProgress);
    default: return kutil::makeError(error::kInProgress);
    }
}

void StunProtocol::handleReply(const std::shared_ptr<P2PProtocolHttpMsg>& msg) {
    if (stage == kPunchSendPassthrough) {
        handlePassthroughReply(msg);
        return;
    }
    if (stage != kRequestPeerAddr && stage != kIsReadyPeerAddr) return;
    auto v = stunVar();
    const std::string text = msg && msg->body ? *msg->body : std::string();
    auto parsed = stage == kRequestPeerAddr ? parseRequestP2PReply(text) : parseIsReadyReply(text);
    if (parsed) {
        errorCode = *parsed;
        changeStage(kError);
        return;
    }
    if (v && v->peerReady) {
        changeStage(kFinish);
    } else if (stage == kRequestPeerAddr) {
        changeStage(kIsReadyPeerAddr);
    } else {
        startWait(kIsReadyPeerAddr, kReadyPollMs, true);
    }
}

}  // namespace knet::p2p
