/*
 * Wraps an already accepted socket as a client endpoint. fd_ holds the descriptor while this
 * object still owns it and turns to -1 once the manager has taken it over or closed it.
 */
#include "net/aio/tcp_server_client.h"

#include "net/aio/aio_error.h"
#include "net/aio/tcp_context.h"
#include "net/aio/tcp_manager.h"
#include "net/utils/event_release.h"

namespace knet::aio {

TCPServerClient::TCPServerClient(int fd) : fd_(fd) {}

std::shared_ptr<TCPServerClient> TCPServerClient::create(int fd, const RunnerOptions& options) {
    std::shared_ptr<TCPServerClient> client(new TCPServerClient(fd));
    TCPManager::instance().addInstance(client, std::make_shared<TCPContext>(), options);
    return client;
}

TCPServerClient::~TCPServerClient() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // After a handover fd_ is -1, so the connection's socket is left to the manager's close.
    utils::closeSocket(&fd_);
    TCPManager::instance().close(this);
}

kutil::ErrorHolder TCPServerClient::init(const std::string& host, int port) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Only recorded: start adopts the connected fd_ rather than connecting to this host.
    host_ = host;
    port_ = port;
    return start();
}

kutil::ErrorHolder TCPServerClient::start() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto e = TCPManager::instance().open(this, fd_, true);
    // A bufferevent that was not made has closed the socket too.
    if (!e || kutil::errorCode(e) == error::kEventAdd) fd_ = -1;
    return e;
}

kutil::ErrorHolder TCPServerClient::startWithSSL(SSL* ssl) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto e = TCPManager::instance().acceptSSL(this, fd_, ssl);
    // Same ownership rule as in start: any other error leaves fd_ here, for the destructor to
    // close.
    if (!e || kutil::errorCode(e) == error::kEventAdd) fd_ = -1;
    return e;
}

void TCPServerClient::notifyConnected() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Cleared before the base class's notification, so code run from it already sees fd() as -1.
    fd_ = -1;
    TCPClient::notifyConnected();
}

int TCPServerClient::fd() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return fd_;
}

}  // namespace knet::aio
