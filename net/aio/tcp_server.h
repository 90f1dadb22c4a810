#pragma once

#include <functional>
#include <memory>
#include <string>

#include "net/aio/runner_options.h"
#include "net/aio/server.h"

namespace knet::aio {

// The listening endpoint: binds an IPv4 or IPv6 address and port and hands
// every accepted socket to the owner's accept callback. The owner may wrap
// the socket in a TCPServerClient.
//
// Threads: init, close and the setters from any thread (under the
// endpoint's mutex); the accept callback runs on the runner thread with the
// same mutex held.
class TCPServer : public Server {
public:
    // Receives the accepted socket, the peer's address text and port, and
    // returns whether it took the socket over (false: it is closed).
    using AcceptCallback = std::function<bool(int fd, const std::string& address, int port)>;

    static std::shared_ptr<TCPServer> create(const RunnerOptions& options);
    ~TCPServer() override;

    // Listens on `address` (an IPv4 or IPv6 literal) and `port` (0..65535).
    // error::kBadParameter otherwise.
    kutil::ErrorHolder init(const std::string& address, int port) override;
    // A server has no connection to send on: error::kNoContext.
    CountResult send(const char* data, int length) override;
    // Stops listening and closes the listening socket.
    kutil::ErrorHolder close() override;
    // With dropCallbacks the accept callback goes too.
    void reset(bool dropCallbacks) override;

    void setAcceptCallback(AcceptCallback callback);

    // The accept handling of one connection (runner thread): true when the
    // accept callback took `fd` over; false leaves closing it to the caller.
    bool acceptConnection(int fd, const std::string& address, int port);

protected:
    TCPServer();

private:
    // Guarded by mutex_.
    AcceptCallback acceptCallback_;
};

}  // namespace knet::aio
