// The punch phase of a STUN attempt: the role from both NAT types, the
// punch sockets, the four sending strategies, every received datagram and
// the hand-over of the won socket.

#include "net/p2p/stun_punch.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/random.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "net/aio/runner_options.h"
#include "net/aio/udp_client.h"
#include "net/p2p/p2p_context.h"
#include "net/p2p/p2p_error.h"
#include "net/p2p/stun_protocol.h"
#include "net/utils/address.h"
#include "util/log/log.h"

namespace knet::p2p {

namespace punch {

std::atomic<int32_t> probeSlotCount{0};
std::atomic<int32_t> defaultTtl{0};

int32_t decidePunchRole(int32_t a, int32_t d, bool cooperation, bool hasRequestTimes, bool undifferentiated,
                        int32_t n) {
    if (!cooperation) return kRoleNoCooperation;
    if (hasRequestTimes && a == kNatSymmetric && d == kNatSymmetric) {
        // Both sides symmetric: successive requests retreat one side or both
        // to port-restricted, so that some request tries each combination.
        const int32_t a2 = n % 2 != 0 ? a : kNatPortRestricted;
        const int32_t d2 = n % 3 != 0 ? d : kNatPortRestricted;
        kutil::Log::print(kutil::Log::Debug, "p2p", "[StunPunch]8-8 need Retreat punchCount:%d, app %d->%d, dev %d->%d\n",
                          n, a, a2, d, d2);
        a = a2;
        d = d2;
    }
    if (a == kNatPortRestricted) {
        if (d == kNatPortRestricted) return undifferentiated ? kRoleOriginPassthrough : kRoleThrough;
        if (d == kNatSymmetric) return kRoleThrough;
        return undifferentiated ? kRoleOriginPassthrough : kRoleOrigin;
    }
    if (a >= kNatSymmetric && d >= kNatSymmetric) return kRoleThrough;
    if (a == kNatSymmetric && d == kNatPortRestricted) return kRoleDrilling;
    return undifferentiated ? kRoleOriginPassthrough : kRoleOrigin;
}

int32_t fixedPort(int32_t port) {
    // In 64 bits: the port may come from the device, unchecked.
    const int64_t raised = int64_t{port} + 1000;
    return static_cast<int32_t>(raised < 65536 ? raised : (raised % 65536) + 49152);
}

int32_t lowTtl(int32_t hops) { return hops > 0 ? hops + 1 : kLowTtlUnknownHops; }

std::string ackOf(const std::string& sid) {
    std::string ack = sid;
    if (!ack.empty()) ack[0] = static_cast<char>(static_cast<unsigned char>(ack[0]) + 1);
    return ack;
}

Datagram classify(const std::string& payload, bool udtHandshake, const std::string& sid) {
    if (sid.empty()) return Datagram::Trash;
    if (payload == sid) return Datagram::Syn;
    if (udtHandshake) return Datagram::UdtHandshake;
    if (payload == ackOf(sid)) return Datagram::Ack;
    return Datagram::Trash;
}

bool isUdtHandshake(const char* data, int length) {
    // A UDT 4 control packet header (16 bytes: flag bit and type 0, reserved,
    // additional info, time stamp, destination socket) and the 48-byte
    // handshake body, which opens with version 4 and socket type 1 or 2.
    constexpr int kHandshakeBytes = 64;
    if (!data || length != kHandshakeBytes) return false;
    const auto* b = reinterpret_cast<const unsigned char*>(data);
    if (b[0] != 0x80 || b[1] != 0 || b[2] != 0 || b[3] != 0) return false;
    auto word = [b](int at) {
        return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
    };
    const uint32_t version = word(16);
    const uint32_t socketType = word(20);
    return version == 4 && (socketType == 1 || socketType == 2);
}

}  // namespace punch

namespace {

constexpr const char* kTag = "p2p";
constexpr int kCallbackBase = 0;
constexpr int kCallbackFixed = 1;
constexpr int kCallbackProbe = 2;
constexpr int32_t kHighestPort = 65535;

bool isPort(int32_t port) { return port >= 0 && port <= kHighestPort; }

bool setTtl(aio::UDPClient& client, int32_t ttl) {
    const int value = ttl;
    return !client.setSockOpt(IPPROTO_IP, IP_TTL, &value, sizeof(value));
}

bool getTtl(aio::UDPClient& client, int32_t& ttl) {
    int value = 0;
    socklen_t length = sizeof(value);
    if (client.getSockOpt(IPPROTO_IP, IP_TTL, &value, &length)) return false;
    ttl = value;
    return true;
}

int32_t restoredTtl() {
    const int32_t ttl = punch::defaultTtl.load();
    return ttl < 1 ? punch::kFallbackTtl : ttl;
}

uint32_t randomWord() {
    uint32_t value = 0;
    if (getrandom(&value, sizeof(value), 0) != static_cast<ssize_t>(sizeof(value))) value = 0;
    return value;
}

std::shared_ptr<aio::UDPClient> newPunchClient() {
    auto client = aio::UDPClient::create(aio::signalRunnerOptions);
    if (!client) return nullptr;
    // Every socket hears any sender: a NAT may map the device to any port.
    // What counts is decided on the protocol thread from the source address.
    client->setAcceptAnyPeer(true);
    client->setReadTimeout(-1);
    return client;
}

}  // namespace

// ---- Set-up ----

int32_t StunProtocol::InitpunchCtx_(StunProtocolVar& v) {
    // A port outside the port range is no address to punch to; an unknown
    // LAN port (-1) only costs the LAN datagrams.
    if (v.peerPubIp.empty() || !isPort(v.peerPubPort)) return error::kNoPeerWan;
    if (v.peerPriPort != -1 && !isPort(v.peerPriPort)) return error::kNoPeerWan;
    kutil::Log::print(kutil::Log::Debug, kTag, "[StunPunch]peer wan ip-port:%s:%d, peer lan ip-port:%s:%d, %d\n",
                      v.peerPubIp.c_str(), v.peerPubPort, v.peerPriIp.c_str(), v.peerPriPort, v.devNatType);
    for (PunchSocket* s : {&baseSock, &fpSock}) {
        if (s->client && s->client->hasSocket()) s->client->close();
    }
    if (v.localPriPort.load() == v.localPubPort.load()) {
        fpMode |= punch::kOwnPortKept;
        kutil::Log::print(kutil::Log::Debug, kTag, "[StunPunch]keep own port: %d\n", v.localPriPort.load());
    }
    fpTargetIp = v.peerPubIp;
    fpTargetPort = v.peerPubPort;
    if (v.peerPriPort == v.peerPubPort) {
        fpTargetPort = punch::fixedPort(v.peerPriPort);
        fpMode |= punch::kDevicePortKept;
        kutil::Log::print(kutil::Log::Debug, kTag, "[StunPunch]base port: %d, fixed port: %d\n", v.peerPriPort,
                          fpTargetPort);
    }
    baseSock.client = newPunchClient();
    kutil::ErrorHolder made = baseSock.client ? baseSock.client->attachAndBind(v.peerPubIp, v.peerPubPort, v.fd)
                                              : kutil::makeError(error::kUnavailable);
    if (made) {
        kutil::Log::print(kutil::Log::Debug, kTag, "[StunPunch]InitpunchCtx_ init fd udpclient error!\n");
        lastSocketError = *made;
        return *made;
    }
    if (fpMode != 0) {
        fpSock.client = newPunchClient();
        kutil::ErrorHolder fp;
        if (!fpSock.client) {
            fp = kutil::makeError(error::kUnavailable);
        } else if (fpMode == punch::kDevicePortKept) {
            // The same socket as the base one, aimed at the device's fixed
            // port: the same client, so the socket has one reader, its
            // sends stay in order and it is handed on once.
            fpSock.client = baseSock.client;
        } else {
            fp = fpSock.client->bind(fpTargetIp, fpTargetPort, v.localPriIp,
                                     punch::fixedPort(v.localPriPort.load()));
        }
        if (fp) {
            kutil::Log::print(kutil::Log::Debug, kTag, "[StunPunch]InitpunchCtx_ init fdfp udpclient error!\n");
            lastSocketError = *fp;
        }
    }
    v.fd = -1;
    auto& info = *v.logInfo;
    info.punchFlags = 0;
    if (v.localPubIp == v.peerPubIp && v.localPubPort.load() == v.peerPubPort) info.punchFlags |= punch::kFlagSameWan;
    if (fpMode != 0) info.punchFlags |= punch::kFlagFixedPort;
    setupPunchSockets();
    return 0;
}

void StunProtocol::setupPunchSockets() {
    baseSock.name = punch::kBaseName;
    fpSock.name = punch::kFixedPortName;
    if (baseSock.client) installCallbacks(baseSock.client, kCallbackBase, -1);
    // With fpMode 2 both clients share one socket; its datagrams reach the
    // base client, which tells them apart by source port.
    if (fpSock.client && fpSock.client != baseSock.client && fpSock.client->hasSocket()) {
        installCallbacks(fpSock.client, kCallbackFixed, -1);
    }
}

void StunProtocol::installCallbacks(const std::shared_ptr<aio::UDPClient>& client, int kind, int32_t localPort) {
    std::weak_ptr<P2PProtocol> weakSelf = weak_from_this();
    std::weak_ptr<aio::UDPClient> weakClient = client;
    aio::ClientCallbacks callbacks;
    callbacks.onReceive = [weakSelf, weakClient, kind, localPort](const char* data, int length) -> int {
        auto self = std::static_pointer_cast<StunProtocol>(weakSelf.lock());
        auto client = weakClient.lock();
        if (!self || !client) return length;
        if (kind == kCallbackBase) return self->OnRecv(client, data, length);
        if (kind == kCallbackFixed) return self->OnRecvFp(client, data, length);
        self->OnrecvProbe(client, data, length, localPort);
        return length;
    };
    callbacks.onError = [weakSelf, weakClient](int code) {
        auto self = std::static_pointer_cast<StunProtocol>(weakSelf.lock());
        if (self && !weakClient.expired()) self->OnError(code);
    };
    client->setCallbacks(callbacks);
}

// ---- Receive path (I/O threads) ----

std::shared_ptr<PunchRecvMsg> StunProtocol::receivedMessage(const std::shared_ptr<aio::UDPClient>& from,
                                                            const char* data, int length) {
    auto msg = std::make_shared<PunchRecvMsg>();
    const size_t n = data && length > 0 ? strnlen(data, static_cast<size_t>(length)) : 0;
    msg->data.assign(data ? data : "", n);
    msg->udtHandshake = punch::isUdtHandshake(data, length);
    if (from) {
        msg->fromIp = from->lastPeerAddress();
        msg->fromPort = from->lastPeerPort();
    }
    return msg;
}

int StunProtocol::OnRecv(const std::shared_ptr<aio::UDPClient>& client, const char* data, int length) {
    auto msg = receivedMessage(client, data, length);
    kutil::Log::print(kutil::Log::Debug, kTag, "StunProtocol OnRecv, %s:%d, size(%d)%s\n", msg->fromIp.c_str(),
                      msg->fromPort, length, msg->data.c_str());
    // I/O thread: fpMode and fpTargetPort are set before the callbacks are
    // installed and stay while they are.
    msg->client = client;
    msg->onFixedPort = fpMode == punch::kDevicePortKept && msg->fromPort == fpTargetPort;
    postPunchMessage(std::move(msg));
    return length;
}

int StunProtocol::OnRecvFp(const std::shared_ptr<aio::UDPClient>& client, const char* data, int length) {
    auto msg = receivedMessage(client, data, length);
    kutil::Log::print(kutil::Log::Debug, kTag, "StunProtocol OnRecvFp, %s:%d, size(%d)%s\n", msg->fromIp.c_str(),
                      msg->fromPort, length, msg->data.c_str());
    msg->client = client;
    postPunchMessage(std::move(msg));
    return length;
}

int StunProtocol::OnrecvProbe(const std::shared_ptr<aio::UDPClient>& from, const char* data, int length,
                              int32_t localPort) {
    auto msg = receivedMessage(from, data, length);
    kutil::Log::print(kutil::Log::Debug, kTag, "StunProtocol OnrecvProbe, %s:%d, local %d, size(%d)%s\n",
                      msg->fromIp.c_str(), msg->fromPort, localPort, length, msg->data.c_str());
    // Counted on the client that received it: the protocol thread knows
    // whether that is the base socket (after a swap) or a probe socket that
    // may take its place, so nothing here reads the protocol's state.
    msg->client = from;
    postPunchMessage(std::move(msg));
    return length;
}

void StunProtocol::OnError(int32_t code) {
    kutil::Log::print(kutil::Log::Error, kTag, "Stun(%p) OnError, error code: %d, current stage(%d)\n",
                      static_cast<void*>(this), code, stage);
    auto msg = std::make_shared<PunchRecvMsg>();
    msg->errorCode = code;
    postPunchMessage(std::move(msg));
}

void StunProtocol::postPunchMessage(std::shared_ptr<PunchRecvMsg> msg) {
    std::weak_ptr<P2PProtocol> weak = weak_from_this();
    msg->callback = [weak](std::shared_ptr<kutil::container::Message> m) {
        auto self = std::static_pointer_cast<StunProtocol>(weak.lock());
        auto punchMsg = std::static_pointer_cast<PunchRecvMsg>(m);
        if (self && punchMsg) self->PunchInnerStep(punchMsg);
    };
    postMessage(std::move(msg));
}

// ---- The protocol thread ----

PunchSocket* StunProtocol::socketOf(const PunchRecvMsg& msg) {
    const auto& client = msg.client;
    if (!client) return nullptr;
    if (msg.onFixedPort && fpSock.client == client) return &fpSock;
    if (baseSock.client == client) return &baseSock;
    if (fpSock.client == client) return &fpSock;
    return nullptr;
}

bool StunProtocol::fromPeer(const StunProtocolVar& v, const std::string& ip) const {
    // Only the device's own addresses count: whoever else reaches the NAT
    // mapping must not win the punch and receive the stream request.
    return !ip.empty() && (ip == v.peerPubIp || ip == v.peerPriIp);
}

int32_t StunProtocol::PunchInnerStep(const std::shared_ptr<PunchRecvMsg>& msg) {
    if (!msg) return 0;
    if (msg->errorCode != 0) {
        clearProbeSockets();
        errorCode = msg->errorCode;
        changeStage(kError);
        return error::kPunchSocketError;
    }
    auto v = stunVar();
    if (!v) return 0;
    const bool peer = fromPeer(*v, msg->fromIp);
    PunchSocket* sock = socketOf(*msg);
    if (punchRole == punch::kRoleDrilling && !baseSock.primed && peer) {
        baseSock.primed = true;
        if (!sock) {
            std::shared_ptr<aio::UDPClient> won;
            int32_t port = -1;
            for (auto& entry : probeSockets) {
                if (entry.second == msg->client) {
                    port = entry.first;
                    won = entry.second;
                    break;
                }
            }
            if (won) {
                kutil::Log::print(kutil::Log::Debug, kTag,
                                  "[StunPunch] recv client:%p, old client:%p, recv port:%d, old port:%d\n",
                                  static_cast<void*>(won.get()), static_cast<void*>(baseSock.client.get()), port,
                                  v->localPriPort.load());
                // The old base socket waits among the probes; the first
                // probe socket that heard the device leads from now on.
                probeSockets.erase(port);
                probeSockets[v->localPriPort.load()] = baseSock.client;
            }
            if (won) {
                // Where the base and fixed-port sockets are one socket,
                // the fixed-port side follows the lead: the old socket,
                // now a probe, must not win the punch under the fixed-port
                // name while the device answers the new one.
                if (fpSock.client == baseSock.client) fpSock.client = won;
                baseSock.client = won;
                baseSock.peerIp = msg->fromIp;
                baseSock.peerPort = msg->fromPort;
                sock = &baseSock;
            }
        }
    }
    if (!sock) {
        // A probe socket's datagram while another socket leads, or one from
        // a stranger: nothing to count.
        if (baseSock.primed || !peer) return 0;
        errorCode = error::kUnknownPunchSocket;
        changeStage(kError);
        return error::kUnknownPunchSocket;
    }
    kutil::Log::print(kutil::Log::Debug, kTag, "[StunPunch]PunchInnerStep, udpclient:%p(%s)\n",
                      static_cast<void*>(sock->client.get()), sock->name.c_str());
    if (sock->succeeded) {
        kutil::Log::print(kutil::Log::Debug, kTag, "[StunPunch]Already punch success!!! port:%d\n", msg->fromPort);
        return 0;
    }
    if (!peer) {
        kutil::Log::print(kutil::Log::Debug, kTag, "[StunPunch]recvd trash data(%d bytes) from %s, client:%p(%s)\n",
                          static_cast<int>(msg->data.size()), msg->fromIp.c_str(),
                          static_cast<void*>(sock->client.get()), sock->name.c_str());
        return error::kInProgress;
    }
    if (msg->fromIp != sock->peerIp || msg->fromPort != sock->peerPort) {
        sock->peerIp = msg->fromIp;
        sock->peerPort = msg->fromPort;
    }
    switch (punch::classify(msg->data, msg->udtHandshake, v->sid)) {
    case punch::Datagram::Syn:
        v->logInfo->synRecvMs = now();
        sock->synReceived = true;
        if (punchRole == punch::kRoleDrilling || punchRole == punch::kRoleOriginPassthrough) {
            setTtl(*sock->client, restoredTtl());
        }
        stunSendAck(*sock);
        startWait(kPunchSend, punch::kRoundMs, false);
        kutil::Log::print(kutil::Log::Debug, kTag, "[StunPunch]recvd SYN from %s:%d, client:%p(%s), Ack send\n",
                          msg->fromIp.c_str(), msg->fromPort, static_cast<void*>(sock->client.get()),
                          sock->name.c_str());
        return error::kInProgress;
    case punch::Datagram::UdtHandshake:
        kutil::Log::print(kutil::Log::Debug, kTag, "[StunPunch]recvd UDT,SYN from %s, client:%p(%s)\n",
                          msg->fromIp.c_str(), static_cast<void*>(sock->client.get()), sock->name.c_str());
        return punchSucceeded(*v, *sock, *msg);
    case punch::Datagram::Ack:
        kutil::Log::print(kutil::Log::Debug, kTag, "[StunPunch]recvd SYN,ACK from %s:%d, client:%p(%s)\n",
                          msg->fromIp.c_str(), msg->fromPort, static_cast<void*>(sock->client.get()),
                          sock->name.c_str());
        return punchSucceeded(*v, *sock, *msg);
    case punch::Datagram::Trash: break;
    }
    kutil::Log::print(kutil::Log::Debug, kTag, "[StunPunch]recvd trash data(%d bytes) from %s, client:%p(%s)\n",
                      static_cast<int>(msg->data.size()), msg->fromIp.c_str(), static_cast<void*>(sock->client.get()),
                      sock->name.c_str());
    return error::kInProgress;
}

int32_t StunProtocol::punchSucceeded(StunProtocolVar& v, PunchSocket& sock, const PunchRecvMsg& msg) {
    auto& info = *v.logInfo;
    in_addr address{};
    if (inet_pton(AF_INET, sock.peerIp.c_str(), &address) == 1) info.punchedAddr = address.s_addr;
    info.punchedPort = sock.peerPort;
    info.punchSuccessMs = now();
    for (int i = 0; i < 3; ++i) stunSendAck(sock);
    auto detached = sock.client->detachSocket();
    if (detached.failed()) return error::kDetachFailed;
    v.fd = detached.count();
    sock.succeeded = true;
    if (fpMode == punch::kDevicePortKept) {
        // Both punch sockets are the one socket just handed on.
        baseSock.succeeded = true;
        fpSock.succeeded = true;
    }
    kutil::Log::print(kutil::Log::Info, kTag, "UDP hole punching succeed, name: %s, output fd: %d(%s:%d)\n",
                      sock.name.c_str(), v.fd, sock.peerIp.c_str(), sock.peerPort);
    v.punchedIp = msg.fromIp;
    v.punchedPort = msg.fromPort;
    if (utils::isPrivateIPv4Address(sock.peerIp)) {
        info.punchResultKind = 1;
    } else if (&sock == &baseSock) {
        info.punchResultKind = 4;
    } else if (sock.peerPort != v.peerPubPort) {
        info.punchResultKind = 8;
    } else {
        info.punchResultKind = (info.punchFlags & P2PStunLogInfo::kFlagUpnpMapped) ? 2 : 0;
    }
    info.resultKindMs = now();
    if (sock.name == punch::kBaseName) return error::kPunchBase;
    if (sock.name == punch::kFixedPortName) {
        v.punchedFpIp = msg.fromIp;
        v.punchedFpPort = msg.fromPort;
        return error::kPunchFixedPort;
    }
    return error::kUnnamedPunchSocket;
}

void StunProtocol::releasePunchSockets(StunProtocolVar&) {
    // The won socket left its client when the punch succeeded; what the
    // clients still hold (the other punch socket) is closed here.
    for (PunchSocket* s : {&baseSock, &fpSock}) {
        if (!s->client) continue;
        s->client->setCallbacks(aio::ClientCallbacks{});
        s->client->close();
    }
    clearProbeSockets();
}

void StunProtocol::clearProbeSockets() {
    if (holdsProbeSlot) {
        holdsProbeSlot = false;
        int32_t count = punch::probeSlotCount.load();
        while (count > 0 && !punch::probeSlotCount.compare_exchange_weak(count, count - 1)) {}
    }
    std::unordered_map<int32_t, std::shared_ptr<aio::UDPClient>> gone;
    gone.swap(probeSockets);
    probeSockets.rehash(8);
    for (auto& entry : gone) {
        entry.second->setCallbacks(aio::ClientCallbacks{});
        entry.second->close();
    }
}

// ---- Sending ----

int32_t StunProtocol::sendTo(PunchSocket& sock, const std::string& ip, int32_t port, const std::string& payload) {
    sock.client->setPeer(ip, port, false);
    auto sent = sock.client->send(payload.data(), static_cast<int>(payload.size()));
    return sent.code();
}

int32_t StunProtocol::stunSendSyn(bool ack, PunchSocket& sock, const std::string& ip, int32_t port) {
    auto v = stunVar();
    if (!v || (&sock != &baseSock && &sock != &fpSock) || !sock.client) {
        kutil::Log::print(kutil::Log::Error, kTag, "[StunProtocol]stunSendSyn error! client = nullptr\n");
        return error::kNoSynSocket;
    }
    if (sock.succeeded) return 0;
    const std::string payload = ack && !v->sid.empty() ? punch::ackOf(v->sid) : v->sid;
    const std::string destIp = ack ? sock.peerIp : ip;
    const int32_t destPort = ack ? sock.peerPort : port;
    if (!ack && &sock == &baseSock && !v->peerPriIp.empty() && v->peerPriIp != ip) {
        // The device may be on the same LAN.
        sendTo(sock, v->peerPriIp, v->peerPriPort, payload);
        sendTo(sock, v->peerPriIp, v->peerPriPort, payload);
    }
    if (!sock.primed) {
        int32_t ttl = 0;
        if (getTtl(*sock.client, ttl) && setTtl(*sock.client, punch::kLowTtlUnknownHops)) {
            sendTo(sock, destIp, destPort, payload);
            sendTo(sock, destIp, destPort, payload);
            setTtl(*sock.client, ttl);
        }
        sock.primed = true;
        return 0;
    }
    if (sendTo(sock, destIp, destPort, payload) != 0) {
        kutil::Log::print(kutil::Log::Error, kTag, "[StunProtocol]sendto failed, client:%p(%s)\n",
                          static_cast<void*>(sock.client.get()), sock.name.c_str());
        return error::kPunchSendFailed;
    }
    sock.sendCount += 1;
    if (!ack && sock.sendCount > 3) {
        const bool spread = &sock == &baseSock && destPort == v->peerPubPort;
        for (int i = 1; i <= 4; ++i) {
            const int64_t next = spread ? int64_t{destPort} + i : destPort;
            if (next <= kHighestPort) sendTo(sock, destIp, static_cast<int32_t>(next), payload);
        }
        v->logInfo->punchFlags |= punch::kFlagPrediction;
    }
    return 0;
}

void StunProtocol::sendProbes(StunProtocolVar& v, const std::string& ip, int32_t port, int32_t ttl) {
    auto& info = *v.logInfo;
    const bool fullBudget = info.appPunchPacketNum == punch::kDrillingBudget;
    for (int i = -punch::kProbeSpread; i <= punch::kProbeSpread; ++i) {
        if (i == 0) {
            if (!setTtl(*baseSock.client, ttl)) {
                kutil::Log::print(kutil::Log::Warning, kTag, "[StunPunch]stunSendSyn set low ttl +-50 error! newTTL=%d\n",
                                  ttl);
                break;
            }
            sendTo(baseSock, ip, port, v.sid);
            sendTo(baseSock, ip, port, v.sid);
            continue;
        }
        const int32_t localPort = v.localPriPort.load() + i;
        if (localPort <= 0 || localPort > 65535) continue;
        auto existing = probeSockets.find(localPort);
        if (existing != probeSockets.end()) {
            existing->second->send(v.sid.data(), static_cast<int>(v.sid.size()));
            continue;
        }
        auto client = newPunchClient();
        kutil::ErrorHolder bound =
            client ? client->bind(v.peerPubIp, v.peerPubPort, "", localPort) : kutil::makeError(error::kUnavailable);
        if (bound) {
            if (fullBudget) info.appPunchPacketNum -= 1;
            kutil::Log::print(kutil::Log::Warning, kTag,
                              "[StunPunch]Init +-50 udpclient error, but will continue to predict! %d, remain %d client\n",
                              *bound, info.appPunchPacketNum);
            if (client) client->close();
            continue;
        }
        installCallbacks(client, kCallbackProbe, localPort);
        if (!setTtl(*client, ttl)) {
            kutil::Log::print(kutil::Log::Warning, kTag,
                              "[StunPunch]GetSockOpt or SetSockOpt error, but will continue to predict!\n");
            client->setCallbacks(aio::ClientCallbacks{});
            client->close();
            continue;
        }
        client->setPeer(ip, port, false);
        client->send(v.sid.data(), static_cast<int>(v.sid.size()));
        probeSockets[localPort] = client;
        client->send(v.sid.data(), static_cast<int>(v.sid.size()));
    }
}

int32_t StunProtocol::stunSendLowTTLSyn(PunchSocket& sock, const std::string& ip, int32_t port, bool useProbes) {
    if (!sock.client) return error::kNoLowTtlSocket;
    auto v = stunVar();
    if (!v || (&sock != &baseSock && &sock != &fpSock)) {
        kutil::Log::print(kutil::Log::Error, kTag, "[StunPunch]StunSendSyn error! sClient = nullptr\n");
        return error::kNoLowTtlSocket;
    }
    if (sock.succeeded) return 0;
    sock.sendCount += 1;
    const int32_t hops = wanTtl.load();
    const int32_t ttl = punch::lowTtl(hops);
    kutil::Log::print(kutil::Log::Debug, kTag, "[StunPunch]set new ttlttl %d in stunSendLowTTLSyn(to wan %d)\n", ttl,
                      hops);
    if (punch::defaultTtl.load() < 1) {
        int32_t read = 0;
        if (getTtl(*sock.client, read)) {
            punch::defaultTtl = read;
        } else {
            kutil::Log::print(kutil::Log::Warning, kTag, "[StunProtocol]get low ttl(%d) error\n",
                              punch::defaultTtl.load());
        }
    }
    if (&sock == &baseSock && !v->peerPriIp.empty() && v->peerPriIp != ip) {
        setTtl(*sock.client, restoredTtl());
        sendTo(sock, v->peerPriIp, v->peerPriPort, v->sid);
        sendTo(sock, v->peerPriIp, v->peerPriPort, v->sid);
        setTtl(*sock.client, ttl);
    }
    if (useProbes) {
        sendProbes(*v, ip, port, ttl);
        return 0;
    }
    if (!setTtl(*sock.client, ttl)) {
        kutil::Log::print(kutil::Log::Warning, kTag, "[StunPunch]set low ttl(%d) error\n", ttl);
        return error::kPunchSend;
    }
    for (int i = 0; i < 2; ++i) {
        const int32_t sent = sendTo(sock, ip, port, v->sid);
        if (sent != 0) {
            kutil::Log::print(kutil::Log::Error, kTag,
                              "[StunPunch] send low ttl failed %d, client:%p(%s), peer addr %s:%d\n", sent,
                              static_cast<void*>(sock.client.get()), sock.name.c_str(), ip.c_str(), port);
            return error::kPunchSend;
        }
    }
    if (punchRole == punch::kRoleOriginPassthrough) setTtl(*sock.client, restoredTtl());
    return 0;
}

int32_t StunProtocol::stunSendHighTTLSyn(PunchSocket& sock, const std::string& ip, int32_t port, bool predict) {
    if (!sock.client) return error::kNoHighTtlSocket;
    auto v = stunVar();
    if (!v || (&sock != &baseSock && &sock != &fpSock)) {
        kutil::Log::print(kutil::Log::Error, kTag, "[StunPunch]StunSendSyn error! sClient = nullptr\n");
        return error::kNoHighTtlSocket;
    }
    if (sock.succeeded) return 0;
    sock.sendCount += 1;
    if (&sock == &baseSock && !v->peerPriIp.empty() && v->peerPriIp != ip) {
        sendTo(sock, v->peerPriIp, v->peerPriPort, v->sid);
        sendTo(sock, v->peerPriIp, v->peerPriPort, v->sid);
    }
    if (predict) {
        auto& info = *v->logInfo;
        const bool fullBudget = info.appPunchPacketNum == punch::kThroughBudget;
        auto one = [&](int32_t p, const char* line) {
            if (p < 1 || p > 65535) return;
            const int32_t sent = sendTo(sock, ip, p, v->sid);
            if (sent == 0) return;
            if (fullBudget) info.appPunchPacketNum -= 1;
            kutil::Log::print(kutil::Log::Warning, kTag, line, static_cast<void*>(sock.client.get()), sock.name.c_str(),
                              sent);
        };
        // Only ports that exist are counted through, so the bounds cannot overflow.
        const int64_t first = std::max<int64_t>(1, int64_t{port} - punch::kPredictSpread);
        const int64_t last = std::min<int64_t>(kHighestPort, int64_t{port} + punch::kPredictSpread);
        for (int64_t p = first; p <= last; ++p) {
            one(static_cast<int32_t>(p),
                "[StunPunch]+-50 send failed, client:%p(%s), but it will continue to send next, ret %d\n");
        }
        for (int i = 0; i < punch::kPredictRandom; ++i) {
            one(static_cast<int32_t>(randomWord() % 64512u) + 1024,
                "[StunPunch]predict send failed, client:%p(%s), but it will continue to send next, ret %d\n");
        }
        info.punchFlags |= punch::kFlagPrediction;
        return 0;
    }
    const int32_t sent = sendTo(sock, ip, port, v->sid);
    if (sent != 0) {
        kutil::Log::print(kutil::Log::Warning, kTag, "[StunPunch]send high ttl failed %d, client:%p(%s), peer addr %s:%d\n",
                          sent, static_cast<void*>(sock.client.get()), sock.name.c_str(), ip.c_str(), port);
        return error::kPunchSend;
    }
    return 0;
}

int32_t StunProtocol::stunSendAck(PunchSocket& sock) {
    if (!sock.client) return error::kNoAckSocket;
    auto v = stunVar();
    if (!v || (&sock != &baseSock && &sock != &fpSock)) {
        kutil::Log::print(kutil::Log::Error, kTag, "[StunPunch]StunSendSyn error! sClient = nullptr\n");
        return error::kNoAckSocket;
    }
    const int32_t sent = sendTo(sock, sock.peerIp, sock.peerPort, punch::ackOf(v->sid));
    if (sent != 0) {
        kutil::Log::print(kutil::Log::Error, kTag, "[StunPunch]send ack failed, client:%p(%s), ret %d\n",
                          static_cast<void*>(sock.client.get()), sock.name.c_str(), sent);
        return error::kPunchSendFailed;
    }
    return 0;
}

// ---- The step ----

void StunProtocol::choosePunchRole(StunProtocolVar& v) {
    auto& info = *v.logInfo;
    punchRole = punch::decidePunchRole(v.appNatType, v.devNatType, params->supportPunchCooperation != 0,
                                       params->hasRequestTimes != 0, params->supportUndifferentiatedRole != 0,
                                       params->requestTimes);
    info.requestTimes = params->requestTimes;
    switch (punchRole) {
    case punch::kRoleThrough:
        kutil::Log::print(kutil::Log::Debug, kTag,
                          "[StunPunch role=1]app is through role, app NatType:%d, device NatType:%d\n", v.appNatType,
                          v.devNatType);
        info.appPunchPacketNum = punch::kThroughBudget;
        changeStage(kPunchSendPassthrough);
        break;
    case punch::kRoleDrilling: {
        kutil::Log::print(kutil::Log::Debug, kTag,
                          "[StunPunch role=2]app is hole drilling role, app NatType:%d, device NatType:%d\n",
                          v.appNatType, v.devNatType);
        clearProbeSockets();
        int32_t count = punch::probeSlotCount.load();
        holdsProbeSlot = false;
        while (count < punch::kMaxProbeSlots) {
            if (punch::probeSlotCount.compare_exchange_weak(count, count + 1)) {
                holdsProbeSlot = true;
                break;
            }
        }
        info.appPunchPacketNum = punch::kDrillingBudget;
        changeStage(kPunchSendLowTtl);
        break;
    }
    case punch::kRoleOrigin:
        kutil::Log::print(kutil::Log::Debug, kTag,
                          "[StunPunch role=3]app will using origin strategy, app NatType: %d, device NatType: %d\n",
                          v.appNatType, v.devNatType);
        changeStage(kPunchSend);
        break;
    case punch::kRoleOriginPassthrough:
        kutil::Log::print(kutil::Log::Debug, kTag,
                          "[StunPunch role=4]app will using origin but passthrough strategy, app NatType: %d, device "
                          "NatType: %d\n",
                          v.appNatType, v.devNatType);
        holdsProbeSlot = false;
        changeStage(kPunchSendLowTtl);
        break;
    default:
        kutil::Log::print(kutil::Log::Debug, kTag,
                          "[StunPunch role=-1]dev is not support punch cooperate, app will using origin strategy, app "
                          "NatType: %d, device NatType: %d\n",
                          v.appNatType, v.devNatType);
        changeStage(kPunchSend);
        break;
    }
    info.punchRole = punchRole;
    info.requestTimes = params->requestTimes;
}

void StunProtocol::originRound(StunProtocolVar& v) {
    const bool ackA = baseSock.synReceived && v.logInfo->sendRounds != 0;
    const bool ackB = fpSock.synReceived && v.logInfo->sendRounds != 0;
    for (int round = 0; round < 2; ++round) {
        if (fpMode == punch::kOwnPortKept) {
            stunSendSyn(ackB, fpSock, v.peerPubIp, v.peerPubPort);
        } else if (fpMode != 0) {
            stunSendSyn(ackB, fpSock, fpTargetIp, fpTargetPort);
        }
        stunSendSyn(ackA, baseSock, v.peerPubIp, v.peerPubPort);
    }
    startWait(kPunchSend, punch::kRoundMs, false);
    if (!(ackA && ackB)) v.logInfo->sendRounds += 1;
}

void StunProtocol::lowTtlRound(StunProtocolVar& v) {
    int32_t resB = 0;
    if (fpMode == punch::kOwnPortKept) {
        resB = stunSendLowTTLSyn(fpSock, v.peerPubIp, v.peerPubPort, false);
    } else if (fpMode != 0) {
        resB = stunSendLowTTLSyn(fpSock, fpTargetIp, fpTargetPort, false);
    }
    const int32_t resA = stunSendLowTTLSyn(baseSock, v.peerPubIp, v.peerPubPort, holdsProbeSlot);
    v.logInfo->sendRounds += 1;
    if (resA == 0 && resB == 0 && !passthroughAcked) {
        changeStage(kPunchSendPassthrough);
    } else {
        startWait(kPunchSendLowTtl, punch::kRoundMs, false);
    }
}

void StunProtocol::highTtlRound(StunProtocolVar& v) {
    if (fpMode == punch::kOwnPortKept) {
        stunSendHighTTLSyn(fpSock, v.peerPubIp, v.peerPubPort, false);
    } else if (fpMode != 0) {
        stunSendHighTTLSyn(fpSock, fpTargetIp, fpTargetPort, false);
    }
    stunSendHighTTLSyn(baseSock, v.peerPubIp, v.peerPubPort, punchRole != punch::kRoleOriginPassthrough);
    startWait(kPunchSendHighTtl, punch::kRoundMs, false);
    v.logInfo->sendRounds += 1;
}

kutil::ErrorHolder StunProtocol::punchStep() {
    auto begun = stepBegin(kPunchPrepare);
    if (kutil::errorCode(begun) != error::kInProgress) {
        clearProbeSockets();
        return begun;
    }
    auto v = stunVar();
    if (!v) {
        clearProbeSockets();
        return kutil::makeError(error::kNotStunVar);
    }
    if (stage == kPunchPrepare) {
        v->logInfo->punchStartMs = now();
        v->logInfo->logSid = v->sid;
        const int32_t made = InitpunchCtx_(*v);
        if (made != 0) {
            errorCode = made;
            changeStage(kError);
            return kutil::makeError(made);
        }
        v->logInfo->punchReadyMs = now();
        changeStage(kPunchSend);
        if (params && params->supportPunchCooperation) choosePunchRole(*v);
    }
    if (stage == kPunchSend) originRound(*v);
    if (stage == kPunchSendLowTtl) lowTtlRound(*v);
    if (stage == kPunchSendPassthrough) {
        auto body = std::make_shared<std::string>();
        buildPassthroughBody(body);
        if (body->empty()) {
            errorCode = error::kBadBody;
            changeStage(kError);
            clearProbeSockets();
            return kutil::makeError(error::kBadBody);
        }
        sendPassthroughRequest(body);  // waits for the answer
    }
    if (stage == kPunchSendHighTtl) highTtlRound(*v);
    if (stage == kPunchSendAck) {
        if (fpMode != 0) stunSendAck(fpSock);
        stunSendAck(baseSock);
    }
    return kutil::makeError(error::kInProgress);
}

void StunProtocol::sendPassthroughRequest(std::shared_ptr<std::string> body) {
    // Always the plain device request, whatever form the connection's
    // other device requests take.
    auto request = buildDeviceRequest(std::move(body), true);
    // The answer may come after a datagram already won, when the attempt
    // waits for its stream client or its stream reply: handled, it would put
    // back the stage it left or fail the attempt for a status that no longer
    // matters. The same holds once a SYN of the device has moved the attempt
    // on to its acknowledging rounds: there the answer would count as stray
    // and end a punch that is under way. It is dropped before it touches
    // anything.
    sendViaGateway(serverInfo ? serverInfo->deviceService : std::string(), std::move(request),
                   [](P2PProtocol& self) {
                       auto& stun = static_cast<StunProtocol&>(self);
                       return !stun.baseSock.succeeded && !stun.fpSock.succeeded &&
                              stun.effectiveStage() == kPunchSendPassthrough;
                   });
}

void StunProtocol::handlePassthroughReply(const std::shared_ptr<P2PProtocolHttpMsg>& msg) {
    auto v = stunVar();
    const std::string text = msg && msg->body ? *msg->body : std::string();
    if (auto parsed = parsePassthroughReply(text)) {
        errorCode = *parsed;
        changeStage(kError);
        return;
    }
    if (!v || !v->peerReady) {
        kutil::Log::print(kutil::Log::Debug, kTag, "[StunPunch]receive stun punch passthrough package,but is not ready\n");
        startWait(kPunchSendPassthrough, punch::kRoundMs, false);
        return;
    }
    switch (punchRole) {
    case punch::kRoleDrilling:
        passthroughAcked = true;
        kutil::Log::print(kutil::Log::Debug, kTag,
                          "[StunPunch]receive stun punch passthrough package, the role is drilling, change to send low "
                          "ttl\n");
        changeStage(kPunchSendLowTtl);
        break;
    case punch::kRoleThrough:
        kutil::Log::print(kutil::Log::Debug, kTag,
                          "[StunPunch]receive stun punch passthrough package, the role is passthrough, change to send "
                          "high ttl\n");
        changeStage(kPunchSendHighTtl);
        break;
    case punch::kRoleOriginPassthrough:
        passthroughAcked = true;
        kutil::Log::print(kutil::Log::Debug, kTag,
                          "[StunPunch]receive stun punch passthrough package, the role is origin but passthrough, "
                          "change to send high ttl\n");
        changeStage(kPunchSendHighTtl);
        break;
    default: break;
    }
}

}  // namespace knet::p2p
