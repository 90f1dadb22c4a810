// The punched road between two homes: the client in network namespace lanA
// behind a port-restricted NAT, the device in lanB behind a full-cone one. A
// STUN attempt punches to the device (SYN, ACK on plain UDP), meets it with
// UDT on the won socket and receives a 200 MiB stream into the receive
// buffer; against the same HTTP client over a direct UDT connection (no
// punch, no NAT: both homes routed) between the same two namespaces to the
// same device code. Ratios of the whole stream time and of the time to the
// first byte of the answer (ours/anchor above 1: the punched road is
// slower); the punch time is printed beside them. Needs root.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <udt/udt.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bench_ratio.h"
#include "bench/support/ratio_main.h"
#include "net/aio/runner_options.h"
#include "net/aio/udt_options.h"
#include "net/p2p/locked_buffer.h"
#include "net/p2p/p2p_error.h"
#include "net/p2p/p2p_http_client.h"
#include "net/p2p/stun_punch.h"
#include "net/p2p/stun_ver1_0_protocol.h"
#include "tests/support/nat_profiles.h"
#include "tests/support/network_topology.h"
#include "util/threads/semaphore.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kBytes = uint64_t(200) << 20;
const std::string kSid = "bench-sid";

using halvo::test::NetworkTopology;

constexpr const char* kClientLan = "192.168.1.2";
constexpr const char* kDeviceLan = "192.168.3.2";

// A UDP socket on `host` in namespace `ns` (the socket stays there); -1
// when it cannot be had.
int boundUdpSocket(const NetworkTopology& net, const char* ns, const char* host, int* port) {
    halvo::test::EnterNamespace inside(net.nsName(ns));
    if (!inside.ok()) return -1;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, host, &a.sin_addr);
    socklen_t length = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

// The two homes; with `nat` the client's router masquerades and the
// device's maps 1:1, else both route the homes' addresses unchanged.
bool buildHomes(NetworkTopology& net, bool nat, std::string* why) {
    bool ok = net.buildHomes();
    if (ok && nat) {
        ok = net.nft("natA", halvo::test::natProfileRules(halvo::test::NatProfile::PortRestricted,
                                                          NetworkTopology::kHomeAWan, kClientLan)) &&
             net.nft("natB", halvo::test::natProfileRules(halvo::test::NatProfile::FullCone,
                                                          NetworkTopology::kHomeBWan, kDeviceLan));
    } else if (ok) {
        ok = net.route("inet", "192.168.1.0/24", NetworkTopology::kHomeAWan) &&
             net.route("inet", "192.168.3.0/24", NetworkTopology::kHomeBWan);
    }
    if (!ok) *why = net.why().empty() ? "the homes could not be built" : net.why();
    return ok;
}

// The device: with `punch`, answers the first SYN with an ACK and meets its
// sender; else meets `peerHost`:`peerPort` straight away. Then reads one
// request head and answers 200 with kBytes.
void device(int fd, bool punch, const char* peerHost, int peerPort, std::atomic<bool>* failed,
            std::atomic<bool>* met) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(peerPort));
    inet_pton(AF_INET, peerHost, &peer.sin_addr);
    if (punch) {
        const std::string ack = knet::p2p::punch::ackOf(kSid);
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 30000) <= 0) {
                *failed = true;
                ::close(fd);
                return;
            }
            char buf[512];
            socklen_t len = sizeof peer;
            const ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&peer), &len);
            if (n > 0 && std::string(buf, static_cast<size_t>(n)) == kSid) {
                sendto(fd, ack.data(), ack.size(), 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
                break;
            }
        }
    }
    const UDTSOCKET u = UDT::socket(AF_INET, SOCK_STREAM, 0);
    const bool on = true;
    // The device speaks the client's packet size, as the simulated device
    // does: which side's size a rendezvous settles on is a race, and a
    // device at UDT's larger default made the direct road's client expect
    // other sizes, so that UDT acknowledged every packet on that road only.
    const int mss = knet::aio::UDTOptions{}.mss;
    UDT::setsockopt(u, 0, UDT_RENDEZVOUS, &on, sizeof on);
    UDT::setsockopt(u, 0, UDT_MSS, &mss, sizeof mss);
    if (UDT::bind2(u, fd) == UDT::ERROR ||
        UDT::connect(u, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == UDT::ERROR) {
        *failed = true;
        UDT::close(u);
        return;
    }
    *met = true;
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        const int n = UDT::recv(u, buf, sizeof buf, 0);
        if (n == UDT::ERROR || n <= 0) {
            *failed = true;
            UDT::close(u);
            return;
        }
        head.append(buf, static_cast<size_t>(n));
    }
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBytes) + "\r\n\r\n";
    UDT::send(u, reply.data(), static_cast<int>(reply.size()), 0);
    std::vector<char> block(1 << 20, 'd');
    for (uint64_t sent = 0; sent < kBytes;) {
        const int n = UDT::send(u, block.data(), static_cast<int>(std::min<uint64_t>(block.size(), kBytes - sent)), 0);
        if (n == UDT::ERROR) {
            *failed = true;
            break;
        }
        sent += static_cast<uint64_t>(n);
    }
    UDT::close(u);
}

// Drains `buffer` until kBytes came through; the time of the first byte.
struct Drain {
    std::shared_ptr<knet::p2p::LockedBuffer> buffer = knet::p2p::LockedBuffer::create(8 << 20);
    std::atomic<uint64_t> got{0};
    Clock::time_point first{};
    Clock::time_point last{};

    bool run(std::chrono::seconds limit) {
        const auto end = Clock::now() + limit;
        while (got < kBytes && Clock::now() < end) {
            const int32_t n = buffer->locked([](kutil::container::SystemBuffer& b) {
                const int32_t r = b.readableSize();
                if (r > 0) b.consume(r);
                return r;
            });
            if (n > 0) {
                if (got == 0) first = Clock::now();
                got += static_cast<uint64_t>(n);
            } else {
                // The buffer's lock may be the transport's own: a reader
                // spinning on it would starve the writer.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        last = Clock::now();
        return got >= kBytes;
    }
};

// Waits until the device's side of the rendezvous stands too, so that the
// time to the first byte measures the request, not the handshake's end.
bool waitMet(const std::atomic<bool>& met, const std::atomic<bool>& failed) {
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (!met && !failed && Clock::now() < end) std::this_thread::sleep_for(std::chrono::microseconds(100));
    return met;
}

double gPunchSeconds = 0;
double gTtfbPunched = 0;
double gTtfbDirect = 0;

// The fastest of the repeats, as for the stream times: a single sub-millisecond
// time to the first byte is mostly the drain's poll and the scheduler.
void keepFastest(double& kept, double seconds) {
    if (kept == 0 || seconds < kept) kept = seconds;
}

// Steps `step` until it is not 600203, waking on the protocol's messages.
int32_t drive(knet::p2p::P2PProtocol& proto, const std::shared_ptr<kutil::threads::Semaphore>& wake,
              const std::function<kutil::ErrorHolder()>& step) {
    const auto end = Clock::now() + std::chrono::seconds(30);
    for (;;) {
        const int32_t r = kutil::errorCode(step());
        if (r != knet::p2p::error::kInProgress || Clock::now() > end) return r;
        std::unique_lock<std::mutex> lock(wake->mutex);
        wake->cond.wait_for(lock, std::chrono::milliseconds(std::min<int64_t>(proto.nextTimeout(), 50)),
                            [&] { return proto.queuedMessages() > 0; });
    }
}

// The two homes, and a socket in each LAN: the client's and the device's.
struct HomeSockets {
    int ownFd = -1, deviceFd = -1;
    int ownPort = 0, devicePort = 0;
};

// Null when they stand; else why not.
const char* homesWithSockets(NetworkTopology& net, bool nat, HomeSockets& h) {
    static thread_local std::string why;
    if (!buildHomes(net, nat, &why)) return why.c_str();
    h.ownFd = boundUdpSocket(net, "lanA", kClientLan, &h.ownPort);
    h.deviceFd = boundUdpSocket(net, "lanB", kDeviceLan, &h.devicePort);
    if (h.ownFd < 0 || h.deviceFd < 0) return "no sockets in the homes";
    return nullptr;
}

void BM_PunchedStream(benchmark::State& state) {
    for (auto _ : state) {
        NetworkTopology net;
        HomeSockets h;
        if (const char* why = homesWithSockets(net, true, h)) {
            state.SkipWithError(why);
            return;
        }
        const int ownFd = h.ownFd, deviceFd = h.deviceFd, ownPort = h.ownPort, devicePort = h.devicePort;
        std::atomic<bool> failed{false};
        std::atomic<bool> met{false};
        std::thread peer(device, deviceFd, true, "", 0, &failed, &met);
        auto proto = std::make_shared<knet::p2p::StunVer1_0Protocol>();
        auto params = std::make_shared<knet::p2p::P2PParams>();
        proto->init(params, std::make_shared<knet::p2p::P2PClientInfo>(), std::make_shared<knet::p2p::P2PServerInfo>());
        std::shared_ptr<kutil::threads::Semaphore> wake = kutil::threads::Semaphore::create();
        proto->setSemaphore(wake);
        auto v = proto->stunVar();
        v->fd = ownFd;
        v->sid = kSid;
        // What the address phases would learn: the client's router keeps
        // its port, the device's maps its address 1:1.
        v->localPriIp = kClientLan;
        v->localPubIp = NetworkTopology::kHomeAWan;
        v->peerPubIp = NetworkTopology::kHomeBWan;
        v->peerPriIp = kDeviceLan;
        v->localPriPort = ownPort;
        v->localPubPort = ownPort + 1;
        v->peerPubPort = devicePort;
        v->peerPriPort = 9;
        proto->setStreamPath("/stream");
        Drain drain;
        const auto start = Clock::now();
        const int32_t punched = drive(*proto, wake, [&] { return proto->punchStep(); });
        const auto punchEnd = Clock::now();
        proto->setRecvBuffer(drain.buffer);
        proto->resetStage(false);
        waitMet(met, failed);
        const auto asked = Clock::now();
        const int32_t streamed = punched == 0 ? drive(*proto, wake, [&] { return proto->sendStreamHeaderStep(); }) : -1;
        const bool whole = streamed == 0 && drain.run(std::chrono::minutes(3));
        proto.reset();
        peer.join();
        if (!whole || failed) {
            state.SkipWithError("the punched stream did not arrive whole");
            return;
        }
        keepFastest(gPunchSeconds, std::chrono::duration<double>(punchEnd - start).count());
        keepFastest(gTtfbPunched, std::chrono::duration<double>(drain.first - asked).count());
        state.SetIterationTime(std::chrono::duration<double>(drain.last - asked).count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void BM_DirectUdtStream(benchmark::State& state) {
    for (auto _ : state) {
        NetworkTopology net;
        HomeSockets h;
        if (const char* why = homesWithSockets(net, false, h)) {
            state.SkipWithError(why);
            return;
        }
        const int ownFd = h.ownFd, deviceFd = h.deviceFd, ownPort = h.ownPort, devicePort = h.devicePort;
        std::atomic<bool> failed{false};
        std::atomic<bool> met{false};
        std::thread peer(device, deviceFd, false, kClientLan, ownPort, &failed, &met);
        auto client = knet::p2p::P2PHTTPClient::create(knet::aio::HTTPClient::kTransportUDT,
                                                       knet::aio::signalRunnerOptions);
        Drain drain;
        std::mutex m;
        std::condition_variable cv;
        bool connected = false;
        knet::aio::HTTPClientCallbacks cb;
        cb.onConnected = [&] {
            std::lock_guard<std::mutex> l(m);
            connected = true;
            cv.notify_all();
        };
        client->setCallbacks(cb, false);
        client->attachSocket(ownFd);
        client->setServer(kDeviceLan, devicePort);
        {
            std::unique_lock<std::mutex> l(m);
            cv.wait_for(l, std::chrono::seconds(30), [&] { return connected; });
        }
        client->setBodyBuffer(drain.buffer->buffer);
        waitMet(met, failed);
        const auto asked = Clock::now();
        client->sendRequest("GET", "/stream", nullptr, 0);
        const bool whole = connected && drain.run(std::chrono::minutes(3));
        client->setCallbacks(knet::aio::HTTPClientCallbacks{}, false);
        client->disconnect();
        peer.join();
        if (!whole || failed) {
            state.SkipWithError("the direct stream did not arrive whole");
            return;
        }
        keepFastest(gTtfbDirect, std::chrono::duration<double>(drain.first - asked).count());
        state.SetIterationTime(std::chrono::duration<double>(drain.last - asked).count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

#define BULK_BENCH(fn)                  \
    BENCHMARK(fn)                       \
        ->Unit(benchmark::kMillisecond) \
        ->Iterations(1)                 \
        ->UseManualTime()               \
        ->Apply([](auto* b) { halvo::bench::repeatForFastest(b, 3); })
BULK_BENCH(BM_PunchedStream);
BULK_BENCH(BM_DirectUdtStream);

}  // namespace

int main(int argc, char** argv) {
    return halvo::bench::runRatioMain(
        argc, argv, {{"200 MiB stream time, punched UDT link against a direct UDT link", "BM_PunchedStream",
                      "BM_DirectUdtStream"}},
        [](double ours, double anchor) {
            std::printf("200 MiB between two homes: punched %.1f MB/s, direct %.1f MB/s; punch %.1f ms; fastest first byte "
                        "after the request: punched %.2f ms, direct %.2f ms (ratio %.2f)\n",
                        kBytes / 1e3 / ours, kBytes / 1e3 / anchor, gPunchSeconds * 1e3, gTtfbPunched * 1e3,
                        gTtfbDirect * 1e3, gTtfbDirect > 0 ? gTtfbPunched / gTtfbDirect : 0.0);
        });
}
