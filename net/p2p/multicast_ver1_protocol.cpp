#include "net/p2p/multicast_ver1_protocol.h"

#include <algorithm>
#include <cstring>

#include "net/p2p/multicast_protocol_var.h"
#include "net/p2p/p2p_error.h"
#include "net/p2p/p2p_helpers.h"
#include "net/p2p/stream_request.h"
#include "util/container/byte_buffer.h"
#include "util/log/log.h"

namespace knet::p2p {

MulticastVer1Protocol::MulticastVer1Protocol() {
    auto v = std::make_shared<MulticastProtocolVar>();
    v->version = "1";
    var = v;
}

MulticastVer1Protocol::~MulticastVer1Protocol() {
    if (udpClient) udpClient->close();
}

void MulticastVer1Protocol::setTimeout(int64_t ms) {
    if (!udpClient) return;
    udpClient->setReadTimeout(ms);
    (void)udpClient->setSendTimeout(ms);  // a datagram socket has none
}

kutil::ErrorHolder MulticastVer1Protocol::connectStep() {
    auto begun = stepBegin(kConnecting);
    if (kutil::errorCode(begun) != error::kInProgress) return begun;
    if (stage != kConnecting) return begun;
    if (udpClient) udpClient->close();
    udpClient = aio::UDPClient::create(streamRunnerOptions());
    if (!udpClient) {
        startWait(kConnecting, kRetryMs, true);
        return kutil::makeError(error::kInProgress);
    }
    udpClient->setCallbacks(connectionCallbacks(weak_from_this(), udpClient));
    auto v = std::static_pointer_cast<MulticastProtocolVar>(var);
    const std::string localIp = params ? params->strLocalIp : std::string();
    if (auto e = udpClient->bind(v->peerIp, v->peerPort, localIp, 0)) {
        kutil::Log::print(kutil::Log::Debug, "p2p", "Init client in multicast failed: %d, retry\n", *e);
        udpClient->close();
        udpClient.reset();
        startWait(kConnecting, kRetryMs, true);
        return kutil::makeError(error::kInProgress);
    }
    changeStage(kWait);
    return kutil::makeError(error::kInProgress);
}

int32_t MulticastVer1Protocol::frameLengthOf(const uint8_t* header) const {
    kutil::container::ByteBuffer reader(const_cast<uint8_t*>(header), kHeaderBytes, 0);
    uint8_t dollar = 0;
    uint16_t payload = 0;
    if (reader.peekUInt8(dollar, 0) || dollar != '$' || reader.peekUInt16(payload, 2)) {
        return error::kBadFrame;
    }
    const int32_t total = static_cast<int32_t>(payload) + kHeaderBytes;
    return total > kMaxFrameBytes ? error::kBadFrame : total;
}

SendResult MulticastVer1Protocol::sendDatagram(const uint8_t* data, int32_t length, int32_t reported) {
    auto sent = udpClient->send(reinterpret_cast<const char*>(data), length);
    if (sent.failed()) return {0, sent.code()};
    return {reported, 0};
}

SendResult MulticastVer1Protocol::send(const char* bytes, int32_t length) {
    if (!udpClient) return {0, error::kUnavailable};
    if (length <= 0) return {0, 0};
    const auto* data = reinterpret_cast<const uint8_t*>(bytes);
    if (pendingBytes == 0) {
        const int32_t n = std::min(length, kMaxFrameBytes);
        if (n < kHeaderBytes) {
            std::memcpy(frameBuffer, data, static_cast<size_t>(n));
            pendingBytes = n;
            frameLength = 0;
            return {n, 0};
        }
        const int32_t frame = frameLengthOf(data);
        if (frame < 0) return {0, frame};
        if (n < frame) {
            std::memcpy(frameBuffer, data, static_cast<size_t>(n));
            pendingBytes = n;
            frameLength = frame;
            return {n, 0};
        }
        return sendDatagram(data, frame, frame);
    }
    // A send the transport refuses takes nothing of this call, and the
    // service offers the same bytes again after a "try again": the bytes
    // gathered before must still be held then, or the rest of the frame
    // would be read as the start of a new one.
    const int32_t heldBefore = pendingBytes;
    const int32_t frameLengthBefore = frameLength;
    int32_t headerTaken = 0;
    if (pendingBytes < kHeaderBytes) {
        const int32_t missing = kHeaderBytes - pendingBytes;
        if (length < missing) {
            std::memcpy(frameBuffer + pendingBytes, data, static_cast<size_t>(length));
            pendingBytes += length;
            return {length, 0};
        }
        // The header is checked before its missing bytes are kept.
        uint8_t header[kHeaderBytes];
        std::memcpy(header, frameBuffer, static_cast<size_t>(pendingBytes));
        std::memcpy(header + pendingBytes, data, static_cast<size_t>(missing));
        const int32_t frame = frameLengthOf(header);
        if (frame < 0) return {0, frame};
        std::memcpy(frameBuffer + pendingBytes, data, static_cast<size_t>(missing));
        pendingBytes = kHeaderBytes;
        frameLength = frame;
        headerTaken = missing;
    }
    const int32_t rest = length - headerTaken;
    const int32_t needed = frameLength - pendingBytes;
    if (rest >= needed) {
        std::memcpy(frameBuffer + pendingBytes, data + headerTaken, static_cast<size_t>(needed));
        const SendResult sent = sendDatagram(frameBuffer, frameLength, headerTaken + needed);
        if (sent.error != 0) {
            pendingBytes = heldBefore;
            frameLength = frameLengthBefore;
            return sent;
        }
        pendingBytes = 0;
        frameLength = 0;
        return sent;
    }
    std::memcpy(frameBuffer + pendingBytes, data + headerTaken, static_cast<size_t>(rest));
    pendingBytes += rest;
    return {length, 0};
}

std::string MulticastVer1Protocol::stageName(int32_t s) {
    return s == kConnecting ? "Connecting" : MulticastProtocol::stageName(s);
}

}  // namespace knet::p2p
