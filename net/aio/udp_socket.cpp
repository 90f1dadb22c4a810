/*
 * Binds a caller's UDP socket, then sizes its kernel buffers. Only the address and the bind decide
 * the result; on failure the descriptor stays open and remains the caller's to close.
 */
#include "net/aio/udp_socket.h"

#include <sys/socket.h>

#include "net/aio/manager.h"
#include "net/aio/socket_address.h"
#include "util/log/log.h"

namespace knet::aio {

bool bindUdpSocket(int fd, int family, const std::string& localAddress, int localPort,
                   int bufferBytes) {
    SocketAddress local;
    // makeSockAddr gives a set value on failure, and the short circuit then keeps bind from seeing
    // an unfilled address.
    if (Manager::makeSockAddr(family, localAddress, localPort, local) ||
        ::bind(fd, local.get(), static_cast<socklen_t>(local.length)) != 0) {
        return false;
    }
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof bufferBytes) != 0) {
        kutil::Log::print(kutil::Log::Error, "AIO", "setsockopt failed, fd: %d", fd);
    }
    return true;
}

}  // namespace knet::aio
