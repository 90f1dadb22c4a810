#pragma once

#include <cstdint>

// Codes of the UDT transport beyond the shared list of aio_error.h.
namespace knet::aio::error::udt {

// UDT's send buffer has no room for more bytes now; the connection stays.
constexpr int32_t kSendBufferFull = -600113;
// The UDP socket under the connection could not be opened or bound.
constexpr int32_t kUdpSocket = -600115;
// A send after the connection was lost.
constexpr int32_t kConnectionLost = -600117;
// UDT refused to make a socket.
constexpr int32_t kSocketCreate = -600121;
// UDT refused an option.
constexpr int32_t kOption = -600122;
// UDT could not take over the UDP socket.
constexpr int32_t kBindUdp = -600123;
// UDT refused to start the connection.
constexpr int32_t kConnect = -600124;
// No event base for the runner; a send or receive without data or context.
constexpr int32_t kNoBase = -600126;
// The connection left the connected state and the UDP socket named no
// better reason.
constexpr int32_t kConnectionEnded = -600130;
// The read timer fired and the peer had been silent for as long.
constexpr int32_t kPeerSilent = -600150;

}  // namespace knet::aio::error::udt
