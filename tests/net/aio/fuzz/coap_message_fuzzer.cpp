// libFuzzer entry for the CoAP datagram reader. Any datagram is read; what
// is read must come from the datagram. The same bytes also make a request
// (the extra byte's count of Uri-Path segments cut from the stream, the
// rest as payload), which must read back as written.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "net/aio/coap_message.h"
#include "tests/net/aio/fuzz/fuzz_input.h"
#include "tests/support/fuzz/fuzz_check.h"

namespace {

using knet::aio::CoAPMessage;

void readDatagram(const std::string& datagram) {
    // An exact-size copy, so that a read past the datagram is caught.
    const std::vector<uint8_t> copy(datagram.begin(), datagram.end());
    CoAPMessage m;
    if (!CoAPMessage::parse(copy.data(), copy.size(), m)) return;
    FUZZ_CHECK(copy.size() >= 4 && (copy[0] >> 6) == 1);
    FUZZ_CHECK(m.type == (copy[0] >> 4 & 3) && m.code == copy[1]);
    FUZZ_CHECK(m.messageId == (copy[2] << 8 | copy[3]));
    const size_t tokenLength = copy[0] & 0x0f;
    FUZZ_CHECK(tokenLength <= 8 && m.token == datagram.substr(4, tokenLength));
    FUZZ_CHECK(m.payload.size() + 4 + tokenLength <= copy.size());
    if (!m.payload.empty()) {
        const size_t at = copy.size() - m.payload.size();
        FUZZ_CHECK(copy[at - 1] == 0xff && datagram.compare(at, std::string::npos, m.payload) == 0);
    }
    FUZZ_CHECK(m.responseCode() >= 0 && m.responseCode() <= 731);
}

void writeRequest(const std::string& stream, int segments) {
    std::vector<std::string> path;
    size_t at = 0;
    for (int i = 0; i < segments && at < stream.size(); ++i) {
        const size_t n = std::min<size_t>(static_cast<uint8_t>(stream[at]), stream.size() - at - 1);
        path.push_back(stream.substr(at + 1, n));
        at += 1 + n;
    }
    const std::string payload = stream.substr(std::min(at, stream.size()));
    const uint8_t token[CoAPMessage::kTokenLength] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::string wire;
    if (!CoAPMessage::encodeRequest(0x1234, token, path, payload.data(), static_cast<int>(payload.size()), 65507,
                                    wire)) {
        return;
    }
    CoAPMessage m;
    FUZZ_CHECK(CoAPMessage::parse(reinterpret_cast<const uint8_t*>(wire.data()), wire.size(), m));
    FUZZ_CHECK(m.type == CoAPMessage::kConfirmable && m.code == CoAPMessage::kPost && m.messageId == 0x1234);
    FUZZ_CHECK(m.token == std::string(reinterpret_cast<const char*>(token), sizeof token) && m.payload == payload);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvo::fuzz::quietLog();
    halvo::fuzz::Input in;
    if (!halvo::fuzz::readInput(data, size, 65507, in)) return 0;
    readDatagram(in.stream);
    writeRequest(in.stream, in.extra % 8);
    const std::string ack = CoAPMessage::encodeEmptyAck(static_cast<uint16_t>(in.extra * 257));
    CoAPMessage m;
    FUZZ_CHECK(CoAPMessage::parse(reinterpret_cast<const uint8_t*>(ack.data()), ack.size(), m) &&
               m.type == CoAPMessage::kAcknowledgement && m.code == 0 && m.token.empty() && m.payload.empty());
    return 0;
}
