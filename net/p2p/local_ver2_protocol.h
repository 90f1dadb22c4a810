#pragma once

#include <memory>
#include <optional>
#include <string>

#include "net/aio/tcp_client.h"
#include "net/p2p/local_protocol.h"

namespace knet::p2p {

// Reaches a device on the LAN over plain TCP: finished as soon as the
// connection stands; afterwards bytes go out through `send` and come back
// into the receive buffer.
//
// Threads: as LocalVer1Protocol.
class LocalVer2Protocol : public LocalProtocol {
public:
    enum Stage : int32_t { kConnectingTCP = 203 };
    static constexpr int64_t kRetryMs = 500;

    LocalVer2Protocol();
    ~LocalVer2Protocol() override;

    SendResult send(const char* data, int32_t length) override;
    void setTimeout(int64_t ms) override;
    void fillAdditionalInfos(P2PAdditionalInfos&) override {}
    kutil::ErrorHolder connectStep() override;
    void setRecvBuffer(std::shared_ptr<LockedBuffer> buffer) override;
    kutil::ErrorHolder checkResponse(const std::shared_ptr<gateway::HTTPResponse>&,
                                     const std::shared_ptr<P2PProtocolHttpMsg>&) override;
    std::string stageName(int32_t stage) override;

    const std::shared_ptr<aio::TCPClient>& client() const { return tcpClient; }

private:
    // Gives the client both deadlines and remembers them.
    void applyTimeout(int64_t ms);

    std::shared_ptr<aio::TCPClient> tcpClient;
    // The deadlines tcpClient holds (read and send alike); empty until
    // connectStep gives them.
    std::optional<int64_t> timeoutMs;
};

}  // namespace knet::p2p
