/*
 * Checks and locks for a listening endpoint, with the socket work itself left to the TCPManager
 * singleton. A server is registered there with its own TCPContext on creation, init validates the
 * address and port and then asks the manager to listen, and acceptConnection passes an accepted
 * socket to the stored callback. Everything after construction runs under one recursive mutex, so
 * a callback may call back into its server on the same thread without deadlock.
 */
#include "net/aio/tcp_server.h"

#include <sys/socket.h>

#include "net/aio/aio_error.h"
#include "net/aio/tcp_context.h"
#include "net/aio/tcp_manager.h"
#include "net/utils/address.h"
#include "util/log/log.h"

namespace knet::aio {

TCPServer::TCPServer() = default;

std::shared_ptr<TCPServer> TCPServer::create(const RunnerOptions& options) {
    // The constructor is protected, which rules out std::make_shared here.
    std::shared_ptr<TCPServer> server(new TCPServer());
    TCPManager::instance().addInstance(server, std::make_shared<TCPContext>(), options);
    return server;
}

TCPServer::~TCPServer() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Closing comes before the callback is dropped, both under the mutex that acceptConnection
    // takes.
    TCPManager::instance().close(this);
    acceptCallback_ = nullptr;
}

kutil::ErrorHolder TCPServer::init(const std::string& address, int port) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const bool badPort = port < 0 || port > 65535;
    if (badPort || address.empty()) {
        // Both faults are gathered before logging: an empty address with port 70000 yields one
        // line naming the two. Port 0 passes the check.
        std::string why;
        if (address.empty()) why += "Empty domian ";
        if (badPort) why += "Invalid port number";
        kutil::Log::print(kutil::Log::Error, "AIO", "tcpServer %p Param error[%s], strDomain: %s, iPort: %d ",
                          static_cast<void*>(this), why.c_str(), address.c_str(), port);
        return kutil::makeError(error::kBadParameter);
    }
    int family = 0;
    // Rejects host names, since no resolution is done for a server; the family found is used only
    // in the log line below.
    if (!utils::getAddressFamily(address, &family)) {
        kutil::Log::print(kutil::Log::Error, "AIO", "tcpServer %p Param error[%s], strDomain: %s, iPort: %d ",
                          static_cast<void*>(this), "Server address must be a valid ip addr",
                          address.c_str(), port);
        return kutil::makeError(error::kBadParameter);
    }
    kutil::Log::print(kutil::Log::Info, "AIO", "tcpServer %p Server addr: %s, port: %d, IPVer: %s ",
                      static_cast<void*>(this), address.c_str(), port,
                      family == AF_INET6 ? "IPv6" : "IPv4");
    // Stored only once all checks have passed, so a rejected call keeps the earlier values, and
    // before listen, which is given nothing but the server pointer.
    host_ = address;
    port_ = port;
    return TCPManager::instance().listen(this);
}

CountResult TCPServer::send(const char* data, int length) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return TCPManager::instance().send(this, data, length);
}

kutil::ErrorHolder TCPServer::close() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return TCPManager::instance().close(this);
}

void TCPServer::reset(bool dropCallbacks) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (dropCallbacks) acceptCallback_ = nullptr;
    Server::reset(dropCallbacks);
}

void TCPServer::setAcceptCallback(AcceptCallback callback) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    acceptCallback_ = std::move(callback);
}

bool TCPServer::acceptConnection(int fd, const std::string& address, int port) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    kutil::Log::print(kutil::Log::Info, "AIO", "tcpServer %p client accepted, fd %d, ip: %s:%d",
                      static_cast<void*>(this), fd, address.c_str(), port);
    // A copy: the callback may replace or drop itself while it runs.
    AcceptCallback callback = acceptCallback_;
    // Without a callback nobody takes the socket over, so the caller still has to close it.
    if (!callback) return false;
    if (!callback(fd, address, port)) {
        kutil::Log::print(kutil::Log::Error, "AIO", "acceptCallback return false, will free fd %d, ip: %s:%d",
                          fd, address.c_str(), port);
        return false;
    }
    return true;
}

}  // namespace knet::aio
