#pragma once

#include <cstdint>

// Error codes of the HTTP client, its response parser and chunk decoder.
// Operations hand them back inside a kutil::ErrorHolder (null for success);
// asynchronous ones reach the caller's onError.
namespace knet::aio::http {

// A response head or a chunk size line that cannot be read: a status line
// that is not "HTTP/<version> <status>", a chunk size that is not
// hexadecimal or too large for 64 bits, a chunk not followed by its line end.
constexpr int32_t kMalformed = -600101;
// More bytes are needed (internal; never reported).
constexpr int32_t kNeedMore = -600102;
// The chunk buffer cannot be made, or a body collected in direct mode (the
// de-chunked one, or one that ends with the connection) would pass
// HTTPChunkDecoder::kMaxBodyBytes, or decoded bytes cannot be moved into the
// body buffer.
constexpr int32_t kChunkBuffer = -600116;
// A redirect that is not followed: more than HTTPClient::kMaxRedirects in a
// row, from https to http, to a scheme the transport cannot speak; also a
// failed WebSocket handshake check.
constexpr int32_t kRedirectFailed = -600119;
// attachSocket / detachSocket on a transport that takes no socket.
constexpr int32_t kNotAttachable = -600120;
// The client has no transport.
constexpr int32_t kNoTransport = -600126;
// A method, target or header that would break the request head (CR, LF or
// NUL in it; a space in the method or target; an empty method or target).
constexpr int32_t kBadRequest = -600127;
// A 3xx response without a "Location" value (not reported).
constexpr int32_t kNoLocation = -600142;
// A head line longer than HTTPResponseParser::kMaxLineBytes.
constexpr int32_t kHeaderLineTooLong = -600144;
// A response head longer than HTTPResponseParser::kMaxHeadBytes.
constexpr int32_t kHeadTooLarge = -600145;
// A "Content-Length" that is not decimal digits or does not fit 63 bits.
constexpr int32_t kBadContentLength = -600147;

}  // namespace knet::aio::http
