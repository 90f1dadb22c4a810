#pragma once

#include <cstdint>

// Error codes of the WebSocket client, besides those of the HTTP client it
// builds on (net/aio/http_error.h: a failed handshake check is
// http::kRedirectFailed, no transport http::kNoTransport).
namespace knet::aio::websocket {

// A frame the client refuses: masked by the server, a length out of range
// or above the frame or message bound, reserved bits, a continuation out of
// order, a fragmented or oversized control frame.
constexpr int32_t kBadFrame = -600128;
// Framing is not possible: it is on while the transport reads into a body
// buffer; for sendFrame also framing off or the handshake not done.
constexpr int32_t kNoFraming = -600129;
// The masked copy of a payload (or its mask) cannot be made.
constexpr int32_t kNoFrameMemory = -600151;

}  // namespace knet::aio::websocket
