#pragma once

#include <cstdint>

// Error codes of the asynchronous network layer. Operations hand them back
// inside a kutil::ErrorHolder (null for success) or a CountResult.
namespace knet::aio::error {

// Operation not supported by this transport; a runner could not be started.
constexpr int32_t kNotSupported = -600101;
// A host-name resolution was started on its own thread (internal to the
// TCP open; never returned to a caller).
constexpr int32_t kResolving = -600102;
// Read time-out, or connect / handshake time-out with no further address.
constexpr int32_t kTimeout = -600103;
// Adding an event or timer failed; a bufferevent or listener was not made.
constexpr int32_t kEventAdd = -600105;
// Host not resolvable or its address unusable, resolver not started, socket
// address not buildable, no further address.
constexpr int32_t kResolveFailed = -600106;
// The connect failed and no further address was left.
constexpr int32_t kConnectFailed = -600107;
// The connection failed during the TLS handshake.
constexpr int32_t kHandshakeFailed = -600108;
// The event library refused the bytes to send.
constexpr int32_t kSendRefused = -600109;
// No staging memory for a read, or copying from the input failed.
constexpr int32_t kReadBuffer = -600110;
// Connection reset or ended by the peer.
constexpr int32_t kPeerClosed = -600111;
// The connection failed in a state other than connecting, handshaking or
// connected.
constexpr int32_t kConnectionFailed = -600112;
// The endpoint has no context in its manager (or no bufferevent).
constexpr int32_t kNoContext = -600114;
// Socket error while connected that no better code describes.
constexpr int32_t kSocketError = -600117;
// Bad argument: port outside 0..65535, empty host, not an address literal.
constexpr int32_t kBadParameter = -600127;
// Keep-alive receive time-out.
constexpr int32_t kKeepAliveTimeout = -600130;
// No runner (event base) for the context's runner name and index.
constexpr int32_t kNoRunner = -600132;
// The endpoint has no socket.
constexpr int32_t kNoSocket = -600133;
// getsockname or the address conversion failed.
constexpr int32_t kLocalAddress = -600134;
// The connect call failed and no better code describes it.
constexpr int32_t kConnectCall = -600135;
// Creating an event or timer failed.
constexpr int32_t kEventCreate = -600136;
// Host-name resolution took longer than its time-out.
constexpr int32_t kResolveTimeout = -600137;
// Address family neither IPv4 nor IPv6.
constexpr int32_t kBadFamily = -600138;
// Network down, network unreachable or connection aborted.
constexpr int32_t kNetworkDown = -600139;
// open, startSSL or acceptSSL on an endpoint without a context.
constexpr int32_t kOpenNoContext = -600143;
// Received data stayed undelivered for longer than the context's limit.
constexpr int32_t kUndelivered = -600146;
// Initialising the staging buffer failed.
constexpr int32_t kStagingInit = -600151;

}  // namespace knet::aio::error
