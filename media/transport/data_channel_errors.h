#pragma once

#include <cstdint>

// Error codes and bounds of the media data channels (HTTP, multipart and
// multitrans handlers and their parsers).
namespace kmedia::transport::datachannel {

// Reported through StatusListener::onDataError.
constexpr int32_t kEncryptionFailed = -600721;  // key exchange, cipher set-up, encryption or too many decrypt errors
constexpr int32_t kMultipartBroken = -600734;   // a JSON body could not be copied, or the multipart stream cannot be parsed
constexpr int32_t kMultitransBroken = -600729;  // the multitrans stream cannot be parsed
constexpr int32_t kAuthFailed = -600707;        // a second challenge, or no authorised request could be written

// Results of the write operations and of process().
constexpr int kInvalid = -1;   // invalid call, failure, fatal error already reported
constexpr int kNoRoom = -3;    // not enough room or data yet; call again later

// Header and request text is formatted into buffers of this size; text that
// would not fit is refused, never cut.
constexpr int32_t kTextBufferSize = 1024;
// A part carries at most this many source bytes.
constexpr int32_t kMaxPartPayload = 1024;
// Longest header name and value that are read.
constexpr int32_t kMaxHeaderName = 63;
constexpr int32_t kMaxHeaderValue = 255;
// RFC 2046: a multipart boundary has at most 70 characters.
constexpr int32_t kMaxBoundary = 70;
// Longest multitrans request URL: the authorised connect request must still
// leave room for its credentials.
constexpr int32_t kMaxUrl = 512;
// Readable bytes after which a pending relay-to-P2P switch may go on.
constexpr int32_t kSwitchThreshold = 40960;
// An encrypted part larger than this is refused before the decrypt buffer grows.
constexpr int32_t kMaxEncryptedPart = 4 * 1024 * 1024;
// Smallest decrypt buffer.
constexpr int32_t kDecryptBufferSize = 512000;
// Failed encrypted parts in a row that a stream survives.
constexpr int32_t kDecryptErrorBudget = 10;
// The chunk size the listener is told for plain stream bytes.
constexpr int kStreamChunk = 1024;
// The session id of the one session of an HTTP stream.
constexpr int32_t kHttpSessionId = 0x7FFFFFFE;

}  // namespace kmedia::transport::datachannel
