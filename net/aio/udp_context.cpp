#include "net/aio/udp_context.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <cerrno>

#include "net/aio/aio_error.h"
#include "net/aio/socket_address.h"
#include "net/aio/udp_client.h"
#include "net/aio/udp_error.h"
#include "net/utils/event_release.h"
#include "util/log/log.h"

namespace knet::aio {

namespace {

constexpr const char* kTag = "AIO";

// Receive failures that only mean "nothing more for now". ECONNREFUSED is how
// Linux hands an ICMP port-unreachable to a connected or adopted socket.
bool isTransientReceiveError(int error) {
    switch (error) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
        case EINTR:
        case EINPROGRESS:
        case EMSGSIZE:
        case ENETRESET:
        case ECONNRESET:
        case ECONNREFUSED:
            return true;
        default:
            return false;
    }
}

// The sender's address text and port (an IPv4-mapped IPv6 sender as IPv4).
void senderOf(const SocketAddress& from, std::string& text, int& port) {
    char buffer[INET6_ADDRSTRLEN] = {};
    if (from.addr.generic.sa_family == AF_INET6) {
        const in6_addr& a = from.addr.v6.sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&a)) {
            inet_ntop(AF_INET, &a.s6_addr[12], buffer, sizeof buffer);
        } else {
            inet_ntop(AF_INET6, &a, buffer, sizeof buffer);
        }
        port = ntohs(from.addr.v6.sin6_port);
    } else {
        inet_ntop(AF_INET, &from.addr.v4.sin_addr, buffer, sizeof buffer);
        port = ntohs(from.addr.v4.sin_port);
    }
    text = buffer;
}

}  // namespace

UDPContext::UDPContext() = default;

UDPContext::~UDPContext() {
    utils::freeEventDeferred(&readEvent);
    utils::freeEventDeferred(&readTimer);
    utils::freeEventDeferred(&resendTimer);
}

CountResult UDPContext::read(char* buffer, int size) {
    std::shared_ptr<Instance> owner = instance.lock();
    auto* client = dynamic_cast<UDPClient*>(owner.get());
    if (!client) return CountResult::fail(error::kNoContext);
    if (size < 0) size = 0;

    SocketAddress from;
    iovec part{buffer, static_cast<size_t>(size)};
    msghdr message{};
    message.msg_name = &from.addr;
    message.msg_namelen = sizeof from.addr;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    // Never blocks, also on an adopted socket left in blocking mode.
    const ssize_t n = recvmsg(fd, &message, MSG_DONTWAIT);
    if (n < 0) {
        const int systemError = errno;
        if (isTransientReceiveError(systemError)) return CountResult::fail(error::udp::kTransient);
        kutil::Log::print(kutil::Log::Error, kTag,
                          "Recv error in udp, instance: %p, error: %d, max size: %d",
                          static_cast<void*>(client), systemError, size);
        client->reportError(error::kReadBuffer, true);
        return CountResult::fail(error::kReadBuffer);
    }
    std::string address;
    int port = -1;
    senderOf(from, address, port);
    if (message.msg_flags & MSG_TRUNC) {
        kutil::Log::print(kutil::Log::Warning, kTag,
                          "udpclient %p datagram from %s:%d over %d bytes dropped",
                          static_cast<void*>(client), address.c_str(), port, size);
        return CountResult::fail(kDropped);
    }
    if (!client->isKnownPeer(address, port)) {
        kutil::Log::print(kutil::Log::Warning, kTag, "Recv trash data: %d from %s:%d in %p",
                          static_cast<int>(n), address.c_str(), port, static_cast<void*>(client));
        return CountResult::fail(kDropped);
    }
    return CountResult::ok(static_cast<int32_t>(n));
}

void UDPContext::removeEvents() {
    InstanceContext::removeEvents();
    utils::deleteEventNoBlock(&readEvent);
    utils::deleteEventNoBlock(&readTimer);
    utils::deleteEventNoBlock(&resendTimer);
}

}  // namespace knet::aio
