#pragma once

#include <sys/socket.h>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "net/aio/client.h"
#include "net/aio/runner_options.h"

namespace knet::aio {

// The datagram endpoint: binds a local UDP socket (or adopts one somebody
// else opened), sends datagrams to the current peer and delivers datagrams
// from the expected peers through onReceive, one datagram per call. A
// datagram from any other sender is dropped unless the client accepts any
// peer; lastPeerAddress() tells onReceive who sent the datagram it holds.
// A datagram the system cannot take at once waits in a queue and leaves from
// a timer; datagrams always leave whole and in the order they were sent.
//
// Threads: every operation may be called from any thread and takes the
// endpoint's mutex; callbacks run on the runner thread with it held.
class UDPClient : public Client {
public:
    // The largest UDP payload over IPv4.
    static constexpr int kMaxDatagram = 65507;

    struct Peer {
        std::string address;
        int32_t port = -1;
    };

    // A new client registered with the UDP manager on a runner of `options`.
    static std::shared_ptr<UDPClient> create(const RunnerOptions& options);
    // Removes the client from the manager, as close does.
    ~UDPClient() override;

    // Sets the only peer, then binds any local address on an ephemeral port.
    kutil::ErrorHolder init(const std::string& host, int port) override;
    // Sends one datagram to the current peer. The count is the length when
    // it went out at once, 0 when it waits in the queue.
    CountResult send(const char* data, int length) override;
    kutil::ErrorHolder close() override;
    // Also clears acceptAnyPeer and the peer list.
    void reset(bool dropCallbacks) override;
    // Stores the silence time-out and restarts the read timer at once; below
    // 1 no timer runs.
    void setReadTimeout(int64_t ms) override;
    // Not supported: error::kNotSupported.
    kutil::ErrorHolder setRemainDataTimeout(int64_t ms) override;
    kutil::ErrorHolder setReadHighWatermark(int bytes) override;

    // Sets the only peer and binds `localAddress` (empty: any) and
    // `localPort` (outside 0..65535: the peer's port).
    kutil::ErrorHolder bind(const std::string& peerHost, int peerPort,
                            const std::string& localAddress, int localPort);
    // Adopts `fd` when it is 0 or more (on failure goes on with a socket of
    // its own), sets the only peer and binds as init does; an adopted socket
    // keeps its own address.
    kutil::ErrorHolder attachAndBind(const std::string& peerHost, int peerPort, int fd);
    // Sends to `host`:`port` from now on and accepts its datagrams; with
    // clearList the earlier peers are no longer accepted.
    void setPeer(const std::string& host, int port, bool clearList);
    void setAcceptAnyPeer(bool on);

    // Hands the socket out: no event of this client touches it any more and
    // closing the client leaves it open. The count is the descriptor.
    CountResult detachSocket();
    // Adopts `fd` in place of the current socket (which is closed, unless it
    // is `fd` itself).
    kutil::ErrorHolder attachSocket(int fd);
    bool hasSocket();
    kutil::ErrorHolder getSockOpt(int level, int option, void* value, socklen_t* length);
    kutil::ErrorHolder setSockOpt(int level, int option, const void* value, socklen_t length);
    // The framework keep-alive: `sendFunc` every sendIntervalMs, a report of
    // error::kKeepAliveTimeout after receiveTimeoutMs.
    kutil::ErrorHolder startKeepAlive(int64_t sendIntervalMs, std::function<void()> sendFunc,
                                      int64_t receiveTimeoutMs);

    // The sender of the last accepted datagram; empty and -1 before one.
    std::string lastPeerAddress() const;
    int lastPeerPort() const;
    std::vector<Peer> peers() const;
    bool acceptsAnyPeer() const;
    // The current peer's address text.
    std::string peerAddress() const;

    // The receive path's test of a sender (called with the mutex held):
    // true, and the sender remembered as the last peer, when the client
    // accepts any peer or the sender is in the peer list.
    bool isKnownPeer(const std::string& address, int port);

protected:
    UDPClient();

private:
    // Guarded by mutex_.
    std::string lastPeerAddress_;
    int32_t lastPeerPort_ = -1;
    std::list<Peer> peers_;
    bool acceptAnyPeer_ = false;
};

}  // namespace knet::aio
