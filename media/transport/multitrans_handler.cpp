#include "media/transport/multitrans_handler.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/transport/data_channel_errors.h"
#include "media/transport/device_session_utils.h"
#include "media/transport/rtsp_authentication.h"
#include "media/transport/text_builder.h"
#include "util/log/log.h"
#include "util/string/base64.h"

namespace kmedia::transport {

using namespace datachannel;
using kutil::Log;
using kutil::container::SystemBuffer;

namespace {
const char* const kTag = "DataHandler";
constexpr int32_t kSkippedFrameHeader = 16;
}  // namespace

MultitransHandler::MultitransHandler(const std::string& url, StatusListener* listener, bool strict)
    : NetDeviceDataHandler(listener), parser_(strict), previewMarker_(!strict) {
    if (static_cast<int32_t>(url.size()) <= kMaxUrl) {
        url_ = url;
    } else {
        Log::print(Log::Error, kTag, "[%p], refused a stream url of %zu characters", static_cast<void*>(this),
                   url.size());
    }
}

void MultitransHandler::setReadBuffer(std::shared_ptr<SystemBuffer> buffer) {
    NetDeviceDataHandler::setReadBuffer(buffer);
    parser_.setBuffer(std::move(buffer));
}

void MultitransHandler::setGuards(std::mutex* readGuard, std::mutex* writeGuard) {
    NetDeviceDataHandler::setGuards(readGuard, writeGuard);
    parser_.setGuard(readGuard);
}

void MultitransHandler::setStreamContentType(bool skipFrameHeader, const std::string& contentType) {
    skipFrameHeader_ = skipFrameHeader;
    streamContentType_ = contentType;
}

int MultitransHandler::formatRequestHeader(const DataPartHeader& h) {
    if (url_.empty()) return -1;
    TextBuilder b(requestBuffer_, sizeof requestBuffer_);
    b.add("MULTITRANS %s RTSP/1.0\r\n", url_.c_str());
    const auto cseq = static_cast<int32_t>(cseqGenerator_.next());
    b.add("%s: %d\r\n", header::kCSeq, cseq);
    if (h.sessionId >= 0) b.add("%s: %d\r\n", header::kSessionId, h.sessionId);
    if (!h.contentType.empty()) b.add("%s: %s\r\n", header::kContentType, h.contentType.c_str());
    if (h.contentLength >= 0) b.add("%s: %d\r\n", header::kContentLength, h.contentLength);
    if (h.windowSize > 0) b.add("%s: %d\r\n", header::kWindowSize, h.windowSize);
    if (h.received >= 0) b.add("%s: %lld\r\n", header::kReceived, static_cast<long long>(h.received));
    if (h.sequence >= 0) b.add("%s: %lld\r\n", header::kSequence, static_cast<long long>(h.sequence));
    if (h.handshake) {
        handshakeCSeq_ = cseq;
        b.add("%s: unused debug\r\n", header::kHandshake);
        std::string model, uuid;
        listener_->getClientInfo(model, uuid);
        if (!model.empty()) b.add("%s: %s\r\n", header::kClientModel, model.c_str());
        if (!uuid.empty()) b.add("%s: %s\r\n", header::kClientUuid, uuid.c_str());
    }
    return b.length();
}

NetDeviceDataHandler::Result MultitransHandler::writeText(const DataPartHeader& header, const char* text) {
    if (!text || !writeBuffer_) return Result::ofError(kInvalid);
    DataPartHeader h = header;
    const auto n = static_cast<int32_t>(std::strlen(text));
    if (n > 0) h.contentLength = n;
    const int headerLength = formatRequestHeader(h);
    if (headerLength < 0) return Result::ofError(kInvalid);
    const int32_t body = h.contentLength > 0 ? h.contentLength : 0;
    if (!writeAll({{requestBuffer_, headerLength}, {"\r\n", 2}, {text, body}})) return Result::ofError(kNoRoom);
    return Result::ofValue(h.contentLength);
}

NetDeviceDataHandler::Result MultitransHandler::writeData(const DataPartHeader&, const uint8_t* data, int length) {
    if (!data || !writeBuffer_) return Result::ofError(kInvalid);
    if (length < 4) return Result::ofError(kNoRoom);
    if (data[0] != '$') return Result::ofError(kInvalid);
    const int32_t frame = 4 + ((data[2] << 8) | data[3]);
    if (length < frame || !writeAll({{data, frame}})) return Result::ofError(kNoRoom);
    return Result::ofValue(frame);
}

NetDeviceDataHandler::Result MultitransHandler::writeFromBuffer(const DataPartHeader&,
                                                               const std::shared_ptr<SystemBuffer>& source) {
    if (!source) return Result::ofError(kInvalid);
    const int32_t available = source->readableSize();
    if (available < 4) return Result::ofError(kNoRoom);
    uint8_t head[4];
    source->peek(0, 4, head);
    if (head[0] != '$') return Result::ofError(kInvalid);
    const int32_t frame = 4 + ((head[2] << 8) | head[3]);
    if (available < frame || !writeBuffer_) return Result::ofError(kNoRoom);
    // The frame's two runs across the source's wrap point, written together.
    const int32_t first = std::min(frame, source->contiguousReadable(0));
    if (!writeAll({{source->dataAt(0), first}, {source->dataAt(first), frame - first}})) {
        return Result::ofError(kNoRoom);
    }
    return Result::ofValue(frame);
}

int MultitransHandler::sendStreamInfo(int sessionId, const StreamInfoRecord& info, bool flag) {
    if (info.kind == 240) {
        static const uint8_t kSwitch[8] = {0x40, 0x03, 0, 0, 0x40, 0x1F, 0, 0};
        listener_->deliverToSession(sessionId, kSwitch, sizeof kSwitch, flag);
    } else if (info.kind == 16) {
        for (const StreamInfoRecord::Entry& e : info.entries) {
            if (e.type == 0) {
                static const uint8_t kNotice[4] = {0x40, 0x03, 0, 0};
                listener_->deliverToSession(sessionId, kNotice, sizeof kNotice, flag);
            } else if (e.type == 2) {
                const uint8_t state[6] = {0x40, 0x04, 0, 2, e.bytes[0], e.bytes[1]};
                listener_->deliverToSession(sessionId, state, sizeof state, flag);
            }
        }
        static const uint8_t kEnd[4] = {0x40, 0x1F, 0, 0};
        listener_->deliverToSession(sessionId, kEnd, sizeof kEnd, flag);
    }
    return 0;
}

void MultitransHandler::sendStopMessage() {
    if (url_.empty()) return;
    teardownCSeq_ = static_cast<int32_t>(cseqGenerator_.next());
    TextBuilder b(requestBuffer_, sizeof requestBuffer_);
    b.add("TEARDOWN %s RTSP/1.0\r\nCSeq: %d\r\n\r\n", url_.c_str(), teardownCSeq_);
    if (b.length() > 0) writeAll({{requestBuffer_, b.length()}});
    Log::print(Log::Debug, kTag, "[%p], session stop stage send end tag", static_cast<void*>(this));
}

int MultitransHandler::process() {
    for (;;) {
        const int r = parser_.parse();
        int step = 0;
        if (r == -3) return -3;
        if (r == -2) continue;
        if (r == -1) {
            listener_->onDataError(-1, kMultitransBroken);
            return -1;
        }
        if (r == 2) {
            step = dataFrameStep();
        } else if (r == 3) {
            step = messageStep();
        } else {
            return -1;
        }
        if (step != 0) return step;
    }
}

int MultitransHandler::dataFrameStep() {
    const int s = listener_->sessionIdForChannel(parser_.channel());
    noteSession(s, streamContentType_);
    // Only at a frame's start: a frame handed out in pieces comes back here.
    if (skipFrameHeader_ && skippedUnit_ != parser_.unitNumber() &&
        parser_.bodyRemaining() >= kSkippedFrameHeader) {
        skippedUnit_ = parser_.unitNumber();
        uint8_t dropped[kSkippedFrameHeader];
        int copied = 0;
        parser_.copyToArray(kSkippedFrameHeader, &copied, dropped);
    }
    const int v = listener_->onPartData(s, parser_);
    if (v == -2) return -3;
    if (v == -4) {
        if (switchCheck(readableOfReadBuffer())) listener_->onSwitchDataReady();
        return -3;
    }
    if (v == 1) {
        if (previewMarker_ && readableOfReadBuffer() == 0) {
            static const uint8_t kEnd[4] = {0x40, 0x1F, 0, 0};
            listener_->deliverToSession(s, kEnd, sizeof kEnd, false);
        }
        return 0;
    }
    if (v < 0) {
        listener_->onDataError(s, v);
        Log::print(Log::Error, kTag, "[%p], Copy data eror", static_cast<void*>(this));
        return -1;
    }
    return 0;
}

int MultitransHandler::sendAuthorisedConnect() {
    std::string credentials;
    if (!authChallenge_.empty()) {
        std::string user, password, keyExchange;
        listener_->getCredentials(user, password, keyExchange);
        if (authChallenge_.find("WWW-Authenticate: Digest") != std::string::npos) {
            authScheme_ = 2;
            if (!digestAuthorization("MULTITRANS", authChallenge_, user, password, url_, &credentials)) {
                credentials.clear();
            }
        } else if (authChallenge_.find("WWW-Authenticate: Basic") != std::string::npos) {
            authScheme_ = 1;
            credentials = basicAuthorization(user, password);
        }
    }
    if (credentials.empty() || url_.empty()) return -1;
    std::string model, uuid;
    listener_->getClientInfo(model, uuid);
    const auto cseq = static_cast<int32_t>(cseqGenerator_.next());
    TextBuilder b(requestBuffer_, sizeof requestBuffer_);
    b.add("MULTITRANS %s RTSP/1.0\r\nCSeq: %d\r\nContent-Type: %s\r\nX-Handshake: unused\r\n"
          "Authorization: %s %s\r\nX-Client-Model: %s\r\nX-Client-UUID: %s\r\n\r\n",
          url_.c_str(), cseq, "application/json", authScheme_ == 2 ? "Digest" : "Basic", credentials.c_str(),
          model.c_str(), uuid.c_str());
    // Written only whole: a cut or unfitting request never reaches the wire.
    if (b.length() < 0) return -1;
    if (!listener_->writeFromProcess([&] { return writeAll({{requestBuffer_, b.length()}}); })) return -1;
    connectCSeq_ = cseq;
    connectSent_ = true;
    return 0;
}

int MultitransHandler::messageStep() {
    const DataPartHeader h = parser_.header();
    const int status = parser_.statusCode();
    if (status == 401) {
        authChallenge_.clear();
        const auto it = parser_.headers().find(header::kWwwAuthenticate);
        if (it != parser_.headers().end()) authChallenge_ = std::string(header::kWwwAuthenticate) + ": " + it->second;
        if (connectSent_ || sendAuthorisedConnect() != 0) {
            listener_->onDataError(h.sessionId, kAuthFailed);
            return -1;
        }
    } else if (status < 200 || status > 299) {
        Log::print(Log::Error, kTag, "[%p], multitrans get status code error:%d", static_cast<void*>(this), status);
        listener_->onDataError(h.sessionId, mapHttpStatusToMediaError(status, 0));
        return -1;
    }
    const auto it = parser_.headers().find(header::kCSeq);
    const int c = it == parser_.headers().end() ? -2 : NetDeviceDataParser::readNumber(it->second);
    // A stored CSeq of -1 means no such request is outstanding: a reply that
    // carries "CSeq: -1" (or any negative number) answers none of ours.
    const bool isTeardown = teardownCSeq_ >= 0 && c == teardownCSeq_;
    const bool isConnect = connectCSeq_ >= 0 && c == connectCSeq_;
    const bool isHandshake = handshakeCSeq_ >= 0 && c == handshakeCSeq_;
    if (isTeardown || isConnect || isHandshake) {
        // A reply to our own request: a body it may carry is not for a session.
        parser_.copyToCallback(nullptr, [](void*, const uint8_t*, int n) { return Result::ofValue(n); });
    }
    if (isTeardown) {
        listener_->onTeardownReply();
        teardownCSeq_ = -1;
        return 1;
    }
    // Units that came with the reply are parsed in the same call: nothing
    // else may arrive to call process() again.
    if (isConnect) {
        listener_->onConnectReply();
        connectCSeq_ = -1;
        return 0;
    }
    if (isHandshake) {
        if (status >= 200 && status <= 299) listener_->onConnectReply();
        handshakeCSeq_ = -1;
        return 0;
    }
    if (h.sequence >= 0) listener_->onStreamSequence(h.sessionId, h.sequence);
    if (h.received >= 0) listener_->onStreamSequence(h.sessionId, h.received);
    if (h.windowSize > 0) listener_->onWindowSize(h.sessionId, h.windowSize);
    if (h.contentLength <= 0) return 0;
    std::vector<uint8_t> text(static_cast<size_t>(h.contentLength) + 1, 0);
    int copied = 0;
    const int r = parser_.copyToArray(h.contentLength, &copied, text.data());
    if (r == -2) return -3;
    if (r == 1) {
        std::string json(reinterpret_cast<const char*>(text.data()), static_cast<size_t>(copied));
        if (listener_->onJsonMessage(h.sessionId, json) == 2) forgetSession(h.sessionId);
        return 0;
    }
    Log::print(Log::Error, kTag, "[%p], multitrans copy json fail", static_cast<void*>(this));
    listener_->onDataError(h.sessionId, kMultipartBroken);
    return -1;
}

}  // namespace kmedia::transport
