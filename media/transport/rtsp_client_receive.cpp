// The receive side of the RTSP client: responses and interleaved packets
// read in place from the receive ring, with resynchronisation.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "media/transport/rtp_client.h"
#include "media/transport/rtsp_client.h"
#include "media/transport/rtsp_error.h"
#include "media/transport/rtsp_session_description.h"
#include "net/utils/log_redaction.h"
#include "util/container/byte_buffer.h"
#include "util/container/system_buffer.h"
#include "util/log/log.h"

namespace kmedia::transport {

namespace {

constexpr const char kTag[] = "RTSPClient";
constexpr const char kVersion[] = "RTSP/1.0";
constexpr int32_t kVersionLen = 8;

void* self(const RTSPClient* c) { return const_cast<RTSPClient*>(c); }

int32_t offsetOf(const kutil::container::SystemBuffer& ring, const char* pattern, int32_t len) {
    auto at = ring.find(pattern, len);
    return at ? *at : -1;
}

std::string copyOut(const kutil::container::SystemBuffer& ring, int32_t n) {
    std::string s(static_cast<size_t>(n), '\0');
    if (n > 0) ring.peek(0, n, &s[0]);
    return s;
}

bool prefixNoCase(const std::string& text, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return text.size() >= n && strncasecmp(text.c_str(), prefix, n) == 0;
}

}  // namespace

int32_t RTSPClient::statusResult(int32_t status) {
    int32_t code = 0;
    switch (status) {
        case 200:
            return 0;
        case 401:
            return -3;
        case 406:
        case 429:
            code = rtsp_error::kNotAcceptable;
            break;
        case 503:
            code = rtsp_error::kUnavailable;
            break;
        default:
            code = rtsp_error::kBadStatus;
            break;
    }
    // The error that ended the session survives the answer to its TEARDOWN.
    if (lastError_ == 0) lastError_ = code;
    return -2;
}

void RTSPClient::parseSessionDescription(const kutil::container::ByteBuffer& body) {
    const int32_t available = body.data() ? std::max(body.available(), 0) : 0;
    const char* text = available > 0 ? reinterpret_cast<const char*>(body.data() + body.position()) : "";
    kmedia::transport::parseSessionDescription(text, strnlen(text, static_cast<size_t>(available)),
                                               &sessionDescription_);
}

int32_t RTSPClient::readResponse() {
    kutil::container::SystemBuffer* ring = receiveBuffer_.get();
    if (!ring || ring->readableSize() == 0) return -1;
    int32_t result = 0;
    bool headerRead = false;
    if (parseMode_ == 1) {
        int32_t status = 200;
        const int32_t rc = readResponseHeader(&status);
        if (rc == -1) return -1;
        if (rc != 0) return rc;
        headerRead = true;
        result = statusResult(status);
        // A failed status stays the answer until its body has been read,
        // however the body is split across receives.
        if (parseMode_ == 2) pendingStatusResult_ = result;
    }
    if (parseMode_ == 2) {
        const int32_t length = response_.contentLength;
        if (ring->readableSize() < length) return -1;
        if (response_.contentType == "application/sdp") {
            const std::string body = copyOut(*ring, length);
            ring->consume(length);
            kutil::Log::print(1, kTag, "[%p] \n%s", self(this), body.c_str());
            kmedia::transport::parseSessionDescription(body.data(), body.size(), &sessionDescription_);
        } else if (response_.contentType == "application/json") {
            const std::string body = copyOut(*ring, length);
            ring->consume(length);
            kutil::Log::print(1, kTag, "[%p]response json: \n%s", self(this),
                              knet::utils::redactBody(body).c_str());
        } else {
            ring->consume(length);
        }
        response_.contentLength = 0;
        parseMode_ = 0;
        result = pendingStatusResult_;
        pendingStatusResult_ = 0;
        return result;
    }
    return headerRead ? result : 0;
}

int32_t RTSPClient::readResponseHeader(int32_t* status) {
    kutil::container::SystemBuffer& ring = *receiveBuffer_;
    const int32_t readable = ring.readableSize();
    if (readable < kVersionLen) return -1;
    const int32_t at = offsetOf(ring, kVersion, kVersionLen);
    if (at < 0) {
        auto tail = ring.findTailPrefix(kVersion, kVersionLen, readable);
        if (tail) {
            kutil::Log::print(3, kTag, "[%p], data may error, drop trash data:%d, continue parse", self(this), *tail);
            ring.consume(*tail);
        } else if (ring.writableSize() == 0) {
            kutil::Log::print(3, kTag, "[%p], data may error, full, drop trash data:%d", self(this), readable);
            ring.consume(readable);
        }
        return -1;
    }
    if (at > 0) ring.consume(at);
    const int32_t end = offsetOf(ring, "\r\n\r\n", 4);
    if (end < 0) {
        if (ring.readableSize() > kMaxHeaderBlock) {
            lastError_ = rtsp_error::kMalformedResponse;
            kutil::Log::print(4, kTag, "[%p] response header over %d bytes", self(this), kMaxHeaderBlock);
            return -2;
        }
        return -1;
    }
    if (end > kMaxHeaderBlock) {
        lastError_ = rtsp_error::kMalformedResponse;
        return -2;
    }
    // Challenges are kept for the whole connection: a server may ask again
    // on any later request, and every request then carries credentials.
    response_.contentLength = 0;
    response_.contentType.clear();
    const int32_t lineEnd = offsetOf(ring, "\r\n", 2);
    if (lineEnd > kMaxStatusLine) {
        lastError_ = rtsp_error::kMalformedResponse;
        kutil::Log::print(4, kTag, "[%p] status line over %d bytes", self(this), kMaxStatusLine);
        ring.consume(lineEnd + 2);
        return -2;
    }
    const std::string line = copyOut(ring, lineEnd);
    ring.consume(lineEnd + 2);
    const size_t version = line.find("RTSP/");
    if (version == std::string::npos) {
        lastError_ = rtsp_error::kMalformedResponse;
        return -2;
    }
    char versionText[64] = {};
    char codeText[256] = {};
    *status = 0;
    if (std::sscanf(line.c_str() + version, "%63s %255s", versionText, codeText) == 2) {
        char* stop = nullptr;
        const long code = std::strtol(codeText, &stop, 10);
        *status = stop != codeText && code >= 0 && code <= 999 ? static_cast<int32_t>(code) : 0;
    }
    kutil::Log::print(1, kTag, "[%p] %s", self(this), line.c_str());
    for (;;) {
        if (ring.readableSize() >= 2 && ring.byteAt(0) == '\r' && ring.byteAt(1) == '\n') {
            ring.consume(2);
            if (response_.contentLength < 0 || response_.contentLength > kMaxBodyBytes) {
                lastError_ = rtsp_error::kMalformedResponse;
                kutil::Log::print(4, kTag, "[%p] response body of %d bytes refused", self(this),
                                  response_.contentLength);
                response_.contentLength = 0;
                parseMode_ = 0;
                return -2;
            }
            parseMode_ = response_.contentLength != 0 ? 2 : 0;
            return 0;
        }
        const int32_t colon = offsetOf(ring, ": ", 2);
        const int32_t crlf = offsetOf(ring, "\r\n", 2);
        // A line without ": " before its end is malformed.
        if (colon < 0 || crlf < 0 || colon > crlf) {
            lastError_ = rtsp_error::kMalformedResponse;
            return -2;
        }
        std::string name = colon <= kMaxHeaderName ? copyOut(ring, colon) : std::string();
        ring.consume(colon + 2);
        const int32_t valueEnd = crlf - colon - 2;
        const int32_t valueBound = prefixNoCase(name, "WWW-Authenticate") ? kMaxChallengeValue : kMaxHeaderValue;
        std::string value;
        if (valueEnd <= valueBound) {
            value.resize(static_cast<size_t>(valueEnd));
            if (valueEnd > 0) ring.peek(0, valueEnd, &value[0]);
        }
        ring.consume(valueEnd + 2);
        onHeader(name, value);
    }
}

void RTSPClient::onHeader(const std::string& name, const std::string& value) {
    kutil::Log::print(1, kTag, "[%p] %s: %s", self(this), name.c_str(),
                      knet::utils::redactHeaderValue(name, value).c_str());
    if (prefixNoCase(name, "Content-Base")) {
        contentBase_ = value;
    } else if (prefixNoCase(name, "Content-Length")) {
        char* stop = nullptr;
        const long long n = std::strtoll(value.c_str(), &stop, 10);
        response_.contentLength = n < 0 ? -1 : n > kMaxBodyBytes ? kMaxBodyBytes + 1 : static_cast<int32_t>(n);
    } else if (prefixNoCase(name, "Content-Type")) {
        response_.contentType = value;
    } else if (prefixNoCase(name, "Session")) {
        const size_t semicolon = value.find(';');
        response_.session = value.substr(0, semicolon);
        request_.session = response_.session;
    } else if (prefixNoCase(name, "WWW-Authenticate")) {
        if (prefixNoCase(value, "Basic")) {
            if (authType_ != 2) authType_ = 1;
        } else if (prefixNoCase(value, "Digest")) {
            authType_ = 2;
            wwwAuthenticate_ = name + ": " + value;
        }
    }
}

int32_t RTSPClient::readInterleaved() {
    kutil::container::SystemBuffer* ring = receiveBuffer_.get();
    if (!ring || ring->readableSize() < 4) return -1;
    uint8_t head[4];
    ring->peek(0, 4, head);
    if (head[0] != '$') return resync() == -1 ? -1 : 0;
    const int32_t length = (head[2] << 8) | head[3];
    if (ring->readableSize() < 4 + length) return lastError_ == -600111 ? 1 : -1;
    if (!receiver_) return -1;
    const int32_t channel = head[1];
    int32_t rc = 0;
    if (channel == audioChannel_ && audioChannel_ >= 0) rc = receiver_->onPacket(0, *ring, 4, length);
    else if (channel == videoChannel_ && videoChannel_ >= 0) rc = receiver_->onPacket(1, *ring, 4, length);
    else if (receiver_->isControlChannel(channel)) receiver_->onControlPacket(channel, *ring, 4, length);
    if (rc == RTPClient::kQueueFull) return -5;
    ring->consume(4 + length);
    return 0;
}

int32_t RTSPClient::resync() {
    kutil::container::SystemBuffer& ring = *receiveBuffer_;
    const int32_t rtsp = offsetOf(ring, "RTSP", 4);
    const int32_t dollar = offsetOf(ring, "$", 1);
    if (rtsp == 0) {
        parseMode_ = 1;
        return 0;
    }
    if (dollar == 0) {
        parseMode_ = 3;
        return 0;
    }
    if (dollar > 0 && (rtsp < 0 || dollar <= rtsp)) {
        kutil::Log::print(3, kTag, "[%p] data may error, drop trash data:%d, to parse rtp", self(this), dollar);
        ring.consume(dollar);
        parseMode_ = 3;
        return 0;
    }
    if (rtsp > 0) {
        kutil::Log::print(3, kTag, "[%p] data may error, drop trash data:%d, to parse rtsp header", self(this), rtsp);
        ring.consume(rtsp);
        parseMode_ = 1;
        return 0;
    }
    const int32_t readable = ring.readableSize();
    auto tail = ring.findTailPrefix("RTSP", 4, readable);
    if (tail) {
        kutil::Log::print(3, kTag, "[%p] data may error, drop trash data:%d", self(this), *tail);
        ring.consume(*tail);
    } else if (ring.writableSize() == 0) {
        kutil::Log::print(3, kTag, "[%p] data may error, full, drop trash data:%d", self(this), readable);
        ring.consume(readable);
    }
    return -1;
}

}  // namespace kmedia::transport
