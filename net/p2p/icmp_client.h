#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "net/aio/udp_client.h"

namespace knet::p2p {

// Measures the router hops to an IPv4 address with ICMP echo requests sent
// from a raw socket with a chosen IP TTL: a quick estimate from the TTL left
// in the first echo reply, then a precise search for the smallest TTL that
// reaches the target. The callback gets the estimate, then the precise
// value; (-1, -1) reports a failure.
//
// Only replies to this probe's own requests count (echo replies by their
// identifier and sequence number, router messages by the request they
// quote): a raw ICMP socket sees every ICMP packet of the host. A socket
// filter keeps the others out of the sockets' queues, so that a flood of
// them cannot crowd out the answer awaited.
//
// Threads: quickGetTtl and restart on the caller's thread, every other step
// on the I/O runner thread of the client concerned, one at a time (the
// quick phase hands over to the precise phase in its own callback).
class ICMPClient : public std::enable_shared_from_this<ICMPClient> {
public:
    using Callback = std::function<void(int ttl, int64_t delayMs)>;

    enum State : int { New = 0, QuickSent = 1, QuickReply = 2, PreciseStarting = 3, PreciseSent = 4, Done = 5, Failed = -1 };
    static constexpr int kQuickTtl = 32;
    static constexpr int64_t kReadTimeoutMs = 5000;
    // Bounds of the precise search: the largest TTL, and the requests of one run.
    static constexpr int kMostTtl = 255;
    static constexpr int kMostProbes = 64;
    static constexpr int kShortestPacket = 32;

    // What the probe reads from one received IPv4 datagram.
    struct Reply {
        int remainingTtl = 0;
        int protocol = 0;
        int icmpType = -1;
        uint32_t timestamp = 0;  // echoed by an echo reply
        // The identifier and sequence bytes of the request answered (an echo
        // reply's own, or those of the request a router's message quotes);
        // -1 when there are none.
        int32_t request = -1;
    };
    // False for a packet shorter than kShortestPacket or not IPv4.
    static bool readReply(const uint8_t* packet, int length, Reply* out);
    // The hops a reply with `remaining` TTL has come, assuming the target
    // started from 32, 64, 128 or 255.
    static int hopsFromRemainingTtl(int remaining);
    // The 12-byte echo request.
    static void buildEchoRequest(uint8_t out[12], int identifier, int sequence, uint32_t timestampMs);

    static std::shared_ptr<ICMPClient> create();
    ~ICMPClient();

    int quickGetTtl(const std::string& target, Callback callback);
    int preciseGetTtl();
    int restart(const std::string& target, Callback callback);
    // A raw ICMP socket with TTL 32 that has sent two echo requests to
    // `target`: the descriptor, or an error.
    int openQuickSocket(const std::string& target);

    int stateNow() const { return state.load(); }

private:
    ICMPClient() = default;

    // A fresh client on the signalling runners whose callbacks hold a weak
    // reference to the probe.
    std::shared_ptr<aio::UDPClient> makeClient(bool quick);
    // Sends the next request on `fd` and notes it as awaited.
    bool sendEchoRequest(int fd, const std::string& address, bool first);
    bool sendProbe();
    int32_t nextRequest(uint8_t out[12]);
    bool awaited(int32_t request) const;

    void onQuickRecv(const char* data, int length);
    void onQuickError(int code);
    void onPreciseRecv(const char* data, int length);
    void onPreciseError(int code);
    void finish(int result);
    void fail();
    void report(int ttl, int64_t delayMs);

    std::atomic<int> ttl{0};
    std::atomic<int> probeTtl{0};
    std::atomic<bool> replySeen{false};
    std::atomic<int> delayMs{0};
    std::atomic<int> identifier{1};
    std::atomic<int> sequence{1};
    std::atomic<int> state{New};
    std::atomic<int> probes{0};
    // The requests whose answers count: both quick ones, then the current precise one.
    std::atomic<int32_t> awaitedA{-1};
    std::atomic<int32_t> awaitedB{-1};
    std::atomic<int64_t> sentAtMs{0};
    // The precise phase's raw socket, opened with the quick one on the
    // caller's thread so that both belong to the caller's network.
    int preciseFd = -1;
    std::shared_ptr<aio::UDPClient> quickClient;
    std::shared_ptr<aio::UDPClient> preciseClient;
    std::string target;
    Callback callback;
};

}  // namespace knet::p2p
