#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/aio/http_client.h"
#include "net/aio/runner_options.h"
#include "net/aio/websocket_frame_reader.h"
#include "util/error_holder.h"

namespace knet::aio {

// The client side of the WebSocket protocol (RFC 6455) over a TLS
// transport. The opening handshake is an HTTP request with the upgrade
// headers; the "Sec-WebSocket-Accept" answer of the 101 response is
// checked, and from then on the same receive path reads frames. Frames sent
// are masked with keys from the OS generator; pings are answered with a pong
// that carries the ping's payload; a close frame is answered and reported to
// onError as the end of the stream; fragmented messages are joined before
// onData sees them. An empty ping goes out every keepAliveInterval (25 s) while the
// connection stands.
//
// Threads: as the HTTP client. The runner thread reads frames under the
// transport's recursive mutex; sendFrame, the keep-alive ping (a timer on
// the runner) and the replies to pings and closes take the same mutex, which
// guards every field below.
class WebSocketClient : public HTTPClient {
public:
    static constexpr int64_t kDefaultKeepAliveMs = 25000;

    // A client with a new TLS transport on a runner of `options`.
    static std::shared_ptr<WebSocketClient> create(const RunnerOptions& options);
    // A client over a transport the caller has made (P2P connections, tests).
    static std::shared_ptr<WebSocketClient> createWithTransport(std::shared_ptr<Client> transport);

    // Ends the connection.
    ~WebSocketClient() override;

    // "Sec-WebSocket-Protocol" of the next handshake (sent when not empty).
    void setProtocol(const std::string& protocol);
    // "Sec-WebSocket-Version" of the next handshake, unless the caller set
    // the header itself.
    void setVersion(const std::string& version);
    // Framing on or off; on is refused while the transport reads into a
    // body buffer.
    kutil::ErrorHolder setWebSocketEnabled(bool on);
    // Interval of the keep-alive pings, used from the next handshake on;
    // 0 or less: no pings.
    void setKeepAliveInterval(int64_t ms);
    int64_t keepAliveInterval() const;
    // Cancels the keep-alive pings of the transport.
    kutil::ErrorHolder stopKeepAlive();

    // The opening handshake: the caller's request with the upgrade headers
    // and a fresh key.
    kutil::ErrorHolder sendRequest(const std::string& method, const std::string& url,
                                   const char* body, int64_t length) override;
    // One frame with FIN set, masked. Control frames (close, ping, pong)
    // carry at most 125 bytes.
    kutil::ErrorHolder sendFrame(int32_t opcode, const char* data, int length);
    kutil::ErrorHolder sendRaw(const char* data, int length) override;
    kutil::ErrorHolder disconnect() override;
    // Back to before the handshake; the connection stays.
    kutil::ErrorHolder close() override;

    // The handshake check of the 101 answer (true once it passed).
    bool isSuccess() override;
    int onReceive(const char* data, int length) override;
    bool handshakeDone() const;

    // "Sec-WebSocket-Accept" for a key: Base64 of the SHA-1 of the key and
    // the protocol's GUID.
    static std::string acceptValue(const std::string& key);
    // The header of a client frame: FIN, opcode, the mask bit, the length in
    // the shortest form, the masking key.
    static std::string frameHeader(int32_t opcode, uint64_t length, const unsigned char mask[4]);

protected:
    WebSocketClient();
    bool secureTransport() const override;

private:
    // The handshake is done: the frames that follow.
    int readFrames(const char* data, int length);
    bool onFrame(int32_t opcode, const char* data, int64_t length, int32_t rest);
    void refuseFrame(WebSocketFrameReader::Failure failure);
    kutil::ErrorHolder startKeepAlive();
    bool bodyBufferSet() const;

    std::string key_;
    std::string protocol_;
    std::string wsVersion_ = "13";
    bool wsEnabled_ = true;
    bool handshakeOk_ = false;
    // A close frame came: nothing after it is read.
    bool closeReceived_ = false;
    int64_t keepAliveMs_ = kDefaultKeepAliveMs;
    WebSocketFrameReader reader_;
};

}  // namespace knet::aio
