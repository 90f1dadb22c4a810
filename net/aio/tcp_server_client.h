#pragma once

#include <memory>
#include <string>

#include "net/aio/tcp_client.h"

typedef struct ssl_st SSL;

namespace knet::aio {

// A TCPClient over a socket that a TCPServer accepted: it adopts the
// connected socket instead of connecting. It owns the socket until init,
// start or startWithSSL hands it to the connection.
class TCPServerClient : public TCPClient {
public:
    static std::shared_ptr<TCPServerClient> create(int fd, const RunnerOptions& options);
    // Closes the socket when it was never handed over, then closes as
    // TCPClient does.
    ~TCPServerClient() override;

    // Records the peer's address and port, then adopts the socket.
    kutil::ErrorHolder init(const std::string& host, int port) override;
    // Adopts the socket without changing the recorded peer.
    kutil::ErrorHolder start();
    // Adopts the socket with TLS in accepting mode; `ssl` goes to the
    // connection.
    kutil::ErrorHolder startWithSSL(SSL* ssl);
    void notifyConnected() override;

    int fd() const;

protected:
    explicit TCPServerClient(int fd);

private:
    // Guarded by mutex_; -1 once the connection has taken the socket over.
    int fd_;
};

}  // namespace knet::aio
