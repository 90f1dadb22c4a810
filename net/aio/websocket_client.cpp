/*
 * Runs a WebSocket client on top of the HTTP client: an upgrade request goes out, its 101 answer
 * is checked, and from then on received bytes are read as frames. sendRequest() makes a fresh key
 * and clears the handshake state; isSuccess() checks the answer against that key and sets
 * handshakeOk_, which opens the way for sendFrame() and switches onReceive() from response heads
 * to readFrames(). readFrames() feeds the frame reader, which hands payloads to onFrame(), and
 * that calls the user's callbacks or answers pings and closes. These answers are sent while
 * onReceive() still holds the lock, so lock() has to allow the same thread in again.
 */
#include "net/aio/websocket_client.h"

#include <cstring>
#include <new>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "net/aio/aio_error.h"
#include "net/aio/http_error.h"
#include "net/aio/http_response_parser.h"
#include "net/aio/ssl_client.h"
#include "net/aio/tcp_client.h"
#include "net/aio/tcp_manager.h"
#include "net/aio/websocket_error.h"
#include "util/log/log.h"
#include "util/string/base64.h"

namespace knet::aio {

namespace {

constexpr const char* kTag = "AIO";
constexpr const char* kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr int kKeyBytes = 16;

kutil::ErrorHolder noTransport() { return kutil::makeError(http::kNoTransport); }

}  // namespace

WebSocketClient::WebSocketClient() = default;

// The transport is an SSLClient, so secureTransport() is true for clients made here;
// createWithTransport() takes another kind.
std::shared_ptr<WebSocketClient> WebSocketClient::create(const RunnerOptions& options) {
    return createWithTransport(SSLClient::create(options));
}

std::shared_ptr<WebSocketClient> WebSocketClient::createWithTransport(
    std::shared_ptr<Client> transport) {
    std::shared_ptr<WebSocketClient> client(new WebSocketClient());
    client->spClient_ = std::move(transport);
    return client;
}

// The disconnect runs while this class's own members still exist; the base destructor starts only
// after they are gone.
WebSocketClient::~WebSocketClient() {
    if (spClient_) HTTPClient::disconnect();
}

// Answers by the transport's type alone, whether or not a connection is up. Without a transport
// the cast yields null and the answer is false.
bool WebSocketClient::secureTransport() const {
    return dynamic_cast<const SSLClient*>(spClient_.get()) != nullptr;
}

// Framing and a body buffer on the transport exclude each other: the methods that turn framing on
// or send under it ask here first and refuse with kNoFraming.
bool WebSocketClient::bodyBufferSet() const {
    return spClient_ && spClient_->bodyBuffer() != nullptr;
}

// ---- Configuration ----

void WebSocketClient::setProtocol(const std::string& protocol) {
    if (!spClient_) {
        kutil::Log::print(kutil::Log::Error, kTag, "spClient_ is nullptr!");
        return;
    }
    auto guard = lock();
    // Read by sendRequest(), so a change counts from the next handshake on; an empty protocol adds
    // no header.
    protocol_ = protocol;
}

void WebSocketClient::setVersion(const std::string& version) {
    if (!spClient_) {
        kutil::Log::print(kutil::Log::Error, kTag, "spClient_ is nullptr!");
        return;
    }
    auto guard = lock();
    wsVersion_ = version;
}

// With framing off, onReceive() passes everything to the HTTP client and sendFrame() refuses.
// Turning it off is possible even with a body buffer set; only turning it on is refused then.
kutil::ErrorHolder WebSocketClient::setWebSocketEnabled(bool on) {
    auto guard = lock();
    if (!spClient_) return noTransport();
    if (on && bodyBufferSet()) return kutil::makeError(websocket::kNoFraming);
    wsEnabled_ = on;
    return nullptr;
}

// Only stores the value, which startKeepAlive() reads when it runs. With 0 or less, a successful
// handshake starts no pings.
void WebSocketClient::setKeepAliveInterval(int64_t ms) {
    auto guard = lock();
    keepAliveMs_ = ms;
}

int64_t WebSocketClient::keepAliveInterval() const {
    auto guard = lock();
    return keepAliveMs_;
}

// Needs a TCP-based transport; a null or other transport gives kNotSupported. The client must be
// owned by a shared_ptr, as create() arranges, because shared_from_this() depends on it.
kutil::ErrorHolder WebSocketClient::startKeepAlive() {
    auto* tcp = dynamic_cast<TCPClient*>(spClient_.get());
    if (!tcp) return kutil::makeError(error::kNotSupported);
    // A weak pointer, so that the stored ping callback does not keep the client alive; a strong
    // one would hold it for as long as the callback exists.
    std::weak_ptr<WebSocketClient> weak =
        std::static_pointer_cast<WebSocketClient>(shared_from_this());
    return TCPManager::instance().startKeepAlive(
        tcp, keepAliveMs_,
        [weak] {
            // An empty ping through the normal frame path, so it is masked and takes the lock. Its
            // result is dropped: a ping refused because the handshake was reset does not end
            // anything here.
            if (auto self = weak.lock()) self->sendFrame(WebSocketFrameReader::kPing, nullptr, 0);
        },
        -1);
}

kutil::ErrorHolder WebSocketClient::stopKeepAlive() {
    auto guard = lock();
    if (!spClient_) return noTransport();
    auto* tcp = dynamic_cast<TCPClient*>(spClient_.get());
    if (!tcp) return kutil::makeError(error::kNotSupported);
    return TCPManager::instance().stopKeepAlive(tcp);
}

// ---- Sending ----

std::string WebSocketClient::acceptValue(const std::string& key) {
    const std::string text = key + kAcceptGuid;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // SHA-1 gives 20 bytes, so the Base64 text is 28 characters long. A failed digest returns an
    // empty string.
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha1(), nullptr) != 1) return {};
    std::string out;
    kutil::string::base64Encode(digest, length, &out);
    return out;
}

// Builds the header of a single, final, masked frame; the payload is not included. A text frame
// (opcode 1) of 5 bytes starts 81 85, one of 300 bytes starts 81 FE 01 2C, and one of 65536 bytes
// starts 81 FF followed by eight length bytes. The four mask bytes come last, giving 6, 8 or 14
// bytes in all.
std::string WebSocketClient::frameHeader(int32_t opcode, uint64_t length,
                                         const unsigned char mask[4]) {
    std::string header;
    // The top bit marks the final fragment: each message sent is one whole frame.
    header.push_back(static_cast<char>(0x80 | (opcode & 0x0F)));
    if (length <= 125) {
        header.push_back(static_cast<char>(0x80 | length));
    } else if (length <= 0xFFFF) {
        header.push_back(static_cast<char>(0x80 | 126));
        header.push_back(static_cast<char>(length >> 8));
        header.push_back(static_cast<char>(length & 0xFF));
    } else {
        header.push_back(static_cast<char>(0x80 | 127));
        // Network byte order, highest byte first: the shifts run 56, 48, down to 0.
        for (int shift = 56; shift >= 0; shift -= 8) {
            header.push_back(static_cast<char>((length >> shift) & 0xFF));
        }
    }
    header.append(reinterpret_cast<const char*>(mask), 4);
    return header;
}

kutil::ErrorHolder WebSocketClient::sendRequest(const std::string& method, const std::string& url,
                                                const char* body, int64_t length) {
    auto guard = lock();
    if (!spClient_) return noTransport();
    if (wsEnabled_ && bodyBufferSet()) return kutil::makeError(websocket::kNoFraming);
    requestHeaders_["Connection"] = "upgrade";
    keepAlive_ = true;
    requestHeaders_["Upgrade"] = "websocket";
    unsigned char raw[kKeyBytes];
    // The 16 random bytes become a 24-character key. It is kept in key_ because isSuccess()
    // computes the expected answer from it.
    if (RAND_bytes(raw, sizeof raw) != 1) return kutil::makeError(websocket::kNoFrameMemory);
    kutil::string::base64Encode(raw, sizeof raw, &key_);
    requestHeaders_["Sec-WebSocket-Key"] = key_;
    // A version already among the request headers is left as it is; wsVersion_ only fills the gap.
    if (requestHeaders_.find("Sec-WebSocket-Version") == requestHeaders_.end()) {
        requestHeaders_["Sec-WebSocket-Version"] = wsVersion_;
    }
    if (!protocol_.empty()) requestHeaders_["Sec-WebSocket-Protocol"] = protocol_;
    // Cleared before the request leaves. With handshakeOk_ still set from an earlier exchange,
    // isSuccess() would accept the new answer unchecked and onReceive() would read its head as
    // frames.
    handshakeOk_ = false;
    closeReceived_ = false;
    reader_.reset();
    return HTTPClient::sendRequest(method, url, body, length);
}

kutil::ErrorHolder WebSocketClient::sendFrame(int32_t opcode, const char* data, int length) {
    auto guard = lock();
    if (!spClient_) return noTransport();
    if (!wsEnabled_ || !handshakeOk_ || bodyBufferSet()) {
        return kutil::makeError(websocket::kNoFraming);
    }
    // Opcodes from 8 up are control frames, which have a small payload limit. A null pointer is
    // fine for an empty payload, as the pings and close answers use it.
    if (length < 0 || (length > 0 && !data) ||
        (opcode >= 8 && length > WebSocketFrameReader::kMaxControlBytes)) {
        return kutil::makeError(http::kBadRequest);
    }
    // A new mask for each frame, as the protocol asks of clients.
    unsigned char mask[4];
    if (RAND_bytes(mask, sizeof mask) != 1) return kutil::makeError(websocket::kNoFrameMemory);
    const std::string header = frameHeader(opcode, static_cast<uint64_t>(length), mask);
    std::string frame;
    try {
        frame.resize(header.size() + static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
        return kutil::makeError(websocket::kNoFrameMemory);
    }
    std::memcpy(&frame[0], header.data(), header.size());
    char* out = &frame[header.size()];
    // XOR with the mask repeated every four bytes, so payload byte 5 uses mask[1]. The result goes
    // into the frame's own buffer right after the header, leaving the caller's data untouched.
    for (int i = 0; i < length; ++i) out[i] = static_cast<char>(data[i] ^ mask[i & 3]);
    return spClient_->send(frame.data(), static_cast<int>(frame.size())).error;
}

// Sends the bytes without a frame around them, whatever the state of the handshake.
kutil::ErrorHolder WebSocketClient::sendRaw(const char* data, int length) {
    auto guard = lock();
    if (!spClient_) return noTransport();
    if (wsEnabled_ && bodyBufferSet()) return kutil::makeError(websocket::kNoFraming);
    return HTTPClient::sendRaw(data, length);
}

// ---- Ending ----

kutil::ErrorHolder WebSocketClient::disconnect() { return HTTPClient::disconnect(); }

// Returns the WebSocket side to its starting state, with framing on even if it had been turned
// off. Called from a data callback, it clears handshakeOk_, which makes readFrames() stop after
// the current frame.
kutil::ErrorHolder WebSocketClient::close() {
    auto guard = lock();
    wsEnabled_ = true;
    handshakeOk_ = false;
    closeReceived_ = false;
    reader_.reset();
    return HTTPClient::close();
}

// ---- Receiving ----

bool WebSocketClient::handshakeDone() const {
    auto guard = lock();
    return handshakeOk_;
}

bool WebSocketClient::isSuccess() {
    auto guard = lock();
    // Asked again later (by a caller), the answer stays; nothing restarts.
    if (handshakeOk_) return true;
    // Any other status is no error here: onReceive() goes on to read it as an ordinary HTTP
    // response.
    if (statusCode_ != 101) return false;
    const std::string* accept = nullptr;
    for (const auto& [name, value] : responseHeaders_) {
        if (HTTPResponseParser::equalsNoCase(name, "Sec-WebSocket-Accept")) {
            accept = &value;
            break;
        }
    }
    // A 101 that does not prove it read our key (no answer, or another
    // key's) has switched to something that is not our WebSocket: reading
    // on would hand its frames to the caller as plain bytes.
    if (!accept || *accept != acceptValue(key_)) {
        kutil::Log::print(kutil::Log::Error, kTag,
                          "WEBSOCKET 101, check error, connect error! client %p->%p\n",
                          static_cast<void*>(this), static_cast<void*>(spClient_.get()));
        handleError(http::kRedirectFailed);
        return false;
    }
    kutil::Log::print(kutil::Log::Debug, kTag,
                      "WEBSOCKET 101, check ok, connect success! client %p->%p\n",
                      static_cast<void*>(this), static_cast<void*>(spClient_.get()));
    handshakeOk_ = true;
    reader_.reset();
    // startKeepAlive() returns an error holder, so a true value means it failed.
    if (wsEnabled_ && keepAliveMs_ > 0 && startKeepAlive()) {
        kutil::Log::print(kutil::Log::Error, kTag, "WEBSOCKET set keepalive error, client %p->%p\n",
                          static_cast<void*>(this), static_cast<void*>(spClient_.get()));
        return false;
    }
    return true;
}

// Returns how many of the bytes were taken. If a delivery holds a 150-byte 101 head and a 10-byte
// frame, the first pass gives exactly 150 bytes to the HTTP client; once isSuccess() has set
// handshakeOk_ the loop ends, and readFrames() gets the other 10.
int WebSocketClient::onReceive(const char* data, int length) {
    auto guard = lock();
    if (!data || length <= 0) return 0;
    if (!wsEnabled_) return HTTPClient::onReceive(data, length);
    int consumed = 0;
    // Up to the handshake, one response head at a time goes to the HTTP
    // client, so that frames the server sends right after its 101 answer
    // (in the same delivery) are read as frames, not as a body.
    while (!handshakeOk_) {
        if (consumed >= length) return consumed;
        const char* at = data + consumed;
        const int avail = length - consumed;
        // An answer that was not an upgrade has had its head read: what
        // follows is its body, blank lines and all.
        if (headParsed_) return consumed + HTTPClient::onReceive(at, avail);
        const void* end = memmem(at, static_cast<size_t>(avail), "\r\n\r\n", 4);
        if (!end) return consumed + HTTPClient::onReceive(at, avail);
        // The 4 covers the blank line itself, so the HTTP client sees the complete head and
        // nothing behind it.
        const int headLength = static_cast<int>(static_cast<const char*>(end) - at) + 4;
        // Snapshots taken before calling out: a change in either counter shows that the exchange
        // failed or was replaced during the call. The remaining bytes then belong to the old
        // exchange, and reporting the full length drops them.
        const uint64_t failures = failures_;
        const uint64_t exchange = exchange_;
        const int used = HTTPClient::onReceive(at, headLength);
        if (failures != failures_ || exchange != exchange_) return length;
        consumed += used;
        if (used < headLength) return consumed;
        // An interim answer (100 Continue): the next head follows.
        if (!handshakeOk_ && !headParsed_) continue;
        if (!handshakeOk_) {
            // Not an upgrade: an ordinary response, read by the HTTP client.
            if (consumed >= length) return consumed;
            return consumed + HTTPClient::onReceive(data + consumed, length - consumed);
        }
    }
    return consumed + readFrames(data + consumed, length - consumed);
}

int WebSocketClient::readFrames(const char* data, int length) {
    // After a close frame nothing more is read: later bytes are reported as taken and dropped.
    if (closeReceived_) return length;
    if (length <= 0) return 0;
    const uint64_t exchange = exchange_;
    const uint64_t failures = failures_;
    const auto result = reader_.read(
        data, length, [&](int32_t opcode, const char* payload, int64_t size, int32_t rest) {
            // Returning false stops the reader. The state is compared after each callback because
            // user code may have closed the client or sent a new request, and the frames still in
            // this delivery must not reach the new exchange.
            if (!onFrame(opcode, payload, size, rest)) return false;
            // The callback may have ended or reset the exchange.
            return exchange == exchange_ && failures == failures_ && handshakeOk_ &&
                   !closeReceived_;
        });
    if (result.failure != WebSocketFrameReader::Failure::kNone) {
        refuseFrame(result.failure);
        return length;
    }
    // The close frame may have come in this very delivery; whatever followed it is dropped too.
    if (closeReceived_) return length;
    return result.consumed;
}

// Called by the frame reader with the lock held; false ends the reading. `rest` serves only the
// log.
bool WebSocketClient::onFrame(int32_t opcode, const char* data, int64_t length, int32_t rest) {
    void* self = this;
    void* transport = spClient_.get();
    switch (opcode) {
        case WebSocketFrameReader::kText:
        case WebSocketFrameReader::kBinary:
            // The callback is copied before the call, so user code can replace callbacks_ from
            // inside it without destroying the function that is running.
            if (auto cb = callbacks_.onData) cb(data, static_cast<int>(length));
            break;
        case WebSocketFrameReader::kClose: {
            kutil::Log::print(kutil::Log::Debug, kTag, "[websocket] recv close, client %p->%p\n",
                              self, transport);
            // Set before the answer and the callback go out, so that the close is already on
            // record whatever they do. The peer's close is answered with an empty close frame and
            // then reported through onError.
            closeReceived_ = true;
            sendFrame(WebSocketFrameReader::kClose, nullptr, 0);
            if (auto cb = callbacks_.onError) cb(error::kPeerClosed);
            return false;
        }
        case WebSocketFrameReader::kPing:
            kutil::Log::print(kutil::Log::Debug, kTag, "[websocket] recv ping, client %p->%p\n",
                              self, transport);
            // The pong carries the ping's payload, as the protocol requires.
            sendFrame(WebSocketFrameReader::kPong, data, static_cast<int>(length));
            break;
        case WebSocketFrameReader::kPong:
            kutil::Log::print(kutil::Log::Debug, kTag, "[websocket] recv pong, client %p->%p\n",
                              self, transport);
            break;
        default:
            kutil::Log::print(kutil::Log::Debug, kTag, "[websocket] wrong opcode, client %p->%p\n",
                              self, transport);
            break;
    }
    kutil::Log::print(kutil::Log::Debug, kTag,
                      "[websocket] next loop, rest len:%d, client %p->%p\n", static_cast<int>(rest),
                      self, transport);
    return true;
}

void WebSocketClient::refuseFrame(WebSocketFrameReader::Failure failure) {
    void* self = this;
    void* transport = spClient_.get();
    if (failure == WebSocketFrameReader::Failure::kLengthOverflow) {
        kutil::Log::print(kutil::Log::Error, kTag,
                          "[websocket]not enough data len, client %p->%p\n", self, transport);
    } else {
        kutil::Log::print(kutil::Log::Error, kTag, "[websocket] frame refused: %s, client %p->%p\n",
                          WebSocketFrameReader::failureText(failure), self, transport);
    }
    // The reader is reset before handleError(), so it keeps no half-read frame when the failure is
    // reported. readFrames() then drops the rest of the delivery, since the next frame's start can
    // no longer be found.
    reader_.reset();
    handleError(websocket::kBadFrame);
}

}  // namespace knet::aio
