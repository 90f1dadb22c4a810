#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/aio/udp_client.h"
#include "net/p2p/multicast_protocol.h"

namespace knet::p2p {

// Sends the outgoing stream to a multicast group, one interleaved frame
// ("$", channel, 16-bit big-endian payload length, payload) per datagram.
// Bytes are gathered until a whole frame is present; nothing is received.
//
// Threads: connectStep and send run on the service's thread only (the
// framing state has no lock); the socket's callbacks run on a "stream"
// runner thread and only post into the protocol's queue through weak
// references.
class MulticastVer1Protocol : public MulticastProtocol {
public:
    enum Stage : int32_t { kConnecting = 108 };
    static constexpr int64_t kRetryMs = 500;
    // A frame with its 4-byte header; longer ones are refused before a byte is kept.
    static constexpr int32_t kMaxFrameBytes = 1456;
    static constexpr int32_t kHeaderBytes = 4;

    MulticastVer1Protocol();
    ~MulticastVer1Protocol() override;

    SendResult send(const char* data, int32_t length) override;
    void setTimeout(int64_t ms) override;
    kutil::ErrorHolder connectStep() override;
    std::string stageName(int32_t stage) override;

    const std::shared_ptr<aio::UDPClient>& client() const { return udpClient; }
    int32_t heldBytes() const { return pendingBytes; }

private:
    // The frame length announced by the 4 header bytes at `header`;
    // -600231 without "$" or past kMaxFrameBytes.
    int32_t frameLengthOf(const uint8_t* header) const;
    SendResult sendDatagram(const uint8_t* data, int32_t length, int32_t reported);

    std::shared_ptr<aio::UDPClient> udpClient;
    uint8_t frameBuffer[kMaxFrameBytes] = {};
    int32_t pendingBytes = 0;
    int32_t frameLength = 0;
};

}  // namespace knet::p2p
