#pragma once

#include <cstdint>

// Codes with which an RTSP session ends (reported through the client's
// onStopped); 1 is an ordinary end.
namespace kmedia::transport::rtsp_error {

// The session ended normally (TEARDOWN answered, stop while not connected).
constexpr int32_t kEnded = 1;
// A request was to be sent without a connection.
constexpr int32_t kNotConnected = -601001;
// No response within the response time-out.
constexpr int32_t kResponseTimeout = -601003;
// The URL cannot be split into host and port.
constexpr int32_t kBadUrl = -601004;
// Authentication failed: a further challenge after credentials were sent,
// or no Digest answer could be made.
constexpr int32_t kAuthFailed = -601006;
// Malformed response: a header without ": " or a line end, a status line,
// header block or body length over its bound.
constexpr int32_t kMalformedResponse = -601007;
// Response status 406 or 429.
constexpr int32_t kNotAcceptable = -601008;
// Response status 503.
constexpr int32_t kUnavailable = -601009;
// Any other response status but 200 and 401.
constexpr int32_t kBadStatus = -601010;
// The request does not fit the 1024-byte request buffer.
constexpr int32_t kRequestTooLong = -601011;

}  // namespace kmedia::transport::rtsp_error
