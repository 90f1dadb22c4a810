#pragma once

#include <cstdint>

namespace knet::aio {

// The settings every UDT connection of a client starts with.
struct UDTOptions {
    // Numbers of the fields for UDTClient::setOption.
    enum Kind : int32_t {
        kRendezvous = 1,
        kNoLinger = 2,
        kMss = 3,
        kSendBufferSize = 4,
        kRecvBufferSize = 5,
    };

    // Non-zero: both sides connect to each other (no listener).
    int32_t rendezvous = 1;
    // Non-zero: closing drops unsent bytes at once.
    int32_t noLinger = 1;
    // Largest packet, UDP and IP headers included.
    int32_t mss = 1420;
    // UDT's send and receive buffers in bytes; the UDP socket's are half.
    int32_t sendBufferSize = 65536;
    int32_t recvBufferSize = 524288;
};

}  // namespace knet::aio
