#pragma once

#include <string>

namespace knet::aio {

// Binds the fresh UDP socket `fd` of `family` to `localAddress` (an address
// text of that family, the any-address when empty) and `localPort`, then
// asks the kernel for send and receive buffers of `bufferBytes` each. False
// when the family is neither AF_INET nor AF_INET6 or the bind is refused;
// buffers the kernel will not grant are only logged, the socket works with
// smaller ones.
bool bindUdpSocket(int fd, int family, const std::string& localAddress, int localPort,
                   int bufferBytes);

}  // namespace knet::aio
