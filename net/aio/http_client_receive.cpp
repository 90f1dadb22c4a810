// The receive side of HTTPClient: response heads, body framing, the two
// delivery modes, redirects and what arrives when nothing is expected.

#include "net/aio/http_client.h"

#include <cstring>

#include "net/aio/aio_error.h"
#include "net/aio/grow_buffer.h"
#include "net/aio/http_error.h"
#include "net/aio/http_redirect.h"
#include "net/aio/http_request_writer.h"
#include "net/aio/http_response_parser.h"
#include "net/utils/log_redaction.h"
#include "util/container/system_buffer.h"
#include "util/log/log.h"

namespace knet::aio {

namespace {

constexpr const char* kTag = "AIO";
using Parser = HTTPResponseParser;

bool verbose() { return kutil::Log::level() <= kutil::Log::Verbose; }

// The "Connection" header of `headers` names `option` among its
// comma-separated options, ignoring case.
bool connectionLists(const HTTPClient::HeaderTable& headers, const char* option) {
    const auto connection = headers.find("Connection");
    if (connection == headers.end()) return false;
    const std::string& value = connection->second;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    for (size_t start = 0; start <= value.size();) {
        size_t end = value.find(',', start);
        if (end == std::string::npos) end = value.size();
        size_t from = start;
        size_t to = end;
        while (from < to && blank(value[from]))
            ++from;
        while (to > from && blank(value[to - 1]))
            --to;
        if (Parser::equalsNoCase(value.substr(from, to - from), option)) return true;
        start = end + 1;
    }
    return false;
}

// Results of followRedirect besides a negative code.
constexpr int32_t kNotFollowed = 0;
constexpr int32_t kFollowed = 1;
constexpr int32_t kReconnected = 2;

}  // namespace

int HTTPClient::onReceive(const char* data, int length) {
    auto guard = lock();
    if (!data || length <= 0) return 0;
    const bool bufferMode = spClient_ && spClient_->bodyBuffer() != nullptr;
    int consumed = 0;
    for (;;) {
        Step step;
        switch (phase_) {
        case Phase::kHead:
            step = receiveHead(data + consumed, length - consumed, bufferMode);
            break;
        case Phase::kSkip:
            step = skipBody(data + consumed, length - consumed);
            break;
        case Phase::kDone:
            step = dropStray(length - consumed);
            break;
        case Phase::kBody:
        case Phase::kStream:
            step = receiveBody(data + consumed, length - consumed);
            break;
        }
        consumed += step.used;
        if (step.stop || step.used == 0 || consumed >= length) return consumed;
    }
}

bool HTTPClient::headStillIncomplete(const char* data, int length) {
    if (headScanned_ <= 0 || length < headScanned_) return false;
    // Only the lines the new bytes complete can change the parser's answer;
    // the parser reads the head again when one of them might.
    for (int32_t from = headScanned_; from < length;) {
        const void* lfAt = std::memchr(data + from, '\n', static_cast<size_t>(length - from));
        if (!lfAt) break;
        const auto lf = static_cast<int32_t>(static_cast<const char*>(lfAt) - data);
        const int32_t start = headLineStart_;
        // The status line, a bare LF, the blank line or a bound passed.
        if (start == 0 || lf == start || data[lf - 1] != '\r' || lf - start == 1 ||
            Parser::boundPassed(start, lf) != 0) {
            return false;
        }
        headLineStart_ = lf + 1;
        from = lf + 1;
    }
    if (Parser::boundPassed(headLineStart_, length) != 0) return false;
    headScanned_ = length;
    return true;
}

HTTPClient::Step HTTPClient::receiveHead(const char* data, int length, bool bufferMode) {
    if (headStillIncomplete(data, length)) return {0, true};
    Parser::Head head;
    const int32_t parsed = Parser::parseHead(data, length, head);
    if (parsed == http::kNeedMore) {
        const void* lastLf = memrchr(data, '\n', static_cast<size_t>(length));
        headLineStart_ =
            lastLf ? static_cast<int32_t>(static_cast<const char*>(lastLf) - data) + 1 : 0;
        headScanned_ = length;
        return {0, true};
    }
    headScanned_ = 0;
    headLineStart_ = 0;
    if (parsed != 0) {
        kutil::Log::print(kutil::Log::Error, kTag,
                          "http(%p) response head cannot be read (%d), close, client %p",
                          static_cast<void*>(this), static_cast<int>(parsed),
                          static_cast<void*>(spClient_.get()));
        handleError(parsed);
        return {length, true};
    }
    const int headLength = head.length;
    statusCode_ = head.statusCode;
    subStatusCode_ = head.subStatusCode;
    http10Response_ = head.majorVersion == 1 && head.minorVersion == 0;
    responseHeaders_ = std::move(head.headers);
    if (verbose()) {
        kutil::Log::print(kutil::Log::Verbose, kTag, "http(%p) < %d.%d, client %p",
                          static_cast<void*>(this), static_cast<int>(statusCode_),
                          static_cast<int>(subStatusCode_), static_cast<void*>(spClient_.get()));
        for (const auto& [name, value] : responseHeaders_) {
            kutil::Log::print(kutil::Log::Verbose, kTag, "http(%p) < %s: %s",
                              static_cast<void*>(this), name.c_str(),
                              utils::redactHeaderValue(name, value).c_str());
        }
    }
    // An interim answer (100 Continue, 103 Early Hints): the response follows.
    if (statusCode_ >= 100 && statusCode_ <= 199 && statusCode_ != 101) return {headLength, false};
    headParsed_ = true;
    if (const int32_t framed = frameResponse(bufferMode)) {
        handleError(framed);
        return {length, true};
    }
    // Derived clients check their answer in isSuccess, and may end the
    // exchange there.
    const uint64_t failures = failures_;
    const bool success = isSuccess();
    if (failures != failures_) return {length, true};
    if (!success) {
        const int32_t redirect = followRedirect();
        if (redirect < 0) {
            handleError(redirect);
            return {length, true};
        }
        // The old connection's bytes no longer belong to any exchange.
        if (redirect == kReconnected) return {length, true};
        if (redirect == kFollowed) return {headLength, false};
    }
    if (bufferMode || headToData_) {
        if (!deliver(data, headLength)) return {headLength, true};
        if (bufferMode) {
            // The body is read into the buffer with the next deliveries.
            if (framing_ == Framing::kLength && bodyLeft_ == 0) phase_ = Phase::kDone;
            return {headLength, true};
        }
    }
    const Step body = receiveBody(data + headLength, length - headLength);
    return {headLength + body.used, body.stop};
}

int32_t HTTPClient::frameResponse(bool bufferMode) {
    const bool bodyless =
        statusCode_ == 204 || statusCode_ == 304 || Parser::equalsNoCase(method_, "HEAD");
    serverClose_ = false;
    const auto connection = responseHeaders_.find("Connection");
    if (connection != responseHeaders_.end()) {
        serverClose_ = Parser::equalsNoCase(connection->second, "close");
    }
    contentLength_ = -1;
    bodyLeft_ = 0;
    if (bodyless) {
        framing_ = Framing::kLength;
    } else if (isChunked()) {
        framing_ = Framing::kChunked;
        chunkedDone_ = false;
        chunkDecoder_.reset();
        framingCarry_.clear();
        // In direct mode the whole body is collected before it is delivered.
        chunkDecoder_.setMaxBodyBytes(bufferMode ? 0 : HTTPChunkDecoder::kMaxBodyBytes);
    } else {
        const auto length = responseHeaders_.find("Content-Length");
        if (length == responseHeaders_.end()) {
            framing_ = Framing::kUntilEnd;
        } else if (Parser::parseContentLength(length->second, contentLength_)) {
            framing_ = Framing::kLength;
            bodyLeft_ = contentLength_;
        } else {
            contentLength_ = -1;
            kutil::Log::print(kutil::Log::Error, kTag,
                              "http(%p) Content-Length \"%s\" is not a length, close, client %p",
                              static_cast<void*>(this), length->second.c_str(),
                              static_cast<void*>(spClient_.get()));
            return http::kBadContentLength;
        }
    }
    phase_ = framing_ == Framing::kUntilEnd ? Phase::kStream : Phase::kBody;
    // Only the end of the connection shows that such a body is whole, so in
    // direct mode it is held until then. Raw-response users and the body
    // buffer take it as it comes; after 101 the connection is no longer HTTP.
    collectToEnd_ = framing_ == Framing::kUntilEnd && !bufferMode && !headToData_ &&
                    statusCode_ != 101;
    return 0;
}

bool HTTPClient::serverSaidClose() const { return serverClose_ || connectionLists(responseHeaders_, "close"); }

bool HTTPClient::connectionEndsAfterResponse() const {
    if (serverSaidClose()) return true;
    // An HTTP/1.0 server keeps a connection only when it offers to.
    if (http10Response_ && !connectionLists(responseHeaders_, "keep-alive")) return true;
    // A server closes after answering a request that asked it to.
    return connectionLists(requestHeaders_, "close");
}

int32_t HTTPClient::followRedirect() {
    if (statusCode_ < 300 || statusCode_ > 399 || noRedirect_) return kNotFollowed;
    const auto location = responseHeaders_.find("Location");
    if (location == responseHeaders_.end() || location->second.empty()) {
        kutil::Log::print(kutil::Log::Debug, kTag,
                          "http(%p) %d without Location (%d), delivered as it is, client %p",
                          static_cast<void*>(this), static_cast<int>(statusCode_),
                          static_cast<int>(http::kNoLocation), static_cast<void*>(spClient_.get()));
        return kNotFollowed;
    }
    const std::string shown = utils::redactUrl(location->second);
    auto refuse = [&](const char* why) {
        kutil::Log::print(kutil::Log::Error, kTag, "http(%p) redirect to %s refused: %s, client %p",
                          static_cast<void*>(this), shown.c_str(), why,
                          static_cast<void*>(spClient_.get()));
        return http::kRedirectFailed;
    };
    if (redirectCount_ >= kMaxRedirects) return refuse("too many redirects");
    const bool secure = secureTransport();
    const HTTPRedirect::Origin current =
        HTTPRedirect::originOf(secure, requestHeaders_, spClient_->host(), spClient_->port());
    HTTPRedirect::Target target;
    if (!HTTPRedirect::resolve(current, path_, location->second, target)) {
        return refuse("not a usable location");
    }
    if (secure && !target.origin.secure) return refuse("from https to http");
    if (!secure && target.origin.secure) return refuse("the transport does not speak https");
    const bool sameConnectionUsable = target.sameOrigin && framing_ != Framing::kUntilEnd;
    bool reuse = sameConnectionUsable && !connectionEndsAfterResponse();
    if (!reuse && (type_ == kTransportUDT || type_ == kTransportQUIC)) {
        // Such a transport has this one connection. Unless the server said
        // it ends it, it is tried: a server that keeps it after all answers
        // there, and one that does not fails the exchange as surely as a
        // refusal would.
        if (!sameConnectionUsable || serverSaidClose()) {
            return refuse("the transport cannot connect elsewhere");
        }
        reuse = true;
    }

    // The redirected request carries no body.
    requestHeaders_.erase("Content-Length");
    addedContentLength_ = false;
    // Credentials go only to the peer they were given to: over this
    // connection, or a new one to the host and port it went to. A caller's
    // "Host" naming another port (a device's Host without its port) or
    // another host does not make that one the same peer.
    const HTTPRedirect::Origin connected =
        HTTPRedirect::originOf(secure, HeaderTable(), spClient_->host(), spClient_->port());
    if (!target.sameOrigin || !(reuse || HTTPRedirect::sameOrigin(target.origin, connected))) {
        HTTPRedirect::dropCredentials(requestHeaders_);
    }
    if (!target.sameOrigin) {
        requestHeaders_["Host"] =
            HTTPRequestWriter::hostValue(target.origin.host, target.origin.port,
                                         HTTPRedirect::defaultPort(target.origin.secure));
    }
    ++redirectCount_;
    kutil::Log::print(
        kutil::Log::Debug, kTag, "http(%p) %d, redirect %d to %s over %s connection, client %p",
        static_cast<void*>(this), static_cast<int>(statusCode_), static_cast<int>(redirectCount_),
        shown.c_str(), reuse ? "the same" : "a new", static_cast<void*>(spClient_.get()));

    const Framing framing = framing_;
    const int64_t bodyLeft = bodyLeft_;
    redirecting_ = true;
    kutil::ErrorHolder sent;
    if (!reuse) {
        redirectConnecting_ = true;
        sent = connectTransport(target.origin.host, target.origin.port,
                                target.sameHost ? certName_ : std::string());
        if (sent) redirectConnecting_ = false;
    }
    if (!sent) sent = sendRequest(method_, target.path, nullptr, 0);
    redirecting_ = false;
    if (sent) return refuse("the request cannot be sent");
    if (!reuse) return kReconnected;
    // The 3xx body still arrives on this connection before the next head.
    framing_ = framing;
    bodyLeft_ = bodyLeft;
    chunkDecoder_.reset();
    chunkDecoder_.setMaxBodyBytes(0);
    phase_ = (framing == Framing::kLength && bodyLeft == 0) ? Phase::kHead : Phase::kSkip;
    return kFollowed;
}

HTTPClient::Step HTTPClient::receiveBody(const char* data, int length) {
    switch (framing_) {
    case Framing::kUntilEnd:
        if (collectToEnd_) {
            if (length > 0) collectBody(data, length);
            return {length, true};
        }
        // Also with no bytes: the caller learns that the head has come.
        deliver(data, length);
        return {length, true};
    case Framing::kLength: {
        if (bodyLeft_ == 0) {
            if (!deliver(data, 0)) return {0, true};
            return finishResponse(0, length);
        }
        if (length == 0) return {0, true};
        const int take = bodyLeft_ < length ? static_cast<int>(bodyLeft_) : length;
        // A PUT answer is passed on as it comes; others once complete.
        if (take < bodyLeft_ && !Parser::equalsNoCase(method_, "PUT")) return {0, true};
        bodyLeft_ -= take;
        if (!deliver(data, take)) return {take, true};
        if (bodyLeft_ > 0) return {take, true};
        return finishResponse(take, length);
    }
    case Framing::kChunked:
        break;
    }
    GrowBuffer* collected = bodyCollector();
    if (!collected) return {length, true};
    int32_t used = 0;
    const int32_t decoded = chunkDecoder_.decode(
        data, length, used,
        [collected](const char* p, int32_t n) { return !collected->append(p, n, false).failed(); });
    if (decoded == http::kNeedMore) return {used, true};
    if (decoded != 0) {
        kutil::Log::print(kutil::Log::Error, kTag,
                          "http parse chunk error, close. httpclient %p, client %p\n",
                          static_cast<void*>(this), static_cast<void*>(spClient_.get()));
        handleError(decoded);
        return {length, true};
    }
    chunkedDone_ = true;
    const int bodyBytes = collected->readable();
    if (!deliver(bodyBytes > 0 ? collected->readPointer() : data, bodyBytes)) return {used, true};
    collected->clear();
    return finishResponse(used, length);
}

GrowBuffer* HTTPClient::bodyCollector() {
    if (!chunkBuffer_) {
        chunkBuffer_ = GrowBuffer::create();
        if (chunkBuffer_->init(GrowBuffer::kDefaultSize, 0, GrowBuffer::kDefaultGrowFactor)
                .failed()) {
            chunkBuffer_.reset();
            handleError(http::kChunkBuffer);
            return nullptr;
        }
    }
    return chunkBuffer_.get();
}

void HTTPClient::collectBody(const char* data, int length) {
    GrowBuffer* collected = bodyCollector();
    if (!collected) return;
    if (collected->readable() + int64_t(length) > HTTPChunkDecoder::kMaxBodyBytes) {
        kutil::Log::print(kutil::Log::Error, kTag,
                          "http(%p) body until the end passes %lld bytes, close, client %p",
                          static_cast<void*>(this),
                          static_cast<long long>(HTTPChunkDecoder::kMaxBodyBytes),
                          static_cast<void*>(spClient_.get()));
        handleError(http::kChunkBuffer);
        return;
    }
    if (collected->append(data, length, false).failed()) handleError(http::kChunkBuffer);
}

bool HTTPClient::endCollectedBody(int code) {
    if (phase_ != Phase::kStream || !collectToEnd_) return false;
    phase_ = Phase::kDone;
    if (code != error::kPeerClosed) {
        // Ended any other way, the body may be cut short: the caller hears
        // the code, whatever the server announced.
        if (code < 0) {
            if (auto cb = callbacks_.onError) cb(code);
        }
        return true;
    }
    static const char kEmpty[] = "";
    const int bodyBytes = chunkBuffer_ ? chunkBuffer_->readable() : 0;
    if (!deliver(bodyBytes > 0 ? chunkBuffer_->readPointer() : kEmpty, bodyBytes)) return true;
    if (chunkBuffer_) chunkBuffer_->clear();
    return true;
}

HTTPClient::Step HTTPClient::skipBody(const char* data, int length) {
    if (framing_ == Framing::kLength) {
        const int take = bodyLeft_ < length ? static_cast<int>(bodyLeft_) : length;
        bodyLeft_ -= take;
        if (bodyLeft_ > 0) return {take, true};
        phase_ = Phase::kHead;
        return {take, false};
    }
    int32_t used = 0;
    const int32_t decoded =
        chunkDecoder_.decode(data, length, used, [](const char*, int32_t) { return true; });
    if (decoded == http::kNeedMore) return {used, true};
    if (decoded != 0) {
        kutil::Log::print(kutil::Log::Error, kTag,
                          "http parse chunk error, close. httpclient %p, client %p\n",
                          static_cast<void*>(this), static_cast<void*>(spClient_.get()));
        handleError(decoded);
        return {length, true};
    }
    chunkDecoder_.reset();
    phase_ = Phase::kHead;
    return {used, false};
}

HTTPClient::Step HTTPClient::finishResponse(int used, int length) {
    phase_ = Phase::kDone;
    if (closeAfterResponse()) {
        kutil::Log::print(kutil::Log::Debug, kTag,
                          "http(%p) connection close, so close the socket, client %p\n",
                          static_cast<void*>(this), static_cast<void*>(spClient_.get()));
        handleError(0);
        return {length, true};
    }
    if (used < length) return {used + dropStray(length - used).used, true};
    return {used, true};
}

HTTPClient::Step HTTPClient::dropStray(int length) {
    // Nothing was asked: the connection cannot be trusted with the next request.
    kutil::Log::print(kutil::Log::Warning, kTag,
                      "http(%p) %d bytes after the response, close the connection, client %p",
                      static_cast<void*>(this), length, static_cast<void*>(spClient_.get()));
    handleError(0);
    return {length, true};
}

int HTTPClient::receiveCarriedHead(const std::shared_ptr<kutil::container::SystemBuffer>& buffer,
                                   char* data, int length) {
    std::string carried = std::move(headCarry_);
    headCarry_.clear();
    carried.append(data, static_cast<size_t>(length));
    const int used = onReceive(carried.data(), static_cast<int>(carried.size()));
    if (used == 0 && phase_ == Phase::kHead) {
        headCarry_ = std::move(carried);
        return length;
    }
    // The head ends in the newest bytes (the carried ones held no whole
    // head), so what it leaves is the tail of this offer.
    const int64_t rest = static_cast<int64_t>(carried.size()) - used;
    if (rest <= 0 || rest > length) return length;
    const int taken = length - static_cast<int>(rest);
    if (phase_ == Phase::kHead) return taken;
    std::memmove(data, data + taken, static_cast<size_t>(rest));
    return taken + onBufferReceive(buffer, data, static_cast<int>(rest));
}

int HTTPClient::onBufferReceive(const std::shared_ptr<kutil::container::SystemBuffer>& buffer,
                                char* data, int length) {
    auto guard = lock();
    if (!buffer || !data || length <= 0) return 0;
    switch (phase_) {
    case Phase::kHead: {
        if (!headCarry_.empty()) return receiveCarriedHead(buffer, data, length);
        const int used = onReceive(data, length);
        if (used == 0 && phase_ == Phase::kHead) {
            // Left to the transport, the head would be offered again into
            // the same room, which may never hold all of it.
            headCarry_.assign(data, static_cast<size_t>(length));
            return length;
        }
        if (used <= 0 || used >= length || phase_ == Phase::kHead) return used;
        // The first body bytes came with the head: they go where the body
        // goes, at the buffer's write position, which is where the head was.
        std::memmove(data, data + used, static_cast<size_t>(length - used));
        return used + onBufferReceive(buffer, data, length - used);
    }
    case Phase::kSkip:
        return skipBody(data, length).used;
    case Phase::kDone:
        return dropStray(length).used;
    case Phase::kStream:
        if (buffer->commitWrite(length)) {
            handleError(http::kChunkBuffer);
            return length;
        }
        deliver(nullptr, 0);
        return length;
    case Phase::kBody:
        break;
    }
    if (framing_ == Framing::kLength) {
        const int take = bodyLeft_ < length ? static_cast<int>(bodyLeft_) : length;
        if (take > 0 && buffer->commitWrite(take)) {
            handleError(http::kChunkBuffer);
            return length;
        }
        bodyLeft_ -= take;
        if (bodyLeft_ == 0) phase_ = Phase::kDone;
        if (!deliver(nullptr, 0)) return take;
        if (take < length) return take + dropStray(length - take).used;
        return length;
    }
    // De-chunk in place: the output never overtakes the input.
    char* out = data;
    const HTTPChunkDecoder::Sink inPlace = [&out](const char* p, int32_t n) {
        std::memmove(out, p, static_cast<size_t>(n));
        out += n;
        return true;
    };
    int32_t used = 0;
    int32_t decoded = http::kNeedMore;
    if (!framingCarry_.empty()) {
        // A framing line that an earlier offer began: the bytes up to its
        // line end complete it and give no output.
        const void* lf = std::memchr(data, '\n', static_cast<size_t>(length));
        used = lf ? static_cast<int32_t>(static_cast<const char*>(lf) - data) + 1 : length;
        framingCarry_.append(data, static_cast<size_t>(used));
        int32_t lineUsed = 0;
        decoded = chunkDecoder_.decode(framingCarry_.data(),
                                       static_cast<int32_t>(framingCarry_.size()), lineUsed,
                                       inPlace);
        if (decoded == http::kNeedMore && lineUsed == 0) return length;
        framingCarry_.clear();
    }
    if (decoded == http::kNeedMore) {
        int32_t rest = 0;
        decoded = chunkDecoder_.decode(data + used, length - used, rest, inPlace);
        used += rest;
        if (decoded == http::kNeedMore && used < length) {
            // What is left is the start of a framing line. It is taken and
            // kept here: left to the transport, it would be offered again at
            // the same place, and a line cut by the end of the buffer's
            // storage would never have room to complete.
            framingCarry_.assign(data + used, static_cast<size_t>(length - used));
            used = length;
        }
    }
    const int produced = static_cast<int>(out - data);
    if (produced > 0 && buffer->commitWrite(produced)) {
        handleError(http::kChunkBuffer);
        return length;
    }
    if (decoded != 0 && decoded != http::kNeedMore) {
        kutil::Log::print(kutil::Log::Error, kTag,
                          "http parse chunk error, close. httpclient %p, client %p\n",
                          static_cast<void*>(this), static_cast<void*>(spClient_.get()));
        handleError(decoded);
        return length;
    }
    if (decoded == 0) {
        chunkedDone_ = true;
        phase_ = Phase::kDone;
    }
    if ((produced > 0 || decoded == 0) && !deliver(nullptr, 0)) return used;
    if (decoded == 0 && used < length) return used + dropStray(length - used).used;
    return used;
}

}  // namespace knet::aio
