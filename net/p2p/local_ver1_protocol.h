#pragma once

#include <memory>
#include <string>

#include "net/aio/http_client.h"
#include "net/p2p/local_protocol.h"

namespace knet::p2p {

// Reaches a device on the LAN over HTTP: sends the stream request, answers
// one Digest challenge, and finishes on status 200. The connection then
// carries the stream: the body goes into the receive buffer, `send` writes
// talk audio and media commands.
//
// Threads: the service's thread runs every operation; the client's
// callbacks run on a "stream" runner thread and only post into the
// protocol's locked queue through weak references.
class LocalVer1Protocol : public LocalProtocol {
public:
    enum Stage : int32_t {
        kConnectingHTTP = 201,
        kConnectingAuth = 202,
    };
    static constexpr int64_t kRetryMs = 500;

    LocalVer1Protocol();
    ~LocalVer1Protocol() override;

    SendResult send(const char* data, int32_t length) override;
    void setTimeout(int64_t ms) override;
    void fillAdditionalInfos(P2PAdditionalInfos& infos) override;
    kutil::ErrorHolder connectStep() override;
    void setRecvBuffer(std::shared_ptr<LockedBuffer> buffer) override;
    kutil::ErrorHolder checkResponse(const std::shared_ptr<gateway::HTTPResponse>& response,
                                     const std::shared_ptr<P2PProtocolHttpMsg>& msg) override;
    std::string stageName(int32_t stage) override;

    const std::shared_ptr<aio::HTTPClient>& client() const { return httpClient; }

private:
    kutil::ErrorHolder connectingHttp();
    kutil::ErrorHolder connectingAuth();
    kutil::ErrorHolder sendStreamHeader();

    std::string requestMethod;
    std::shared_ptr<LockedBuffer> recvBuffer;
    std::shared_ptr<aio::HTTPClient> httpClient;
};

// Makes `buffer` take `client`'s transport mutex, as attachRecvBuffer does,
// without handing the buffer to the client yet. Done before the buffer's
// reader has it: a mutex changed under a reader would let the transport
// write while that reader is still inside the old one.
void shareTransportMutex(const std::shared_ptr<aio::HTTPClient>& client, LockedBuffer& buffer);

// Makes the buffer record's mutex the one the client's transport commits
// under (an aliasing pointer that keeps the transport alive), and routes the
// client's body into the buffer, with the buffer's readers waking the client
// as they take bytes out (LockedBuffer::locked).
void attachRecvBuffer(const std::shared_ptr<aio::HTTPClient>& client,
                      const std::shared_ptr<LockedBuffer>& buffer);

}  // namespace knet::p2p
