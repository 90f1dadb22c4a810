/*
 * Runs HTTP exchanges over a TCP, SSL or UDT transport. Callers install callbacks, connect with
 * setServer and send; writeRequest builds the head, resets the response state and hands head and
 * body to the transport, whose events come back through the forwards made in setCallbacks. Client
 * and transport share one recursive mutex, so callbacks may call back into the client. The head
 * remainder in unsentHead_ must leave before anything else is sent, and the exchange_ and
 * failures_ counters reveal when a callback has replaced or ended the response being delivered.
 */
#include "net/aio/http_client.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "net/aio/grow_buffer.h"
#include "net/aio/http_error.h"
#include "net/aio/http_request_writer.h"
#include "net/aio/http_response_parser.h"
#include "net/aio/ssl_client.h"
#include "net/aio/tcp_client.h"
#include "net/aio/udt_client.h"
#include "net/aio/udt_error.h"
#include "net/utils/log_redaction.h"
#include "util/container/system_buffer.h"
#include "util/log/log.h"

namespace knet::aio {

namespace {

constexpr const char* kTag = "AIO";
using Parser = HTTPResponseParser;

// Bodies up to this size go out in one send with their head.
constexpr int64_t kInlineBodyBytes = 16384;
// Larger bodies go out in sends of at most this size.
constexpr int64_t kBodySendBytes = int64_t(1) << 30;

bool verbose() { return kutil::Log::level() <= kutil::Log::Verbose; }

kutil::ErrorHolder noTransport() { return kutil::makeError(http::kNoTransport); }

}  // namespace

HTTPClient::HTTPClient() = default;

HTTPClient::~HTTPClient() {
    if (spClient_) {
        // The guard ends with this block, before the members are destroyed, because the mutex it
        // holds belongs to spClient_. The forwards can no longer lock their weak pointers by now,
        // so closing cannot call back into this object.
        auto guard = lock();
        spClient_->close();
    }
}

std::shared_ptr<HTTPClient> HTTPClient::create(int32_t type, const RunnerOptions& options) {
    std::shared_ptr<Client> transport;
    switch (type) {
    case kTransportSSL:
        transport = SSLClient::create(options);
        break;
    case kTransportUDT:
        transport = UDTClient::create(options);
        break;
    case kTransportQUIC:
        // This build carries no QUIC transport.
        break;
    default:
        transport = TCPClient::create(options);
        break;
    }
    // A client is built even without a transport; its connecting and sending methods then answer
    // kNoTransport, so callers get an error and not a null client.
    if (!transport) {
        kutil::Log::print(kutil::Log::Error, kTag,
                          "http client of transport type %d has no transport",
                          static_cast<int>(type));
    }
    return createWithTransport(type, std::move(transport));
}

std::shared_ptr<HTTPClient> HTTPClient::createWithTransport(int32_t type,
                                                            std::shared_ptr<Client> transport) {
    // The object has to be owned by a shared_ptr: setCallbacks uses weak_from_this, which would
    // otherwise be empty and make every forward do nothing.
    std::shared_ptr<HTTPClient> client(new HTTPClient());
    client->type_ = type;
    client->spClient_ = std::move(transport);
    return client;
}

std::unique_lock<std::recursive_mutex> HTTPClient::lock() const {
    // Using the transport's own mutex avoids a second lock and with it any question of lock order
    // between the two objects. It must be recursive, since locked methods call each other, as
    // handleError does with disconnect. ownMutex_ serves only a client without a transport.
    return std::unique_lock<std::recursive_mutex>(spClient_ ? spClient_->mutex() : ownMutex_);
}

bool HTTPClient::secureTransport() const { return type_ == kTransportSSL; }

// ---- Configuration ----

kutil::ErrorHolder HTTPClient::setCallbacks(const HTTPClientCallbacks& callbacks,
                                            bool withoutBufferHook) {
    auto guard = lock();
    if (!spClient_) return noTransport();
    callbacks_ = callbacks;
    // The forwards go to the transport, which this client owns; strong pointers kept there would
    // form a cycle and neither object would be freed. Each forward locks the pointer for the
    // length of its call, so the client cannot vanish in the middle of it.
    std::weak_ptr<HTTPClient> weak = weak_from_this();
    ClientCallbacks forward;
    forward.onError = [weak](int code) {
        if (auto self = weak.lock()) self->handleError(code);
    };
    forward.onReceive = [weak](const char* data, int length) {
        auto self = weak.lock();
        return self ? self->onReceive(data, length) : 0;
    };
    forward.onSent = [weak] {
        if (auto self = weak.lock()) self->notifySent();
    };
    forward.onConnected = [weak] {
        if (auto self = weak.lock()) self->notifyConnected();
    };
    forward.receiveRoom = [weak] {
        auto self = weak.lock();
        return self ? self->bodyRoom() : -1;
    };
    if (!withoutBufferHook) {
        forward.onBufferReceive = [weak](std::shared_ptr<kutil::container::SystemBuffer> buffer,
                                         char* data, int length) {
            auto self = weak.lock();
            return self ? self->onBufferReceive(buffer, data, length) : 0;
        };
    }
    spClient_->setCallbacks(forward);
    return nullptr;
}

kutil::ErrorHolder HTTPClient::setServer(const std::string& host, int port) {
    return setServerWithCN(host, port, std::string());
}

kutil::ErrorHolder HTTPClient::setServerWithCN(const std::string& host, int port,
                                               const std::string& certName) {
    auto guard = lock();
    if (!spClient_) return noTransport();
    certName_ = certName;
    // A connect asked for by the caller must report onConnected, which notifyConnected suppresses
    // while this flag is set.
    redirectConnecting_ = false;
    return connectTransport(host, port, certName);
}

kutil::ErrorHolder HTTPClient::connectTransport(const std::string& host, int port,
                                                const std::string& certName) {
    // The rest of a head belongs to the old connection; sent on the new one, it would begin in the
    // middle of a request.
    unsentHead_.clear();
    if (type_ == kTransportSSL) {
        // createWithTransport pairs the type with whatever transport it is given, so the type
        // alone does not prove the class.
        if (auto* ssl = dynamic_cast<SSLClient*>(spClient_.get())) {
            return ssl->initWithCertName(host, port, certName);
        }
    }
    return spClient_->init(host, port);
}

kutil::ErrorHolder HTTPClient::setHeader(const std::string& name, const std::string& value) {
    auto guard = lock();
    requestHeaders_[name] = value;
    if (name == "Connection") keepAlive_ = Parser::equalsNoCase(value, "keep-alive");
    // From here on the length is the caller's own, and writeRequest neither replaces nor erases
    // it.
    if (name == "Content-Length") addedContentLength_ = false;
    return nullptr;
}

kutil::ErrorHolder HTTPClient::setHeaders(const HeaderTable& table) {
    auto guard = lock();
    requestHeaders_ = table;
    const auto connection = requestHeaders_.find("Connection");
    // A table that does not name Connection leaves keepAlive_ as it was.
    if (connection != requestHeaders_.end()) {
        keepAlive_ = Parser::equalsNoCase(connection->second, "keep-alive");
    }
    addedContentLength_ = false;
    return nullptr;
}

kutil::ErrorHolder HTTPClient::clearHeaders() {
    auto guard = lock();
    requestHeaders_.clear();
    addedContentLength_ = false;
    return nullptr;
}

kutil::ErrorHolder HTTPClient::setTimeout(int64_t ms) {
    auto guard = lock();
    if (!spClient_) return noTransport();
    spClient_->setConnectTimeout(ms);
    return nullptr;
}

kutil::ErrorHolder HTTPClient::setReadTimeout(int64_t ms) {
    auto guard = lock();
    if (!spClient_) return noTransport();
    spClient_->setReadTimeout(ms);
    return nullptr;
}

kutil::ErrorHolder HTTPClient::setSendTimeout(int64_t ms) {
    auto guard = lock();
    if (!spClient_) return noTransport();
    return spClient_->setSendTimeout(ms);
}

kutil::ErrorHolder HTTPClient::setRemainedDataTimeout(int64_t ms) {
    auto guard = lock();
    if (!spClient_) return noTransport();
    return spClient_->setRemainDataTimeout(ms);
}

kutil::ErrorHolder HTTPClient::setReadBufferLimit(int bytes) {
    auto guard = lock();
    if (!spClient_) return noTransport();
    return spClient_->setReadHighWatermark(bytes);
}

kutil::ErrorHolder HTTPClient::setBodyBuffer(
    std::shared_ptr<kutil::container::SystemBuffer> buffer, bool consumerWakes) {
    auto guard = lock();
    if (!spClient_) return noTransport();
    // Without a buffer there is no consumer to call bodyConsumed, so waiting for one could last
    // forever.
    consumerWakes_ = consumerWakes && buffer != nullptr;
    spClient_->setBodyBuffer(std::move(buffer));
    // Input held for the old buffer would otherwise wait for a consumer
    // that no longer reads it.
    if (roomAwaited_) resumeTransport();
    return nullptr;
}

namespace {

// Below this much room an offer is not worth the transport's trip: a chunk
// header might not even fit.
constexpr int32_t kMinBodyOffer = 1024;

}  // namespace

int HTTPClient::bodyRoom() {
    auto guard = lock();
    // Room is limited only while body bytes are arriving and a consumer has promised to wake the
    // client; in other cases the answer is -1. An answer of 0 goes together with roomAwaited_,
    // without which bodyConsumed would not resume the transport.
    if (!consumerWakes_ || (phase_ != Phase::kBody && phase_ != Phase::kStream)) return -1;
    const std::shared_ptr<kutil::container::SystemBuffer> buffer = spClient_->bodyBuffer();
    if (!buffer) return -1;
    const int32_t room = buffer->writableSize();
    // For a capacity of 65536 the threshold is 1024, for 1000 it is 500. The outer max keeps it at
    // 1 or more, so a full buffer never counts as having room, however small it is.
    if (room >= std::max(1, std::min(kMinBodyOffer, buffer->capacity() / 2))) return room;
    roomAwaited_ = true;
    return 0;
}

void HTTPClient::bodyConsumed() {
    auto guard = lock();
    // The consumer can call this after every read, since it returns at once unless bodyRoom has
    // answered 0. Resuming waits for more room than pausing does: a 65536-byte buffer pauses below
    // 1024 free bytes and resumes at 32768, which avoids a stop and start for every small read.
    if (!roomAwaited_) return;
    const std::shared_ptr<kutil::container::SystemBuffer> buffer = spClient_->bodyBuffer();
    // Half the buffer free: the transport's next offer is worth a wake-up,
    // and the consumer still has the other half to read meanwhile.
    if (buffer && buffer->writableSize() < buffer->capacity() / 2) return;
    resumeTransport();
}

void HTTPClient::resumeTransport() {
    // Cleared before the call: if resuming leads straight back into bodyRoom, that may set the
    // flag again, and clearing it afterwards would lose the new wait.
    roomAwaited_ = false;
    if (auto e = spClient_->resumeReceive()) {
        // A transport that has closed meanwhile holds nothing any more.
        kutil::Log::print(kutil::Log::Debug, kTag, "http(%p) transport not resumed (%d), client %p",
                          static_cast<void*>(this), static_cast<int>(kutil::errorCode(e)),
                          static_cast<void*>(spClient_.get()));
    }
}

kutil::ErrorHolder HTTPClient::setHeadToData(bool on) {
    auto guard = lock();
    headToData_ = on;
    return nullptr;
}

kutil::ErrorHolder HTTPClient::setNoRedirect(bool on) {
    auto guard = lock();
    noRedirect_ = on;
    return nullptr;
}

kutil::ErrorHolder HTTPClient::attachSocket(int fd) {
    auto guard = lock();
    if (!spClient_) return noTransport();
    // Only UDT and QUIC transports take a socket; this build carries no QUIC.
    auto* udt = type_ == kTransportUDT ? dynamic_cast<UDTClient*>(spClient_.get()) : nullptr;
    if (udt) return udt->attachSocket(fd);
    return kutil::makeError(http::kNotAttachable);
}

kutil::ErrorHolder HTTPClient::detachSocket(int* fd) {
    auto guard = lock();
    // Set first, so that every failure below leaves -1 and not an old descriptor.
    if (fd) *fd = -1;
    if (!spClient_) return noTransport();
    auto* udt = type_ == kTransportUDT ? dynamic_cast<UDTClient*>(spClient_.get()) : nullptr;
    if (!udt) return kutil::makeError(http::kNotAttachable);
    CountResult taken = udt->detachSocket();
    if (taken.failed()) return kutil::makeError(taken.code());
    if (fd) *fd = taken.count();
    return nullptr;
}

// ---- Sending ----

void HTTPClient::startResponse() {
    // Puts all framing state back to the start of a response. The status code and response headers
    // are not touched here; close clears those itself.
    headParsed_ = false;
    chunkedDone_ = false;
    serverClose_ = false;
    http10Response_ = false;
    contentLength_ = -1;
    bodyLeft_ = 0;
    framing_ = Framing::kUntilEnd;
    collectToEnd_ = false;
    phase_ = Phase::kHead;
    headScanned_ = 0;
    headLineStart_ = 0;
    chunkDecoder_.reset();
    framingCarry_.clear();
    headCarry_.clear();
    if (chunkBuffer_) chunkBuffer_->clear();
    // deliver compares this number around the data callback, so every new request or close must
    // change it.
    ++exchange_;
}

kutil::ErrorHolder HTTPClient::sendRequest(const std::string& method, const std::string& url,
                                           const char* body, int64_t length) {
    int64_t bodyTaken = 0;
    // A null error does not mean that everything went out. If a 1000-byte body is cut at 600,
    // bodyTaken is 600 and the test below reports a full buffer. A request without a body whose
    // head was cut short still succeeds, and the rest of that head leaves with a later send.
    if (auto e = writeRequest(method, url, body, length, bodyTaken)) return e;
    // A caller without the count cannot send the rest of its body: to it a
    // body cut short by a full transport is the failure it always was.
    if (bodyTaken < length) return kutil::makeError(error::udt::kSendBufferFull);
    return nullptr;
}

CountResult HTTPClient::sendRequestCounted(const std::string& method, const std::string& url,
                                           const char* body, int length) {
    int64_t bodyTaken = 0;
    if (auto e = writeRequest(method, url, body, length, bodyTaken)) return {nullptr, std::move(e)};
    // The count covers body bytes only. After a short count the caller passes the rest to
    // sendRawCounted, which first finishes any unsent head. The cast fits because the count never
    // exceeds the int length.
    return CountResult::ok(static_cast<int32_t>(bodyTaken));
}

kutil::ErrorHolder HTTPClient::writeRequest(const std::string& method, const std::string& url,
                                            const char* body, int64_t length, int64_t& bodyTaken) {
    auto guard = lock();
    bodyTaken = 0;
    if (!spClient_) return noTransport();
    if (length < 0 || (length > 0 && !body)) return kutil::makeError(http::kBadRequest);
    // What is left of an earlier head goes first, or the two requests would mix on the wire.
    // Success may still leave bytes behind, hence the second test.
    if (auto e = writeUnsentHead()) return e;
    if (!unsentHead_.empty()) return kutil::makeError(error::udt::kSendBufferFull);
    // Only a request made while following a redirect keeps the count; any other starts a new
    // chain.
    if (!redirecting_) redirectCount_ = 0;

    if (requestHeaders_.find("Host") == requestHeaders_.end()) {
        requestHeaders_["Host"] = HTTPRequestWriter::hostValue(spClient_->host(), spClient_->port(),
                                                               secureTransport() ? 443 : 80);
    }
    // A length the client added belongs to that request only.
    const auto contentLength = requestHeaders_.find("Content-Length");
    // A 5-byte body adds "5", a following 12-byte body replaces it with "12", and a request
    // without a body then removes the header. A length set by the caller passes through all three
    // unchanged.
    if (length > 0 && (contentLength == requestHeaders_.end() || addedContentLength_)) {
        char digits[24];
        // An int64_t has at most 19 digits here, so 24 characters suffice and the result needs no
        // error check. to_chars writes no terminating zero, so the end comes from r.ptr.
        const auto r = std::to_chars(digits, digits + sizeof digits, length);
        requestHeaders_["Content-Length"].assign(digits, r.ptr);
        addedContentLength_ = true;
    } else if (length == 0 && contentLength != requestHeaders_.end() && addedContentLength_) {
        requestHeaders_.erase(contentLength);
        addedContentLength_ = false;
    }

    std::string head;
    // The head is built before startResponse, so a request that cannot be written leaves the
    // previous response state intact.
    if (!HTTPRequestWriter::writeHead(method, url, version_, requestHeaders_, head)) {
        kutil::Log::print(kutil::Log::Error, kTag, "http(%p) request %s %s cannot be written",
                          static_cast<void*>(this), method.c_str(), utils::redactUrl(url).c_str());
        return kutil::makeError(http::kBadRequest);
    }
    if (verbose()) {
        kutil::Log::print(kutil::Log::Verbose, kTag, "http(%p) %s %s, client %p",
                          static_cast<void*>(this), method.c_str(), utils::redactUrl(url).c_str(),
                          static_cast<void*>(spClient_.get()));
        for (const auto& [name, value] : requestHeaders_) {
            kutil::Log::print(kutil::Log::Verbose, kTag, "http(%p) > %s: %s",
                              static_cast<void*>(this), name.c_str(),
                              utils::redactHeaderValue(name, value).c_str());
        }
    }

    const size_t query = url.find('?');
    path_ = query == std::string::npos ? url : url.substr(0, query);
    // Done before the send: should the transport call back from inside it, the recursive lock lets
    // that through, and the state must already belong to the new exchange.
    startResponse();

    const int64_t headBytes = static_cast<int64_t>(head.size());
    // A 10000-byte body travels in the same send as its head; for 20000 bytes this is 0, the head
    // goes alone and the loop below sends the body.
    const int64_t inlineBytes = length <= kInlineBodyBytes ? length : 0;
    if (inlineBytes > 0) head.append(body, static_cast<size_t>(inlineBytes));
    CountResult result = spClient_->send(head.data(), static_cast<int>(head.size()));
    if (result.failed()) return std::move(result.error);
    method_ = method;
    const int64_t written = result.count();
    if (written < headBytes) {
        // Only head bytes are kept. With a 200-byte head, a 1000-byte body and 150 bytes written,
        // 50 are stored and bodyTaken stays 0, so the caller still holds the whole body to offer
        // again.
        unsentHead_.assign(head, static_cast<size_t>(written),
                           static_cast<size_t>(headBytes - written));
        return nullptr;
    }
    bodyTaken = written - headBytes;
    // A short write means that the transport is full, so nothing more is tried. A fully written
    // inline body equals length and skips the loop.
    if (bodyTaken < inlineBytes) return nullptr;
    while (bodyTaken < length) {
        // The cap keeps each piece within the int that send takes; a body of 3 GiB goes out in
        // three pieces if the transport accepts each whole.
        const int64_t piece = std::min(length - bodyTaken, kBodySendBytes);
        result = spClient_->send(body + bodyTaken, static_cast<int>(piece));
        // The head is out: a full transport leaves the rest to the caller.
        if (result.code() == error::udt::kSendBufferFull) break;
        if (result.failed()) return std::move(result.error);
        bodyTaken += result.count();
        // A partly taken piece ends the loop; bodyTaken already tells how far it got.
        if (result.count() < piece) break;
    }
    return nullptr;
}

kutil::ErrorHolder HTTPClient::writeUnsentHead() {
    if (unsentHead_.empty()) return nullptr;
    CountResult result = spClient_->send(unsentHead_.data(), static_cast<int>(unsentHead_.size()));
    if (result.failed()) return std::move(result.error);
    // A null return with bytes still in unsentHead_ means the transport took only part, so callers
    // must test both.
    unsentHead_.erase(0, static_cast<size_t>(std::max(0, result.count())));
    return nullptr;
}

kutil::ErrorHolder HTTPClient::sendRaw(const char* data, int length) {
    // Only the error is passed on; a caller that has to know about a short write needs
    // sendRawCounted.
    return std::move(sendRawCounted(data, length).error);
}

CountResult HTTPClient::sendRawCounted(const char* data, int length) {
    auto guard = lock();
    if (!spClient_) return CountResult::fail(http::kNoTransport);
    if (auto e = writeUnsentHead()) return {nullptr, std::move(e)};
    if (!unsentHead_.empty()) return CountResult::fail(error::udt::kSendBufferFull);
    return spClient_->send(data, length);
}

// ---- Ending ----

kutil::ErrorHolder HTTPClient::disconnect() {
    auto guard = lock();
    if (!spClient_) return noTransport();
    // Unlike close, this drops only the connection and the unsent head: status, headers and
    // framing state stay readable, which handleError depends on.
    unsentHead_.clear();
    return spClient_->close();
}

kutil::ErrorHolder HTTPClient::close() {
    auto guard = lock();
    if (!spClient_) return noTransport();
    // This also raises exchange_, so a deliver further up the stack, whose callback called close,
    // learns that its response is gone.
    startResponse();
    noRedirect_ = false;
    statusCode_ = 0;
    subStatusCode_ = 0;
    redirectCount_ = 0;
    redirectConnecting_ = false;
    addedContentLength_ = false;
    method_.clear();
    path_.clear();
    requestHeaders_.clear();
    responseHeaders_.clear();
    spClient_->reset(true);
    // The transport object stays, so the client can be used again, but callbacks, headers and
    // server have to be set anew.
    callbacks_ = HTTPClientCallbacks{};
    return nullptr;
}

// ---- Queries ----

int64_t HTTPClient::getStatusCode() const {
    auto guard = lock();
    // The sub status fills the upper 32 bits: status 404 with sub status 1 gives 4294967700. Going
    // through uint32_t keeps a negative status from spreading its sign into the upper half.
    return static_cast<int64_t>(
        (static_cast<uint64_t>(static_cast<uint32_t>(subStatusCode_)) << 32) |
        static_cast<uint32_t>(statusCode_));
}

std::string HTTPClient::getHeader(const std::string& name) const {
    auto guard = lock();
    const auto it = responseHeaders_.find(name);
    // A missing header and one with an empty value look the same here; getResponse tells them
    // apart.
    return it == responseHeaders_.end() ? std::string() : it->second;
}

HTTPClient::HeaderTable HTTPClient::getResponse() const {
    auto guard = lock();
    return responseHeaders_;
}

HTTPRedirect::Origin HTTPClient::connectedOrigin() const {
    auto guard = lock();
    HTTPRedirect::Origin origin;
    origin.secure = secureTransport();
    if (spClient_) {
        origin.host = spClient_->host();
        origin.port = spClient_->port();
    }
    return origin;
}

bool HTTPClient::responseComplete() const {
    auto guard = lock();
    // Both are needed: headParsed_ rules out a response whose head has not been read, whatever the
    // phase.
    return headParsed_ && phase_ == Phase::kDone;
}

bool HTTPClient::isChunked() const {
    auto guard = lock();
    const auto it = responseHeaders_.find("Transfer-Encoding");
    return it != responseHeaders_.end() && Parser::equalsNoCase(it->second, "chunked");
}

bool HTTPClient::isSuccess() {
    auto guard = lock();
    return statusCode_ >= 200 && statusCode_ <= 299;
}

bool HTTPClient::closeAfterResponse() {
    auto guard = lock();
    return !keepAlive_ || serverClose_;
}

bool HTTPClient::shouldIgnoreError(int code) {
    auto guard = lock();
    // Either of these two codes is ignored only once serverClose_ is set; every other error goes
    // on to the caller.
    if (!serverClose_ || (code != -600117 && code != -600111)) return false;
    // A body the server announced and did not finish is a truncated response.
    return phase_ != Phase::kBody;
}

// ---- Callbacks from the transport ----

void HTTPClient::notifySent() {
    auto guard = lock();
    // The callback is copied before it runs, because it may call close or setCallbacks, which
    // replace callbacks_ and would destroy the function while it executes. The lock stays held
    // during the call.
    if (auto cb = callbacks_.onSent) cb();
}

void HTTPClient::notifyConnected() {
    auto guard = lock();
    if (redirectConnecting_) {
        // The redirected request is already queued on this connection.
        redirectConnecting_ = false;
        return;
    }
    if (auto cb = callbacks_.onConnected) cb();
}

bool HTTPClient::deliver(const char* data, int length) {
    // Both counters are taken before the callback, which may send a new request, close the client
    // or run into an error. False then tells the caller that the response state is no longer the
    // one it was working on and must not be used further.
    const uint64_t exchange = exchange_;
    const uint64_t failures = failures_;
    if (auto cb = callbacks_.onData) cb(data, length);
    return exchange == exchange_ && failures == failures_;
}

void HTTPClient::handleError(int code) {
    auto guard = lock();
    // Raised before anything else, so that a deliver in progress stops even when the error itself
    // is ignored below.
    ++failures_;
    // Disconnecting first is possible because it leaves phase_ and serverClose_ alone, which
    // shouldIgnoreError reads afterwards. It also means the connection is already closed when
    // onError runs, so the callback can start a new one.
    if (spClient_) disconnect();
    if (endCollectedBody(code)) {
        kutil::Log::print(kutil::Log::Debug, kTag,
                          "http(%p) body until the end ended by %d, client %p\n",
                          static_cast<void*>(this), code, static_cast<void*>(spClient_.get()));
    } else if (shouldIgnoreError(code)) {
        kutil::Log::print(
            kutil::Log::Debug, kTag,
            "http(%p) ignore the connection error after recved %d, just close, client %p\n",
            static_cast<void*>(this), static_cast<int>(statusCode_),
            static_cast<void*>(spClient_.get()));
    } else if (code < 0) {
        // Only negative codes reach the caller; for zero or above the connection is closed without
        // a report.
        if (auto cb = callbacks_.onError) cb(code);
    }
}

}  // namespace knet::aio
