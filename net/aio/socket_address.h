#pragma once

#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>

namespace knet::aio {

// A socket address with room for IPv6, followed by its length.
struct SocketAddress {
    union {
        sockaddr generic;
        sockaddr_in v4;
        sockaddr_in6 v6;
    } addr{};
    int32_t length = 0;

    const sockaddr* get() const { return &addr.generic; }
};

}  // namespace knet::aio
