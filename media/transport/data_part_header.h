#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kmedia::transport {

// The headers of one part or message on a media data channel: filled by the
// session layer before a write, and by the parsers from received headers.
struct DataPartHeader {
    bool encrypted = false;   // "X-If-Encrypt: 1"
    bool handshake = false;   // multitrans: the channel-opening request
    bool reserved = false;    // carried, never read by the handlers
    int32_t sessionId = -1;   // "X-Session-Id"; -1 none
    int32_t contentLength = -1;  // "Content-Length"; -1 none
    int32_t windowSize = -1;  // "X-Data-Window-Size"; sent only when > 0
    int32_t reservedValue = -1;
    int64_t sequence = -1;    // "X-Data-Sequence"; -1 none
    int64_t received = -1;    // "X-Data-Received"; -1 none
    std::string contentType;  // "Content-Type"; empty none
    std::string reservedText;

    // Back to the values of a fresh header.
    void clear() { *this = DataPartHeader(); }
};

// Header names as they go on the wire.
namespace header {
constexpr const char* kContentLength = "Content-Length";
constexpr const char* kContentType = "Content-Type";
constexpr const char* kSessionId = "X-Session-Id";
constexpr const char* kEncrypt = "X-If-Encrypt";
constexpr const char* kSequence = "X-Data-Sequence";
constexpr const char* kWindowSize = "X-Data-Window-Size";
constexpr const char* kReceived = "X-Data-Received";
constexpr const char* kHandshake = "X-Handshake";
constexpr const char* kClientModel = "X-Client-Model";
constexpr const char* kClientUuid = "X-Client-UUID";
constexpr const char* kAuthorization = "Authorization";
constexpr const char* kWwwAuthenticate = "WWW-Authenticate";
constexpr const char* kCSeq = "CSeq";
}  // namespace header

// An in-band notice for the media consumers of a session.
struct StreamInfoRecord {
    struct Entry {
        uint8_t type = 0;
        uint8_t length = 0;    // payload bytes
        int32_t value = 0;     // type 0
        uint8_t bytes[3] = {};  // types 1 and 2
    };
    uint8_t kind = 16;
    std::vector<Entry> entries;
};

}  // namespace kmedia::transport
