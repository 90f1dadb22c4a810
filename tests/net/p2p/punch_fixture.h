#pragma once

// Loopback pieces of the punch tests: a UDP socket that reports the TTL of
// what it receives, and one STUN attempt whose address phases are done.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "net/p2p/p2p_error.h"
#include "net/p2p/stun_punch.h"
#include "net/p2p/stun_ver1_0_protocol.h"
#include "net/p2p/stun_ver1_1_protocol.h"
#include "tests/net/p2p/protocol_driver.h"

namespace halvo::test::p2p {

using knet::p2p::P2PClientInfo;
using knet::p2p::P2PParams;
using knet::p2p::P2PServerInfo;
using knet::p2p::PunchRecvMsg;
using knet::p2p::StunStreamProtocol;
namespace punch = knet::p2p::punch;

// A UDP socket on `host` that reports the TTL of what it receives.
struct TestSocket {
    int fd = -1;
    int port = 0;
    std::string host;
    explicit TestSocket(const std::string& onHost, int wantedPort = 0) : TestSocket(onHost.c_str(), wantedPort) {}
    explicit TestSocket(const char* onHost = "127.0.0.1", int wantedPort = 0) : host(onHost) {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(wantedPort));
        inet_pton(AF_INET, onHost, &a.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            fd = -1;
            return;
        }
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~TestSocket() {
        if (fd >= 0) ::close(fd);
    }
    TestSocket(const TestSocket&) = delete;
    TestSocket& operator=(const TestSocket&) = delete;
    // Hands the socket on (the protocol's var takes it).
    int release() {
        const int out = fd;
        fd = -1;
        return out;
    }

    struct Datagram {
        std::string bytes;
        int ttl = -1;
        int fromPort = 0;
    };
    // The next datagram within `ms`; false when none came.
    bool receive(Datagram& d, int ms = 10000) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return false;
        char buf[2048];
        char control[256];
        sockaddr_in from{};
        iovec iov{buf, sizeof buf};
        msghdr m{};
        m.msg_name = &from;
        m.msg_namelen = sizeof from;
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(fd, &m, 0);
        if (n < 0) return false;
        d.bytes.assign(buf, static_cast<size_t>(n));
        d.fromPort = ntohs(from.sin_port);
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) std::memcpy(&d.ttl, CMSG_DATA(c), sizeof(int));
        }
        return true;
    }
    // The next datagram whose bytes are `want`, within `ms` in all.
    bool receiveThis(const std::string& want, Datagram& d, int ms = 10000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (!receive(d, static_cast<int>(left > 0 ? left : 1))) return false;
            if (d.bytes == want) return true;
        }
        return false;
    }
    void sendTo(const std::string& bytes, int toPort, const char* toHost = "127.0.0.1") {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(toPort));
        inet_pton(AF_INET, toHost, &a.sin_addr);
        sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
};

// A session id of this test process: the punch tests of other processes
// that run at the same time aim at neighbouring loopback ports with the same
// device address, and a shared id would let one process's device answer, or
// win, another's attempt.
inline std::string processSid(const std::string& tag = "s1d") { return tag + "-" + std::to_string(::getpid()); }

// True once every probe slot is given back. The last reference to an
// attempt dropped by the test may be a socket callback's that is running on
// an I/O thread, so the attempt can end a moment later there.
inline bool releasesItsSlots() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (punch::probeSlotCount.load() != 0) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A loopback address of this process's own for a device that drilling
// attempts meet: their probe sockets take any datagram from the device's
// address as the device's, and every other test process's loopback peers
// send from 127.0.0.1 to neighbouring ports.
inline std::string deviceHost() {
    const unsigned pid = static_cast<unsigned>(::getpid());
    return "127." + std::to_string(1 + (pid >> 16) % 250) + "." + std::to_string((pid >> 8) & 0xffu) + "." +
           std::to_string(pid & 0xffu);
}

// One attempt whose address phases are done: the var holds what phases 1
// and 2 would have left (the client's socket on 127.0.0.1, the device's
// addresses and the session id).
struct Attempt {
    std::shared_ptr<StunStreamProtocol> proto;
    std::shared_ptr<P2PParams> params = std::make_shared<P2PParams>();
    std::shared_ptr<P2PClientInfo> client = std::make_shared<P2PClientInfo>();
    std::shared_ptr<P2PServerInfo> server = std::make_shared<P2PServerInfo>();
    std::unique_ptr<ProtocolDriver> driver;
    int localPort = 0;
    std::string sid = processSid();
    std::string deviceIp = "127.0.0.1";

    explicit Attempt(std::shared_ptr<StunStreamProtocol> p) : proto(std::move(p)) {
        client->clientModel = "HC-Linux";
        client->uuid = "uuid-1";
    }
    explicit Attempt(const std::string& version = "1.0") {
        if (version == "1.1") {
            proto = std::make_shared<knet::p2p::StunVer1_1Protocol>();
        } else {
            proto = std::make_shared<knet::p2p::StunVer1_0Protocol>();
        }
        client->clientModel = "HC-Linux";
        client->uuid = "uuid-1";
    }
    // The device at `devicePort`; its LAN port differs from its WAN port
    // unless `devicePortKept`.
    // The own socket is bound to `ownHost` on the calling thread (so in
    // its network namespace).
    void prepare(int devicePort, int32_t appNat = 6, int32_t devNat = 2, bool devicePortKept = false,
                 const char* ownHost = "127.0.0.1") {
        proto->init(params, client, server);
        driver = std::make_unique<ProtocolDriver>(*proto);
        TestSocket own(ownHost);
        localPort = own.port;
        auto v = proto->stunVar();
        v->fd = own.release();
        v->sid = sid;
        v->localPriIp = ownHost;
        v->localPriPort = localPort;
        v->localPubIp = "127.0.0.1";
        v->localPubPort = localPort == 65535 ? 1 : localPort + 1;  // the own NAT changes ports
        v->peerPubIp = deviceIp;
        v->peerPubPort = devicePort;
        v->peerPriIp = deviceIp;
        v->peerPriPort = devicePortKept ? devicePort : 9;
        v->appNatType = appNat;
        v->devNatType = devNat;
        proto->setStreamPath("/stream");
    }
    // The same for a device on `device`'s own address.
    void prepare(const TestSocket& device, int32_t appNat, int32_t devNat) {
        deviceIp = device.host;
        prepare(device.port, appNat, devNat);
    }
    int32_t punch(int64_t deadlineMs = 20000) {
        return driver->run([this] { return proto->punchStep(); }, deadlineMs);
    }
    // The next phase, as the service starts it: from Idle.
    int32_t stream(int64_t deadlineMs = 20000) {
        proto->resetStage(false);
        return driver->run([this] { return proto->sendStreamHeaderStep(); }, deadlineMs);
    }
    // Steps until `done` holds (or the deadline passes); true when it held.
    bool stepUntil(const std::function<bool()>& done, int64_t deadlineMs = 10000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
        while (std::chrono::steady_clock::now() < end) {
            proto->punchStep();
            if (done()) return true;
            std::unique_lock<std::mutex> lock(driver->semaphore->mutex);
            driver->semaphore->cond.wait_for(lock, std::chrono::milliseconds(20),
                                             [this] { return proto->queuedMessages() > 0; });
        }
        return done();
    }
    std::shared_ptr<PunchRecvMsg> datagram(const std::string& bytes, const std::string& ip, int port) {
        auto m = std::make_shared<PunchRecvMsg>();
        m->data = std::string(bytes.c_str());
        m->udtHandshake = punch::isUdtHandshake(bytes.data(), static_cast<int>(bytes.size()));
        m->fromIp = ip;
        m->fromPort = port;
        m->client = proto->basePunchSocket().client;
        return m;
    }
};

}  // namespace halvo::test::p2p
