/*
 * Writes outgoing messages into a string, the header byte by byte and the path options through
 * libcoap, and reads incoming ones through a temporary libcoap PDU whose fields are copied out.
 * Callers see only plain bytes and integers, so they can encrypt or compare them without libcoap
 * types. The one shared state is libcoap's start-up, which parse triggers on first use.
 */
#include "net/aio/coap_message.h"

#include <coap3/coap.h>

#include <memory>

namespace knet::aio {

namespace {

void startLibrary() {
    static const bool started = [] {
        coap_startup();
        return true;
    }();
    (void)started;
}

struct PduDeleter {
    void operator()(coap_pdu_t* pdu) const { coap_delete_pdu(pdu); }
};

void putHeader(std::string& out, int32_t type, size_t tokenLength, int32_t code,
               uint16_t messageId) {
    // Version 1 fills the top two bits, then come two bits of type and four of token length. A
    // confirmable message with 8 token bytes starts with 0x48, an empty acknowledgement with 0x60.
    out.push_back(static_cast<char>(0x40 | (type << 4) | static_cast<int>(tokenLength)));
    out.push_back(static_cast<char>(code));
    // High byte first, as the network order asks: 0x1234 is written as 12 34.
    out.push_back(static_cast<char>(messageId >> 8));
    out.push_back(static_cast<char>(messageId & 0xff));
}

}  // namespace

bool CoAPMessage::encodeRequest(uint16_t messageId, const uint8_t token[kTokenLength],
                                const std::vector<std::string>& uriPath, const char* payload,
                                int length, size_t maxSize, std::string& out) {
    if (length < 0 || (length > 0 && !payload)) return false;
    out.clear();
    putHeader(out, kConfirmable, kTokenLength, kPost, messageId);
    out.append(reinterpret_cast<const char*>(token), kTokenLength);
    // An option stores the distance to the previous option's number. The path "a", "b" becomes B1
    // 61 01 62: distance 11 with length 1, then distance 0.
    uint16_t delta = COAP_OPTION_URI_PATH;
    for (const std::string& segment : uriPath) {
        if (segment.size() > kMaxSegment) return false;
        const size_t at = out.size();
        out.resize(at + coap_opt_encode_size(delta, segment.size()));
        const size_t written =
            coap_opt_encode(reinterpret_cast<coap_opt_t*>(&out[at]), out.size() - at, delta,
                            reinterpret_cast<const uint8_t*>(segment.data()), segment.size());
        if (written == 0) return false;
        out.resize(at + written);
        delta = 0;  // the same option again
    }
    if (length > 0) {
        // The marker separates options from payload. It is left out without a payload, because a
        // marker with nothing behind it is a format error.
        out.push_back(static_cast<char>(0xff));
        out.append(payload, static_cast<size_t>(length));
    }
    return out.size() <= maxSize;
}

std::string CoAPMessage::encodeEmptyAck(uint16_t messageId) {
    std::string out;
    putHeader(out, kAcknowledgement, 0, 0, messageId);
    return out;
}

bool CoAPMessage::parse(const uint8_t* data, size_t length, CoAPMessage& out) {
    if (!data || length < 4) return false;
    startLibrary();
    // The PDU is freed on every return, so token and payload must be copied out before the
    // function ends.
    std::unique_ptr<coap_pdu_t, PduDeleter> pdu(
        coap_pdu_init(COAP_MESSAGE_CON, COAP_EMPTY_CODE, 0, length));
    if (!pdu || !coap_pdu_parse(COAP_PROTO_UDP, data, length, pdu.get())) return false;
    out.type = static_cast<int32_t>(coap_pdu_get_type(pdu.get()));
    out.code = static_cast<int32_t>(coap_pdu_get_code(pdu.get()));
    out.messageId = static_cast<uint16_t>(coap_pdu_get_mid(pdu.get()));
    const coap_bin_const_t token = coap_pdu_get_token(pdu.get());
    out.token.clear();
    if (token.s && token.length > 0)
        out.token.assign(reinterpret_cast<const char*>(token.s), token.length);
    size_t size = 0;
    const uint8_t* bytes = nullptr;
    if (coap_get_data(pdu.get(), &size, &bytes) && bytes) {
        out.payload.assign(reinterpret_cast<const char*>(bytes), size);
    } else {
        // Removes the payload of an earlier message when the caller reuses `out`.
        out.payload.clear();
    }
    return true;
}

}  // namespace knet::aio
