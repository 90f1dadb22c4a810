#pragma once

#include <cstdint>

// Codes of the UDP transport beyond the shared list of aio_error.h.
namespace knet::aio::error::udp {

// No datagram was waiting, or the system refused one for the moment (would
// block, reset by an ICMP answer): ends a receive loop without a report.
constexpr int32_t kTransient = -600104;
// The queue of datagrams waiting to be sent has no room left.
constexpr int32_t kQueueFull = -600113;
// The local bind() failed.
constexpr int32_t kBindFailed = -600115;

}  // namespace knet::aio::error::udp
