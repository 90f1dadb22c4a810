#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace knet::aio {

// One CoAP message over UDP (RFC 7252): what the client writes (a request,
// an empty acknowledgement) and what it reads of an answer. Options are
// encoded and whole messages parsed by libcoap; the header and the layout
// around them are written here, since the bytes must pass through the
// client's own datagram cipher.
struct CoAPMessage {
    enum Type : int32_t { kConfirmable = 0, kNonConfirmable = 1, kAcknowledgement = 2, kReset = 3 };
    // Request code 0.02.
    static constexpr int32_t kPost = 0x02;
    static constexpr size_t kTokenLength = 8;
    // The most bytes one Uri-Path segment may have.
    static constexpr size_t kMaxSegment = 255;

    int32_t type = kConfirmable;
    // The code byte: class in the top three bits, detail in the low five.
    int32_t code = 0;
    uint16_t messageId = 0;
    std::string token;
    std::string payload;

    // A confirmable POST with the 8-byte token, one Uri-Path option per
    // segment and the payload. False when it would not fit in `maxSize`
    // bytes or a segment is too long.
    static bool encodeRequest(uint16_t messageId, const uint8_t token[kTokenLength],
                              const std::vector<std::string>& uriPath, const char* payload,
                              int length, size_t maxSize, std::string& out);
    // The empty acknowledgement of a confirmable answer.
    static std::string encodeEmptyAck(uint16_t messageId);
    // Reads a datagram; false for one that is no well-formed CoAP message.
    static bool parse(const uint8_t* data, size_t length, CoAPMessage& out);

    // The code as class × 100 + detail: 205 for 2.05, 404 for 4.04.
    int32_t responseCode() const { return (code >> 5) * 100 + (code & 0x1f); }
    // Class 2 to 5: an answer to a request (class 0 is a request or empty).
    bool isResponse() const { return (code >> 5) >= 2 && (code >> 5) <= 5; }
    bool isSuccess() const { return (code >> 5) == 2; }
};

}  // namespace knet::aio
